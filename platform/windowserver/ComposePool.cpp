/*
 * Runs a batch of tasks on worker threads that are started as needed and kept between batches,
 * returning once all have finished. Workers, and the caller when no wait function is given, claim
 * tasks by index; whoever finishes the last one signals completion.
 */
#include "platform/windowserver/ComposePool.h"

namespace windowserver {

ComposePool::ComposePool(unsigned workers, Waiter waiter) : m_workers(workers), m_waiter(std::move(waiter)) {}

ComposePool::~ComposePool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

bool ComposePool::runOne(std::unique_lock<std::mutex>& lock) {
    // The batch pointer is set only while run is under way, so idle workers and a caller with
    // nothing left to claim get false here.
    if (!m_batch || m_next >= m_batch->size()) return false;
    const Task& task = (*m_batch)[m_next++];
    lock.unlock();
    task();
    lock.lock();
    if (--m_remaining == 0) {
        m_done.notify_all();
        if (m_waiter.wake) {
            lock.unlock(); // the waiter's own lock is never taken under this one
            m_waiter.wake();
            lock.lock();
        }
    }
    return true;
}

void ComposePool::run(const std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    const bool callerWorks = !m_waiter.wait;
    if (m_workers == 0 || (callerWorks && tasks.size() == 1)) {
        for (auto& task : tasks)
            task();
        return;
    }
    std::unique_lock lock(m_mutex);
    // Example: 4 workers, a working caller and 3 tasks start 2 threads, since the caller takes the
    // third task itself.
    while (m_threads.size() < m_workers && m_threads.size() + (callerWorks ? 1 : 0) < tasks.size())
        m_threads.emplace_back([this] { work(); });
    m_batch = &tasks;
    m_next = 0;
    m_remaining = tasks.size();
    m_wake.notify_all();
    if (callerWorks) {
        while (runOne(lock)) {
        }
        m_done.wait(lock, [&] { return m_remaining == 0; });
    } else {
        lock.unlock();
        m_waiter.wait([this] {
            std::lock_guard batch(m_mutex);
            return m_remaining == 0;
        });
        lock.lock();
    }
    // Cleared only once every task has finished, because it points into the caller's vector.
    m_batch = nullptr;
}

void ComposePool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || (m_batch && m_next < m_batch->size()); });
        if (m_stopping) return;
        runOne(lock);
    }
}

} // namespace windowserver
