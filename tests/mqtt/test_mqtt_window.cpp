// Publish Session in the window, against the simulator and a real broker:
// the received lines reach a subscriber in order, and a broker that cannot
// be had says so without the window waiting for it.
#include "app/publish_dialog.h"
#include "tests/mqtt/mqtt_support.h"
#include "tests/support/app_harness.h"
#include "tests/support/file_bytes.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

class PublishWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = std::make_unique<AppHarness>();
        app_->start();
        ASSERT_TRUE(app_->sim.waitForReceived(1, 5s));
    }
    MainWindow& window() { return *app_->window; }
    void send(const std::string& text, const QString& shownTail) {
        app_->sim.send(bytes(text));
        ASSERT_TRUE(waitUntil([&] { return app_->terminalText().endsWith(shownTail); }, 10s))
            << shownTail.toStdString();
    }
    std::unique_ptr<AppHarness> app_;
};

// Opens Publish Session, fills it in and presses OK.
void publishFromMenu(AppHarness& app, const PublishOptions& options,
                     const QString& screenshot = {}) {
    MainWindow& window = *app.window;
    bool filled = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, window.window(), [&] {
        PublishDialog* dialog = window.publishDialog();
        if (filled || !dialog || !dialog->isVisible()) {
            return;
        }
        filled = true;
        dialog->urlEdit()->setText(options.url);
        dialog->stationEdit()->setText(options.station);
        dialog->passwordFileEdit()->setText(options.passwordFile);
        dialog->caFileEdit()->setText(options.caFile);
        if (!screenshot.isEmpty()) {
            app.screenshot(dialog, screenshot);
        }
        dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    });
    poll.start();
    window.publishSessionAction()->trigger();
    EXPECT_TRUE(filled) << "the dialog was never shown";
}

std::vector<QByteArray> payloadsOn(const std::vector<Received>& got, const std::string& topic) {
    std::vector<QByteArray> payloads;
    for (const Received& message : got) {
        if (message.topic == topic) {
            payloads.push_back(message.payload);
        }
    }
    return payloads;
}

TEST_F(PublishWindow, ReceivedLinesReachTheBrokerInOrderWithTheirNumbers) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    TestSubscriber subscriber(broker, "win/#", false);
    ASSERT_TRUE(subscriber.ready());
    const PublishOptions options{
        broker.url(QStringLiteral("win")), QStringLiteral("north"), {}, {}};
    publishFromMenu(*app_, options, QStringLiteral("publish-session-dialog"));
    ASSERT_TRUE(waitUntil([&] { return window().publishSessionAction()->isChecked(); }, 60s))
        << app_->ui->errors.join(' ').toStdString();
    EXPECT_EQ(window().statusPanels()->publishNote(), QStringLiteral("MQTT: north"));
    EXPECT_EQ(window().settings().publish.url, options.url);
    EXPECT_EQ(window().settings().publish.station, options.station);

    std::vector<QByteArray> expected;
    for (int i = 0; i < 30; ++i) {
        const std::string line = "DATA " + std::to_string(i) + " +22.82 004.6";
        expected.push_back(QByteArray::fromStdString(line));
        // Several lines in one read, and a line cut across two.
        send(line.substr(0, 7), QString::fromStdString(line.substr(0, 7)));
        send(line.substr(7) + "\r\n", QStringLiteral("004.6\n"));
    }
    const auto lines = [&] {
        std::vector<QByteArray> data;
        for (const QByteArray& line : payloadsOn(subscriber.received(), "win/north/line")) {
            if (line.startsWith("DATA ")) {
                data.push_back(line);
            }
        }
        return data;
    };
    ASSERT_TRUE(waitUntil([&] { return lines().size() >= expected.size(); }, 60s))
        << lines().size();
    EXPECT_EQ(lines(), expected);

    const std::vector<QByteArray> values = payloadsOn(subscriber.received(), "win/north/values");
    ASSERT_GE(values.size(), expected.size());
    const QJsonObject last = QJsonDocument::fromJson(values.back()).object();
    EXPECT_TRUE(last.value("time").toString().endsWith('Z')) << values.back().toStdString();
    EXPECT_EQ(last.value("values").toArray(), QJsonArray({29, 22.82, 4.6}))
        << values.back().toStdString();

    window().publishSessionAction()->trigger();  // stops
    EXPECT_FALSE(window().publishSessionAction()->isChecked());
    EXPECT_TRUE(window().statusPanels()->publishNote().isEmpty());
    EXPECT_TRUE(subscriber.waitFor([](const std::vector<Received>& got) {
        const auto status = payloadsOn(got, "win/north/status");
        return !status.empty() && status.back() == "offline";
    }));
    EXPECT_TRUE(app_->ui->errors.isEmpty()) << app_->ui->errors.join(' ').toStdString();
}

TEST_F(PublishWindow, ABrokerThatCannotBeHadIsToldAndTheItemStaysUnchecked) {
    const struct {
        QString url;
        QString passwordFile;
        QString reason;  // in the message box
    } cases[] = {
        {QStringLiteral("http://127.0.0.1/x"), {}, QStringLiteral("mqtts://")},
        // Port 1: nothing listens there.
        {QStringLiteral("mqtt://127.0.0.1:1/x"),
         {},
         QStringLiteral("cannot connect: Connection refused")},
        {QStringLiteral("mqtt://127.0.0.1:1/x"), app_->home.path(QStringLiteral("no-such-file")),
         QStringLiteral("no-such-file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        app_->ui->errors.clear();
        publishFromMenu(*app_, {c.url, QStringLiteral("north"), c.passwordFile, {}});
        ASSERT_TRUE(waitUntil([&] { return !app_->ui->errors.isEmpty(); }, 60s));
        EXPECT_TRUE(
            app_->ui->errors.front().startsWith(QStringLiteral("Cannot publish the session")))
            << app_->ui->errors.front().toStdString();
        EXPECT_TRUE(app_->ui->errors.front().contains(c.reason))
            << app_->ui->errors.front().toStdString();
        EXPECT_FALSE(window().publishSessionAction()->isChecked());
        EXPECT_TRUE(window().statusPanels()->publishNote().isEmpty());
        EXPECT_FALSE(window().publisher().starting());
    }
    send("still here\r\n", QStringLiteral("still here\n"));
}

TEST_F(PublishWindow, ABrokerThatGoesAwayIsSaidAndTheTerminalGoesOn) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.problem().isEmpty()) << broker.problem().toStdString();
    ASSERT_TRUE(window().startPublishing(
        {broker.url(QStringLiteral("win")), QStringLiteral("north"), {}, {}}));
    ASSERT_TRUE(waitUntil([&] { return window().publishSessionAction()->isChecked(); }, 60s));
    ASSERT_TRUE(broker.stop());
    for (int i = 0; i < 200 && !window().statusPanels()->publishNote().contains("away"); ++i) {
        send("LINE " + std::to_string(i) + "\r\n", QStringLiteral("LINE %1\n").arg(i));
    }
    EXPECT_TRUE(waitUntil(
        [&] { return window().statusPanels()->publishNote().contains(QStringLiteral("away")); },
        10s))
        << window().statusPanels()->publishNote().toStdString();
    EXPECT_TRUE(window().publishSessionAction()->isChecked());

    // Back: the connection comes again by itself, and the note says the lines go out.
    ASSERT_TRUE(broker.start());
    const auto backOn = [&] { return window().statusPanels()->publishNote() == "MQTT: north"; };
    for (int i = 0; i < 120 && !backOn(); ++i) {
        send("AGAIN " + std::to_string(i) + "\r\n", QStringLiteral("AGAIN %1\n").arg(i));
        waitUntil(backOn, 1s);
    }
    EXPECT_EQ(window().statusPanels()->publishNote(), QStringLiteral("MQTT: north"));
    window().publishSessionAction()->trigger();
    EXPECT_FALSE(window().publishSessionAction()->isChecked());
    send("after\r\n", QStringLiteral("after\n"));
}

}  // namespace
}  // namespace ventaro::testing

int main(int argc, char** argv) {
    return ventaro::testing::runWindowedTests(argc, argv, true);
}
