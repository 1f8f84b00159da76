// Program transfer timing against the simulator in this process:
// - Send Pgm of a 2 KB program: from the first text byte to the last one at
//   the instrument, against the schedule of waits the send is built on
//   (10 ms after an ordinary byte, 3 x 10 ms for a TAB, 20 + 100 ms around a
//   CR, nothing for LF).
// - Get Pgm: from the instrument's last byte to the finished file, against
//   the 11 empty reads of 50 ms that end a capture.
#include "app/application.h"
#include "serial/link.h"
#include "tests/support/app_harness.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using ventaro::testing::AppHarness;
using ventaro::testing::waitUntil;

std::string makeProgram(size_t size) {
    std::string text;
    for (int line = 10; text.size() < size; line += 10) {
        text += std::to_string(line) + "\tPRINT \"SENSOR VALUE\"; X\r\n";
    }
    text.resize(size);
    return text;
}

double scheduleSeconds(const std::string& text) {
    // Waits between the first byte on the line and the last one.
    double ms = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool last = i + 1 == text.size();
        if (c == '\t') {
            ms += last ? 20 : 30;
        } else if (c == '\r') {
            ms += 20 + (last ? 0 : 100);
        } else if (c != '\n') {
            ms += last ? 0 : 10;
        }
    }
    if (text[0] == '\r') {
        ms -= 20;
    }
    return ms / 1000;
}

void benchSend() {
    const std::string program = makeProgram(2048);
    AppHarness app({}, ventaro::testing::kRealTime);
    app.start();
    app.sim.waitForReceived(1, std::chrono::seconds(5));
    const QString path = app.home.path("bench.pgm");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(program.data(), qsizetype(program.size()));
    file.close();
    app.ui->files.push_back(path);
    app.window->sendProgram();
    app.waitForTransferEnd(std::chrono::minutes(10));
    std::string sent;
    for (char c : program) {
        if (c == '\t') {
            sent += "   ";
        } else if (c != '\n') {
            sent += c;
        }
    }
    app.sim.waitFor([&] { return app.sim.storedProgram().size() >= sent.size(); },
                    std::chrono::seconds(10));
    const auto rx = app.sim.received();
    // The text is the tail of what arrived.
    const auto first = rx[rx.size() - sent.size()].at;
    const auto last = rx.back().at;
    const double measured = std::chrono::duration<double>(last - first).count();
    const double schedule = scheduleSeconds(program);
    // The instrument needs every gap; a short one matters even when the total is on time.
    // Arrival times are the simulator's reads: on a loaded machine its thread may read a
    // run of bytes at once, which shows here as gaps of zero.
    double shortestMs = 1e9;
    int shortGaps = 0;
    for (size_t i = rx.size() - sent.size() + 1; i < rx.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(rx[i].at - rx[i - 1].at).count();
        shortestMs = std::min(shortestMs, gap);
        shortGaps += gap < 9.0 ? 1 : 0;
    }
    std::printf(
        "send 2 KB       %.3f s measured, %.3f s scheduled, overhead %.2f%%, "
        "shortest gap %.2f ms (10 ms wanted), %d of %zu gaps under 9 ms\n",
        measured, schedule, 100.0 * (measured - schedule) / schedule, shortestMs, shortGaps,
        sent.size() - 1);
}

void benchCaptureEnd() {
    const std::string program = makeProgram(4000);
    brenvix::SimConfig config;
    config.program.assign(program.begin(), program.end());
    AppHarness app(config, ventaro::testing::kRealTime);
    app.start();
    app.sim.waitForReceived(1, std::chrono::seconds(5));
    app.ui->files.push_back(app.home.path("capture.pgm"));
    // The last byte is when the count of bytes sent last changed: the handshake's
    // answers come first, and on an unpaced line the program may be gone before
    // the click returns.
    uint64_t sentSoFar = app.sim.bytesSent();
    Clock::time_point lastByte = Clock::now();
    app.window->getProgram();
    app.waitForTransferEnd();  // the capture has started
    waitUntil([&] {
        if (const uint64_t now = app.sim.bytesSent(); now != sentSoFar) {
            sentSoFar = now;
            lastByte = Clock::now();
        }
        return !app.window->link().capturing();
    });
    const double measured = std::chrono::duration<double>(Clock::now() - lastByte).count();
    std::printf("capture end     %.3f s after the last byte, 0.550 s specified, ratio %.3f\n",
                measured, measured / 0.55);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ventaro::VentaroApplication app(argc, argv);
    benchSend();
    benchCaptureEnd();
    return 0;
}
