// The window server's one serial thread. Every change to its state runs here, in the order
// it was queued; interrupt handlers, the kernel's listener calls and requests only queue.
// Input has a lane of its own on the same thread: its tasks run ahead of everything queued,
// and while the thread waits for the compose threads (waitServingInput), so that what input
// asks never waits out a composition. Lane tasks keep their own order.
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
    // The same on the input lane.
    bool postInput(Task task);
    bool runInputAndWait(const Task& task);
    // On the thread: returns once done() holds, running input-lane tasks meanwhile (never
    // other queued work). Whoever makes done() hold calls wake() after it. Not nested: a lane
    // task never waits for the compose threads.
    void waitServingInput(const std::function<bool()>& done);
    void wake();
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

  private:
    void run();
    bool enqueue(std::deque<Task>& queue, Task task);
    bool runAndWaitOn(std::deque<Task>& queue, const Task& task);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Task> m_tasks;
    std::deque<Task> m_inputTasks;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace windowserver
