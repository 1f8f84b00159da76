// Whether a process at rest is really at rest: every thread asleep at once.
#pragma once

#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace ventaro::testing {

using namespace std::chrono_literals;

// Whether every thread of this process but the given one is asleep (waiting, not running or
// ready to run) just now.
inline bool othersAsleep(pid_t except) {
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (task.toInt() == except) {
            continue;
        }
        QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;  // ended meanwhile
        }
        // The state follows the thread's name, which is in parentheses and may hold blanks.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line[close + 2] == 'R') {
            return false;
        }
    }
    return true;
}

// Runs the event loop, as the program does when left to itself, for `settle` and then until
// every thread of the process, this one included, has been seen asleep at once; false at the
// limit. A thread that spins never is: a lost device must cost no work while nothing happens.
inline bool everyThreadRests(std::chrono::milliseconds settle,
                             std::chrono::milliseconds limit = 20s) {
    QEventLoop idle;
    std::atomic<bool> rested = false;
    std::thread watcher([&] {
        const pid_t self = pid_t(::syscall(SYS_gettid));
        const auto start = std::chrono::steady_clock::now();
        // Whatever the window does after a while away (looking for the device again) is watched
        // too, not just its first moments.
        std::this_thread::sleep_for(settle);
        while (!rested && std::chrono::steady_clock::now() < start + settle + limit) {
            rested = othersAsleep(self);
            std::this_thread::sleep_for(1ms);  // the pace of the looks, not a wait for an outcome
        }
        QMetaObject::invokeMethod(&idle, &QEventLoop::quit, Qt::QueuedConnection);
    });
    idle.exec();
    watcher.join();
    return rested;
}

}  // namespace ventaro::testing
