// File names that are not UTF-8 reach the files as the bytes given.
#include "tests/cli/cli_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>

namespace ventaro::testing {
namespace {

// By the name's bytes: QFile would encode the name as UTF-8.
QByteArray readBytesNamed(const QByteArray& path) {
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "<missing>";
    }
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, n);
    }
    ::close(fd);
    return bytes;
}

std::set<QByteArray> names(const QByteArray& folder) {
    std::set<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            names.insert(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

struct NameCase {
    const char* name;
    std::vector<QByteArray> args;  // a leading "@" stands for the home folder
    QByteArray given;              // made beforehand with this text, if not empty
    std::vector<QByteArray> made;  // must be there afterwards, not empty
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class ByteNames : public CliTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ByteNames, FilesAreTheBytesGiven) {
    const NameCase& c = GetParam();
    startSim();
    RawRun run;
    for (const QByteArray& arg : c.args) {
        run.args.push_back(arg.startsWith('@') ? homeBytes(arg.mid(1)) : arg);
    }
    const QByteArray sendName = "s\xff.pgm";
    if (!c.given.isEmpty()) {
        const int fd =
            ::open(homeBytes(sendName).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.given.constData(), size_t(c.given.size())), c.given.size());
        ::close(fd);
    }
    const std::set<QByteArray> before = names(homeBytes(""));
    const RawResult r = RawProcess(home_, run).finish();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::set<QByteArray> want = before;
    for (const QByteArray& name : c.made) {
        EXPECT_GT(readBytesNamed(homeBytes(name)).size(), 1) << name.toStdString();
        want.insert(name);
    }
    // Nothing under a name of replacement characters.
    EXPECT_EQ(names(homeBytes("")), want);
    if (!c.given.isEmpty()) {
        std::vector<uint8_t> stored(c.given.begin(), c.given.end());
        stored.pop_back();  // the LF is never sent
        EXPECT_TRUE(sim_->waitFor([&] { return sim_->storedProgram() == stored; }, 10s));
    }
    // QTemporaryDir cannot remove what it cannot name.
    for (const QByteArray& name : names(homeBytes(""))) {
        if (!before.contains(name) || name == sendName) {
            ::unlink(homeBytes(name).constData());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ByteNames,
    ::testing::Values(NameCase{"GetRecordsWithCsv",
                               {"get-records", "@r\xff\xfe.txt", "--csv", "@c\xe9.csv"},
                               {},
                               {"r\xff\xfe.txt", "c\xe9.csv"}},
                      NameCase{"GetPgm", {"get-pgm", "@p\xfe\x80.pgm"}, {}, {"p\xfe\x80.pgm"}},
                      NameCase{"SendPgm", {"send-pgm", "@s\xff.pgm"}, "10 A\r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ventaro::testing
