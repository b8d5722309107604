/*
 * Runs tasks one at a time on a single std::thread, guarded by one mutex and condition variable,
 * from two queues; run() always takes from the input queue first. Two flags decide who holds the
 * thread's state. runFront sets m_busy around each task. runInputAndWait sets m_lent while a
 * caller runs an input task itself, and run() and waitServingInput wait while m_lent holds.
 * start() must precede posts, and stop() lets accepted tasks drain before joining.
 */
#include "platform/windowserver/WorkThread.h"

namespace windowserver {

// Set only while a caller stands in for the thread, so isCurrent() is true there and a nested
// runAndWait runs inline.
thread_local const WorkThread* WorkThread::t_standingIn = nullptr;

WorkThread::~WorkThread() {
    stop();
}

void WorkThread::start() {
    std::lock_guard lock(m_mutex);
    if (m_running) return;
    m_running = true;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void WorkThread::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || m_stopping) return;
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable() && !isCurrent()) m_thread.join();
    std::lock_guard lock(m_mutex);
    m_running = false;
}

bool WorkThread::post(Task task) {
    return enqueue(m_tasks, std::move(task));
}

bool WorkThread::postInput(Task task) {
    return enqueue(m_inputTasks, std::move(task));
}

bool WorkThread::runAndWait(const Task& task) {
    return runAndWaitOn(m_tasks, task);
}

bool WorkThread::runInputAndWait(const Task& task) {
    if (isCurrent()) {
        task();
        return true;
    }
    {
        std::unique_lock lock(m_mutex);
        if (!m_running || m_stopping) return false;
        // Only when no task runs, nobody else stands in and no input is queued ahead, so lane
        // order holds; e.g. the thread parked in run() or in waitServingInput with m_busy cleared.
        if (!m_busy && !m_lent && m_inputTasks.empty()) {
            m_lent = true;
            lock.unlock();
            t_standingIn = this;
            task();
            t_standingIn = nullptr;
            lock.lock();
            // Cleared under the lock, then notified, so run() and waitServingInput, which wait
            // while m_lent, can go on.
            m_lent = false;
            lock.unlock();
            m_cv.notify_all();
            return true;
        }
    }
    return runAndWaitOn(m_inputTasks, task);
}

bool WorkThread::enqueue(std::deque<Task>& queue, Task task) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || m_stopping) return false;
        queue.push_back(std::move(task));
        reached(Moment::queued);
    }
    m_cv.notify_all();
    return true;
}

bool WorkThread::runAndWaitOn(std::deque<Task>& queue, const Task& task) {
    if (isCurrent()) {
        task();
        return true;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    // The wrapper captures these locals by reference, so this call must not return before done is
    // set.
    bool posted = enqueue(queue, [&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(doneMutex);
    // Only the task's end finishes this wait; the thread runs everything it accepted.
    doneCv.wait(lock, [&] { return done; });
    return true;
}

void WorkThread::waitServingInput(const std::function<bool()>& done) {
    const bool onThread = std::this_thread::get_id() == m_thread.get_id();
    std::unique_lock lock(m_mutex);
    // Meanwhile the state is input's to take; the thread takes it back before going on.
    if (onThread) m_busy = false;
    while (!done() || m_lent) {
        // On the thread it runs input tasks one by one but never m_tasks; off it, it only waits.
        if (m_lent || m_inputTasks.empty() || !onThread) {
            reached(Moment::willWait);
            m_cv.wait(lock);
            continue;
        }
        runFront(lock, m_inputTasks);
    }
    if (onThread) m_busy = true;
}

void WorkThread::wake() {
    // Taken, so a waiter between its check and its wait cannot miss this.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        reached(Moment::wakeWaitsForLock);
        lock.lock();
    }
    lock.unlock();
    m_cv.notify_all();
}

void WorkThread::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_lent || (m_inputTasks.empty() && m_tasks.empty() && !m_stopping)) {
            reached(Moment::willWait);
            m_cv.wait(lock);
        }
        // Input first: with two plain tasks and one input task queued, the input task runs next.
        std::deque<Task>& queue = m_inputTasks.empty() ? m_tasks : m_inputTasks;
        if (queue.empty()) return; // stopping, and everything accepted has run
        runFront(lock, queue);
    }
}

void WorkThread::runFront(std::unique_lock<std::mutex>& lock, std::deque<Task>& queue) {
    Task task = std::move(queue.front());
    queue.pop_front();
    // Set before the lock is dropped, so runInputAndWait never sees the state free while a task
    // runs.
    m_busy = true;
    lock.unlock();
    task();
    task = nullptr; // what the task holds goes before the lock is taken again
    lock.lock();
    m_busy = false;
}

} // namespace windowserver
