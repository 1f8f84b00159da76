// The command lines of publish, stations and collect --publish that are bad
// usage: each is refused with 2 and says what is wrong, before anything is
// opened.
#include "tests/publish/publish_support.h"

#include <gtest/gtest.h>

namespace ventaro::testing {
namespace {

struct UsageCase {
    const char* name;
    QStringList args;
    const char* says;
};

class PublishUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PublishUsage, IsRefused) {
    const CliRun run = runCli(GetParam().args);
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(GetParam().says))) << run.err.toStdString();
}

constexpr char kUrl[] = "sqlite:///tmp/never-made.db";

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishUsage,
    ::testing::Values(
        UsageCase{"noStationChosen",
                  {"publish", "--into", "/tmp", "--to", kUrl},
                  "one of --station NAME or --all"},
        UsageCase{"bothStationAndAll",
                  {"publish", "--into", "/tmp", "--station", "n", "--all", "--to", kUrl},
                  "one of --station NAME or --all"},
        UsageCase{"noDatabase", {"publish", "--into", "/tmp", "--all"}, "--to URL"},
        UsageCase{"stationAsPath",
                  {"publish", "--into", "/tmp", "--station", "../n", "--to", kUrl},
                  "takes a name, not a path"},
        UsageCase{"toWithCollect",
                  {"collect", "--into", "/tmp", "--station", "n", "--to", kUrl},
                  "--to and --all go with publish only"},
        UsageCase{"publishWithPublish",
                  {"publish", "--into", "/tmp", "--all", "--publish", kUrl},
                  "--publish goes with collect only"},
        UsageCase{"staleWithPublish",
                  {"publish", "--into", "/tmp", "--all", "--to", kUrl, "--stale", "2h"},
                  "go with stations only"},
        UsageCase{"staleNotADuration",
                  {"stations", "--into", "/tmp", "--stale", "soon"},
                  "--stale takes a duration"},
        UsageCase{"staleNegative",
                  {"stations", "--into", "/tmp", "--stale", "-5m"},
                  "--stale takes a duration"},
        UsageCase{"otherFormat",
                  {"stations", "--into", "/tmp", "--format", "xml"},
                  "--format takes text or json"},
        UsageCase{"stationsWithoutFolder", {"stations"}, "stations needs --into DIR"},
        UsageCase{"eraseWithPublish",
                  {"publish", "--into", "/tmp", "--all", "--to", kUrl, "--erase-after"},
                  "--erase-after goes with collect only"},
        UsageCase{"dbTimeoutWithoutADatabase",
                  {"stations", "--into", "/tmp", "--db-timeout", "5"},
                  "--db-timeout goes with publish, collect --publish or monitor --mqtt"},
        UsageCase{"dbTimeoutNotPositive",
                  {"publish", "--into", "/tmp", "--all", "--to", kUrl, "--db-timeout", "0"},
                  "--db-timeout takes a number of seconds"},
        UsageCase{"joinWithAll",
                  {"publish", "--into", "/tmp", "--all", "--join-station", "--to", kUrl},
                  "--join-station goes with publish --station only"},
        UsageCase{"joinWithCollect",
                  {"collect", "--into", "/tmp", "--station", "n", "--join-station"},
                  "--join-station goes with publish --station only"},
        UsageCase{"relativeSqlite",
                  {"publish", "--into", "/tmp", "--all", "--to", "sqlite://stations.db"},
                  "absolute path"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing
