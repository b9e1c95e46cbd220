#include "ui/platform/rx_handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

RxHandover::RxHandover(QObject* context, Handler handler)
    : m_context(context), m_handler(std::move(handler)), m_state(std::make_shared<State>()) {}

RxHandover::~RxHandover() {
    cancel();
}

void RxHandover::deliver(const std::uint8_t* data, int count) {
    const std::shared_ptr<State> state = m_state;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->cancelled)
            return;
    }
    if (QThread::currentThread() == m_context->thread()) {
        m_handler(data, count);
        return;
    }
    // One flag per hand-over: several monitor threads (a closed port's and a reopened one's)
    // may be waiting at the same time.
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        m_context,
        [this, state, done, data, count] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // Cancelled: the monitor thread has gone on and the block is no longer valid.
                if (state->cancelled)
                    return;
            }
            m_handler(data, count);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                *done = true;
            }
            state->handled.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->handled.wait(lock, [&] { return *done || state->cancelled; });
}

void RxHandover::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->cancelled = true;
    }
    m_state->handled.notify_all();
}
