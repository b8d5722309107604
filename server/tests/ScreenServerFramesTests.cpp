// The session's frames: frame answers with their prefixes and slot accounting, cursor and
// heartbeat loops, the refresh road and the stream road, against a recording encoder.
#include "SessionTestSupport.h"
#include "capture/tests/EncoderTestSupport.h"

#include "capture/QNBJPEGVellEncoder.h"
#include "display/NSCursorTSEPrivate.h"
#include "display/QNBScreen.h"
#include "platform/appkit/NSBitmapImageRep.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSImage.h"
#include "platform/core/Log.h"
#include "platform/corefoundation/Profile.h"
#include "platform/coregraphics/CGDisplayConfiguration.h"
#include "platform/iokit/InProcessKernel.h"
#include "platform/windowserver/WindowServer.h"
#include "platform/windowserver/WindowServerProtocol.h"
#include "regions/ScreenUpdateRecords.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>

namespace server {
namespace {

using capture::testing::FakeDisplay;
using regions::testing::RecordingSocket;

// A recording encoder for the frame tests. It stores dirty rectangles, designated frames and
// surfaces under m, counts enqueues and empty answers atomically, and ignores every other call.
class FrameEncoder final : public capture::QNBVellEncoderProtocol {
  public:
    void clearRectangles() override {}
    void setEncoderInformation(const std::shared_ptr<display::QNBDisplaySet>&,
                               const std::shared_ptr<net::QNNetSocketProtocol>&,
                               const net::QNCapabilities&) override {}
    void addDirtyRectangle(cg::CGRect rect) override {
        std::lock_guard lock(m);
        dirty.push_back(rect);
    }
    void encodeFrame(int32_t, bool, const std::shared_ptr<display::QNBDisplay>&) override {}
    // Only this overload records a frame. The designation it stores is what the prefix tests
    // check, for example 0x20 for a single display.
    void encodeFrame(int32_t, bool, const std::shared_ptr<display::QNBDisplay>& display,
                     uint32_t designation) override {
        std::lock_guard lock(m);
        frames.emplace_back(display, designation);
    }
    std::shared_ptr<capture::QNBVellEncoderDelegateProtocol> delegate() const override { return nullptr; }
    void setDelegate(std::weak_ptr<capture::QNBVellEncoderDelegateProtocol>) override {}
    void enqueueFrame() override { ++enqueues; }
    void enqueueFrameWithSurface(const iosurface::IOSurfaceRef& surface) override {
        std::lock_guard lock(m);
        surfaces.push_back(surface);
    }
    // Each call stands for one request slot freed without a frame.
    void updateRequestAnsweredEmpty() override { ++emptyAnswers; }

    std::mutex m;
    std::vector<cg::CGRect> dirty;
    std::vector<std::pair<std::shared_ptr<display::QNBDisplay>, uint32_t>> frames;
    std::vector<iosurface::IOSurfaceRef> surfaces;
    std::atomic<int> enqueues{0};
    std::atomic<int> emptyAnswers{0};
};

// A mediator whose cursor answers come from fields the tests set directly. The active-session
// count decides whether a display stream may start.
class CursorMediator final : public ScreenServerMediatorInterface {
  public:
    uint64_t activeServerCount() override { return activeCount; }
    void disableDisplay(ScreenServer&) override {}
    bool shouldQueryMouseOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override { return true; }
    bool mouseCursorVisibleOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override {
        return visible;
    }
    cg::CGPoint getMouseLocationOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override {
        return location;
    }
    bool mouseCursorChangedOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override {
        // exchange(false) makes a single set of changed report true on one tick only.
        return changed.exchange(false);
    }
    std::shared_ptr<appkit::NSCursor>
    mouseCursorOnDisplay(const std::shared_ptr<display::QNBDisplaySet>&) override {
        return cursor;
    }
    // The hot spot 4, 9 reappears as the x and y of the cursor record in
    // AnInvisibleSystemCursorIsSentAsTheIBeam.
    cg::CGPoint mouseHotspot() override { return cg::CGPointMake(4, 9); }
    std::atomic<bool> changed{false};
    std::shared_ptr<appkit::NSCursor> cursor;
    std::atomic<uint64_t> activeCount{1};
    std::atomic<bool> visible{false};
    // Not atomic: tests set it on their own thread before calling mouseTick.
    cg::CGPoint location{};
};

class ScreenServerFrames : public testing::SessionTest {
  protected:
    // A session in state 5 on displays at the given global bounds (scale 1).
    void open(std::vector<cg::CGRect> bounds) {
        // Display IDs run 0x100, 0x101 and so on. Each FakeDisplay's pixel size equals its point
        // size because the scale is 1.
        std::map<uint32_t, FakeDisplay> records;
        set = std::make_shared<display::QNBDisplaySet>();
        for (size_t i = 0; i < bounds.size(); ++i) {
            uint32_t id = 0x100 + uint32_t(i);
            records[id] = FakeDisplay{bounds[i], size_t(bounds[i].size.width), size_t(bounds[i].size.height)};
            set->addDisplay(std::make_shared<display::QNBDisplay>(id));
        }
        // The ScopedDisplays is replaced on every open, so a later open in the same test no longer
        // sees the previous displays.
        displays = std::make_unique<capture::testing::ScopedDisplays>(records);
        // The factory hands out the same recorder every time, so counts carry over between opens
        // in one test. With no bounds, a display ID of 0 skips setDisplayID.
        wire({"FrameEncoder", [e = encoder] { return e; }}, bounds.empty() ? 0 : 0x100);
        ASSERT_EQ(session->encoder(), encoder);
    }
    // A new session in state 5 on the set, its sockets recording, its encoder of the class.
    void wire(const capture::QNBVellEncoderClass& encoderClass, uint32_t displayID) {
        // Each wire drops the previous session; TearDown stops only the last one.
        session = std::make_shared<ScreenServer>(6001);
        session->setMediator(mediator);
        socket = std::make_shared<RecordingSocket>();
        socket->probeLock = false;
        sideband = std::make_shared<RecordingSocket>();
        sideband->probeLock = false;
        session->setClientSocket(socket);
        session->setSidebandSocket(sideband);
        session->setEncoderClass(encoderClass);
        session->setScreen(set);
        if (displayID) session->setDisplayID(displayID);
        // The activated state is set last, after mediator, sockets, encoder class and screen are
        // in place.
        session->setState(kServerStateActivated);
    }
    void TearDown() override {
        // Mouse loops and the display stream are stopped before the base teardown, so no loop
        // outlives the test's fakes.
        if (session) {
            session->stopMouseUpdates();
            session->stopDisplayStream();
        }
        testing::SessionTest::TearDown();
    }

    capture::testing::ScopedPixelProvider pixels;
    std::unique_ptr<capture::testing::ScopedDisplays> displays;
    std::shared_ptr<CursorMediator> mediator = std::make_shared<CursorMediator>();
    std::shared_ptr<FrameEncoder> encoder = std::make_shared<FrameEncoder>();
    std::shared_ptr<display::QNBDisplaySet> set;
    std::shared_ptr<ScreenServer> session;
    std::shared_ptr<RecordingSocket> socket;
    std::shared_ptr<RecordingSocket> sideband;
};

using ScreenServerFrameAnswer = ScreenServerFrames;
using ScreenServerCapture = ScreenServerFrames;

// Steps taking the client socket for the RTP output socket, noting at the packet's begin and
// end whether another thread could take the socket's lock.
struct LockProbingRTPSteps final : ScreenServer::FrameAnswerSteps {
    // Steps that treat every socket as the RTP output socket, so each frame answer takes the RTP
    // begin and end path.
    explicit LockProbingRTPSteps(std::shared_ptr<net::QNNetSocketProtocol> probed)
        : socket(std::move(probed)) {}
    bool isRTPOutputSocket(const ScreenServer::Socket&) override { return true; }
    void beginRTPPacket(cg::CGSize) override { heldAtBegin = heldByCaller(); }
    void endRTPPacket() override { heldAtEnd = heldByCaller(); }
    // The probe runs on a separate thread because a try_lock from the calling thread cannot show
    // whether another thread would be shut out. A failed try_lock means some other thread holds
    // the socket, and the join comes before free is read.
    bool heldByCaller() {
        bool free = false;
        std::thread probe([&] {
            free = socket->try_lock();
            if (free) socket->unlock();
        });
        probe.join();
        return !free;
    }
    std::shared_ptr<net::QNNetSocketProtocol> socket;
    bool heldAtBegin = false, heldAtEnd = false;
};

TEST_F(ScreenServerFrameAnswer, AnRTPPacketHoldsTheSocketFromItsBeginToItsEnd) {
    open({cg::CGRectMake(0, 0, 800, 600)});
    auto steps = std::make_shared<LockProbingRTPSteps>(socket);
    session->setFrameAnswerSteps(steps);
    EXPECT_TRUE(session->screenUpdate(nullptr));
    EXPECT_TRUE(steps->heldAtBegin) << "a heartbeat could land between the block and the update";
    EXPECT_TRUE(steps->heldAtEnd);
    // Probed from the test thread after screenUpdate returns, so the lock must already be
    // released.
    EXPECT_FALSE(steps->heldByCaller()) << "the socket is given back after the packet";
}

TEST_F(ScreenServerFrameAnswer, MultiDisplayPrefixOnlyForOtherThanOneDisplay) {
    open({cg::CGRectMake(0, 0, 800, 600)});
    // A single display produces no prefix bytes at all, and its one frame carries designation
    // 0x20.
    bool failed = false;
    EXPECT_TRUE(session->screenUpdate(&failed));
    EXPECT_TRUE(socket->streamNow().empty());
    ASSERT_EQ(encoder->frames.size(), 1u);
    EXPECT_EQ(encoder->frames[0].second, 0x20u);

    // Each open makes a new socket, so streamNow holds only this answer. The frame count goes from
    // 1 to 3 because the shared recorder gets one frame per display.
    open({cg::CGRectMake(0, 0, 800, 600), cg::CGRectMake(800, 0, 800, 600)});
    EXPECT_TRUE(session->screenUpdate(&failed));
    // Two displays produce prefix 0x25 followed by the count bytes 2 and 0.
    EXPECT_EQ(socket->streamNow(), (std::vector<uint8_t>{0x25, 2, 0}));
    EXPECT_EQ(encoder->frames.size(), 3u);

    open({});
    EXPECT_TRUE(session->screenUpdate(&failed));
    // An empty set still produces the prefix, with count 0.
    EXPECT_EQ(socket->streamNow(), (std::vector<uint8_t>{0x25, 0, 0}));
    EXPECT_EQ(encoder->emptyAnswers.load(), 1); // no display took the request's slot
}

// The JPEG encoder, counting the slots it frees (each display object's first request restarts its
// session, so the encoder's own request count starts again and cannot tell).
class SlotCountingEncoder final : public capture::QNBJPEGVellEncoder {
  public:
    // Counts first, then forwards, so the base class still frees its slot.
    void updateRequestAnsweredEmpty() override {
        ++freed;
        QNBJPEGVellEncoder::updateRequestAnsweredEmpty();
    }
    std::atomic<int> freed{0};
};

TEST_F(ScreenServerFrameAnswer, OneRequestFreesOneSlotWhateverTheSetHolds) {
    // open sets up two displays, then wire replaces the session and encoder with the counting JPEG
    // encoder on display 0x100.
    open({cg::CGRectMake(0, 0, 64, 48), cg::CGRectMake(64, 0, 64, 48)});
    auto jpeg = std::make_shared<SlotCountingEncoder>();
    wire({"QNBJPEGVellEncoder", [jpeg] { return jpeg; }}, 0x100);
    ASSERT_EQ(session->encoder(), jpeg);
    EXPECT_TRUE(session->screenUpdate(nullptr));
    EXPECT_EQ(jpeg->freed.load(), 1) << "one request, one slot";
    EXPECT_TRUE(session->screenUpdate(nullptr));
    EXPECT_EQ(jpeg->freed.load(), 2);
    // The JPEG encoder runs its own work, so it is stopped and drained before its locals go away.
    jpeg->stopSession();
    jpeg->drainQueues();
}

TEST_F(ScreenServerFrameAnswer, EveryEmptyAnswerFreesASlotAndKeepsTheNotedCursorImage) {
    open({cg::CGRectMake(0, 0, 800, 600)});
    session->setClientNeedsCursorImageUpdate(true);

    // Busy frameBufferLock (activation holds it on another thread).
    std::promise<void> held, release;
    // The promise pair makes sure the lock is held before screenUpdate runs and is released only
    // after it has returned false.
    std::thread holder([&] {
        std::lock_guard lock(session->frameBufferLock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_FALSE(session->screenUpdate(nullptr));
    release.set_value();
    holder.join();
    EXPECT_EQ(encoder->emptyAnswers.load(), 1);
    EXPECT_TRUE(session->clientNeedsCursorImageUpdate());

    // No display set.
    session->setScreen(nullptr);
    EXPECT_FALSE(session->screenUpdate(nullptr));
    EXPECT_EQ(encoder->emptyAnswers.load(), 2);
    EXPECT_TRUE(session->clientNeedsCursorImageUpdate());

    // Not activated: the request handler answers empty and still frees the slot.
    session->setScreen(set);
    session->setState(kServerStateActivatingScreen);
    // Goes through the request handler rather than screenUpdate, so the slot must be freed on the
    // path that never reaches a frame.
    session->processUpdateRequestMsg();
    EXPECT_EQ(encoder->emptyAnswers.load(), 3);
    EXPECT_TRUE(encoder->frames.empty());
}

TEST_F(ScreenServerFrameAnswer, ANotedCursorImageGoesOutWithTheFrame) {
    open({cg::CGRectMake(0, 0, 800, 600)});
    session->setClientNeedsCursorImageUpdate(true);
    EXPECT_TRUE(session->screenUpdate(nullptr));
    EXPECT_FALSE(session->clientNeedsCursorImageUpdate());
    // Layout: a 3-byte frame header (0x20, then the record count), then 13-byte record headers. x,
    // y, width and height take two bytes each from offset 3, the encoding sits at offset 11, and a
    // 4-byte length sits at offset 12, so data starts at 16.
    auto stream = socket->streamNow();
    ASSERT_GE(stream.size(), 16u);
    EXPECT_EQ(stream[0], 0x20);
    EXPECT_EQ(stream[1], 1);
    EXPECT_EQ(stream[3 + 8], regions::QNScreenEncodingMouseCursor);
    // The next answer has no cursor image.
    EXPECT_TRUE(session->screenUpdate(nullptr));
    // The recording encoder writes nothing and the cursor flag is now clear, so the stream does
    // not grow.
    EXPECT_EQ(socket->streamNow().size(), stream.size());
}

TEST_F(ScreenServerFrameAnswer, ACursorImageNeverWaitsForAFramesEncodeNorCutsIntoTheFrame) {
    open({cg::CGRectMake(0, 0, 1024, 768)});
    pixels.provider->pictures[0x100] = {1024, 768, 1.0};
    auto jpeg = capture::QNBJPEGVellEncoder::create();
    // One worker: of it and the send step, whichever takes the first strip waits there for the
    // test (bounded, so a failure cannot hang), and the other encodes the other three strips. Once
    // they are encoded, the frame is being sent.
    jpeg->setEncodeWorkerCount(1);
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool released = false;
    size_t filled = 0;
    // A call with done true counts one filled strip. The start of strip 0 blocks until released is
    // set or 30 seconds pass.
    jpeg->setEncodeObserver([&](size_t index, bool done) {
        std::unique_lock lock(gateLock);
        if (done)
            ++filled;
        else if (index == 0)
            gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        gateChanged.notify_all();
    });
    session->setEncoderClass({"JPEG", [jpeg] { return jpeg; }});
    ASSERT_EQ(session->encoder(), jpeg);
    jpeg->setEncoderInformation(set, socket, {});

    EXPECT_TRUE(session->screenUpdate(nullptr)); // starts the encoder: the whole display in 4 strips
    bool othersEncoded;
    {
        std::unique_lock lock(gateLock);
        // Returns once strips 1 to 3 are filled while strip 0 is still held, so the frame cannot
        // have gone out yet.
        othersEncoded = gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return filled == 3; });
    }
    const size_t writesWhileEncoding = socket->writeCount();

    // The next answer carries a cursor image: it goes out while the frame is still encoded.
    session->setClientNeedsCursorImageUpdate(true);
    auto answered = std::async(std::launch::async, [&] { return session->screenUpdate(nullptr); });
    const bool answeredDuringEncode = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
        // released is set under gateLock before notifying, so an observer between its check and
        // its wait cannot miss the release.
        std::lock_guard lock(gateLock);
        released = true;
    }
    gateChanged.notify_all();
    EXPECT_TRUE(answered.get());
    jpeg->stopSession();
    jpeg->drainQueues();

    ASSERT_TRUE(othersEncoded);
    EXPECT_EQ(writesWhileEncoding, 0u) << "nothing of a frame goes out before its last record is encoded";
    EXPECT_TRUE(answeredDuringEncode) << "the cursor image waited for the frame's encode";
    auto received = capture::testing::parseFrames(socket->streamNow());
    // received[0] is the cursor-only answer that went out during the encode; received[1] is the
    // frame that followed it.
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(received[0].rects.size(), 1u);
    EXPECT_EQ(received[0].rects[0].encoding, regions::QNScreenEncodingMouseCursor);
    ASSERT_EQ(received[1].rects.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(received[1].rects[i].encoding, regions::QNScreenEncodingJPG);
        // 768 rows in 4 strips gives strip tops at y = 0, 192, 384 and 576.
        EXPECT_EQ(received[1].rects[i].y, int16_t(192 * i));
    }
}

TEST_F(ScreenServerFrameAnswer, HeartbeatsByVersionAndOneLoopAfterAQuickStopAndStart) {
    open({cg::CGRectMake(0, 0, 800, 600)});
    net::QNProtocolVersionInfo v2{};
    v2.majorversion = 2;
    session->setProtocolVersionInfo(v2);
    session->startMouseUpdates();
    EXPECT_TRUE(session->mouseRunning());
    // The loops are counted as they are started: a heartbeat loop for 2.x would make two.
    EXPECT_EQ(session->liveMouseLoops(), 1) << "a heartbeat loop was started for a 2.x client";
    // Runs queued work, so a 2.x heartbeat would already have written before the check.
    dispatch::runUntilIdle();
    EXPECT_TRUE(socket->streamNow().empty()); // no heartbeat for 2.x
    session->stopMouseUpdates();
    EXPECT_TRUE(capture::testing::eventually([&] {
        // Advancing the fake clock lets sleeping loops reach their next turn and see that they
        // were stopped.
        m_clock->advance(platform::seconds(0.1));
        return session->liveMouseLoops() == 0;
    }));

    net::QNProtocolVersionInfo v3{};
    v3.majorversion = 3;
    v3.subversion = 1;
    session->setProtocolVersionInfo(v3);
    session->startMouseUpdates();
    // A heartbeat is an empty frame: designation 0x20 with a record count of 0.
    const std::vector<uint8_t> beat{0x20, 0, 0};
    ASSERT_TRUE(capture::testing::eventually([&] { return socket->streamNow().size() >= 3; })); // at once
    EXPECT_EQ(socket->streamNow(), beat);
    // Stop and start within one sleep: the old loops end at their next turn, the new heartbeat
    // loop beats at once; one cursor loop and one heartbeat loop are left.
    session->stopMouseUpdates();
    session->startMouseUpdates();
    // Six bytes means the new heartbeat loop wrote a second beat without waiting for the old
    // loop's sleep.
    ASSERT_TRUE(capture::testing::eventually([&] { return socket->streamNow().size() >= 6; }));
    EXPECT_TRUE(capture::testing::eventually([&] {
        m_clock->advance(platform::seconds(0.25));
        return session->liveMouseLoops() == 2;
    })) << session->liveMouseLoops()
        << " loops";
    session->stopMouseUpdates();
    EXPECT_TRUE(capture::testing::eventually([&] {
        m_clock->advance(platform::seconds(0.25));
        return session->liveMouseLoops() == 0;
    }));
}

TEST_F(ScreenServerFrameAnswer, HiddenCursorDatagramIsDisplayRelativeAndAReturnSendsNothing) {
    // The display's origin is 1440, 0, so the cursor at 1740, 200 is at 300, 200 relative to the
    // display.
    open({cg::CGRectMake(1440, 0, 800, 600)});
    mediator->visible = false;
    mediator->location = cg::CGPointMake(1740, 200);
    session->mouseTick();
    ASSERT_EQ(sideband->datagrams.size(), 1u);
    EXPECT_EQ(sideband->datagrams[0].bytes,
              (std::vector<uint8_t>{0x2C, 0x01, 0xC8, 0x00, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(sideband->datagrams[0].port, 6000);
    // Same place and still hidden, so no second datagram is sent.
    session->mouseTick(); // unchanged
    EXPECT_EQ(sideband->datagrams.size(), 1u);
}

// The window server's invisible cursor: 16 by 16 pixels, all transparent.
std::shared_ptr<appkit::NSCursor> invisibleCursor() {
    // 16 by 16 pixels, 8 bits per sample, 4 samples with alpha, 64 bytes per row (16 × 4) and 32
    // bits per pixel.
    auto rep = appkit::NSBitmapImageRep::initWithBitmapDataPlanes(
        nullptr, 16, 16, 8, 4, true, false, appkit::NSCalibratedRGBColorSpace, 0, 64, 32);
    // 64 × 16 = 1024 bytes, the whole bitmap, all zero, so every pixel has alpha 0.
    std::memset(rep->bitmapData(), 0, 64 * 16);
    auto image = appkit::NSImage::initWithSize(cg::CGSizeMake(16, 16));
    image->addRepresentation(rep);
    return appkit::NSCursor::initWithImage(image, cg::CGPointMake(0, 0));
}

TEST_F(ScreenServerFrameAnswer, AnInvisibleSystemCursorIsSentAsTheIBeam) {
    open({cg::CGRectMake(0, 0, 800, 600)});
    mediator->cursor = invisibleCursor();
    ASSERT_TRUE(display::NSCursorTSEPrivate::isInvisible(*mediator->cursor));
    mediator->changed = true;
    session->mouseTick();
    EXPECT_TRUE(session->clientNeedsCursorImageUpdate());
    EXPECT_TRUE(session->screenUpdate(nullptr));
    auto stream = socket->streamNow();
    ASSERT_GE(stream.size(), 16u);
    EXPECT_EQ(stream[3], 4); // the hot spot
    EXPECT_EQ(stream[5], 9);
    const auto ibeam = appkit::NSCursor::IBeamCursor()->image()->size();
    // The width field at offsets 7 and 8 is the I-beam image's width, not the 16 of the invisible
    // cursor.
    EXPECT_EQ(stream[7] | stream[8] << 8, int(ibeam.width));
    EXPECT_EQ(stream[3 + 8], regions::QNScreenEncodingMouseCursor);
    uint32_t length = 0;
    std::memcpy(&length, &stream[3 + 9], 4);
    EXPECT_GT(length, 0u);
    // Header plus payload is the entire stream, so the answer held the one cursor record and
    // nothing else.
    EXPECT_EQ(stream.size(), 16u + length);
    const uint8_t pngSignature[] = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(std::memcmp(&stream[16], pngSignature, 4), 0);

    // A change whose cursor cannot be read keeps the image the client has: nothing to send.
    mediator->cursor = nullptr;
    mediator->changed = true;
    session->mouseTick();
    // The flag was cleared by the previous screenUpdate, and a cursor that cannot be read does not
    // set it again.
    EXPECT_FALSE(session->clientNeedsCursorImageUpdate());
}

TEST_F(ScreenServerCapture, RefreshesAreClippedInPointsThenHandedOnInPixels) {
    // A single display at global origin 1440, 0, 1024 by 768.
    open({cg::CGRectMake(1440, 0, 1024, 768)});
    const cg::CGRect outside = cg::CGRectMake(100, 100, 50, 50);
    // At x 100 this rectangle lies left of the display, so it is dropped and nothing is enqueued.
    session->screenRefreshed(1, &outside);
    EXPECT_TRUE(encoder->dirty.empty());
    EXPECT_EQ(encoder->enqueues.load(), 0);

    const cg::CGRect rects[] = {cg::CGRectMake(1500, 10, 50, 50), cg::CGRectMake(std::nan(""), 0, 5, 5),
                                cg::CGRectMake(2400, 700, 100, 100)};
    session->screenRefreshed(3, rects);
    ASSERT_EQ(encoder->dirty.size(), 2u);
    // 1500 − 1440 = 60 gives the display-relative x; the NaN rectangle between the two is dropped.
    EXPECT_TRUE(cg::CGRectEqualToRect(encoder->dirty[0], cg::CGRectMake(60, 10, 50, 50)));
    // Clipped at the display's right edge 2464 and bottom 768: x 2400 − 1440 = 960, width 2464 −
    // 2400 = 64, height 768 − 700 = 68.
    EXPECT_TRUE(cg::CGRectEqualToRect(encoder->dirty[1], cg::CGRectMake(960, 700, 64, 68)));
    EXPECT_EQ(encoder->enqueues.load(), 1); // one capture for the call

    // Not activated: nothing.
    session->setState(kServerStateActivatingScreen);
    session->screenRefreshed(1, rects);
    EXPECT_EQ(encoder->dirty.size(), 2u);
}

TEST_F(ScreenServerCapture, QueuedRefreshesAreFedOnce) {
    open({cg::CGRectMake(0, 0, 800, 600)});
    const cg::CGRect rects[] = {cg::CGRectMake(0, 0, 10, 10), cg::CGRectMake(20, 20, 10, 10)};
    session->enqueueRefreshes(2, rects);
    session->feedQueuedRefreshes();
    // The first feed hands both queued rectangles to the encoder; the second finds the queue empty
    // and adds nothing.
    EXPECT_EQ(encoder->dirty.size(), 2u);
    session->feedQueuedRefreshes();
    EXPECT_EQ(encoder->dirty.size(), 2u);
}

// A stream that always starts and counts its stops.
class FakeStream final : public cg::CGDisplayStream {
  public:
    cg::CGError start() override { return cg::kCGErrorSuccess; }
    cg::CGError stop() override {
        ++stops;
        return cg::kCGErrorSuccess;
    }
    std::atomic<int> stops{0};
};

TEST_F(ScreenServerCapture, TheStreamHasTheSetsSizeAndItsFramesReachTheEncoder) {
    open({cg::CGRectMake(0, 0, 1024, 768)});
    // The stream below is still made at the set's 1024 by 768, not at this recorded resolution.
    session->setDisplayResolution(cg::CGSizeMake(640, 480)); // lagging behind the display
    size_t width = 0, height = 0;
    cg::CGDisplayStreamProperties seen;
    pixels.provider->streamMaker = [&](cg::CGDirectDisplayID, size_t w, size_t h,
                                       const cg::CGDisplayStreamProperties& properties,
                                       cg::CGDisplayStreamFrameAvailableHandler) -> cg::CGDisplayStreamRef {
        width = w;
        height = h;
        seen = properties;
        return std::make_shared<FakeStream>();
    };
    // With two active sessions, startDisplayStream makes no stream.
    mediator->activeCount = 2;
    session->startDisplayStream();
    EXPECT_FALSE(session->displayStreamRunning()); // two sessions: no stream
    mediator->activeCount = 1;
    session->startDisplayStream();
    ASSERT_TRUE(session->displayStreamRunning());
    EXPECT_EQ(width, 1024u);
    EXPECT_EQ(height, 768u);
    EXPECT_FALSE(seen.showCursor);
    EXPECT_EQ(seen.queueDepth, 1u);

    // While it runs the refresh road is ignored.
    const cg::CGRect refresh = cg::CGRectMake(0, 0, 10, 10);
    session->screenRefreshed(1, &refresh);
    EXPECT_TRUE(encoder->dirty.empty());

    auto surface = iosurface::IOSurface::create(1, 1024, 768);
    auto update = std::make_shared<cg::CGDisplayStreamUpdate>();
    update->reducedDirtyRects = {cg::CGRectMake(0, 0, 16, 16), cg::CGRectMake(32, 32, 16, 16)};
    // A status other than complete delivers neither rectangles nor surface.
    session->displayStreamCompleted(cg::kCGDisplayStreamFrameStatusFrameIdle, 0, surface, update);
    EXPECT_TRUE(encoder->surfaces.empty()); // not complete: nothing
    // While the display is being activated (its new size not yet told): nothing.
    session->setState(kServerStateActivatingScreen);
    session->displayStreamCompleted(cg::kCGDisplayStreamFrameStatusFrameComplete, 0, surface, update);
    EXPECT_TRUE(encoder->surfaces.empty());
    EXPECT_TRUE(encoder->dirty.empty());
    session->setState(kServerStateActivated);
    session->displayStreamCompleted(cg::kCGDisplayStreamFrameStatusFrameComplete, 0, surface, update);
    EXPECT_EQ(encoder->dirty.size(), 2u);
    EXPECT_EQ(encoder->surfaces.size(), 1u);

    // Hostile pushes: too many or non-finite rectangles are refused, and the whole display
    // goes out with the surface instead, so the change they stood for is not lost.
    auto flood = std::make_shared<cg::CGDisplayStreamUpdate>();
    // 4097 one-pixel rectangles in a single update are refused.
    flood->reducedDirtyRects.assign(4097, cg::CGRectMake(0, 0, 1, 1));
    platform::LogCapture log(true);
    session->displayStreamCompleted(cg::kCGDisplayStreamFrameStatusFrameComplete, 0, surface, flood);
    auto nan = std::make_shared<cg::CGDisplayStreamUpdate>();
    nan->reducedDirtyRects = {cg::CGRectMake(0, 0, 1, 1), cg::CGRectMake(0, std::nan(""), 1, 1)};
    session->displayStreamCompleted(cg::kCGDisplayStreamFrameStatusFrameComplete, 0, surface, nan);
    ASSERT_EQ(encoder->dirty.size(), 4u);
    // Entries 2 and 3 are the whole-display rectangles that stood in for the flood and the NaN
    // update.
    for (size_t i : {2, 3})
        EXPECT_TRUE(cg::CGRectEqualToRect(encoder->dirty[i], cg::CGRectMake(0, 0, 1024, 768))) << i;
    EXPECT_EQ(encoder->surfaces.size(), 3u);
    EXPECT_TRUE(log.contains("refused"));

    session->stopDisplayStream();
    EXPECT_FALSE(session->displayStreamRunning());
}

// ---- On the stand-in: the in-process window server's displays and streams --------------------

class ScreenServerOnTheStandIn : public ScreenServerFrames {
  protected:
    // A session in state 5 on the main display (64 x 48 points at the scale), with the JPEG
    // encoder or the recording one.
    void boot(uint32_t scale, bool jpeg) {
        // The in-process kernel's main display is 64 by 48 points at the given scale.
        iokit::InProcessKernelOptions options;
        options.windowServerConfig.mainDisplay.width = 64;
        options.windowServerConfig.mainDisplay.height = 48;
        options.windowServerConfig.mainDisplay.scale = scale;
        kernel = std::make_shared<iokit::InProcessKernel>(std::move(options));
        kernel->install();
        ws = kernel->windowServer();
        cid = ws->connect({4242, "Test", ""}, nullptr);
        // A blank turn before the session is built, so the window server has produced a frame.
        blank();
        set = std::make_shared<display::QNBDisplaySet>();
        set->addDisplay(std::make_shared<display::QNBDisplay>(windowserver::WindowServer::kMainDisplayID));
        // jpeg chooses the real JPEG encoder class; otherwise the recorder is handed out, under
        // the class name FrameEncoder.
        wire(jpeg ? capture::QNBJPEGVellEncoderClass()
                  : capture::QNBVellEncoderClass{"FrameEncoder", [e = recorder] { return e; }},
             windowserver::WindowServer::kMainDisplayID);
        session->encoder()->setEncoderInformation(set, socket, {});
    }
    void TearDown() override {
        if (session) {
            session->stopDisplayStream();
            // Only the JPEG encoder has a session and queues to stop; the recorder has none.
            if (auto jpeg = std::dynamic_pointer_cast<capture::QNBJPEGVellEncoder>(session->encoder())) {
                jpeg->stopSession();
                jpeg->drainQueues();
            }
        }
        session.reset();
        // The kernel is shut down only after the session is dropped.
        if (kernel) kernel->shutdown();
        // The retina flag is global, so it is restored for later tests even when a test turned it
        // off.
        display::setTransmitsRetinaGraphics(true);
        ScreenServerFrames::TearDown();
    }
    // Advances the fake clock by 0.017 seconds, then syncs the window server so pending work is
    // done before the test looks.
    void blank() {
        m_clock->advance(platform::seconds(0.017));
        ws->sync();
    }
    // Asks the window server to draw a solid rectangle of the colour and returns whether the reply
    // converts to true.
    bool draw(const char* name, double x, double y, double w, double h, int64_t colour) {
        return bool(ws->serveAndWait(cid, windowserver::op::draw,
                                     cf::Value(cf::Dictionary{{"name", name},
                                                              {"x", x},
                                                              {"y", y},
                                                              {"width", w},
                                                              {"height", h},
                                                              {"pattern", "solid"},
                                                              {"value", colour}})));
    }

    std::shared_ptr<iokit::InProcessKernel> kernel;
    windowserver::WindowServer* ws = nullptr;
    uint32_t cid = 0;
    // A reference to encoder under a second name: setting one changes the other.
    std::shared_ptr<FrameEncoder>& recorder = encoder;
};
using ScreenServerCaptureOnTheStandIn = ScreenServerOnTheStandIn;
using ScreenServerFrameAnswerOnTheStandIn = ScreenServerOnTheStandIn;

// Damage beside a scale-2 display, within its size in pixels but not in points, is dropped;
// what lies on it is clipped in points, then made pixels.
TEST_F(ScreenServerCaptureOnTheStandIn, ScaleTwoRefreshesAreClippedInPointsThenMadePixels) {
    boot(2, false);
    ASSERT_EQ(display::QNBScreen::scaleForDisplayID(1), 2.0);
    const cg::CGRect beside = cg::CGRectMake(70, 10, 10, 10);
    session->screenRefreshed(1, &beside);
    // x 70 lies beyond the 64-point width even though it is within the 128-pixel width.
    EXPECT_TRUE(recorder->dirty.empty());
    EXPECT_EQ(recorder->enqueues.load(), 0);
    const cg::CGRect rects[] = {cg::CGRectMake(10, 10, 50, 50), cg::CGRectMake(60, 40, 10, 10)};
    session->screenRefreshed(2, rects);
    ASSERT_EQ(recorder->dirty.size(), 2u);
    // Clipped in points to 50 by 38 (48 − 10), then doubled to pixels at 20, 20, 100 by 76.
    EXPECT_TRUE(cg::CGRectEqualToRect(recorder->dirty[0], cg::CGRectMake(20, 20, 100, 76)));
    // Clipped to 4 by 8 points (64 − 60, 48 − 40), then doubled to 8 by 16 at 120, 80.
    EXPECT_TRUE(cg::CGRectEqualToRect(recorder->dirty[1], cg::CGRectMake(120, 80, 8, 16)));
    EXPECT_EQ(recorder->enqueues.load(), 1);
}

// A resolution change under a running stream: the window server keeps the output size, the
// session's next frame sees the display set's new size and starts a stream at that size.
TEST_F(ScreenServerCaptureOnTheStandIn, AResolutionChangeRestartsTheStreamAtTheNewSize) {
    display::setTransmitsRetinaGraphics(false); // sizes in points: the twin's 64 x 48, the 1x mode's 128 x 96
    boot(2, false);
    session->startDisplayStream();
    ASSERT_TRUE(session->displayStreamRunning());
    // The width of the newest surface the stream handed over, or 0 before any; read under the
    // recorder's lock.
    auto lastWidth = [&] {
        std::lock_guard lock(recorder->m);
        return recorder->surfaces.empty() ? size_t(0)
                                          : iosurface::IOSurfaceGetWidth(recorder->surfaces.back());
    };
    ASSERT_TRUE(capture::testing::eventually([&] {
        blank();
        return lastWidth() == 64;
    }));
    // Lists duplicate low-resolution modes too, so the mode 128 wide is among them.
    cf::Value all = cf::Dictionary{{cg::kCGDisplayShowDuplicateLowResolutionModes, true}};
    auto modes = cg::CGDisplayCopyAllDisplayModes(1, &all);
    ASSERT_TRUE(modes);
    cg::CGDisplayModeRef wide;
    for (auto& mode : *modes)
        if (cg::CGDisplayModeGetWidth(mode) == 128) wide = mode;
    ASSERT_TRUE(wide);
    cg::CGDisplayConfigRef config;
    ASSERT_EQ(cg::CGBeginDisplayConfiguration(&config), cg::kCGErrorSuccess);
    ASSERT_EQ(cg::CGConfigureDisplayWithDisplayMode(config, 1, wide, nullptr), cg::kCGErrorSuccess);
    // The change is committed permanently, and the loop below checks that the stream follows it.
    ASSERT_EQ(cg::CGCompleteDisplayConfiguration(config, cg::kCGConfigurePermanently), cg::kCGErrorSuccess);
    EXPECT_TRUE(capture::testing::eventually([&] {
        blank();
        return lastWidth() == 128;
    })) << "last surface "
        << lastWidth() << " wide";
    EXPECT_TRUE(session->displayStreamRunning());
    std::lock_guard lock(recorder->m);
    // A 128-wide mode at 96 tall confirms the new stream took the whole new size.
    EXPECT_EQ(iosurface::IOSurfaceGetHeight(recorder->surfaces.back()), 96u);
}

namespace {
// Whether any decoded pixel of the frames' JPEG records is near the poison pattern (magenta).
bool showsPoison(const std::vector<uint8_t>& stream) {
    // Walks the stream as frames: a 3-byte header with a little-endian record count, then 13-byte
    // record headers with the payload length at offset 9. Each payload is tried as a JPEG and
    // decoded to RGB. A pixel with red above 200, green below 60 and blue above 200 counts as
    // poison.
    bool poison = false;
    size_t at = 0;
    auto u16 = [&](size_t o) { return size_t(stream[o] | stream[o + 1] << 8); };
    while (at + 3 <= stream.size() && !poison) {
        size_t count = u16(at + 1);
        at += 3;
        for (size_t i = 0; i < count && at + 13 <= stream.size(); ++i) {
            uint32_t length;
            std::memcpy(&length, &stream[at + 9], 4);
            at += 13;
            // A truncated record ends the scan with what has been seen so far.
            if (at + length > stream.size()) return poison;
            tjhandle d = tjInitDecompress();
            int w = 0, h = 0, sub = 0, cs = 0;
            // Payloads whose JPEG header does not decode are skipped, but their length still moves
            // the scan on.
            if (tjDecompressHeader3(d, &stream[at], length, &w, &h, &sub, &cs) == 0 && w > 0 && h > 0) {
                std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
                if (tjDecompress2(d, &stream[at], length, rgb.data(), w, 0, h, TJPF_RGB, 0) == 0)
                    for (size_t p = 0; p + 2 < rgb.size(); p += 3)
                        poison = poison || (rgb[p] > 200 && rgb[p + 1] < 60 && rgb[p + 2] > 200);
            }
            tjDestroy(d);
            at += length;
        }
    }
    return poison;
}
} // namespace

// With poison on and two frames in flight, the picture waiting for a slot keeps its surface
// from reuse: what finally goes out is the display, never the poison pattern.
TEST_F(ScreenServerFrameAnswerOnTheStandIn, PoisonWithTwoFramesInFlightNeverReachesTheClient) {
    boot(1, true);
    auto encoder = std::dynamic_pointer_cast<capture::QNBJPEGVellEncoder>(session->encoder());
    ASSERT_TRUE(encoder);
    ws->setPoison(true);
    session->startDisplayStream();
    ASSERT_TRUE(session->displayStreamRunning());
    auto frames = [&] { return capture::testing::parseFrames(socket->streamNow()).size(); };
    EXPECT_TRUE(session->screenUpdate(nullptr)); // starts the encoder's session: frame 1
    ASSERT_TRUE(capture::testing::eventually([&] {
        blank();
        // Two frames in flight means both slots are taken, so later changes must wait in the
        // pending picture.
        return frames() >= 2 && encoder->encoderFrames() == 2;
    })) << frames()
        << " frames, " << encoder->encoderFrames() << " in flight";
    // Both slots taken: changes wait in the pending picture while blanks go by.
    ASSERT_TRUE(draw("green", 0, 0, 32, 24, 0x00FF00));
    for (int i = 0; i < 10; ++i)
        blank();
    ASSERT_TRUE(draw("red", 32, 24, 32, 24, 0xFF0000));
    for (int i = 0; i < 10; ++i)
        blank();
    encoder->drainQueues();
    const size_t before = frames();
    // A skipped stream write shows the held surface was kept, not rewritten with new content.
    EXPECT_GT(ws->pixelCounters(1)->streamSkipped, 0u); // the held surface was not rewritten
    // A request frees a slot: the waiting picture goes out.
    EXPECT_TRUE(session->screenUpdate(nullptr));
    ASSERT_TRUE(capture::testing::eventually([&] {
        blank();
        return frames() > before;
    }));
    encoder->drainQueues();
    // Drained first, so every frame sent is present before the scan.
    EXPECT_FALSE(showsPoison(socket->streamNow()));
}

// A session answering requests for alternating display objects while stream frames flood in:
// each new display object restarts the encoder's session (ASan watches the surfaces).
TEST_F(ScreenServerFrameAnswerOnTheStandIn, AlternatingDisplayObjectsAgainstAStreamFlood) {
    boot(1, true);
    auto encoder = std::dynamic_pointer_cast<capture::QNBJPEGVellEncoder>(session->encoder());
    auto other = std::make_shared<display::QNBDisplaySet>();
    other->addDisplay(std::make_shared<display::QNBDisplay>(1));
    std::atomic<bool> done{false};
    // Pushes complete frames without pause, each with a fresh 64 by 48 surface, until done is set.
    std::thread flood([&] {
        auto update = std::make_shared<cg::CGDisplayStreamUpdate>();
        for (uint32_t i = 0; !done.load(); ++i) {
            // The origin stays within 0 to 47 and 0 to 31, so a 16-by-16 rectangle always fits
            // within 64 by 48.
            update->reducedDirtyRects = {cg::CGRectMake(i % 48, i % 32, 16, 16)};
            session->displayStreamCompleted(cg::kCGDisplayStreamFrameStatusFrameComplete, i,
                                            iosurface::IOSurface::create(i, 64, 48), update);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Every change of set object restarts the encoder's session while the flood thread keeps
        // calling displayStreamCompleted.
        session->setScreen(i % 2 ? other : set);
        EXPECT_TRUE(session->screenUpdate(nullptr));
        EXPECT_LE(encoder->encoderFrames(), 2u);
    }
    // done is set before the join because the flood loop checks it only between pushes.
    done = true;
    flood.join();
    encoder->stopSession();
    encoder->drainQueues();
    for (const auto& frame : capture::testing::parseFrames(socket->streamNow()))
        for (const auto& r : frame.rects) {
            // Every record sent must lie within the 64 by 48 display, whichever set object asked
            // for it.
            EXPECT_LE(r.x + r.width, 64);
            EXPECT_LE(r.y + r.height, 48);
        }
}

// The AppKit release is the system's own (the profile's), not one guessed from the system
// version: 10.12.6 with AppKit 1505 takes the refresh road.
TEST_F(ScreenServerCapture, TheStreamServesAppKitReleasesUpTo1504Only) {
    open({cg::CGRectMake(0, 0, 1024, 768)});
    pixels.provider->streamMaker = [](cg::CGDirectDisplayID, size_t, size_t,
                                      const cg::CGDisplayStreamProperties&,
                                      cg::CGDisplayStreamFrameAvailableHandler) -> cg::CGDisplayStreamRef {
        return std::make_shared<FakeStream>();
    };
    // One active session, so the AppKit release is the only thing that decides whether the stream
    // starts.
    mediator->activeCount = 1;
    platform::Profile profile;
    profile.appKitVersion = 1505;
    platform::Profile::setCurrent(profile);
    session->startDisplayStream();
    EXPECT_FALSE(session->displayStreamRunning());
    profile.appKitVersion = 1504.9; // rounded down: 1504
    platform::Profile::setCurrent(profile);
    session->startDisplayStream();
    EXPECT_TRUE(session->displayStreamRunning());
    session->stopDisplayStream();
    // The profile is global, so the default is put back for later tests.
    platform::Profile::setCurrent(platform::Profile{});
}

} // namespace
} // namespace server
