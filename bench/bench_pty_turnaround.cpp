// The floor under a records block's turnaround on this machine: one byte written to a
// pseudo-terminal's master, read by another process on the slave and answered with one
// byte, read back on the master. No program that talks through a pseudo-terminal can
// answer a block faster than this.
//
//   bench_pty_turnaround [ROUNDS [GAP_MS [BUDGET_US [spin]]]]
//       500 rounds, 11 ms apart (a block's line time at 115200, so cores go idle between
//       rounds as they do in a transfer); prints the round trip's percentiles and the
//       share of rounds over BUDGET_US (145: what 99.5% of the line rate leaves a block).
//       With "spin" the answering side never sleeps: it reads without waiting, over and
//       over, which shows what waking a sleeping reader costs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool spinForByte(int fd, char& byte) {
    for (;;) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) {
            return true;
        }
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
}

bool awaitByte(int fd, char& byte) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
    }
    return (p.revents & POLLIN) && ::read(fd, &byte, 1) == 1;
}

// The answering side, as the program on the device's path: each byte gets one back.
[[noreturn]] void answer(const char* path, bool spin) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | (spin ? O_NONBLOCK : 0));
    if (fd < 0 || !makeRaw(fd)) {
        std::_Exit(2);
    }
    char byte = 0;
    while (spin ? spinForByte(fd, byte) : awaitByte(fd, byte)) {
        const char ack = 0x06;
        if (::write(fd, &ack, 1) != 1) {
            std::_Exit(3);
        }
    }
    std::_Exit(0);
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(share * double(values.size())));
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const double gapMs = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 11;
    const double budgetUs = argc > 3 ? std::atof(argv[3]) : 145;
    const bool spin = argc > 4 && std::string_view(argv[4]) == "spin";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const char* path = ::ptsname(master);
    const pid_t child = ::fork();
    if (child == 0) {
        answer(path, spin);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the slave is set raw
    std::vector<double> trips;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(gapMs));
        const char byte = 'x';
        char reply = 0;
        const Clock::time_point sent = Clock::now();
        if (::write(master, &byte, 1) != 1 || !awaitByte(master, reply)) {
            std::fprintf(stderr, "no answer in round %d\n", i);
            ::kill(child, SIGKILL);
            return 1;
        }
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto over =
        std::count_if(trips.begin(), trips.end(), [&](double t) { return t > budgetUs; });
    std::printf(
        "pty round trip, %d rounds %g ms apart: min %.1f, median %.1f, p90 %.1f, p99 %.1f, "
        "max %.1f us\n",
        rounds, gapMs, percentile(trips, 0), percentile(trips, 0.5), percentile(trips, 0.9),
        percentile(trips, 0.99), percentile(trips, 1));
    std::printf("over %.0f us: %ld of %d rounds (%.1f%%)\n", budgetUs, long(over), rounds,
                100.0 * double(over) / rounds);
    return 0;
}
