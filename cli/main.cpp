// ventaro-cli: the instrument's transfers and commands without a window, for
// scripts and timers. See cli/arguments.cpp for the command line.
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/timeout.h"
#include "platform/file_names.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// A signal handler is given no context: what it sets must be process-wide.
std::atomic<int> interrupts{0};
std::atomic<bool> interrupted{false};

// The first: only the flag, so the loops notice it at their next pass and
// end in order, files closed and the port given back. The second ends the
// process whatever it is waiting on (a write to a pipe no one reads never
// looks at the flag), as the signal would have without a handler.
extern "C" void onInterrupt(int signal) {
    if (interrupts.fetch_add(1) == 0) {
        interrupted = true;
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::raise(signal);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or SSH session: an end like any other, with the
    // port given back and the log flushed.
    sigaction(SIGHUP, &action, nullptr);
}

QStringList arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << ventaro::plat::pathFromBytes(QByteArray(argv[i]));
    }
    return args;
}

// The usage text as --help's result, or the version as --version's: a failed
// write is a failed run.
int printResult(const QByteArray& text) {
    using namespace ventaro::cli;
    const bool written = std::fputs(text.constData(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (written) {
        return kExitOk;
    }
    std::fprintf(stderr, "Cannot write to standard output: %s\n", std::strerror(errno));
    return kExitFile;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ventaro::cli;
    // A reader that went away (ventaro-cli version | head -c1) must not kill
    // the run before the port is given back, and neither must a file size
    // limit: both then fail the write, which is reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const Parsed parsed = parseArguments(arguments(argc, argv));
    if (parsed.status == ParseStatus::Help) {
        return printResult(usageText().toLocal8Bit());
    }
    if (parsed.status == ParseStatus::Version) {
        return printResult(QByteArray("ventaro-cli " VENTARO_CLI_VERSION "\n"));
    }
    if (parsed.status == ParseStatus::BadUsage) {
        std::fprintf(stderr, "ventaro-cli: %s\n\n%s", parsed.error.toLocal8Bit().constData(),
                     usageText().toLocal8Bit().constData());
        return kExitUsage;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ventaro-cli"));
    installSignalHandlers();
    const auto clock = ventaro::plat::makeProgramClock();
    TimeoutWatch watch(parsed.options.timeout, *clock);
    return run(parsed.options, RunStops{interrupted, watch, *clock});
}
