// Posting tasks from worker threads to the UI thread, in order.
#pragma once

#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace gapwarden {

// Held by a worker while it posts a task, taken by the task before it runs.
// Qt's event queue already runs a task after its post is complete, but it
// orders the two inside Qt, where a race detector cannot see it; the mutex
// states that order in our own code. It is reached without touching the
// task's captures, which are what it protects.
inline std::mutex& post_order_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Queues task to run on context's thread. Tasks posted to one context run
// one at a time in the order posted, and none runs once context is gone.
template <typename Task>
void post_to(QObject* context, Task&& task) {
    const std::lock_guard posting(post_order_mutex());
    QMetaObject::invokeMethod(
        context,
        [run = std::forward<Task>(task)]() mutable {
            { const std::lock_guard posted(post_order_mutex()); }
            run();
        },
        Qt::QueuedConnection);
}

}  // namespace gapwarden
