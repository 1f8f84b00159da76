// A call queued from any thread to the thread a context object lives in.
//
// Principles of operation:
// - The call runs there in its turn, in the order of Qt's queue, and is
//   dropped if the context is destroyed first.
// - The call and what it holds cross threads inside Qt's queue, under Qt's
//   own locks. A Qt that is not built with ThreadSanitizer hides those from
//   it, so the handover is also a release and an acquire of our own: the
//   sanitizer sees every queued call the way the program orders it.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <utility>

namespace ventaro {

class QueuedCall {
  public:
    explicit QueuedCall(std::function<void()> call) : call_(std::move(call)) {
        handedOver_.store(true, std::memory_order_release);
    }
    // Qt moves the call into its queue: the move is the last write before
    // the other thread may run it.
    QueuedCall(QueuedCall&& other) noexcept : call_(std::move(other.call_)) {
        handedOver_.store(true, std::memory_order_release);
    }
    QueuedCall(const QueuedCall&) = delete;
    QueuedCall& operator=(const QueuedCall&) = delete;
    QueuedCall& operator=(QueuedCall&&) = delete;

    void operator()() {
        if (handedOver_.load(std::memory_order_acquire)) {
            call_();
        }
    }

  private:
    std::function<void()> call_;
    std::atomic<bool> handedOver_{false};
};

inline void queueCall(QObject& context, std::function<void()> call) {
    QMetaObject::invokeMethod(&context, QueuedCall(std::move(call)), Qt::QueuedConnection);
}

}  // namespace ventaro
