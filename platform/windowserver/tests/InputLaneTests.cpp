// Input's lane of the window-server thread: with a composition held on its compose thread by the
// test, a process's pointer events and the display geometry it asks for are still answered, yet
// never ahead of what that same process queued before them.
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/kernel/Kernel.h"
#include "platform/windowserver/EventProtocol.h"
#include "platform/windowserver/EventSystem.h"
#include "platform/windowserver/WindowServer.h"
#include "platform/windowserver/WindowServerEventHost.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace windowserver {

namespace {

constexpr int32_t kOwnPid = 4242;   // the test's connection
constexpr int32_t kOtherPid = 5151; // a process with nothing queued
// How long a test waits for what must happen before it calls it lost (never slept out).
constexpr auto kPatience = std::chrono::seconds(20);

cf::Value mouseEvent(int64_t type, double x, double y) {
    return cf::Dictionary{{"tap", 0}, {"event", cf::Dictionary{{"type", type}, {"x", x}, {"y", y}}}};
}

} // namespace

class InputLane : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::installFakeClock();
        WindowServerConfig config;
        config.mainDisplay.width = 64;
        config.mainDisplay.height = 48;
        config.hiDPIEnabled = [] { return true; };
        config.willCompose = [this](uint32_t) {
            std::unique_lock lock(m_mutex);
            m_composing = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_holding; });
            m_composing = false;
        };
        m_kernel = std::make_unique<kernel::Kernel>();
        m_server = std::make_unique<WindowServer>(*m_kernel, config);
        m_server->boot();
        m_cid = m_server->connect({kOwnPid, "Test", "com.example.test"}, [this](const cf::Value& body) {
            std::lock_guard lock(m_mutex);
            m_pushes.push_back(body);
            m_changed.notify_all();
        });
        m_host = std::make_unique<WindowServerEventHost>(*m_server);
        m_events = std::make_unique<EventSystem>(
            *m_host,
            [this](EventRecord record) {
                std::lock_guard lock(m_mutex);
                m_records.push_back(std::move(record));
            },
            nullptr);
    }
    void TearDown() override {
        release();
        for (auto& t : m_threads)
            t.join();
        m_server->stop();
        m_kernel->shutdown();
    }

    std::optional<cf::Value> ask(std::string_view op, cf::Dictionary args) {
        return m_server->serveAndWait(m_cid, op, cf::Value(std::move(args)));
    }
    // Damages the main display and lets its vertical blank come: its composition stops at the
    // test's hold until release.
    void holdComposition() {
        {
            std::lock_guard lock(m_mutex);
            m_holding = true;
        }
        ASSERT_TRUE(ask(op::damage, {{"x", 0}, {"y", 0}, {"width", 64}, {"height", 48}}));
        platform::installFakeClock().advance(platform::seconds(0.017));
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, kPatience, [this] { return m_composing; }))
            << "the damage was never composed";
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    bool composing() {
        std::lock_guard lock(m_mutex);
        return m_composing;
    }
    // A request of the event system from a process, on a thread of its own; done() tells.
    void postFrom(int32_t pid, std::string_view op, cf::Value args) {
        m_threads.emplace_back([this, pid, op, args] {
            auto reply = m_events->handle(op, args, EventPoster{pid, ""});
            std::lock_guard lock(m_mutex);
            m_answered.push_back(reply.ok);
            m_changed.notify_all();
        });
    }
    bool waitAnswers(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_answered.size() >= count; });
    }
    // The main display's record, asked as platformd asks (queued); answer is set by the reply.
    void askMainDisplayQueued(std::optional<cf::Value>& answer) {
        m_server->serveQueued(m_cid, op::display, cf::Dictionary{{"display", 1}},
                              [this, &answer](std::optional<cf::Value> result, const std::string&) {
                                  std::lock_guard lock(m_mutex);
                                  answer = result ? result : cf::Value("refused");
                                  m_changed.notify_all();
                              });
    }
    template <typename Predicate> bool waitFor(Predicate done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return done(); });
    }
    std::vector<double> recordedX() {
        std::lock_guard lock(m_mutex);
        return recordedXLocked();
    }
    std::vector<double> recordedXLocked() {
        std::vector<double> xs;
        for (auto& r : m_records)
            if (r.kind == eventKind::cgEvent) xs.push_back(r.fields.at("x").doubleValue());
        return xs;
    }

    platform::LogCapture m_log{true};
    std::unique_ptr<kernel::Kernel> m_kernel;
    std::unique_ptr<WindowServer> m_server;
    std::unique_ptr<WindowServerEventHost> m_host;
    std::unique_ptr<EventSystem> m_events;
    uint32_t m_cid = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false, m_composing = false;
    std::vector<cf::Value> m_pushes;
    std::vector<EventRecord> m_records;
    std::vector<bool> m_answered;
    std::vector<std::thread> m_threads;
};

TEST_F(InputLane, PointerEventsAndGeometryAreAnsweredWhileACompositionIsHeld) {
    holdComposition();
    postFrom(kOtherPid, eventop::post, mouseEvent(5, 10, 20));
    ASSERT_TRUE(waitAnswers(1)) << "a pointer event waited for the composition";
    EXPECT_TRUE(composing());
    std::optional<cf::Value> bounds;
    askMainDisplayQueued(bounds);
    ASSERT_TRUE(waitFor([&] { return bounds.has_value(); })) << "the geometry waited for the composition";
    EXPECT_TRUE(composing());
    const cf::Value* display = bounds->find("display");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->find("width")->doubleValue(), 64);
    auto state = m_events->handle(eventop::inputState, cf::Value::emptyDictionary(), {kOtherPid, ""});
    EXPECT_EQ(state.result.find("cursorX")->doubleValue(), 10);
    EXPECT_EQ(state.result.find("cursorY")->doubleValue(), 20);
    EXPECT_EQ(recordedX(), std::vector<double>{10});
    release();
    m_server->sync();
}

// Once what a process queued has been answered, its input takes the lane again: a process that
// ever queued a request is not sent behind every composition from then on.
TEST_F(InputLane, InputStaysOnTheLaneAfterItsProcesssQueuedRequestsAreAnswered) {
    for (int round = 0; round < 2; ++round) {
        bool answered = false;
        m_server->serveQueued(m_cid, op::damage,
                              cf::Dictionary{{"x", 0}, {"y", 0}, {"width", 8}, {"height", 8}},
                              [this, &answered](std::optional<cf::Value> result, const std::string&) {
                                  std::lock_guard lock(m_mutex);
                                  answered = result.has_value();
                                  m_changed.notify_all();
                              });
        ASSERT_TRUE(waitFor([&] { return answered; }));
    }
    m_server->sync(); // the requests' tasks have ended, not only answered
    holdComposition();
    postFrom(kOwnPid, eventop::post, mouseEvent(5, 10, 20));
    ASSERT_TRUE(waitAnswers(1)) << "the process's event waited for the composition";
    EXPECT_TRUE(composing());
    EXPECT_EQ(recordedX(), std::vector<double>{10});
    release();
    m_server->sync();
}

// The process moves its window and, without waiting for that answer, clicks where the window
// now is: the click must find the window moved, so it waits behind the move (and the
// composition the move waits behind), and the process's clicks stay in their order.
TEST_F(InputLane, AProcesssEventsWaitForWhatItQueuedBeforeThemAndKeepTheirOrder) {
    auto created = ask(op::newWindow, {{"title", "T"},
                                       {"level", 0},
                                       {"x", 0},
                                       {"y", 0},
                                       {"width", 20},
                                       {"height", 20},
                                       {"alpha", 1.0},
                                       {"onScreen", true},
                                       {"ignoresMouse", false}});
    ASSERT_TRUE(created);
    const int64_t window = created->find("window")->integerValue();
    holdComposition();
    bool moved = false;
    m_server->serveQueued(
        m_cid, op::setWindow,
        cf::Dictionary{{"window", window}, {"x", 30}, {"y", 10}, {"width", 20}, {"height", 20}},
        [this, &moved](std::optional<cf::Value>, const std::string&) {
            std::lock_guard lock(m_mutex);
            moved = true;
            m_changed.notify_all();
        });
    m_threads.emplace_back([this] {
        for (double x : {35.0, 36.0, 37.0})
            m_events->handle(eventop::post, mouseEvent(1, x, 15), EventPoster{kOwnPid, ""});
        std::lock_guard lock(m_mutex);
        m_answered.push_back(true);
        m_changed.notify_all();
    });
    // Another process's event goes by meanwhile: the lane is open, only this process waits.
    postFrom(kOtherPid, eventop::post, mouseEvent(5, 60, 40));
    ASSERT_TRUE(waitFor([&] { return !recordedXLocked().empty(); }));
    EXPECT_EQ(recordedX().front(), 60) << "an event of the process went before the move it queued first";
    release();
    ASSERT_TRUE(waitAnswers(2));
    EXPECT_TRUE(moved);
    EXPECT_EQ(recordedX(), (std::vector<double>{60, 35, 36, 37}));
    std::lock_guard lock(m_mutex);
    std::vector<double> clicked;
    for (auto& push : m_pushes)
        if (push.find("kind") && *push.find("kind")->asString() == "mouse" &&
            push.find("window")->integerValue() == window)
            clicked.push_back(push.find("x")->doubleValue());
    EXPECT_EQ(clicked, (std::vector<double>{5, 6, 7})) << "the clicks did not find the moved window";
}

// Geometry the process asks for after its own reconfiguration answers the new state.
TEST_F(InputLane, AProcesssGeometryQuestionWaitsForItsOwnReconfiguration) {
    holdComposition();
    cf::Dictionary twin{{"display", 1}, {"modeDisplay", 1}, {"ioMode", 0}, {"resolution", 2.0}};
    m_server->serveQueued(m_cid, op::configure,
                          cf::Dictionary{{"option", 2}, {"modes", cf::Array{twin}}, {"mirrors", cf::Array{}}},
                          [](std::optional<cf::Value>, const std::string&) {});
    std::optional<cf::Value> bounds;
    askMainDisplayQueued(bounds);
    release();
    ASSERT_TRUE(waitFor([&] { return bounds.has_value(); }));
    const cf::Value* display = bounds->find("display");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->find("width")->doubleValue(), 32) << "the geometry overtook the reconfiguration";
    m_server->sync();
}

} // namespace windowserver
