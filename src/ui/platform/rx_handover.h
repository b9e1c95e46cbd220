#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

// Hands the blocks a monitor thread reads to a handler on the UI thread and makes the monitor
// thread wait until the handler has run, so the block stays valid without being copied. The
// owner cancels it before it dies: a waiting monitor thread is released at once, a hand-over
// already queued never runs, and every later Deliver returns at once.
class RxHandover {
public:
    using Handler = std::function<void(const std::uint8_t* data, int count)>;

    // context: the object whose thread runs the handler (the UI thread).
    RxHandover(QObject* context, Handler handler);
    ~RxHandover();
    RxHandover(const RxHandover&) = delete;
    RxHandover& operator=(const RxHandover&) = delete;

    // Any thread; returns once the handler has run for this block, or at once when cancelled.
    void deliver(const std::uint8_t* data, int count);
    // The context's thread; sticky.
    void cancel();

private:
    // Shared with every queued hand-over, so that one that outlives its RxHandover finds the
    // cancellation instead of a destroyed object.
    struct State {
        std::mutex mutex;
        std::condition_variable handled;
        bool cancelled = false;
    };

    QObject* m_context;
    Handler m_handler;
    std::shared_ptr<State> m_state;
};
