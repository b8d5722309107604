// The display side through a private platformd with both kexts: a screen-server process
// enabling framebuffer 2, platformctl listing its modes and configuring its twin and a
// mirror, and an app-only configuration reverted when its process dies.
#include "platform/core/Format.h"
#include "platform/coregraphics/CGDirectDisplay.h"
#include "platform/coregraphics/CGDisplayConfiguration.h"
#include "platform/coregraphics/CGDisplayImage.h"
#include "platform/coregraphics/CGSPrivate.h"
#include "platform/coregraphics/CGWindowImage.h"
#include "platform/coregraphics/MappingSeedPage.h"
#include "platform/coregraphics/WindowServerRequest.h"
#include "platform/coregraphics/WindowServerTransport.h"
#include "platform/daemon/testing/PrivatePlatformd.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/PNG.h"
#include "platform/iokit/tests/FramebufferHelperProcess.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Protocol.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace cg {

namespace {

using platformd::testing::ProgramResult;
using platformd::testing::runProgram;

constexpr uint32_t kSerial2 = 0x99730002;

std::optional<cf::Value> waitEvent(const std::string& kind, cf::Dictionary match, double timeout = 20) {
    return platformd::testing::waitForEvent(kind, std::move(match), timeout);
}

ProgramResult ctl(std::vector<std::string> args) {
    args.insert(args.begin(), platformd::testing::PrivatePlatformd::platformctlPath());
    return runProgram(args);
}

// The lines of the display whose line starts "id=0x<id> ", up to the next display.
std::vector<std::string> linesOf(const std::string& listing, uint32_t id) {
    std::vector<std::string> out;
    std::istringstream in(listing);
    std::string line;
    bool inside = false;
    // For id 0x102 this builds "id=0x102 ", in lowercase hex with no padding.
    std::string head = "id=0x" + platform::format("%x", id) + " ";
    while (std::getline(in, line)) {
        if (line.rfind("id=", 0) == 0) inside = line.rfind(head, 0) == 0;
        if (inside) out.push_back(line);
    }
    return out;
}

// Kept at namespace scope because the reconfiguration callback is a plain function with a null
// context. SetUp clears it and TearDown unregisters the callback, so entries never carry over from
// one test to the next.
std::vector<std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>> gHeard;
void heard(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void*) {
    gHeard.emplace_back(display, flags);
}

} // namespace

class CoreGraphicsIntegration : public platformd::testing::PlatformdTest {
  protected:
    void SetUp() override {
        PlatformdTest::SetUp();
        // Clears any window-server transport before each test, so this test's requests do not go
        // through one set earlier.
        CGSSetWindowServerTransport(nullptr);
        gHeard.clear();
    }
    void TearDown() override {
        // Removed even in tests that never registered it, so no later test's changes reach heard.
        CGDisplayRemoveReconfigurationCallback(heard, nullptr);
        PlatformdTest::TearDown();
    }
    // HiDPI twins on, as the stand-in's HiDPI tool would set it.
    void enableTwins() {
        // Both tests that use it call it before the helper brings up framebuffer 2. The scale-2
        // modes in the listing only appear once this preference is set.
        auto r = ctl({"prefs", "write", "com.apple.windowserver", "DisplayResolutionEnabled", "bool", "true",
                      "--any-user", "--current-host"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// platformd restarts with another built-in display and reaches the seed the process last saw:
// the bounds the process read from the earlier window server are not answered again.
TEST_F(CoreGraphicsIntegration, BoundsOfAnEarlierWindowServerNeverComeBack) {
    // Display 1 comes from the default profile at 1440 points wide. That width also puts display
    // 0x102 at x=1440 in the next test.
    const CGRect first = CGDisplayBounds(1);
    EXPECT_EQ(first.size.width, 1440);
    const uint32_t seed = CGSDisplayMappingChangedSeed();
    // A zero seed would leave nothing to compare once platformd restarts.
    ASSERT_NE(seed, 0u);
    platform::Profile smaller;
    smaller.dictionary.insert_or_assign("MainDisplay", cf::Dictionary{{"Width", 1024}, {"Height", 768}});
    // The old platformd is reset first, so it has stopped before the replacement starts under the
    // same fixture member.
    m_platformd.reset();
    m_platformd = std::make_unique<platformd::testing::PrivatePlatformd>(smaller);
    ASSERT_TRUE(m_platformd->start());
    // The check only shows something if the new window server lands on the same seed. If it starts
    // at a different one, a stale cache would be invalidated anyway.
    ASSERT_EQ(CGSDisplayMappingChangedSeed(), seed)
        << "the new window server starts at another seed, so the case shows nothing";
    const CGRect now = CGDisplayBounds(1);
    EXPECT_EQ(now.size.width, 1024) << "the earlier window server's bounds came back";
    EXPECT_EQ(now.size.height, 768);
}

TEST_F(CoreGraphicsIntegration, PlatformctlListsTheFourModesAndConfiguresTheTwinAndAMirror) {
    enableTwins();
    // Framebuffer 2 with io modes 1 and 34. With twins on, each io mode is listed twice: once at
    // scale 1, and once at scale 2 with half the points.
    iokit::Helper helper(m_platformd->root(), 2, {"1", "34"});
    ASSERT_TRUE(helper.started);
    // The event's serial is the decimal string of kSerial2, not hex.
    ASSERT_TRUE(waitEvent("display-added", {{"serial", std::to_string(kSerial2)}})) << helper.output();

    ProgramResult listing = ctl({"displays", "--modes"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    auto lines = linesOf(listing.out, 0x102);
    // One header line, one facade line and four modes (two io modes times two scales).
    ASSERT_EQ(lines.size(), 6u) << listing.out;
    // Placed at x=1440, directly right of the 1440-point main display.
    EXPECT_EQ(lines[1], "  facade bounds=1440,0,1024,768 pixels=1024x768 scale=1");
    EXPECT_EQ(lines[2], "  mode 0 1024x768 pixels=1024x768 scale=1 io=1 refresh=60 current");
    // The twin of io 1 keeps the 1024x768 pixels and halves the points to 512x384.
    EXPECT_EQ(lines[3], "  mode 1 512x384 pixels=1024x768 scale=2 io=1 refresh=60");
    EXPECT_EQ(lines[4], "  mode 2 2048x1536 pixels=2048x1536 scale=1 io=34 refresh=60");
    EXPECT_EQ(lines[5], "  mode 3 1024x768 pixels=2048x1536 scale=2 io=34 refresh=60");

    // platformd's shared seed page, as the facade reads it: read-only, moving with every change.
    ipc::Reply pageReply = ipc::Connection::shared()->request(windowserver::op::seedPage);
    ASSERT_TRUE(pageReply.ok);
    ASSERT_EQ(pageReply.fds.size(), 1u);
    // O_ACCMODE masks the access bits, so this passes only if the descriptor cannot be written
    // through.
    EXPECT_EQ(::fcntl(pageReply.fds[0].get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    auto page = MappingSeedPage::adopt(pageReply.fds[0].get());
    ASSERT_TRUE(page);
    const uint32_t seedBefore = page->seed();
    // The facade's seed must already agree with the page before any change.
    EXPECT_EQ(CGSDisplayMappingChangedSeed(), seedBefore);

    // The twin of mode 34: same points as before, twice the pixels.
    ProgramResult configured = ctl({"configure", "0x102", "mode", "3"});
    ASSERT_EQ(configured.status, 0) << configured.err;
    EXPECT_NE(page->seed(), seedBefore);
    // Three readers must agree after the change: the mapped page, the facade's seed and a direct
    // seed request.
    EXPECT_EQ(CGSDisplayMappingChangedSeed(), page->seed());
    EXPECT_EQ(CGSReplyInteger(CGSRequest(windowserver::op::seed), "seed"), int64_t(page->seed()));
    EXPECT_TRUE(CGRectEqualToRect(CGDisplayBounds(0x102), CGRectMake(1440, 0, 1024, 768)));
    EXPECT_EQ(CGDisplayPixelsWide(0x102), 2048u);
    lines = linesOf(ctl({"displays", "--modes"}).out, 0x102);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "  facade bounds=1440,0,1024,768 pixels=2048x1536 scale=2");
    EXPECT_EQ(lines[5], "  mode 3 1024x768 pixels=2048x1536 scale=2 io=34 refresh=60 current");

    // A mirror of the main display, in decimal, then dissolved.
    ASSERT_EQ(ctl({"configure", "258", "mirror", "1"}).status, 0);
    EXPECT_EQ(CGDisplayMirrorsDisplay(0x102), 1u);
    // As a mirror of display 1, the display's origin moves from x=1440 to 0.
    EXPECT_EQ(CGDisplayBounds(0x102).origin.x, 0);
    ASSERT_EQ(ctl({"configure", "0x102", "unmirror"}).status, 0);
    EXPECT_EQ(CGDisplayMirrorsDisplay(0x102), kCGNullDirectDisplay);

    // Refusals: exit 1 naming the CGError; usage errors exit 2.
    ProgramResult refused = ctl({"configure", "0x777", "mirror", "1"});
    // 0x777 names no display, so the refusal exits 1 with CGError 1001 on stderr.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("CGError 1001"), std::string::npos) << refused.err;
    // Only modes 0 to 3 exist. A display also cannot mirror itself.
    EXPECT_EQ(ctl({"configure", "0x102", "mode", "4"}).status, 1);
    EXPECT_EQ(ctl({"configure", "0x102", "mirror", "0x102"}).status, 1);
    // These are parse failures, not refusals: a non-numeric id, a NaN size and a cursor name that
    // is not accepted ("ibeam" passes below).
    EXPECT_EQ(ctl({"configure", "zebra", "unmirror"}).status, 2);
    EXPECT_EQ(ctl({"damage", "0", "0", "NaN", "4"}).status, 2);
    EXPECT_EQ(ctl({"cursor", "image", "hand"}).status, 2);

    // Cursor hooks and damage.
    uint32_t seed = CGSCurrentCursorSeed();
    ASSERT_EQ(ctl({"cursor", "image", "ibeam"}).status, 0);
    // Changing the cursor image must advance the cursor seed the facade reads.
    EXPECT_NE(CGSCurrentCursorSeed(), seed);
    ASSERT_EQ(ctl({"cursor", "move", "1500", "20"}).status, 0);
    EXPECT_EQ(CGSCurrentInputPointerPosition().x, 1500);
    ASSERT_EQ(ctl({"cursor", "hide"}).status, 0);
    ASSERT_EQ(ctl({"cursor", "show"}).status, 0);
    ASSERT_EQ(ctl({"damage", "0", "0", "10", "10"}).status, 0);
    // Shuts the helper down and expects a clean exit status of 0.
    helper.send("exit");
    EXPECT_EQ(helper.process().wait(20), 0);
}

TEST_F(CoreGraphicsIntegration, AnAppOnlyTwinIsRevertedWhenItsProcessDies) {
    enableTwins();
    // Same framebuffer and modes as the listing test. This helper stays alive for the whole test
    // so the display outlives the configurer.
    iokit::Helper screenServer(m_platformd->root(), 2, {"1", "34"});
    ASSERT_TRUE(screenServer.started);
    ASSERT_TRUE(waitEvent("display-added", {{"serial", std::to_string(kSerial2)}}));
    // Registered only after the display was added, so no add notification shows up in gHeard.
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(heard, nullptr), kCGErrorSuccess);

    platformd::testing::ChildProcess configurer;
    ASSERT_TRUE(
        configurer.start({CG_HELPER_PATH, "0x102", "34", "2"}, m_platformd->root() + "/cg-helper.out"));
    auto configured = waitEvent("cg-helper", {{"step", "configured"}});
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->find("status")->intValue(), 0);
    // Resolution 2 confirms the app-only twin of io 34 is in effect before the configurer dies.
    EXPECT_EQ(CGDisplayCopyDisplayMode(0x102)->resolution, 2.0);

    // SIGKILL gives the configurer no chance to undo its change. Any revert has to come from
    // platformd noticing that the process died.
    configurer.signal(SIGKILL);
    configurer.wait(20);
    // This process hears the revert: pass 2 of a mode change on 0x102.
    auto loop = dispatch::RunLoop::main();
    auto deadline = platform::now() + platform::seconds(20);
    auto reverted = [] {
        // At least two matches are needed. The callback was registered before the configurer ran,
        // so its own mode change on 0x102 can match the same flags.
        return std::count(gHeard.begin(), gHeard.end(), std::make_pair(0x102u, 0x8u | 0x1000u)) >= 2;
    };
    while (!reverted() && platform::now() < deadline)
        loop->runInMode(dispatch::kDefaultRunLoopMode, platform::now() + platform::seconds(0.1), true);
    EXPECT_TRUE(reverted()) << gHeard.size();
    auto mode = CGDisplayCopyDisplayMode(0x102);
    ASSERT_TRUE(mode);
    // Back to io mode 1 at scale 1, which was current before the configurer ran.
    EXPECT_EQ(mode->ioDisplayModeID, 1);
    EXPECT_EQ(mode->resolution, 1.0);
    // The removal pass, heard here too.
    screenServer.send("disable");
    auto removed = [] {
        // Exactly one match. A second one would mean the removal was reported twice.
        return std::count(gHeard.begin(), gHeard.end(), std::make_pair(0x102u, 0x20u | 0x200u | 0x1000u)) ==
               1;
    };
    deadline = platform::now() + platform::seconds(20);
    while (!removed() && platform::now() < deadline)
        loop->runInMode(dispatch::kDefaultRunLoopMode, platform::now() + platform::seconds(0.1), true);
    EXPECT_TRUE(removed());
    // The serial is still answered for the removed display id.
    EXPECT_EQ(CGDisplaySerialNumber(0x102), kSerial2);
    screenServer.send("exit");
    screenServer.process().wait(20);
}

namespace {
// The main display's composition count, from platformctl's counters line.
long long compositions() {
    // Parses the number after "compositions=" (13 characters). It returns -1 when platformctl
    // fails or the key is missing, which callers' checks then catch.
    ProgramResult r = ctl({"counters", "1"});
    auto at = r.out.find("compositions=");
    return r.status == 0 && at != std::string::npos ? std::atoll(r.out.c_str() + at + 13) : -1;
}
} // namespace

TEST_F(CoreGraphicsIntegration, PlatformctlDrawsBlocksThatReadDisplayGivesBack) {
    long long before = compositions();
    ASSERT_GE(before, 0);
    // Draws a window of 16-pixel blocks over display 1.
    ProgramResult drawn = ctl({"draw", "display", "1", "blocks", "16"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    // platformd composes at its next vertical blank, in its own process and on its own clock:
    // poll its counters since no event announces a composition. The bound is generous for a
    // loaded machine (5 s was not), and running out of it fails here, not as wrong pixels below.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (compositions() <= before && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(compositions(), before) << "platformd composed no display after the draw";
    // The PNG is written under the private root, so nothing leaks outside the test's directory.
    std::string path = m_platformd->root() + "/display.png";
    ProgramResult read = ctl({"read-display", "1", "--png", path});
    ASSERT_EQ(read.status, 0) << read.err;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = png::decode(file);
    ASSERT_TRUE(image);
    // The main display's full pixel size, as in the default profile.
    ASSERT_EQ(image->width, 1440u);
    ASSERT_EQ(image->height, 900u);
    auto at = [&](uint32_t x, uint32_t y) {
        // Offset of pixel (x, y) in tightly packed RGBA. The returned value drops alpha, as
        // 0xRRGGBB.
        const uint8_t* p = image->rgba.data() + (size_t(y) * image->width + x) * 4;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // Flat 16 × 16 blocks on the pixel grid, neighbours differing.
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx) {
            // Checks the top-left 4x4 blocks. For block (1, 0), pixel (16, 0) must match (31, 15)
            // and differ from (32, 0), its right neighbour.
            uint32_t c = at(bx * 16, by * 16);
            EXPECT_EQ(at(bx * 16 + 15, by * 16 + 15), c);
            EXPECT_NE(at(bx * 16 + 16, by * 16), c);
        }
    // The drawn window covers (0, 0), so that pixel cannot keep 0x3A6EA5, the colour the
    // backing-store test finds outside its window.
    EXPECT_NE(at(0, 0), 0x3A6EA5u);

    // Hostile hooks: platformctl exits 1 saying why.
    ProgramResult unknown = ctl({"draw", "display", "0x4242", "blocks", "16"});
    EXPECT_EQ(unknown.status, 1);
    // The message echoes "0x4242" as typed rather than reformatting it.
    EXPECT_EQ(unknown.err, "platformctl: no display 0x4242\n") << "the id as typed, no operation name";
    // A block size of 0 is refused with exit 1, not treated as a usage error.
    EXPECT_EQ(ctl({"draw", "display", "1", "blocks", "0"}).status, 1);
    EXPECT_EQ(ctl({"draw", "rect", "0", "0", "8", "8", "pixels", m_platformd->root() + "/none"}).status, 1);
    // Reuses the 1440x900 PNG written above, so the size check fails and names the expected 8 x 8.
    ProgramResult bad = ctl({"draw", "rect", "0", "0", "8", "8", "pixels", path}); // 1440 × 900, not 8 × 8
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("not 8 x 8"), std::string::npos) << bad.err;
    EXPECT_EQ(ctl({"move", "nothing", "1", "1"}).status, 1);
    // A bare erase removes every drawn window, leaving the display without this test's window.
    EXPECT_EQ(ctl({"erase"}).status, 0);
}

// A display stream of the main display across processes: the pool's surfaces come as memfds,
// frames as pushes; poison reaches a surface given back; the counters count the frames; the
// display's composed pixels map read-only.
// Each window-server verb that changes something says what in one line on stdout.
TEST_F(CoreGraphicsIntegration, PlatformctlSaysInOneLineWhatEachVerbChanged) {
    // Each entry pairs the arguments with the one stdout line expected. The order matters: "move
    // box" and "erase box" need the window that "draw --window box" creates just before them.
    const std::vector<std::pair<std::vector<std::string>, std::string>> verbs = {
        {{"poison", "on"}, "poison on"},
        {{"poison", "off"}, "poison off"},
        {{"text-sink", "--clear"}, "text sink cleared"},
        {{"pasteboard", "--set", "hello"}, "pasteboard set: 5 bytes of text"},
        {{"cursor", "hide"}, "cursor hidden"},
        {{"cursor", "show"}, "cursor shown"},
        {{"cursor", "move", "10", "20.5"}, "cursor moved to 10,20.5"},
        {{"cursor", "image", "ibeam"}, "cursor image ibeam"},
        {{"damage", "1", "2", "30", "40"}, "damaged 1,2 30x40"},
        {{"draw", "display", "1", "blocks", "16"}, "drew window test over display 1: blocks 16"},
        {{"draw", "--window", "box", "rect", "0", "0", "64", "32", "solid", "FF0000"},
         "drew window box over rect 0 0 64 32: solid FF0000"},
        {{"move", "box", "100", "50"}, "moved window box to 100,50"},
        {{"erase", "box"}, "erased window box"},
        {{"erase"}, "erased every drawn window"},
        {{"configure", "1", "mode", "0"}, "display 1 in mode 0"},
    };
    for (const auto& [args, line] : verbs) {
        ProgramResult r = ctl(args);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, line + "\n") << args[0];
    }
    ProgramResult refused = ctl({"move", "nobody", "1", "1"});
    EXPECT_EQ(refused.status, 1);
    // The refusal must write nothing to stdout.
    EXPECT_EQ(refused.out, "") << "a refusal says why on stderr only";
}

TEST_F(CoreGraphicsIntegration, AStreamAcrossProcessesDeliversFramesPoisonAndCounters) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> statuses;
    // The stream is BGRA. On a little-endian host, copying the first four bytes into a uint32_t
    // reads as 0xAARRGGBB.
    std::vector<uint32_t> corners; // the pixel at (0, 0) of each frame
    iosurface::IOSurfaceRef held;
    CGDisplayStreamProperties properties;
    // A queue depth of 1 means that while the first surface is held, no further frame can be
    // delivered.
    properties.queueDepth = 1;
    auto queue = dispatch::dispatch_queue_create("display stream", dispatch::DISPATCH_QUEUE_SERIAL);
    auto stream = CGDisplayStreamCreateWithDispatchQueue(
        1, 720, 450, kCGDisplayStreamPixelFormatBGRA, properties, queue,
        [&](CGDisplayStreamFrameStatus status, uint64_t, const iosurface::IOSurfaceRef& surface,
            const CGDisplayStreamUpdateRef&) {
            std::lock_guard lock(m);
            statuses.push_back(status);
            if (surface) {
                uint32_t p;
                std::memcpy(&p, iosurface::IOSurfaceGetBaseAddress(surface), 4);
                corners.push_back(p);
                // Only the first surface is kept. Raising its use count stops the pool from
                // reusing it after the handler returns.
                if (!held) {
                    held = surface; // kept past the handler
                    iosurface::IOSurfaceIncrementUseCount(surface);
                }
            }
            cv.notify_all();
        });
    ASSERT_TRUE(stream);
    ASSERT_EQ(CGDisplayStreamStart(stream), kCGErrorSuccess);
    // Waits on the handler's condition variable for up to 20 s. It returns false on timeout, so
    // the ASSERTs fail instead of hanging.
    auto waitUntil = [&](auto done) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done(); });
    };
    ASSERT_TRUE(waitUntil([&] { return !corners.empty(); }));
    // The first frame's top-left pixel, before anything is drawn there.
    EXPECT_EQ(corners[0], 0xFF3A6EA5u);

    // Held: a change waits, counted as skipped; given back, it arrives.
    ASSERT_EQ(ctl({"draw", "rect", "0", "0", "100", "100", "solid", "FF0000"}).status, 0);
    bool skipped = false;
    // Makes up to 200 counters calls, until the stream-skipped count is no longer zero, since no
    // event reports a skipped frame.
    for (int i = 0; i < 200 && !skipped; ++i)
        skipped = ctl({"counters", "1"}).out.find("stream-skipped=0 ") == std::string::npos;
    EXPECT_TRUE(skipped);
    {
        std::lock_guard lock(m);
        // While the surface is held, the change must not have arrived as a second frame.
        EXPECT_EQ(corners.size(), 1u);
    }
    // Giving the surface back frees the queue slot, so the waiting change is delivered.
    iosurface::IOSurfaceDecrementUseCount(held);
    ASSERT_TRUE(waitUntil([&] { return corners.size() >= 2; }));
    // Red from the rectangle drawn at the origin.
    EXPECT_EQ(corners[1], 0xFFFF0000u);
    ProgramResult counters = ctl({"counters", "1"});
    ASSERT_EQ(counters.status, 0) << counters.err;
    EXPECT_EQ(counters.out.find("stream-frames=0 "), std::string::npos) << counters.out;

    // Poison: once the frame's count returns to 0 the surface shows the pattern.
    ASSERT_EQ(ctl({"poison", "on"}).status, 0);
    // An argument other than on or off is a usage error.
    EXPECT_EQ(ctl({"poison", "maybe"}).status, 2);
    bool poisoned = false;
    // Polls the held surface for up to 400 x 50 ms. Once its use count is back to 0, the pool
    // overwrites it with the poison value 0xFFFF00FF.
    for (int i = 0; i < 400 && !poisoned; ++i) {
        uint32_t p;
        std::memcpy(&p, iosurface::IOSurfaceGetBaseAddress(held), 4);
        poisoned = p == 0xFFFF00FFu;
        if (!poisoned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(poisoned);
    ASSERT_EQ(ctl({"poison", "off"}).status, 0);

    // The composed pixels, read-only, at the display's pitch.
    const auto* base = static_cast<const uint8_t*>(CGDisplayBaseAddress(1));
    ASSERT_TRUE(base);
    // 1440 pixels of 4 bytes each gives 5760 bytes per row.
    EXPECT_EQ(CGDisplayBytesPerRow(1), 1440u * 4);
    uint32_t first;
    std::memcpy(&first, base, 4);
    // The red rectangle is still drawn, so the composed display starts with red.
    EXPECT_EQ(first, 0xFFFF0000u);
    EXPECT_FALSE(CGDisplayBaseAddress(0x4242));

    EXPECT_EQ(CGDisplayStreamStop(stream), kCGErrorSuccess);
    // After the stop, the test waits for a handler call whose status is 3.
    ASSERT_TRUE(waitUntil([&] { return !statuses.empty() && statuses.back() == 3; }));
    // Erases the rectangle this test drew.
    EXPECT_EQ(ctl({"erase"}).status, 0);
}

// A window's backing store across processes: the memfd comes with platformd's answer, a flush
// reaches the window server's copy (answered by the window image at once) and the composed
// display, at the window's place over the desktop.
class WindowBackingStoreRoad : public CoreGraphicsIntegration {};

TEST_F(WindowBackingStoreRoad, AStoreDrawnAndFlushedShowsInTheWindowImageAndOnTheDisplay) {
    CGSWindowRecord record;
    record.title = "Road";
    // A 40x30 window at (100, 50), so it covers x 100 to 139 and y 50 to 79 on the display.
    record.frame = CGRectMake(100, 50, 40, 30);
    record.onScreen = true;
    CGSWindowStoreRef store;
    CGWindowID window = CGSNewWindow(record, &store);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->width, 40u);
    ASSERT_EQ(store->height, 30u);
    const uint32_t red = 0xFFFF0000;
    for (size_t y = 0; y < store->height; ++y)
        for (size_t x = 0; x < store->width; ++x)
            std::memcpy(store->bytes + y * store->bytesPerRow + x * 4, &red, 4);
    // Read before the flush so a later composition can be told apart.
    long long before = compositions();
    ASSERT_EQ(CGSFlushWindow(window, {CGRectMake(0, 0, 40, 30)}), kCGErrorSuccess);
    // Read right after the flush with no waiting: the window image must already reflect the
    // flushed copy.
    auto image = CGWindowListCreateImage(CGRectNull, kCGWindowListOptionIncludingWindow, window,
                                         kCGWindowImageBoundsIgnoreFraming);
    ASSERT_TRUE(image);
    uint32_t first;
    std::memcpy(&first, CGImageGetBytePtr(image), 4);
    EXPECT_EQ(first, red);

    // Waits up to 5 s for a composition after the flush. Running out does not fail here; the pixel
    // checks below do.
    for (int i = 0; i < 500 && compositions() <= before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string path = m_platformd->root() + "/windows.png";
    ProgramResult read = ctl({"read-display", "1", "--png", path});
    ASSERT_EQ(read.status, 0) << read.err;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = png::decode(file);
    ASSERT_TRUE(picture);
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = picture->rgba.data() + (size_t(y) * picture->width + x) * 4;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // (110, 60) is inside the window. (90, 60) is 10 pixels left of it and keeps the colour around
    // the window.
    EXPECT_EQ(at(110, 60), 0xFF0000u);
    EXPECT_EQ(at(90, 60), 0x3A6EA5u);
    // Releases the window this test created.
    EXPECT_EQ(CGSReleaseWindow(window), kCGErrorSuccess);
}

} // namespace cg
