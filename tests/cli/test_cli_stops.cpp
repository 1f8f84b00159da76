// How a run of ventaro-cli ends when something keeps it waiting: a settings
// file that is a FIFO.
#include "tests/cli/cli_fixture.h"

#include <QFile>

#include <sys/stat.h>

namespace ventaro::testing {
namespace {

TEST_F(CliTest, SettingsFileThatIsAFifoIsNamedAndTheDefaultsServe) {
    StartSim();
    const QString settings = home_.SettingsFile();
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_EQ(::mkfifo(settings.toLocal8Bit().constData(), 0600), 0);
    const QByteArray said =
        ("The settings file " + settings + " is a FIFO, not a regular file; it is left alone.\n")
            .toUtf8();
    CliProcess version(home_, Expand({"--port", "{dev}", "version"}));
    const CliResult r = version.Finish(20s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "BRENVIX FIRMWARE V2.07 (SIM)\n");
    EXPECT_EQ(r.err, said);
    CliProcess ports(home_, {"ports"});
    const CliResult listed = ports.Finish(20s);
    ASSERT_TRUE(listed.finished);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.out.contains("* COM2  /dev/ttyS1")) << listed.out.toStdString();
    EXPECT_EQ(listed.err, said);
}

}  // namespace
}  // namespace ventaro::testing
