// The window server's one serial thread. Every change to its state runs here, in the order
// it was queued; interrupt handlers, the kernel's listener calls and requests only queue.
// Input has a lane of its own: its tasks run ahead of everything queued, and while the thread
// waits for the compose threads (waitServingInput), so that what input asks never waits out a
// composition. When the thread is idle or waiting so, a caller of runInputAndWait runs its task
// itself in the thread's place (no hand-over, no wake-up); otherwise the thread runs it. Either
// way one task at a time holds the thread's state, and lane tasks keep their order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace windowserver {

class WorkThread {
  public:
    using Task = std::function<void()>;

    WorkThread() = default;
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    void start();
    // Runs what is queued already, then ends the thread. Later posts are dropped.
    void stop();

    // Answers false (dropping the task) when the thread is not running.
    bool post(Task task);
    // Runs the task on the thread and returns once it has run; on the thread itself it runs
    // at once. Answers false when the thread is not running (the task did not run).
    bool runAndWait(const Task& task);
    // The same on the input lane; runInputAndWait may run the task on the caller's thread.
    bool postInput(Task task);
    bool runInputAndWait(const Task& task);
    // On the thread: returns once done() holds, running input-lane tasks meanwhile (never
    // other queued work). Whoever makes done() hold calls wake() after it. Not nested: a lane
    // task never waits for the compose threads.
    void waitServingInput(const std::function<bool()>& done);
    void wake();
    // On the thread, or on a caller running an input task in its place.
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id() || t_standingIn == this; }

    // Tests: the moments at which a test holds a task or a check, to see who holds the state.
    enum class Moment {
        queued,           // a task has joined a queue (the lock held)
        willWait,         // the thread has checked and waits next (the lock held, between check and wait)
        wakeWaitsForLock, // wake() finds the lock taken and waits for it (the lock not held)
    };
    // Set before start(); none in production.
    void setTestHook(std::function<void(Moment)> hook) { m_testHook = std::move(hook); }

  private:
    void run();
    // Runs the queue's first task with the lock let go, the state held by this thread meanwhile.
    void runFront(std::unique_lock<std::mutex>& lock, std::deque<Task>& queue);
    bool enqueue(std::deque<Task>& queue, Task task);
    bool runAndWaitOn(std::deque<Task>& queue, const Task& task);
    void reached(Moment moment) const {
        if (m_testHook) m_testHook(moment);
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Task> m_tasks;
    std::deque<Task> m_inputTasks;
    bool m_busy = false; // the thread runs a task (its state is not free to take)
    bool m_lent = false; // a caller runs an input task in the thread's place
    static thread_local const WorkThread* t_standingIn;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
    std::function<void(Moment)> m_testHook;
};

} // namespace windowserver
