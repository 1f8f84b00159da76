// The collection service as systemd runs it: the built unit, sandbox and all,
// booted in a throw-away container of this machine's own /usr (systemd-nspawn
// --volatile), with a station file that names a port on ser2net or, for
// comparison, the simulator's pseudo-terminal as a local adapter. The unit's
// exit code comes back as the container's.
#include "tests/cli/cli_fixture.h"
#include "tests/net/ser2net_server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace ventaro::testing {
namespace {

struct UnitRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray console;
};

class CollectUnit : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        nspawn_ = QStandardPaths::findExecutable(QStringLiteral("systemd-nspawn"));
        if (nspawn_.isEmpty() || ::geteuid() != 0) {
            GTEST_SKIP() << "needs root and systemd-nspawn (Debian's systemd-container)";
        }
        // The simulator keeps real time: the tool in the unit runs on the system clock.
        home_.clockSpeed = kRealTime;
    }

    // Boots the container on the unit for station `name` with this station
    // file; `device` (a pseudo-terminal) is bound in as /dev/brenvix.
    UnitRun runStation(const QString& name, const QByteArray& stationFile,
                       const QString& device = {}) {
        const QString units = home_.path(QStringLiteral("units"));
        const QString dropIn = units + QStringLiteral("/ventaro-collect@%1.service.d").arg(name);
        QDir().mkpath(dropIn);
        QDir().mkpath(home_.path(QStringLiteral("stations")));
        QDir().mkpath(home_.path(QStringLiteral("state")));
        writeFile(units + QStringLiteral("/ventaro-collect@.service"), builtUnit());
        // The container ends with the unit, with its exit code, and what the run
        // printed is kept here. The sandbox forbids what the leak checker of a
        // sanitizer build needs (the rest of the suite checks leaks). A
        // pseudo-terminal is not one of the serial drivers the unit lets through.
        QDir().mkpath(home_.path(QStringLiteral("log")));
        QByteArray extra =
            "[Unit]\nSuccessAction=exit\nFailureAction=exit\n"
            "[Service]\nStandardOutput=append:/var/log/ventaro-test/unit.log\n"
            "StandardError=append:/var/log/ventaro-test/unit.log\n"
            "Environment=ASAN_OPTIONS=detect_leaks=0\n";
        if (!device.isEmpty()) {
            extra += "DeviceAllow=char-pts rw\n";
        }
        writeFile(dropIn + QStringLiteral("/test.conf"), extra);
        writeFile(home_.path(QStringLiteral("stations/%1.conf").arg(name)), stationFile);

        static std::atomic<int> serial{0};
        const QString machine = QStringLiteral("ventaro-test-%1-%2").arg(::getpid()).arg(++serial);
        const QString etcUnits = QStringLiteral("/etc/systemd/system/");
        QStringList args{
            QStringLiteral("--quiet"), QStringLiteral("--directory=/"),
            QStringLiteral("--volatile=yes"), QStringLiteral("--register=no"),
            QStringLiteral("--keep-unit"), QStringLiteral("--console=pipe"),
            QStringLiteral("--machine=") + machine,
            QStringLiteral("--bind-ro=%1:%2").arg(QStringLiteral(VENTARO_BUILD_DIR), kBuildMount),
            QStringLiteral("--bind-ro=%1/ventaro-collect@.service:%2ventaro-collect@.service")
                .arg(units, etcUnits),
            QStringLiteral("--bind-ro=%1:%2%3").arg(dropIn, etcUnits, QFileInfo(dropIn).fileName()),
            QStringLiteral("--bind-ro=%1:/etc/ventaro/collect")
                .arg(home_.path(QStringLiteral("stations"))),
            // StateDirectory= with DynamicUser= lives under /var/lib/private.
            QStringLiteral("--bind=%1:/var/lib/private").arg(home_.path(QStringLiteral("state"))),
            QStringLiteral("--bind=%1:/var/log/ventaro-test")
                .arg(home_.path(QStringLiteral("log")))};
        if (!device.isEmpty()) {
            args << QStringLiteral("--bind=%1:/dev/brenvix").arg(device);
        }
        args << QStringLiteral("--boot")
             << QStringLiteral("systemd.unit=ventaro-collect@%1.service").arg(name)
             << QStringLiteral("systemd.firstboot=off");

        QProcess container;
        container.setProcessChannelMode(QProcess::MergedChannels);
        container.start(nspawn_, args);
        UnitRun run;
        run.finished = container.waitForFinished(120000);
        if (!run.finished) {
            container.kill();
            container.waitForFinished(10000);
        }
        run.exitCode = container.exitCode();
        run.console = container.readAll() + readFile(home_.path(QStringLiteral("log/unit.log")));
        return run;
    }

    // The installed unit, naming the ventaro-cli just built as the container
    // sees it: the service's private /tmp would hide a build tree under /tmp.
    static QByteArray builtUnit() {
        QByteArray unit = readFile(QStringLiteral(VENTARO_COLLECT_UNIT));
        const qsizetype start = unit.indexOf("\nExecStart=") + 11;
        const qsizetype end = unit.indexOf(' ', start);
        const QString exe = QStringLiteral(VENTARO_CLI_EXE);
        const QString inside = kBuildMount + exe.mid(QStringLiteral(VENTARO_BUILD_DIR).size());
        return unit.replace(start, end - start, inside.toUtf8());
    }

    static inline const QString kBuildMount = QStringLiteral("/opt/ventaro-build");

    QByteArray archived(const QString& station, const char* file) const {
        return readFile(
            home_.path(QStringLiteral("state/ventaro/collect/%1/%2").arg(station, file)));
    }

    // The records without the column that says when they were downloaded.
    static QByteArray withoutDownloadTime(const QByteArray& csv) {
        QByteArray rest;
        for (const QByteArray& line : csv.split('\n')) {
            rest += line.mid(line.indexOf(',') + 1) + '\n';
        }
        return rest;
    }

    static QByteArray stationFile(const QString& port, int baud) {
        return QStringLiteral(
                   "PORT=%1\nBAUD=%2\nPARITY=N\nBITS=8\n"
                   "ARCHIVE=/var/lib/ventaro/collect\nOPTIONS=\n")
            .arg(port)
            .arg(baud)
            .toUtf8();
    }

    QString nspawn_;
};

TEST_F(CollectUnit, ANetworkStationCollectsAsALocalOneDoes) {
    brenvix::SimConfig config;
    config.baud = 115200;
    startSim(config);
    // A real adapter's node: the serial group may read and write it.
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(device_.toLocal8Bit().constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device_.toLocal8Bit().constData(), 0660), 0);
    const UnitRun local = runStation(QStringLiteral("south"),
                                     stationFile(QStringLiteral("/dev/brenvix"), 115200), device_);
    ASSERT_TRUE(local.finished) << local.console.toStdString();
    ASSERT_EQ(local.exitCode, 0) << local.console.toStdString();

    startSim(config);
    Ser2net server(home_.path(QString()).chopped(1), device_);
    ASSERT_TRUE(server.ready()) << server.log().toStdString();
    const UnitRun network =
        runStation(QStringLiteral("north"), stationFile(server.rfc2217(), 115200));
    ASSERT_TRUE(network.finished) << network.console.toStdString();
    ASSERT_EQ(network.exitCode, 0) << network.console.toStdString();

    const QByteArray records = archived(QStringLiteral("north"), "records.csv");
    EXPECT_EQ(records.count('\n'), 1 + 300);
    EXPECT_EQ(withoutDownloadTime(records),
              withoutDownloadTime(archived(QStringLiteral("south"), "records.csv")));
    EXPECT_TRUE(archived(QStringLiteral("north"), "collect.jsonl")
                    .contains("\"port\":\"" + server.rfc2217().toUtf8() + '"'));
}

TEST_F(CollectUnit, AServerThatRefusesFailsTheUnitWithThePortsCode) {
    const QString port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freeLoopbackPort());
    const UnitRun run = runStation(QStringLiteral("east"), stationFile(port, 9600));
    ASSERT_TRUE(run.finished) << run.console.toStdString();
    EXPECT_EQ(run.exitCode, 3) << run.console.toStdString();
    EXPECT_FALSE(
        QFileInfo::exists(home_.path(QStringLiteral("state/ventaro/collect/east/records.csv"))));
}

}  // namespace
}  // namespace ventaro::testing
