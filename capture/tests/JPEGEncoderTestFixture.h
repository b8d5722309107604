// The JPEG encoder's fixture: one display of a chosen size whose pictures come from the
// pixel provider, an encoder writing to a socket that records what the client receives, and
// the picture a device paints from that stream.
#pragma once

#include "capture/tests/EncoderTestSupport.h"

#include "capture/QNBJPEGVellEncoder.h"
#include "display/QNBDisplaySet.h"

#include "platform/core/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace capture {

namespace testing {

// What the device shows: every record of every whole update decoded and painted in turn onto a
// BGRX canvas of the display's size. `firstBytes` gets, per update, the first byte of its first
// record's picture (which picture an update was made from, when each is of one flat value).
struct DevicePicture {
    std::vector<uint8_t> canvas;
    std::vector<int> firstBytes;
};

inline DevicePicture paintUpdates(const std::vector<uint8_t>& s, int width, int height) {
    DevicePicture picture{std::vector<uint8_t>(size_t(width * height * 4), 0), {}};
    auto u16 = [&](size_t o) { return uint16_t(s[o] | s[o + 1] << 8); };
    tjhandle decoder = tjInitDecompress();
    size_t at = 0;
    while (at + 3 <= s.size()) {
        uint16_t count = u16(at + 1);
        size_t p = at + 3;
        int first = -1;
        for (uint16_t i = 0; i < count; ++i) {
            if (p + 13 > s.size()) break;
            int x = int16_t(u16(p)), y = int16_t(u16(p + 2)), w = u16(p + 4), h = u16(p + 6);
            uint32_t length;
            std::memcpy(&length, &s[p + 9], 4);
            p += 13;
            if (p + length > s.size() || x < 0 || y < 0 || x + w > width || y + h > height) break;
            std::vector<uint8_t> pixels(size_t(w * h * 4));
            if (length &&
                tjDecompress2(decoder, &s[p], length, pixels.data(), w, w * 4, h, TJPF_BGRX, 0) == 0) {
                for (int row = 0; row < h; ++row)
                    std::memcpy(&picture.canvas[size_t(((y + row) * width + x) * 4)],
                                &pixels[size_t(row * w * 4)], size_t(w * 4));
                if (first < 0) first = pixels[0];
            }
            p += length;
        }
        picture.firstBytes.push_back(first);
        at = p;
    }
    tjDestroy(decoder);
    return picture;
}

} // namespace testing

class QNBJPEGVellEncoderTest : public ::testing::Test {
  protected:
    void open(size_t width, size_t height) {
        platform::installFakeClock();
        displays = std::make_unique<testing::ScopedDisplays>(std::map<uint32_t, testing::FakeDisplay>{
            {0x100,
             testing::FakeDisplay{cg::CGRectMake(0, 0, double(width), double(height)), width, height}}});
        pixels.provider->pictures[0x100] = {width, height, 1.0};
        socket = std::make_shared<regions::testing::RecordingSocket>();
        socket->probeLock = false;
        encoder = QNBJPEGVellEncoder::create();
        display = std::make_shared<display::QNBDisplay>(0x100);
        auto set = std::make_shared<display::QNBDisplaySet>();
        set->addDisplay(display);
        encoder->setEncoderInformation(set, socket, {});
    }
    void TearDown() override {
        if (encoder) {
            encoder->stopSession();
            encoder->drainQueues();
        }
    }
    void request(const std::shared_ptr<display::QNBDisplay>& d = nullptr) {
        encoder->encodeFrame(0, false, d ? d : display, 0x20);
    }
    testing::ReceivedFrames frames() { return testing::parseFrames(socket->streamNow()); }
    testing::ReceivedFrames waitFrames(size_t n) {
        EXPECT_TRUE(testing::eventually([&] { return frames().size() >= n; }))
            << "frames: " << frames().size();
        encoder->drainQueues();
        return frames();
    }
    void change(cg::CGRect r) {
        encoder->addDirtyRectangle(r);
        encoder->enqueueFrame();
    }

    testing::ScopedPixelProvider pixels;
    std::unique_ptr<testing::ScopedDisplays> displays;
    std::shared_ptr<regions::testing::RecordingSocket> socket;
    std::shared_ptr<QNBJPEGVellEncoder> encoder;
    std::shared_ptr<display::QNBDisplay> display;
};

} // namespace capture
