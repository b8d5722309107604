// Building a frame for an older client, whose frames the update request itself builds: nothing
// else written on the client socket waits for the build.
#include "SessionTestSupport.h"
#include "capture/tests/EncoderTestSupport.h"

#include "capture/QNBJPEGVellEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace server {
namespace {

using capture::testing::FakeDisplay;
using regions::testing::RecordingSocket;

class MovingCursorMediator final : public ScreenServerMediatorInterface {
  public:
    uint64_t activeServerCount() override { return 1; }
    void disableDisplay(ScreenServer&) override {}
    bool shouldQueryMouseOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override { return true; }
    bool mouseCursorVisibleOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override { return true; }
    cg::CGPoint getMouseLocationOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override {
        return location.load() ? cg::CGPointMake(10, 12) : cg::CGPointMake(3, 4);
    }
    bool mouseCursorChangedOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override {
        return false;
    }
    std::shared_ptr<appkit::NSCursor>
    mouseCursorOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override {
        return nullptr;
    }
    cg::CGPoint mouseHotspot() override { return {}; }
    std::atomic<bool> location{false}; // moved
};

// Holds every frame build made on one chosen thread at its start until released (bounded, so a
// failing test still ends); builds on other threads pass.
class HeldBuild {
  public:
    std::function<void()> observer() {
        return [this] {
            if (std::this_thread::get_id() != m_thread.load()) return;
            std::unique_lock lock(m_lock);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_released; });
        };
    }
    void holdOn(std::thread::id thread) { m_thread.store(thread); }
    bool waitEntered() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered; });
    }
    void release() {
        {
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

  private:
    std::atomic<std::thread::id> m_thread{};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

class ScreenServerFrameBuild : public testing::SessionTest {};

TEST_F(ScreenServerFrameBuild, AnOlderClientsCursorNeverWaitsForAFrameBuild) {
    auto displays = std::make_unique<capture::testing::ScopedDisplays>(
        std::map<uint32_t, FakeDisplay>{{0x100, FakeDisplay{cg::CGRectMake(0, 0, 64, 48), 64, 48}}});
    capture::testing::ScopedPixelProvider pixels;
    pixels.provider->pictures[0x100] = {64, 48, 1.0};
    auto set = std::make_shared<display::QNBDisplaySet>();
    set->addDisplay(std::make_shared<display::QNBDisplay>(0x100));
    auto mediator = std::make_shared<MovingCursorMediator>();
    auto socket = std::make_shared<RecordingSocket>();
    socket->probeLock = false;
    auto jpeg = capture::QNBJPEGVellEncoder::create();
    auto session = std::make_shared<ScreenServer>(6001);
    session->setMediator(mediator);
    session->setClientSocket(socket);
    session->setSidebandSocket(std::make_shared<RecordingSocket>());
    session->setIsUSB(true); // the cursor goes on the client socket
    session->setEncoderClass({"JPEG", [jpeg] { return jpeg; }});
    session->setScreen(set);
    session->setDisplayID(0x100);
    session->setState(kServerStateActivated);
    ASSERT_EQ(session->encoder(), jpeg);
    jpeg->setEncoderInformation(set, socket, {});
    session->mouseTick(); // the cursor's first place

    // The first answer starts the encoder (a frame of the whole display). Then, for a client of
    // protocol 2, a second frame fills the slots and a third picture waits for the next request,
    // which builds it on the reader's thread.
    ASSERT_TRUE(session->screenUpdate(nullptr));
    jpeg->drainQueues();
    jpeg->setLousyClient(true);
    jpeg->addDirtyRectangle(cg::CGRectMake(0, 0, 2, 2));
    jpeg->enqueueFrame();
    jpeg->addDirtyRectangle(cg::CGRectMake(4, 4, 2, 2));
    jpeg->enqueueFrame();
    ASSERT_TRUE(jpeg->hasPendingPicture());

    HeldBuild held;
    jpeg->setFrameBuildObserver(held.observer());
    std::promise<bool> answered;
    std::thread reader([&] {
        held.holdOn(std::this_thread::get_id());
        answered.set_value(session->screenUpdate(nullptr));
    });
    const bool building = held.waitEntered();

    // The cursor moves while the frame is built: its message goes out at once.
    mediator->location = true;
    auto ticked = std::async(std::launch::async, [&] { session->mouseTick(); });
    const bool cursorDuringBuild = ticked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;

    // Everything is let go before anything is judged, so a failure cannot leave a thread waiting.
    held.release();
    ticked.wait();
    reader.join();
    jpeg->setFrameBuildObserver({});
    jpeg->stopSession();
    jpeg->drainQueues();

    ASSERT_TRUE(building) << "the request built no frame";
    EXPECT_TRUE(cursorDuringBuild) << "the cursor waited for the frame's build";
    EXPECT_EQ(socket->datagrams.size(), 2u);
    EXPECT_TRUE(answered.get_future().get());
    EXPECT_EQ(capture::testing::parseFrames(socket->streamNow()).size(), 3u);
}

} // namespace
} // namespace server
