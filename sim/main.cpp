// brenvix-sim: runs a simulated Brenvix on a new pseudo-terminal (or a given device) until
// SIGINT or SIGTERM. The first line on stdout is the device path, flushed at once, so a script
// can read it and point the application there.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "sim/simulator.h"
#include "sim/texts.h"

namespace {

// Printed on stdout for --help, and on stderr after every error from fail(), so the signal notes
// reach both.
const char kUsage[] =
    "usage: brenvix-sim [--device PATH] [--operate] [--interval MS] [--busy] [--baud N]\n"
    "                   [--seed N] [--records demo|large|FILE] [--program FILE]\n"
    "                   [--ascii-program FILE] [--plain-xmodem] [--log FILE] [--stream N]\n"
    "                   [--link PATH] [--ring N] [--add N] [--add-after-download N]\n"
    "SIGUSR1 unplugs the pseudo-terminal (a pulled adapter); the next one plugs in a new one.\n"
    "SIGUSR2 stores --add more records (20 by default); --ring keeps only the newest N.\n";

// Reads the whole file as raw bytes, with no newline translation because of binary mode; it
// returns false only when the file cannot be opened, and then *out is left as it was.
bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Accepts only a whole base-10 number inside [min, max]: an empty string, "12x" or 5000000 for
// --baud all fail. errno is cleared first so that only a range error from this strtoll call
// counts.
bool toNumber(const char* s, long long min, long long max, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// Usage errors exit with 2; failures after parsing (link, device, log) exit with 1.
int fail(const std::string& why) {
    std::cerr << "brenvix-sim: " << why << "\n" << kUsage;
    return 2;
}

}  // namespace

// Parses the options into a SimConfig, blocks the control signals, opens the line and prints its
// path, starts the simulator, then serves signals until a stop, and finally writes the received
// bytes to the log if asked.
int main(int argc, char** argv) {
    brenvix::SimConfig cfg;
    std::string device, logPath, linkPath;
    long long stream = 0;
    long long addPerSignal = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and advances i past it, so the loop does
        // not read it as an option; returns false when the option is the last argument.
        auto value = [&](const char** v) {
            if (i + 1 >= argc) {
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        long long n = 0;
        // Options are applied in order, so a repeated option overwrites the earlier one, and the
        // first bad option ends the run.
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--operate") {
            cfg.operateMode = true;
        } else if (a == "--busy") {
            cfg.busy = true;
        } else if (a == "--plain-xmodem") {
            cfg.plainXmodemSender = true;
        } else if (a == "--device") {
            if (!value(&v)) {
                return fail("--device needs a path");
            }
            device = v;
        } else if (a == "--interval") {
            if (!value(&v) || !toNumber(v, 0, 3600000, &n)) {
                return fail("--interval needs milliseconds");
            }
            cfg.operateIntervalMs = static_cast<int>(n);
        } else if (a == "--baud") {
            if (!value(&v) || !toNumber(v, 0, 4000000, &n)) {
                return fail("--baud needs a rate");
            }
            cfg.baud = static_cast<int>(n);
        } else if (a == "--seed") {
            if (!value(&v) || !toNumber(v, 0, 0xFFFFFFFFLL, &n)) {
                return fail("--seed needs a number");
            }
            cfg.seed = static_cast<uint32_t>(n);
        } else if (a == "--link") {
            if (!value(&v)) {
                return fail("--link needs a path");
            }
            linkPath = v;
        } else if (a == "--stream") {
            // Allows up to 2^34 bytes; the count is cast to size_t when the text is built.
            if (!value(&v) || !toNumber(v, 0, 1LL << 34, &stream)) {
                return fail("--stream needs a byte count");
            }
        } else if (a == "--ring") {
            if (!value(&v) || !toNumber(v, 1, 32767, &n)) {
                return fail("--ring needs a number of records");
            }
            cfg.ringRecords = static_cast<int>(n);
        } else if (a == "--add-after-download") {
            if (!value(&v) || !toNumber(v, 1, 32767, &n)) {
                return fail("--add-after-download needs a number of records");
            }
            cfg.addAfterDownload = static_cast<int>(n);
        } else if (a == "--add") {
            // Parses straight into addPerSignal, so without --add each SIGUSR2 adds 20 records.
            if (!value(&v) || !toNumber(v, 1, 32767, &addPerSignal)) {
                return fail("--add needs a number of records");
            }
        } else if (a == "--records") {
            if (!value(&v)) {
                return fail("--records needs demo, large or a file");
            }
            std::string err;
            // "demo" and "large" are keywords here, so a records file with one of those names must
            // be given with a path such as ./demo.
            if (std::strcmp(v, "demo") == 0) {
                cfg.records = brenvix::demoRecords();
            } else if (std::strcmp(v, "large") == 0) {
                cfg.records = brenvix::largeDemoRecords();
            } else if (!brenvix::loadRecordsFile(v, &cfg.records, &err)) {
                return fail(std::string(v) + ": " + err);
            }
        } else if (a == "--program" || a == "--ascii-program") {
            if (!value(&v)) {
                return fail(a + " needs a file");
            }
            // One branch serves both options; the option name picks which buffer the file fills.
            if (!readFile(v, a == "--program" ? &cfg.program : &cfg.asciiProgram)) {
                return fail(std::string("cannot read ") + v);
            }
        } else if (a == "--log") {
            if (!value(&v)) {
                return fail("--log needs a file");
            }
            logPath = v;
        } else {
            return fail("unknown option " + a);
        }
    }

    // Block the stop signals before any thread exists, so only sigwait below sees them.
    sigset_t stopSignals;
    // SIGUSR1 and SIGUSR2 are blocked too, so their default action, ending the process, never
    // runs; they are taken by sigwait in the loop below.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Taken before cfg is moved into the simulator, because the stream text below needs the seed.
    const uint32_t seed = cfg.seed;
    const auto clock = ventaro::plat::makeProgramClock();
    brenvix::Simulator sim(std::move(cfg), *clock);
    std::string path;
    // The link is set up before the line is opened, and failing to make it ends the run with 1.
    if (!linkPath.empty() && !sim.keepLink(linkPath)) {
        std::cerr << "brenvix-sim: cannot keep a link at " << linkPath << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    if (device.empty()) {
        path = sim.openPty();
        if (path.empty()) {
            std::cerr << "brenvix-sim: cannot open a pseudo-terminal: " << std::strerror(errno)
                      << "\n";
            return 1;
        }
    } else {
        if (!sim.attach(device)) {
            std::cerr << "brenvix-sim: cannot open " << device << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        path = device;
    }
    std::cout << path << std::endl;  // endl: the reader is waiting for this very line

    sim.start();
    // The stream text is queued after start() with the configured seed; with no --stream nothing
    // is sent unasked.
    if (stream > 0) {
        const std::vector<uint8_t> text = brenvix::streamText(static_cast<size_t>(stream), seed);
        sim.send(text);
    }

    // Any blocked signal wakes sigwait. SIGINT, SIGTERM or a sigwait failure ends the loop;
    // SIGUSR2 adds records; SIGUSR1 toggles unplug and replug on a pseudo-terminal but ends the
    // run on a given device.
    int sig = 0;
    bool plugged = true;
    while (sigwait(&stopSignals, &sig) == 0 && (sig == SIGUSR1 || sig == SIGUSR2)) {
        if (sig == SIGUSR2) {
            sim.addRecords(static_cast<int>(addPerSignal));
            continue;
        }
        if (!device.empty()) {
            break;  // a real port cannot be unplugged from here
        }
        // Unplug, or plug a new pseudo-terminal in under a new name.
        if (plugged) {
            sim.hangup();
        } else if (const std::string fresh = sim.replug(); !fresh.empty()) {
            std::cout << fresh << std::endl;
        }
        plugged = !plugged;
    }
    sim.stop();

    // Written after stop(), so the log holds everything received during the run; a failed write
    // exits with 1.
    if (!logPath.empty()) {
        const std::vector<uint8_t> rx = sim.receivedBytes();
        std::ofstream f(logPath, std::ios::binary);
        f.write(reinterpret_cast<const char*>(rx.data()), static_cast<std::streamsize>(rx.size()));
        if (!f) {
            std::cerr << "brenvix-sim: cannot write " << logPath << "\n";
            return 1;
        }
    }
    return 0;
}
