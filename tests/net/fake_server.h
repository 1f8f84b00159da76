// A scripted server on the loopback for the network port's tests: it takes
// one connection and runs a script against it on a thread of its own,
// keeping every byte it receives.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ventaro::testing {

using Bytes = std::vector<uint8_t>;

// Each int is narrowed to its low byte, so a table of bytes can be written as plain numbers and
// characters; e.g. {0xff, 'a'} gives two bytes.
inline Bytes wire(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) {
        out.push_back(uint8_t(v));
    }
    return out;
}

inline Bytes text(const std::string& s) {
    return {s.begin(), s.end()};
}

// The constructor starts a thread that owns the connection. The script and the trailing read loop
// run on that thread, while received() and waitFor() are called from the test thread; mutex_ and
// changed_ connect the two.
class FakeServer {
  public:
    using Script = std::function<void(FakeServer&)>;

    // Binding port 0 on the loopback lets the kernel pick a free port, which getsockname reads
    // back. The listener exists before the constructor returns, so a client can connect at once
    // and waits in the queue until the thread accepts.
    explicit FakeServer(Script script) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 1);
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Exactly one connection is accepted. After the script ends, the thread keeps reading
        // until the client closes or the socket is shut, so bytes sent after the script still land
        // in received_.
        thread_ = std::thread([this, script = std::move(script)] {
            fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd_ < 0) {
                return;
            }
            script(*this);
            while (fd_ >= 0 && receiveSome(std::chrono::milliseconds(-1))) {
            }
            closeNow();
        });
    }

    // Shutting the listener wakes an accept that never got a client, so join() cannot hang on a
    // test that never connected.
    ~FakeServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        {
            // A script blocked on a client that stopped reading gives up.
            const std::lock_guard lock(fdMutex_);
            // fdMutex_ is also taken by closeNow, so the descriptor is either shut here or already
            // closed and set to -1, never shut after it was closed.
            if (fd_ >= 0) {
                ::shutdown(fd_, SHUT_RDWR);
            }
        }
        thread_.join();
        ::close(listenFd_);
    }

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::string name(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

    // Script side.
    bool send(const Bytes& bytes) {
        // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a write to a
        // gone peer into a failed return instead of SIGPIPE, and false then means the client is
        // gone or the socket was shut.
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
    // Reads until done(received so far) or the client closes.
    void receiveUntil(const std::function<bool(const Bytes&)>& done) {
        // done is checked before each read, so a condition already met by earlier bytes returns
        // without waiting. The -1 timeout lets poll block until data arrives, the peer closes, or
        // the destructor shuts the socket.
        while (!done(received()) && receiveSome(std::chrono::milliseconds(-1))) {
        }
    }
    void closeNow() {
        const std::lock_guard lock(fdMutex_);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Either side.
    Bytes received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    // Test side: waits until done(received so far), with a generous bound.
    bool waitFor(const std::function<bool(const Bytes&)>& done) const {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked under mutex_ on each notify from receiveSome. The result is
        // false only if 20 seconds pass without done holding.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(received_); });
    }

  private:
    // Each call appends at most one 4096-byte chunk. False on timeout, poll failure, end of stream
    // or recv error; callers take it as the client having finished.
    bool receiveSome(std::chrono::milliseconds timeout) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, int(timeout.count())) <= 0) {
            return false;
        }
        uint8_t chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        received_.insert(received_.end(), chunk, chunk + n);
        changed_.notify_all();
        return true;
    }

    int listenFd_ = -1;
    // Atomic because the test thread's destructor reads it while the server thread sets it; -1
    // means no connection yet or already closed.
    std::atomic<int> fd_{-1};
    std::mutex fdMutex_;
    uint16_t port_ = 0;
    // Mutable so the const readers received() and waitFor() can lock it; it guards received_ and
    // is the mutex changed_ waits with.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Bytes received_;
    std::thread thread_;
};

// Whether `haystack` holds `needle` anywhere.
inline bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

}  // namespace ventaro::testing
