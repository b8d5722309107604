// The window-server thread's state has one holder at a time: its own task, or a caller running an
// input task in its place. Each case holds a task, or the thread's check, at the moment where a
// second holder could slip in, and waits for an event (never for time) to learn which way the
// thread went: so a broken rule fails every run, not now and then.
#include "platform/windowserver/ComposePool.h"
#include "platform/windowserver/WorkThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace windowserver {

namespace {

using Moment = WorkThread::Moment;

// How long a case waits for what must happen before it calls it lost (never slept out).
constexpr auto kPatience = std::chrono::seconds(20);

} // namespace

// What the cases share. The thread's hooks run under its lock, so this state has a lock of its
// own, and the test never calls the thread while holding it.
class HolderOfTheState : public ::testing::Test {
  protected:
    // A task begins or ends its hold of the state; one beginning while another holds is noted.
    void enter(const std::string& who) {
        std::lock_guard lock(m_mutex);
        if (!m_holder.empty()) m_overlaps.push_back(who + " began while " + m_holder + " held the state");
        m_holder = who;
    }
    void leave() {
        std::lock_guard lock(m_mutex);
        m_holder.clear();
    }
    // Changes the shared state and tells every waiter.
    void note(const std::function<void()>& change) {
        std::lock_guard lock(m_mutex);
        change();
        m_changed.notify_all();
    }
    bool waitUntil(const std::function<bool()>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, done);
    }
    std::vector<std::string> overlaps() {
        std::lock_guard lock(m_mutex);
        return m_overlaps;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_holder;
    std::vector<std::string> m_overlaps;
};

TEST_F(HolderOfTheState, OnlyOneHolderOfTheWindowServersStateAtATime) {
    // A caller asks to run input while the thread runs a queued task: its task is queued behind
    // it, never run beside it. The queued task holds on until the caller's task is queued or runs.
    {
        WorkThread thread;
        size_t queued = 0;
        bool held = false, callerRan = false;
        thread.setTestHook([&](Moment moment) {
            if (moment == Moment::queued) note([&] { ++queued; });
        });
        thread.start();
        ASSERT_TRUE(thread.post([&] {
            enter("a queued task");
            size_t before = 0;
            note([&] {
                before = queued;
                held = true;
            });
            EXPECT_TRUE(waitUntil([&] { return queued > before || callerRan; }));
            leave();
        }));
        ASSERT_TRUE(waitUntil([&] { return held; }));
        std::thread caller([&] {
            EXPECT_TRUE(thread.runInputAndWait([&] {
                enter("a caller's input task");
                note([&] { callerRan = true; });
                leave();
            }));
        });
        caller.join();
        thread.stop();
    }
    // A caller stands in while the thread is idle, and work is queued meanwhile: the thread
    // leaves it queued until the caller is done. The caller holds on until the thread has seen
    // the work and chosen to wait, or has started it.
    {
        WorkThread thread;
        bool standing = false, laterQueued = false, threadWaits = false, laterRan = false;
        thread.setTestHook([&](Moment moment) {
            if (moment == Moment::queued) note([&] { laterQueued = laterQueued || standing; });
            if (moment == Moment::willWait) note([&] { threadWaits = threadWaits || laterQueued; });
        });
        thread.start();
        std::thread::id ranOn;
        std::thread caller([&] {
            EXPECT_TRUE(thread.runInputAndWait([&] {
                enter("a caller standing in");
                ranOn = std::this_thread::get_id();
                note([&] { standing = true; });
                EXPECT_TRUE(waitUntil([&] { return threadWaits || laterRan; }));
                leave();
            }));
        });
        ASSERT_TRUE(waitUntil([&] { return standing; }));
        ASSERT_TRUE(thread.post([&] {
            enter("a task queued while a caller stood in");
            note([&] { laterRan = true; });
            leave();
        }));
        const auto callerID = caller.get_id();
        caller.join();
        thread.stop();
        EXPECT_EQ(ranOn, callerID) << "the caller did not stand in for the idle thread";
        EXPECT_TRUE(laterRan);
    }
    // The thread waits for its compose threads; a caller stands in, and the composition ends
    // meanwhile: the thread goes on with its composing task only once the caller is done. The
    // caller holds on until the thread has seen the composition end and chosen to wait, or has
    // gone on.
    {
        WorkThread thread;
        bool inWait = false, parked = false, standing = false, finished = false, sawFinished = false;
        bool threadWaits = false, resumed = false;
        thread.setTestHook([&](Moment moment) {
            if (moment != Moment::willWait) return;
            note([&] {
                parked = parked || inWait;
                threadWaits = threadWaits || (standing && sawFinished);
            });
        });
        const auto composed = [&] {
            std::lock_guard lock(m_mutex);
            sawFinished = finished;
            return finished;
        };
        thread.start();
        ASSERT_TRUE(thread.post([&] {
            note([&] { inWait = true; });
            thread.waitServingInput(composed);
            enter("the composing task, going on");
            note([&] { resumed = true; });
            leave();
        }));
        ASSERT_TRUE(waitUntil([&] { return parked; }));
        std::thread::id ranOn;
        std::thread caller([&] {
            EXPECT_TRUE(thread.runInputAndWait([&] {
                enter("a caller standing in");
                ranOn = std::this_thread::get_id();
                note([&] { standing = finished = true; });
                thread.wake();
                EXPECT_TRUE(waitUntil([&] { return threadWaits || resumed; }));
                leave();
            }));
        });
        const auto callerID = caller.get_id();
        caller.join();
        EXPECT_TRUE(waitUntil([&] { return resumed; }));
        thread.stop();
        EXPECT_EQ(ranOn, callerID) << "the caller did not stand in for the waiting thread";
    }
    EXPECT_EQ(overlaps(), std::vector<std::string>{});
}

// The last compose thread finishes, and sends its wake-up, while the window-server thread is
// between its check (not yet done) and its wait: the wake-up must still end the wait. The check
// is held until the wake-up has been sent, or waits for the lock the check holds.
TEST_F(HolderOfTheState, ACompositionEndsWhenItsLastComposeThreadFinishesDuringTheCheck) {
    WorkThread thread;
    bool composing = false, released = false, wakeSent = false, wakeWaits = false, composed = false;
    ComposePool pool(1, {[&](const std::function<bool()>& done) { thread.waitServingInput(done); },
                         [&] {
                             thread.wake();
                             note([&] { wakeSent = true; });
                         }});
    thread.setTestHook([&](Moment moment) {
        if (moment == Moment::wakeWaitsForLock) note([&] { wakeWaits = true; });
        if (moment != Moment::willWait) return;
        bool hold = false;
        note([&] {
            hold = composing && !released;
            released = released || hold;
        });
        // The thread has checked its compose thread (still at work) and holds its lock: the
        // compose thread finishes now, in the gap before the wait.
        if (hold) {
            EXPECT_TRUE(waitUntil([&] { return wakeSent || wakeWaits; }));
        }
    });
    thread.start();
    ASSERT_TRUE(thread.post([&] {
        note([&] { composing = true; });
        pool.run({[&] { EXPECT_TRUE(waitUntil([&] { return released; })); }});
        note([&] { composed = true; });
    }));
    const bool ended = waitUntil([&] { return composed; });
    EXPECT_TRUE(ended) << "the thread still waits for a composition whose compose thread has finished";
    if (!ended) thread.wake(); // so that it ends for the rest of the suite
    EXPECT_TRUE(waitUntil([&] { return composed; }));
    thread.stop();
}

} // namespace windowserver
