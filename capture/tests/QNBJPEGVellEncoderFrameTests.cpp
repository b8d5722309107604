// A JPEG frame on the client socket: what else may be written on that socket while a frame is
// encoded, and the frame that has more rectangles than its header can count.
#include "capture/tests/JPEGEncoderTestFixture.h"

#include "regions/ScreenUpdateWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace capture {
namespace {

// A compressor as slow as the test wants: every rectangle's encode waits at its start until
// the test lets the encodes go. The wait is bounded so that a test going wrong still ends.
class HeldEncodes : public std::enable_shared_from_this<HeldEncodes> {
  public:
    EncodeObserver observer() {
        return [self = shared_from_this()](size_t, bool filled) { self->encodeStep(filled); };
    }
    bool waitStarted(size_t count) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_started >= count; });
    }
    size_t filled() {
        std::lock_guard lock(m_lock);
        return m_filled;
    }
    void release() {
        {
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

  private:
    void encodeStep(bool filled) {
        std::unique_lock lock(m_lock);
        if (filled) {
            ++m_filled;
            return;
        }
        ++m_started;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_released; });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_started = 0;
    size_t m_filled = 0;
    bool m_released = false;
};

// Another writer on the client socket (the cursor loop's stream form of the cursor position),
// taking the socket's lock as every writer does. It writes once when started and tells when
// that write is done; once told to go on, it keeps writing until stopped, so that its writes
// meet the frame's.
class CursorWriter {
  public:
    explicit CursorWriter(net::QNNetSocketProtocol& socket)
        : m_thread([this, &socket] {
              write(socket);
              std::unique_lock lock(m_lock);
              m_firstDone = true;
              m_changed.notify_all();
              m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_goOn; });
              lock.unlock();
              while (!m_stop.load())
                  write(socket);
          }) {}
    ~CursorWriter() { stop(); }
    bool waitFirstWrite(std::chrono::seconds bound) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, bound, [&] { return m_firstDone; });
    }
    void goOn() {
        {
            std::lock_guard lock(m_lock);
            m_goOn = true;
        }
        m_changed.notify_all();
    }
    // The number of messages written.
    size_t stop() {
        m_stop = true;
        goOn();
        if (m_thread.joinable()) m_thread.join();
        return m_written;
    }

  private:
    void write(net::QNNetSocketProtocol& socket) {
        if (regions::sendCursorPositionUpdate(socket, cg::CGPointMake(7, 9), true)) ++m_written;
        std::this_thread::yield();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_firstDone = false;
    bool m_goOn = false;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_written{0};
    std::thread m_thread;
};

TEST_F(QNBJPEGVellEncoderTest, AnotherWriterWaitsOnlyForTheWritesOfAFrame) {
    open(1024, 768);          // the whole display: four strips
    socket->probeLock = true; // each write records whether its writer held the socket's lock
    auto held = std::make_shared<HeldEncodes>();
    encoder->setEncodeWorkerCount(2);
    encoder->setEncodeObserver(held->observer());
    request();
    // Both workers hold a strip; the third is the send step's own, which encodes what no worker
    // has started rather than wait: the frame is being sent from here on.
    const bool encoding = held->waitStarted(3);

    // While the frame's encodes are held, another writer's message goes out whole and at once.
    CursorWriter writer(*socket);
    const bool wroteDuringEncode = writer.waitFirstWrite(std::chrono::seconds(5));
    const size_t filledWhenWritten = held->filled();
    const auto streamWhenWritten = socket->streamNow();

    // Everything is let go before anything is judged, so a failure cannot leave a thread waiting.
    writer.goOn();
    held->release();
    encoder->drainQueues(); // the frame has been written, the writer writing all along
    const size_t cursorMessages = writer.stop();

    ASSERT_TRUE(encoding);
    EXPECT_TRUE(wroteDuringEncode) << "the other writer waited for the frame's encode";
    EXPECT_EQ(filledWhenWritten, 0u);
    EXPECT_EQ(streamWhenWritten.size(), 16u) << "only the other writer's message was on the stream";

    // The stream the client reads: whole cursor messages, and the frame whole among them.
    const auto stream = socket->streamNow();
    const auto received = testing::parseFrames(stream);
    size_t cursors = 0, jpegFrames = 0, bytes = 0;
    for (const auto& frame : received) {
        bytes += 3;
        ASSERT_EQ(frame.designation, 0x20);
        ASSERT_FALSE(frame.rects.empty());
        if (frame.rects[0].encoding == regions::QNScreenEncodingMousePos) {
            ASSERT_EQ(frame.rects.size(), 1u);
            EXPECT_EQ(frame.rects[0].x, 7);
            EXPECT_EQ(frame.rects[0].y, 9);
            EXPECT_EQ(frame.rects[0].length, 0u);
            ++cursors;
            bytes += 13;
            continue;
        }
        ++jpegFrames;
        ASSERT_EQ(frame.rects.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const auto& r = frame.rects[i];
            EXPECT_EQ(r.encoding, regions::QNScreenEncodingJPG);
            EXPECT_EQ(r.x, 0);
            EXPECT_EQ(r.y, int16_t(192 * i));
            EXPECT_EQ(r.jpegWidth, 1024);
            EXPECT_EQ(r.jpegHeight, 192);
            bytes += 13 + r.length;
        }
    }
    EXPECT_EQ(jpegFrames, 1u);
    EXPECT_EQ(cursors, cursorMessages);
    EXPECT_EQ(bytes, stream.size()) << "a message was cut into";
    for (const auto& write : socket->writes)
        EXPECT_TRUE(write.lockHeld) << "a write without the socket's lock";
}

// Pictures of one gray, with brighter single pixels at every even x and y where `dots` says,
// and a block of another gray where `block` says: the device's pixels can be told from the
// display's whatever a JPEG does to them.
struct GrayPicture {
    bool dots = false;
    cg::CGRect block = cg::CGRectNull;

    std::vector<uint8_t> paint(size_t width, size_t height, size_t pitch) const {
        std::vector<uint8_t> bytes(pitch * height, 0x40);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                uint8_t value = 0x40;
                if (dots && x % 2 == 0 && y % 2 == 0) value = 0xC0;
                if (cg::CGRectContainsPoint(block, cg::CGPointMake(double(x), double(y)))) value = 0x90;
                std::memset(&bytes[y * pitch + x * 4], value, 4);
            }
        return bytes;
    }
};

TEST_F(QNBJPEGVellEncoderTest, AFrameOfTooManyRectanglesSendsTheWholeDisplay) {
    constexpr size_t width = 514, height = 512; // 257 x 256 = 65,792 dots, none touching another
    open(width, height);
    auto shown = std::make_shared<GrayPicture>();
    GrayPicture& picture = *shown;
    pixels.provider->painter = [shown](size_t w, size_t h, size_t pitch) {
        return shown->paint(w, h, pitch);
    };
    request(); // the first frame: the flat picture
    waitFrames(1);
    // A frame of one small change, so that the frame of dots carries that change rather than the
    // first frame's whole display (which adding would cut around every dot, one at a time).
    request();
    change(cg::CGRectMake(0, 0, 2, 2));
    waitFrames(2);

    picture.dots = true;
    for (size_t y = 0; y < height; y += 2)
        for (size_t x = 0; x < width; x += 2)
            encoder->addDirtyRectangle(cg::CGRectMake(double(x), double(y), 1, 1));
    request();
    encoder->enqueueFrame();
    request();
    picture.block = cg::CGRectMake(100, 120, 8, 6);
    change(picture.block);
    encoder->drainQueues();

    const auto device = testing::paintUpdates(socket->streamNow(), int(width), int(height));
    const auto display = picture.paint(width, height, width * 4);
    size_t stale = 0;
    for (size_t i = 0; i < display.size(); ++i)
        stale += i % 4 != 3 && std::abs(int(device.canvas[i]) - int(display[i])) > 24; // B, G, R
    EXPECT_EQ(stale, 0u) << "colour bytes of the device's picture that differ from the display";
    for (const auto& frame : frames())
        EXPECT_LE(frame.rects.size(), 65535u);
}

// A picture of one gray with blocks of another: a pixel is changed when its coordinates lie in
// a block (from its minimum edge up to, not including, its maximum edge).
struct BlockPicture {
    std::vector<cg::CGRect> blocks;

    std::vector<uint8_t> paint(size_t width, size_t height, size_t pitch) const {
        std::vector<uint8_t> bytes(pitch * height, 0x40);
        for (const cg::CGRect& b : blocks) {
            const auto x1 = size_t(std::max(0.0, std::ceil(cg::CGRectGetMinX(b))));
            const auto y1 = size_t(std::max(0.0, std::ceil(cg::CGRectGetMinY(b))));
            const auto x2 = std::min(width, size_t(std::ceil(cg::CGRectGetMaxX(b))));
            const auto y2 = std::min(height, size_t(std::ceil(cg::CGRectGetMaxY(b))));
            for (size_t y = y1; y < y2; ++y)
                for (size_t x = x1; x < x2; ++x)
                    std::memset(&bytes[y * pitch + x * 4], 0x90, 4);
        }
        return bytes;
    }
};

class QNBJPEGVellEncoderBlocksTest : public QNBJPEGVellEncoderTest {
  protected:
    // A display showing `shown`, its first frame (the whole display) sent, and a frame of one
    // small change after it, so that the next frame carries that change again rather than the
    // whole display.
    void openShowing(size_t width, size_t height) {
        open(width, height);
        pixels.provider->painter = [shown = shown](size_t w, size_t h, size_t pitch) {
            return shown->paint(w, h, pitch);
        };
        request();
        waitFrames(1);
        request();
        change(cg::CGRectMake(0, 0, 2, 2));
        waitFrames(2);
    }
    // Colour bytes of the device's picture that differ from the display's.
    size_t staleBytes(size_t width, size_t height) {
        const auto device = testing::paintUpdates(socket->streamNow(), int(width), int(height));
        const auto display = shown->paint(width, height, width * 4);
        size_t stale = 0;
        for (size_t i = 0; i < display.size(); ++i)
            stale += i % 4 != 3 && std::abs(int(device.canvas[i]) - int(display[i])) > 24; // B, G, R
        return stale;
    }

    std::shared_ptr<BlockPicture> shown = std::make_shared<BlockPicture>();
};

TEST_F(QNBJPEGVellEncoderBlocksTest, AFrameOfFourThousandScatteredChangesShowsEveryChange) {
    constexpr size_t width = 1024, height = 768;
    openShowing(width, height);
    // 4,096 changes of 1 to 4 pixels a side, a third of them off the pixel grid by half a pixel
    // (as scaled points give them): each touches the pixels under its edges too.
    std::mt19937 random(51);
    std::uniform_int_distribution<int> side(1, 4), xs(0, int(width) - 6), ys(0, int(height) - 6);
    for (int i = 0; i < 4096; ++i) {
        const double offset = i % 3 == 0 ? 0.5 : 0.0;
        shown->blocks.push_back(
            cg::CGRectMake(xs(random) + offset, ys(random) + offset, side(random), side(random)));
    }
    for (const cg::CGRect& b : shown->blocks)
        encoder->addDirtyRectangle(b);
    request();
    const auto start = std::chrono::steady_clock::now();
    encoder->enqueueFrame(); // captures the picture and builds the frame on this thread
    const auto built = std::chrono::steady_clock::now() - start;
    encoder->drainQueues();

    // Seconds for a frame would stall the device; this one takes a few milliseconds.
    EXPECT_LT(built, std::chrono::seconds(3))
        << "the frame of scattered changes took " << std::chrono::duration<double>(built).count() << " s";
    EXPECT_EQ(staleBytes(width, height), 0u)
        << "colour bytes of the device's picture that differ from the display";
    const auto received = frames();
    ASSERT_EQ(received.size(), 3u);
    double area = 0;
    for (const auto& r : received[2].rects)
        area += double(r.width) * r.height;
    EXPECT_LT(area, double(width * height) / 4) << "the changes go out, not the whole display";
}

TEST_F(QNBJPEGVellEncoderBlocksTest, AFrameThatSplittingMakesTooLongSendsTheWholeDisplay) {
    constexpr size_t width = 600, height = 600;
    openShowing(width, height);
    // 300 one-pixel columns crossing 300 one-pixel rows: 600 changes, which cut apart come to
    // 300 rows of 300 pieces between the lines, more than a header can count.
    for (size_t at = 0; at < width; at += 2) {
        shown->blocks.push_back(cg::CGRectMake(double(at), 0, 1, double(height)));
        shown->blocks.push_back(cg::CGRectMake(0, double(at), double(width), 1));
    }
    for (const cg::CGRect& b : shown->blocks)
        encoder->addDirtyRectangle(b);
    request();
    encoder->enqueueFrame();
    encoder->drainQueues();

    EXPECT_EQ(staleBytes(width, height), 0u)
        << "colour bytes of the device's picture that differ from the display";
    const auto received = frames();
    ASSERT_EQ(received.size(), 3u) << "the stream is out of step";
    EXPECT_EQ(received[2].rects.size(), 4u) << "the whole display, in four strips";
    for (const auto& frame : received)
        EXPECT_LE(frame.rects.size(), 65535u);
}

} // namespace
} // namespace capture
