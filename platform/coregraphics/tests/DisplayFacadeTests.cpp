// The Core Graphics display facade against the in-process kernel, kexts and window server on
// the fake clock: lists, modes and twins, descriptions, transactions and their passes,
// removed displays, the cursor, refresh pushes and accessibility routing.
#include "platform/applicationservices/AXUIElement.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/coregraphics/CGDirectDisplay.h"
#include "platform/coregraphics/CGDisplayConfiguration.h"
#include "platform/coregraphics/CGRemoteOperation.h"
#include "platform/coregraphics/CGSPrivate.h"
#include "platform/coregraphics/CGWindow.h"
#include "platform/coregraphics/WindowServerTransport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/iokit/IOGraphicsLib.h"
#include "platform/iokit/IOKitLib.h"
#include "platform/iokit/InProcessKernel.h"
#include "platform/windowserver/WindowServerProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace cg {

namespace {

// The kext bundles the in-process kernel loads come from this directory, set when the test is
// compiled.
const std::string kKextDir = TESSEL_KEXT_DIR;

// Builds the registry path of the framebuffer at a given index. The index appears twice, once for
// the display and once for its framebuffer.
std::string framebufferPath(int index) {
    return "IOService:/IOResources/QNExGFX/Quenby Virtual Display@" + std::to_string(index) +
           "/QNExFramebuffer@" + std::to_string(index);
}

// Reads a little-endian 32-bit value byte by byte, so the result does not depend on the host's
// byte order. The caller must make sure offset + 3 is inside the buffer.
uint32_t u32At(const uint8_t* d, size_t offset) {
    return uint32_t(d[offset]) | uint32_t(d[offset + 1]) << 8 | uint32_t(d[offset + 2]) << 16 |
           uint32_t(d[offset + 3]) << 24;
}

// Filled by reconfigured() in the order the callbacks arrive, so tests can compare whole
// sequences.
struct Heard {
    std::vector<std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>> calls;
    // What the callback saw of the display at pass 2.
    std::vector<CGRect> boundsAtPass2;
};

// info is the Heard passed at registration, which is the fixture's m_heard. Bounds are read only
// when the flags lack the begin flag, so they show what a pass-two handler sees, the new state.
void reconfigured(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void* info) {
    auto* heard = static_cast<Heard*>(info);
    heard->calls.emplace_back(display, flags);
    if (!(flags & kCGDisplayBeginConfigurationFlag)) heard->boundsAtPass2.push_back(CGDisplayBounds(display));
}

// A global, because the refresh callback is registered with a null info pointer. SetUp clears it
// so counts start at zero in every test.
std::vector<std::vector<CGRect>> gRefreshes;
void refreshed(uint32_t count, const CGRect* rects, void*) {
    gRefreshes.emplace_back(rects, rects + count);
}

} // namespace

// Starts an in-process kernel with the two kexts. It enables framebuffers the way the screen
// server would, and tears everything down in reverse order.
class DisplayFacade : public ::testing::Test {
  protected:
    // The fake clock is installed before any kernel is started, so timers and pushes follow the
    // clock the tests advance.
    void SetUp() override {
        platform::installFakeClock();
        gRefreshes.clear();
    }
    // hiDPIEnabled reads m_hiDPI on every call rather than once. Tests can flip it after boot, and
    // the mode lists change at once. The flag is atomic because the window server may read it on
    // another thread.
    void boot(windowserver::WindowServerConfig config = {}) {
        iokit::InProcessKernelOptions options;
        options.kexts = {kKextDir + "/QNVideoCard.kext", kKextDir + "/QNFramebuffer.kext"};
        config.hiDPIEnabled = [this] { return m_hiDPI.load(); };
        options.windowServerConfig = config;
        m_kernel = std::make_shared<iokit::InProcessKernel>(options);
        m_kernel->install();
    }
    // Callbacks are removed before the final drain, so nothing still queued writes into m_heard or
    // gRefreshes. The connections are closed before the kernel shuts down.
    void TearDown() override {
        CGDisplayRemoveReconfigurationCallback(reconfigured, &m_heard);
        CGUnregisterScreenRefreshCallback(refreshed, nullptr);
        drain();
        for (auto c : m_connections)
            iokit::IOServiceClose(c);
        if (m_kernel) m_kernel->shutdown();
    }

    // As the screen server enables a display: pacing, then the mode list.
    void enable(int index, std::vector<uint64_t> modes) {
        // Selectors 10 and 11 set the pacing values, then selector 8 hands over the mode ids. A
        // failed ASSERT here only returns from this helper, so the test carries on without the
        // display.
        iokit::io_service_t service =
            iokit::IORegistryEntryFromPath(iokit::kIOMasterPortDefault, framebufferPath(index).c_str());
        iokit::io_connect_t c = 0;
        ASSERT_EQ(iokit::IOServiceOpen(service, iokit::mach_task_self(), 0x1000, &c),
                  iokit::kIOReturnSuccess);
        iokit::IOObjectRelease(service);
        uint64_t clock = 16666, threshold = 250000;
        ASSERT_EQ(iokit::IOConnectCallScalarMethod(c, 10, &clock, 1, nullptr, nullptr),
                  iokit::kIOReturnSuccess);
        ASSERT_EQ(iokit::IOConnectCallScalarMethod(c, 11, &threshold, 1, nullptr, nullptr),
                  iokit::kIOReturnSuccess);
        ASSERT_EQ(
            iokit::IOConnectCallScalarMethod(c, 8, modes.data(), uint32_t(modes.size()), nullptr, nullptr),
            iokit::kIOReturnSuccess);
        // Connections are stored in the order they were enabled. disable() takes that position,
        // not the framebuffer index.
        m_connections.push_back(c);
        // sync() lets the window server take in the new display before the test queries it.
        m_kernel->windowServer()->sync();
    }
    void disable(size_t which) {
        // Selector 3 on the stored connection takes the display away. sync() makes the removal
        // visible before the next query.
        ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[which], 3, nullptr, 0, nullptr, nullptr),
                  iokit::kIOReturnSuccess);
        m_kernel->windowServer()->sync();
    }

    // Runs what the main run loop has been handed.
    void drain() {
        // Repeats while a run reports that it handled a source. Callbacks queued by other
        // callbacks, such as pass two after pass one, run in the same drain.
        auto loop = dispatch::RunLoop::main();
        while (loop->runInMode(dispatch::kDefaultRunLoopMode, platform::now(), true) ==
               dispatch::RunLoop::RunResult::HandledSource) {
        }
    }

    // Asks once for the count and again for the ids, then trims the vector in case fewer ids came
    // back than were counted.
    std::vector<CGDirectDisplayID> list() {
        uint32_t n = 0;
        EXPECT_EQ(CGGetActiveDisplayList(0, nullptr, &n), kCGErrorSuccess);
        std::vector<CGDirectDisplayID> ids(n);
        EXPECT_EQ(CGGetActiveDisplayList(n, ids.data(), &n), kCGErrorSuccess);
        ids.resize(n);
        return ids;
    }

    // Matches on both the I/O Kit mode and the scale, because a mode and its twin share the same
    // I/O Kit mode. It returns null when that pair is not listed, for example a twin while hiDPI
    // is off.
    CGDisplayModeRef modeWith(CGDirectDisplayID display, int32_t ioMode, double scale) {
        auto modes = CGDisplayCopyAllDisplayModes(display, nullptr);
        if (modes)
            for (auto& m : *modes)
                if (m->ioDisplayModeID == ioMode && m->resolution == scale) return m;
        return nullptr;
    }

    // Cancels the transaction when the single step fails, so it is not left open, and otherwise
    // completes it with the given option.
    CGError configure(CGDirectDisplayID display, const CGDisplayModeRef& mode, CGConfigureOption option = 2) {
        CGDisplayConfigRef config = nullptr;
        EXPECT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
        CGError e = CGConfigureDisplayWithDisplayMode(config, display, mode, nullptr);
        if (e) {
            CGCancelDisplayConfiguration(config);
            return e;
        }
        return CGCompleteDisplayConfiguration(config, option);
    }

    // Captures log output for the whole test. The accessibility test watches it to know when a
    // request has been logged.
    platform::LogCapture m_log{true};
    std::atomic<bool> m_hiDPI{false};
    std::shared_ptr<iokit::InProcessKernel> m_kernel;
    std::vector<iokit::io_connect_t> m_connections;
    Heard m_heard;
};

// With mainDisplayLast the main display, id 1, comes last. Enabled framebuffers are listed as
// 0x100 + index, in index order, even though index 2 was enabled before index 0.
TEST_F(DisplayFacade, ListsPutTheMainDisplayFirstOrLastAndTheSeedFollowsChanges) {
    windowserver::WindowServerConfig config;
    config.mainDisplayLast = true;
    boot(config);
    uint32_t seed = CGSDisplayMappingChangedSeed();
    EXPECT_EQ(list(), (std::vector<CGDirectDisplayID>{1}));
    enable(2, {1});
    enable(0, {9});
    EXPECT_EQ(list(), (std::vector<CGDirectDisplayID>{0x100, 0x102, 1}));
    EXPECT_NE(CGSDisplayMappingChangedSeed(), seed);
    EXPECT_EQ(CGSGetNumberOfDisplays(), 3u);
    // A short array gets the first ids only; a null count is refused.
    CGDirectDisplayID two[2] = {};
    // The online list fills only the two slots given. n reports how many were written.
    uint32_t n = 0;
    EXPECT_EQ(CGGetOnlineDisplayList(2, two, &n), kCGErrorSuccess);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(two[1], 0x102u);
    EXPECT_EQ(CGGetActiveDisplayList(2, two, nullptr), kCGErrorIllegalArgument);
    // Geometry: packed right of the main display in index order; pixels as points at 1x.
    EXPECT_TRUE(CGRectEqualToRect(CGDisplayBounds(0x100), CGRectMake(1440, 0, 1280, 720)));
    // The displays are packed to the right of the 1440-wide main display. 0x100 with mode 9 is
    // 1280 wide, so 0x102 starts at 1440 + 1280 = 2720 and has mode 1's 1024 × 768.
    EXPECT_TRUE(CGRectEqualToRect(CGDisplayBounds(0x102), CGRectMake(1440 + 1280, 0, 1024, 768)));
    EXPECT_EQ(CGDisplaySerialNumber(0x102), 0x99730002u);
    EXPECT_EQ(CGDisplayUnitNumber(0x102), 3u);
    EXPECT_TRUE(CGDisplayIsMain(1));
    EXPECT_FALSE(CGDisplayIsMain(0x102));
    // Touching is not meeting.
    CGDirectDisplayID hit[4] = {};
    // A 1 × 1 rectangle at x 1440 is inside 0x100 only.
    EXPECT_EQ(CGGetDisplaysWithRect(CGRectMake(1440, 10, 1, 1), 4, hit, &n), kCGErrorSuccess);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(hit[0], 0x100u);
    // x 1430..1440 ends exactly on 0x100's left edge. Sharing an edge does not count as meeting,
    // so only the main display matches.
    EXPECT_EQ(CGGetDisplaysWithRect(CGRectMake(1430, 0, 10, 10), 4, hit, &n), kCGErrorSuccess);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(hit[0], 1u);
    EXPECT_EQ(CGGetDisplaysWithRect(CGRectMake(NAN, 0, 10, 10), 4, hit, &n), kCGErrorIllegalArgument);
}

// Counts go 2 without hiDPI and 4 with it. Each of mode 1 and mode 34 gains a 2.0 twin, and the
// count follows m_hiDPI without a reboot.
TEST_F(DisplayFacade, TwinsFollowTheSettingAndACurrentTwinStaysListed) {
    boot();
    enable(1, {1, 34});
    int32_t count = 0;
    EXPECT_EQ(CGSGetNumberOfDisplayModes(0x101, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 2);
    m_hiDPI = true;
    EXPECT_EQ(CGSGetNumberOfDisplayModes(0x101, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 4);
    auto all = CGDisplayCopyAllDisplayModes(0x101, nullptr);
    ASSERT_TRUE(all);
    // The 1x 1024 x 768 has a twin of that point size (2048 x 1536 at 2.0): hidden without the option.
    EXPECT_EQ(all->size(), 3u);
    cf::Value duplicates = cf::Dictionary{{kCGDisplayShowDuplicateLowResolutionModes, true}};
    all = CGDisplayCopyAllDisplayModes(0x101, &duplicates);
    ASSERT_EQ(all->size(), 4u);
    // With the option, entry 1 is mode 1's twin: 1024 pixels wide at 2.0, so 512 points.
    EXPECT_EQ((*all)[1]->width, 512u);
    EXPECT_EQ((*all)[1]->pixelWidth, 1024u);
    EXPECT_EQ((*all)[1]->resolution, 2.0);
    EXPECT_EQ((*all)[1]->ioDisplayModeID, 1);
    // Mode 34 at 2.0 shows 1024 × 768 points over 2048 pixels.
    EXPECT_EQ(configure(0x101, modeWith(0x101, 34, 2.0)), kCGErrorSuccess);
    EXPECT_TRUE(CGRectEqualToRect(CGDisplayBounds(0x101), CGRectMake(1440, 0, 1024, 768)));
    EXPECT_EQ(CGDisplayPixelsWide(0x101), 2048u);
    // With hiDPI off the 2.0 twins disappear, except the current one, which keeps the count at 3
    // and stays number 2.
    m_hiDPI = false;
    EXPECT_EQ(CGSGetNumberOfDisplayModes(0x101, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 3);
    int32_t current = -1;
    EXPECT_EQ(CGSGetCurrentDisplayMode(0x101, &current), kCGErrorSuccess);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(CGDisplayCopyDisplayMode(0x101)->resolution, 2.0);
}

TEST_F(DisplayFacade, DescriptionsHoldTheDocumentedBytes) {
    m_hiDPI = true;
    boot();
    enable(2, {1, 34});
    // Filling with 0xAA first shows which bytes the call wrote and which it left alone.
    uint8_t d[212];
    std::memset(d, 0xAA, sizeof d);
    // Description number 3 of 0x102 is mode 34 at 2.0: 1024 × 768 points at offsets 8 and 12, 2048
    // × 1536 pixels at 200 and 204, the scale as a float at 208, and the I/O Kit mode at 196.
    ASSERT_EQ(CGSGetDisplayModeDescriptionOfLength(0x102, 3, d, 212), kCGErrorSuccess);
    EXPECT_EQ(u32At(d, 0), 3u);
    EXPECT_EQ(u32At(d, 8), 1024u);
    EXPECT_EQ(u32At(d, 12), 768u);
    // 4 bytes per pixel across 2048 pixels, plus 32: the row bytes of the 2048-pixel mode.
    EXPECT_EQ(u32At(d, 20), 4u * 2048 + 32);
    EXPECT_EQ(u32At(d, 24), 32u);
    EXPECT_EQ(u32At(d, 28), 8u);
    EXPECT_EQ(u32At(d, 32), 3u);
    EXPECT_EQ(u32At(d, 40), 144u);
    EXPECT_EQ(u32At(d, 188), 0x003C0000u);
    EXPECT_EQ(u32At(d, 196), 34u);
    EXPECT_EQ(u32At(d, 200), 2048u);
    EXPECT_EQ(u32At(d, 204), 1536u);
    float resolution;
    std::memcpy(&resolution, d + 208, 4);
    EXPECT_EQ(resolution, 2.0f);
    EXPECT_EQ(u32At(d, 4) & 0x1, 1u);
    EXPECT_EQ(u32At(d, 4) & 0x60000000, 0u);
    EXPECT_EQ(u32At(d, 192), u32At(d, 4));
    // These bytes must be written as zero rather than left as 0xAA.
    for (size_t i : {16, 36, 48, 100, 184})
        EXPECT_EQ(d[i], 0) << i;
    // A shorter length writes just that much; bad lengths, numbers and displays write nothing.
    uint8_t shortCopy[8];
    // A length of 4 writes only the first field. Byte 4 keeps its fill, which shows the copy is
    // cut to the length given.
    std::memset(shortCopy, 0xAA, sizeof shortCopy);
    EXPECT_EQ(CGSGetDisplayModeDescriptionOfLength(0x102, 3, shortCopy, 4), kCGErrorSuccess);
    EXPECT_EQ(u32At(shortCopy, 0), 3u);
    EXPECT_EQ(shortCopy[4], 0xAA);
    uint8_t untouched[216];
    std::memset(untouched, 0xAA, sizeof untouched);
    // One byte too many, a negative length, a mode number past the last, and an unknown display
    // are all refused without writing a byte.
    EXPECT_EQ(CGSGetDisplayModeDescriptionOfLength(0x102, 3, untouched, 213), kCGErrorIllegalArgument);
    EXPECT_EQ(CGSGetDisplayModeDescriptionOfLength(0x102, 3, untouched, -1), kCGErrorIllegalArgument);
    EXPECT_EQ(CGSGetDisplayModeDescriptionOfLength(0x102, 4, untouched, 212), kCGErrorIllegalArgument);
    EXPECT_EQ(CGSGetDisplayModeDescriptionOfLength(0x777, 0, untouched, 212), kCGErrorIllegalArgument);
    EXPECT_EQ(untouched[0], 0xAA);
    // The main display's modes: I/O Kit id 0, flags 0x800007.
    ASSERT_EQ(CGSGetDisplayModeDescriptionOfLength(1, 0, d, 212), kCGErrorSuccess);
    // The main display's description reports I/O Kit mode 0.
    EXPECT_EQ(u32At(d, 196), 0u);
    EXPECT_EQ(u32At(d, 4), 0x800007u);
}

TEST_F(DisplayFacade, DisplayInformationOutlivesTheDisplay) {
    boot();
    enable(2, {1});
    // The returned object is owned by the caller, who releases it below.
    uint32_t port = CGDisplayIOServicePort(0x102);
    ASSERT_NE(port, 0u);
    iokit::io_name_t name = {};
    ASSERT_EQ(iokit::IOObjectGetClass(port, name), iokit::kIOReturnSuccess);
    EXPECT_STREQ(name, "IODisplayConnect");
    auto info = iokit::IODisplayCreateInfoDictionary(port, iokit::kIODisplayOnlyPreferredName);
    ASSERT_TRUE(info);
    const cf::Value* serial = info->find(iokit::kDisplaySerialNumber);
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->numberType(), cf::kCFNumberSInt32Type);
    EXPECT_EQ(uint32_t(serial->intValue()), 0x99730002u);
    EXPECT_EQ(info->find(iokit::kDisplayVendorID)->intValue(), 0x5A8F);
    const std::string* location = info->find(iokit::kIODisplayLocationKey)->asString();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->rfind("IOService:/IOResources/QNExGFX/Quenby Virtual Display@2/", 0), 0u);
    std::string productName = *info->find(iokit::kDisplayProductName)->find("en_US")->asString();
    // Connection 0 is the only one opened in this test, the one for framebuffer 2, so this removes
    // 0x102.
    disable(0);
    // Detached now, the handle still answers, as does the framebuffer.
    auto after = iokit::IODisplayCreateInfoDictionary(port, 0);
    // The handle taken before the removal still gives its full dictionary, with the same product
    // name.
    ASSERT_TRUE(after);
    EXPECT_EQ(*after->find(iokit::kDisplayProductName)->find("en_US")->asString(), productName);
    iokit::io_service_t fb = iokit::IORegistryEntryFromPath(0, framebufferPath(2).c_str());
    EXPECT_TRUE(iokit::IODisplayCreateInfoDictionary(fb, 0));
    iokit::IOObjectRelease(fb);
    iokit::IOObjectRelease(port);
    // The removed display's service is now its framebuffer, which still names it.
    port = CGDisplayIOServicePort(0x102);
    // After removal, the service given for 0x102 is its framebuffer. It still answers the info
    // query. An id never enabled, such as 0x105, gets 0.
    ASSERT_NE(port, 0u);
    ASSERT_EQ(iokit::IOObjectGetClass(port, name), iokit::kIOReturnSuccess);
    EXPECT_STREQ(name, "QNExFramebuffer");
    EXPECT_TRUE(iokit::IODisplayCreateInfoDictionary(port, 0));
    iokit::IOObjectRelease(port);
    EXPECT_EQ(CGDisplayIOServicePort(0x105), 0u);
    // The built-in display has one from boot; no serial key when it is 0.
    port = CGDisplayIOServicePort(1);
    // Display 1 has a service without any enable() call.
    ASSERT_NE(port, 0u);
    EXPECT_TRUE(iokit::IODisplayCreateInfoDictionary(port, 0));
    iokit::IOObjectRelease(port);
    EXPECT_FALSE(iokit::IODisplayCreateInfoDictionary(0, 0));
}

namespace {

// The in-process connection, counting seed requests, with or without its shared page.
class SeedCountingTransport : public WindowServerTransport {
  public:
    // Passes every request through to the shared in-process connection. page decides whether the
    // published mapping seed is passed on or hidden, which forces the facade to send a seed
    // request.
    SeedCountingTransport(std::shared_ptr<WindowServerTransport> inner, bool page)
        : m_inner(std::move(inner)), m_page(page) {}
    std::optional<cf::Value> request(std::string_view op, const cf::Value& args) override {
        // Counts only seed requests, so a test can tell a value read off the page from a value
        // asked for.
        if (op == windowserver::op::seed) ++seedRequests;
        return m_inner->request(op, args);
    }
    void setPushHandler(PushHandler handler) override { m_inner->setPushHandler(std::move(handler)); }
    std::optional<uint32_t> publishedMappingSeed() override {
        return m_page ? m_inner->publishedMappingSeed() : std::nullopt;
    }
    std::atomic<int> seedRequests{0};

  private:
    std::shared_ptr<WindowServerTransport> m_inner;
    bool m_page;
};

} // namespace

// Both wrappers share one connection. Swapping between them switches only how the seed is
// obtained, not what the window server holds.
TEST_F(DisplayFacade, TheSeedIsReadOffTheSharedPageAndAskedForWithoutOne) {
    boot();
    enable(2, {1, 9});
    auto viaPage = std::make_shared<SeedCountingTransport>(m_kernel->windowServerConnection(), true);
    auto asking = std::make_shared<SeedCountingTransport>(m_kernel->windowServerConnection(), false);
    CGSSetWindowServerTransport(viaPage);
    const uint32_t before = CGSDisplayMappingChangedSeed();
    EXPECT_NE(before, 0u);
    // A mode change is on the page by the time the configuration completes.
    ASSERT_EQ(configure(0x102, modeWith(0x102, 9, 1.0)), kCGErrorSuccess);
    const uint32_t after = CGSDisplayMappingChangedSeed();
    EXPECT_NE(after, before);
    EXPECT_EQ(viaPage->seedRequests.load(), 0);
    // Without the page the request answers, and answers the same seed.
    CGSSetWindowServerTransport(asking);
    EXPECT_EQ(CGSDisplayMappingChangedSeed(), after);
    EXPECT_EQ(asking->seedRequests.load(), 1);
    // Removes 0x102 through the only connection. Read back through the page, the new seed must
    // match the server's own value.
    disable(0);
    EXPECT_NE(CGSDisplayMappingChangedSeed(), after);
    CGSSetWindowServerTransport(viaPage);
    EXPECT_EQ(CGSDisplayMappingChangedSeed(), m_kernel->windowServer()->mappingSeed());
    EXPECT_EQ(viaPage->seedRequests.load(), 0);
    // A process whose connection ended reads nothing off the page and asks (in vain).
    m_kernel->windowServerConnection()->disconnect();
    EXPECT_EQ(CGSDisplayMappingChangedSeed(), 0u);
    EXPECT_EQ(viaPage->seedRequests.load(), 1);
}

namespace {

// The in-process connection; armed, it runs a change of the displays right after answering a
// display's record, before the facade has done with the answer.
class MovingTransport : public WindowServerTransport {
  public:
    // Holds afterRecord, a one-shot action run right after a display-record request has been
    // answered.
    explicit MovingTransport(std::shared_ptr<WindowServerTransport> inner) : m_inner(std::move(inner)) {}
    std::optional<cf::Value> request(std::string_view op, const cf::Value& args) override {
        auto result = m_inner->request(op, args);
        // std::exchange clears afterRecord before running it. Display records requested by
        // configure() inside the action then do not fire it again.
        if (op == windowserver::op::display && afterRecord) std::exchange(afterRecord, nullptr)();
        return result;
    }
    void setPushHandler(PushHandler handler) override { m_inner->setPushHandler(std::move(handler)); }
    std::optional<uint32_t> publishedMappingSeed() override { return m_inner->publishedMappingSeed(); }
    std::function<void()> afterRecord;

  private:
    std::shared_ptr<WindowServerTransport> m_inner;
};

} // namespace

// The display changes mode between the window server's answer and the facade's keeping it: the
// answer read before the change is not kept as the new state's.
TEST_F(DisplayFacade, BoundsReadWhileTheDisplaysMoveAreReadAgain) {
    // The first bounds query gets the record from before the mode change. A second query must not
    // reuse that answer as the current state.
    boot();
    enable(2, {1, 9});
    auto moving = std::make_shared<MovingTransport>(m_kernel->windowServerConnection());
    CGSSetWindowServerTransport(moving);
    const CGDisplayModeRef other = modeWith(0x102, 9, 1.0);
    ASSERT_TRUE(other);
    moving->afterRecord = [&] { EXPECT_EQ(configure(0x102, other), kCGErrorSuccess); };
    const CGRect during = CGDisplayBounds(0x102);
    // afterRecord is cleared only when it has fired, so a value left here means no display record
    // was requested.
    ASSERT_FALSE(moving->afterRecord) << "the bounds were not asked for";
    EXPECT_NE(during.size.width, double(other->width));
    const CGRect after = CGDisplayBounds(0x102);
    EXPECT_EQ(after.size.width, double(other->width)) << "the bounds from before the change were kept";
    EXPECT_EQ(after.size.height, double(other->height));
    CGSSetWindowServerTransport(m_kernel->windowServerConnection());
}

namespace {

// A window server that answers the mode list alone, with its modes in the order given.
class ModeListTransport : public WindowServerTransport {
  public:
    // Gives only the mode list and answers every other request with nothing. This lets a mode
    // choice be tested without a kernel or displays.
    explicit ModeListTransport(cf::Array modes) : m_modes(std::move(modes)) {}
    std::optional<cf::Value> request(std::string_view op, const cf::Value&) override {
        if (op != windowserver::op::modes) return std::nullopt;
        return cf::Dictionary{{"status", int64_t{0}}, {"modes", m_modes}, {"current", int64_t{0}}};
    }
    void setPushHandler(PushHandler) override {}

  private:
    cf::Array m_modes;
};

// The pixel size is points × scale. For example 1280 × 800 at 2.0 gives 2560 × 1600, the same
// pixel size as listed mode 1 at 1.0.
cf::Value listedMode(int64_t number, int64_t ioMode, int64_t width, int64_t height, double resolution) {
    return cf::Dictionary{{"number", number},
                          {"ioMode", ioMode},
                          {"width", width},
                          {"height", height},
                          {"pixelWidth", int64_t(double(width) * resolution)},
                          {"pixelHeight", int64_t(double(height) * resolution)},
                          {"resolution", resolution}};
}

} // namespace

// A twin at 2.0 has the pixel size asked for and is listed before the 1.0 mode of that size:
// the best mode for pixel parameters is still the 1.0 one.
TEST_F(DisplayFacade, TheBestModeForAPixelSizeIsItsOneTimesMode) {
    // Modes 0 and 1 both give 2560 × 1600 pixels, and the 2.0 one comes first. The pick must not
    // simply take the first pixel match.
    CGSSetWindowServerTransport(std::make_shared<ModeListTransport>(
        cf::Array{listedMode(0, 38, 1280, 800, 2.0), listedMode(1, 38, 2560, 1600, 1.0),
                  listedMode(2, 19, 1280, 800, 1.0)}));
    bool exact = false;
    const CGDisplayModeRef best = CGDisplayBestModeForParameters(0x100, 32, 2560, 1600, &exact);
    // The transport is reset before any ASSERT, so a failure cannot leave the fake installed for
    // later tests.
    CGSSetWindowServerTransport(nullptr);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->resolution, 1.0);
    EXPECT_EQ(best->width, 2560u);
    EXPECT_EQ(best->number, 1);
    EXPECT_TRUE(exact);
}

// A mode taken from another display is refused, and no callback, seed change or mode change
// follows.
TEST_F(DisplayFacade, AForeignModeIsRefusedAndChangesNothing) {
    boot();
    enable(1, {1, 9});
    enable(2, {1, 9});
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(reconfigured, &m_heard), kCGErrorSuccess);
    uint32_t seed = CGSDisplayMappingChangedSeed();
    CGDisplayModeRef other = modeWith(0x102, 9, 1.0);
    ASSERT_TRUE(other);
    EXPECT_EQ(configure(0x101, other), kCGErrorIllegalArgument);
    // A transaction with one bad step changes none of its good ones either.
    CGDisplayConfigRef config = nullptr;
    // The mirror target 0x999 is accepted as a step and refused only at completion. The refusal
    // also throws away the valid mode change for 0x102.
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    EXPECT_EQ(CGConfigureDisplayWithDisplayMode(config, 0x102, other, nullptr), kCGErrorSuccess);
    EXPECT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 0x101, 0x999), kCGErrorSuccess);
    EXPECT_EQ(CGCompleteDisplayConfiguration(config, 2), kCGErrorIllegalArgument);
    // Spent: completing or cancelling again is refused.
    EXPECT_EQ(CGCompleteDisplayConfiguration(config, 2), kCGErrorIllegalArgument);
    // A transaction is used up once completion has been refused. Completing, cancelling or adding
    // a step afterwards is refused too.
    EXPECT_EQ(CGCancelDisplayConfiguration(config), kCGErrorIllegalArgument);
    EXPECT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 0x101, 0x102), kCGErrorIllegalArgument);
    // drain() runs anything that might have been queued, so the empty call list proves no
    // callbacks were sent at all.
    drain();
    EXPECT_TRUE(m_heard.calls.empty());
    EXPECT_EQ(CGSDisplayMappingChangedSeed(), seed);
    EXPECT_EQ(CGDisplayCopyDisplayMode(0x102)->ioDisplayModeID, 1);
}

TEST_F(DisplayFacade, TransactionsSendPassOneThenPassTwoAndQueriesAlreadyAnswerTheNewState) {
    boot();
    enable(1, {1, 9});
    enable(2, {1});
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(reconfigured, &m_heard), kCGErrorSuccess);
    // Registering the same function and info pointer a second time adds no second entry, so each
    // display is reported once per pass.
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(reconfigured, &m_heard), kCGErrorSuccess); // held once
    EXPECT_EQ(configure(0x101, modeWith(0x101, 9, 1.0)), kCGErrorSuccess);
    // Completion returned with the new state before any callback ran.
    EXPECT_TRUE(m_heard.calls.empty());
    // Mode 9 makes 0x101 1280 wide, which pushes 0x102 from 1440 + 1024 to 1440 + 1280. That is
    // why 0x102 shows up in the callbacks even though its mode did not change.
    EXPECT_TRUE(CGRectEqualToRect(CGDisplayBounds(0x101), CGRectMake(1440, 0, 1280, 720)));
    EXPECT_TRUE(CGRectEqualToRect(CGDisplayBounds(0x102), CGRectMake(1440 + 1280, 0, 1024, 768)));
    drain();
    using P = std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>;
    // Pass one lists both displays before pass two lists them again, in display order.
    EXPECT_EQ(m_heard.calls,
              (std::vector<P>{{0x101, 0x1}, {0x102, 0x1}, {0x101, 0x8 | 0x1000}, {0x102, 0x2 | 0x1000}}));
    // A removal: pass 2 names the display, whose identity still answers.
    m_heard.calls.clear();
    // Connection 1 is framebuffer 2, so 0x102 is removed. Its serial and vendor still answer, but
    // its bounds, mode and mode list are gone.
    disable(1);
    drain();
    EXPECT_EQ(m_heard.calls, (std::vector<P>{{0x102, 0x1}, {0x102, 0x20 | 0x200 | 0x1000}}));
    EXPECT_EQ(CGDisplaySerialNumber(0x102), 0x99730002u);
    EXPECT_EQ(CGDisplayVendorNumber(0x102), 0x5A8Fu);
    EXPECT_TRUE(CGRectEqualToRect(CGDisplayBounds(0x102), CGRectZero));
    EXPECT_FALSE(CGDisplayCopyDisplayMode(0x102));
    EXPECT_FALSE(CGDisplayCopyAllDisplayModes(0x102, nullptr));
    EXPECT_EQ(list(), (std::vector<CGDirectDisplayID>{1, 0x101}));
    // Removed inside a callback: no further call.
    CGDisplayRemoveReconfigurationCallback(reconfigured, &m_heard);
    // The callback was removed, so enabling a third display sends nothing.
    m_heard.calls.clear();
    enable(3, {1});
    drain();
    EXPECT_TRUE(m_heard.calls.empty());
}

// A mirror takes its master's origin but keeps its own mode's size. Both stay in the active list.
TEST_F(DisplayFacade, MirrorsTakeTheirMastersOriginAndDissolveAsASet) {
    boot();
    enable(1, {1});
    enable(2, {9});
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(reconfigured, &m_heard), kCGErrorSuccess);
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    // A display cannot mirror itself. The step is refused at once, and the transaction stays open
    // for the valid step.
    EXPECT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 0x102, 0x102), kCGErrorIllegalArgument);
    ASSERT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 0x102, 0x101), kCGErrorSuccess);
    ASSERT_EQ(CGCompleteDisplayConfiguration(config, 1), kCGErrorSuccess);
    EXPECT_EQ(CGDisplayMirrorsDisplay(0x102), 0x101u);
    EXPECT_EQ(CGDisplayPrimaryDisplay(0x102), 0x101u);
    EXPECT_TRUE(CGDisplayIsInMirrorSet(0x101));
    EXPECT_EQ(CGDisplayBounds(0x102).origin.x, 1440);
    EXPECT_EQ(CGDisplayBounds(0x102).size.width, 1280); // its own mode
    EXPECT_EQ(list().size(), 3u);
    // No chains: the master cannot become a mirror, nor can anything mirror the mirror.
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    // Making the master 0x101 mirror another display would form a chain. The step is accepted, and
    // completion refuses it.
    ASSERT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 0x101, 1), kCGErrorSuccess);
    EXPECT_EQ(CGCompleteDisplayConfiguration(config, 1), kCGErrorIllegalArgument);
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 1, 0x102), kCGErrorSuccess);
    EXPECT_EQ(CGCompleteDisplayConfiguration(config, 1), kCGErrorIllegalArgument);
    drain();
    using P = std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>;
    // The last call reports 0x102 from the first transaction. The two refused transactions sent
    // nothing.
    EXPECT_EQ(m_heard.calls.back(), (P{0x102, 0x400 | 0x1000 | 0x2})); // it moved onto its master
    // Mirroring off, asked of the master: the whole set dissolves.
    m_heard.calls.clear();
    // Turning mirroring off for the master undoes the whole set, so both displays are reported in
    // each pass.
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 0x101, kCGNullDirectDisplay), kCGErrorSuccess);
    ASSERT_EQ(CGCompleteDisplayConfiguration(config, 1), kCGErrorSuccess);
    EXPECT_EQ(CGDisplayMirrorsDisplay(0x102), kCGNullDirectDisplay);
    EXPECT_FALSE(CGDisplayIsInMirrorSet(0x101));
    drain();
    EXPECT_EQ(
        m_heard.calls,
        (std::vector<P>{{0x101, 0x1}, {0x102, 0x1}, {0x101, 0x800 | 0x1000}, {0x102, 0x800 | 0x1000 | 0x2}}));
}

TEST_F(DisplayFacade, AppOnlyChangesRevertWhenTheProcessGoes) {
    m_hiDPI = true;
    boot();
    enable(1, {1, 34});
    // The first app-only change records the state from before it: mode 1 at 1.0.
    ASSERT_EQ(configure(0x101, modeWith(0x101, 34, 2.0), kCGConfigureForAppOnly), kCGErrorSuccess);
    EXPECT_EQ(CGDisplayCopyDisplayMode(0x101)->resolution, 2.0);
    // A second app-only change keeps the first snapshot.
    ASSERT_EQ(configure(0x101, modeWith(0x101, 34, 1.0), kCGConfigureForAppOnly), kCGErrorSuccess);
    // The process's death reverts to that first snapshot, not to the state after the first
    // app-only change, which was 34 at 2.0.
    m_kernel->windowServerConnection()->processDied();
    auto mode = CGDisplayCopyDisplayMode(0x101);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->ioDisplayModeID, 1);
    EXPECT_EQ(mode->resolution, 1.0);
    // A permanent change after the app-only one supersedes it.
    ASSERT_EQ(configure(0x101, modeWith(0x101, 34, 2.0), kCGConfigureForAppOnly), kCGErrorSuccess);
    // The permanent change replaces the pending app-only snapshot, so the process's death leaves
    // mode 34 in place.
    ASSERT_EQ(configure(0x101, modeWith(0x101, 34, 1.0), kCGConfigurePermanently), kCGErrorSuccess);
    m_kernel->windowServerConnection()->processDied();
    EXPECT_EQ(CGDisplayCopyDisplayMode(0x101)->ioDisplayModeID, 34);
}

TEST_F(DisplayFacade, CursorDataIsPaddedAndRefusesShortBuffersAndUnknownConnections) {
    boot();
    CGSConnectionID cid = CGSMainConnectionID();
    ASSERT_GT(cid, 0);
    const CGSCursorImage& arrow = CGSSystemCursorImage(CGSSystemCursor::arrow);
    int32_t size = 0;
    ASSERT_EQ(CGSGetGlobalCursorDataSize(cid, &size), kCGErrorSuccess);
    // Each row is width × 4 bytes rounded up to a multiple of 16. For example a width of 17 gives
    // 68, and (68 + 15) / 16 × 16 = 80.
    int32_t rowBytes = int32_t((arrow.width * 4 + 15) / 16 * 16);
    EXPECT_EQ(size, rowBytes * int32_t(arrow.height));
    EXPECT_EQ(CGSGetGlobalCursorDataSize(cid + 1000, &size), kCGErrorIllegalArgument);
    // One byte short. The call must refuse and report the size it needs in capacity, which lets
    // the caller retry with that size.
    std::vector<uint8_t> buffer(size_t(size) - 1);
    int32_t capacity = size - 1, rb = 0, depth = 0, components = 0, bits = 0;
    CGRect rect;
    CGPoint hot;
    EXPECT_EQ(
        CGSGetGlobalCursorData(cid, buffer.data(), &capacity, &rb, &rect, &hot, &depth, &components, &bits),
        kCGErrorRangeCheck);
    EXPECT_EQ(capacity, size);
    buffer.resize(size_t(size));
    ASSERT_EQ(
        CGSGetGlobalCursorData(cid, buffer.data(), &capacity, &rb, &rect, &hot, &depth, &components, &bits),
        kCGErrorSuccess);
    EXPECT_EQ(rb, rowBytes);
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(components, 4);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(hot.x, arrow.hotSpot.x);
    // The cursor starts at (720, 450). The rectangle is its image placed so the hot spot sits on
    // that point.
    EXPECT_TRUE(CGRectEqualToRect(rect, CGRectMake(720 - hot.x, 450 - hot.y, arrow.width, arrow.height)));
    // Only the first row is compared, because the copy's rows are padded to rb while the source
    // rows are width × 4 bytes.
    EXPECT_EQ(std::memcmp(buffer.data(), arrow.pixels.data(), arrow.width * 4), 0);
    // Each image change moves the seed; moves clamp onto a display.
    uint32_t seed = CGSCurrentCursorSeed();
    // Changing the cursor image moves the cursor seed.
    ASSERT_EQ(CGSSetSystemCursor(cid, CGSSystemCursor::iBeam), kCGErrorSuccess);
    EXPECT_NE(CGSCurrentCursorSeed(), seed);
    // The point is clamped onto the main display: just under its right edge at 1440, and y 0.
    ASSERT_EQ(CGSMoveCursor(CGPointMake(5000, -20)), kCGErrorSuccess);
    CGPoint at = CGSCurrentInputPointerPosition();
    EXPECT_LT(at.x, 1440);
    EXPECT_GE(at.x, 1439);
    EXPECT_EQ(at.y, 0);
    EXPECT_EQ(CGSMoveCursor(CGPointMake(NAN, 0)), kCGErrorIllegalArgument);
}

TEST_F(DisplayFacade, TheFramebufferHearsTheCursorInItsOwnPixels) {
    m_hiDPI = true;
    boot();
    enable(1, {1, 34});
    // 0x101 now shows 1024 × 768 points at 2.0, so framebuffer pixels are points × 2.
    ASSERT_EQ(configure(0x101, modeWith(0x101, 34, 2.0)), kCGErrorSuccess);
    CGPoint hot = CGSSystemCursorImage(CGSSystemCursor::arrow).hotSpot;
    ASSERT_EQ(CGSMoveCursor(CGPointMake(1440 + 100.25, 50)), kCGErrorSuccess);
    // Selector 5 answers x, y and a visibility flag in the framebuffer's own pixels.
    uint64_t mouse[3] = {};
    uint32_t count = 3;
    ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[0], 5, nullptr, 0, mouse, &count),
              iokit::kIOReturnSuccess);
    // x is display-local points minus the hot spot, doubled and then floored. 100.25 gives 200.5
    // before the hot spot is taken off, and the floor removes any half pixel.
    EXPECT_EQ(int32_t(mouse[0]), int32_t(std::floor((100.25 - hot.x) * 2)));
    EXPECT_EQ(int32_t(mouse[1]), int32_t(std::floor((50 - hot.y) * 2)));
    EXPECT_EQ(mouse[2], 1u);
    // Hidden by this process: not visible, until shown again.
    ASSERT_EQ(CGDisplayHideCursor(0x101), kCGErrorSuccess);
    // The count is reset before each call because the call overwrites it with the number of values
    // it returned.
    count = 3;
    ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[0], 5, nullptr, 0, mouse, &count),
              iokit::kIOReturnSuccess);
    EXPECT_EQ(mouse[2], 0u);
    ASSERT_EQ(CGDisplayShowCursor(0x101), kCGErrorSuccess);
    count = 3;
    ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[0], 5, nullptr, 0, mouse, &count),
              iokit::kIOReturnSuccess);
    EXPECT_EQ(mouse[2], 1u);
}

TEST_F(DisplayFacade, TheCursorStateSeedMovesOnlyAfterTheFramebufferHasTheNewState) {
    boot();
    enable(1, {1, 9});
    ASSERT_EQ(CGSMoveCursor(CGPointMake(1440 + 100, 50)), kCGErrorSuccess);
    // The seed is read after the move, so it already covers that state.
    const uint64_t still = CGSCursorStateSeed();
    ASSERT_NE(still, 0u);
    uint64_t mouse[4] = {};
    uint32_t count = 4;
    // Asking the driver leaves the seed where it is: only a new state moves it.
    ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[0], 5, nullptr, 0, mouse, &count),
              iokit::kIOReturnSuccess);
    // Only x is kept, for comparing against after the next move.
    const uint64_t x = mouse[0];
    EXPECT_EQ(CGSCursorStateSeed(), still);
    EXPECT_EQ(CGSCursorStateSeed(), m_kernel->windowServer()->cursorStateSeed());

    // Each kind of change moves it, and by then the driver answers the change.
    ASSERT_EQ(CGSMoveCursor(CGPointMake(1440 + 130, 50)), kCGErrorSuccess);
    // The move is 30 points at 1.0, so the framebuffer's x must have changed by exactly 30 pixels
    // by the time the seed moves.
    const uint64_t moved = CGSCursorStateSeed();
    EXPECT_NE(moved, still);
    count = 4;
    ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[0], 5, nullptr, 0, mouse, &count),
              iokit::kIOReturnSuccess);
    EXPECT_EQ(int32_t(mouse[0]), int32_t(x) + 30);
    ASSERT_EQ(CGDisplayHideCursor(0x101), kCGErrorSuccess);
    const uint64_t hidden = CGSCursorStateSeed();
    EXPECT_NE(hidden, moved);
    count = 4;
    ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[0], 5, nullptr, 0, mouse, &count),
              iokit::kIOReturnSuccess);
    EXPECT_EQ(mouse[2], 0u);
    ASSERT_EQ(CGSSetSystemCursor(CGSMainConnectionID(), CGSSystemCursor::iBeam), kCGErrorSuccess);
    EXPECT_NE(CGSCursorStateSeed(), hidden);
    count = 4;
    ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connections[0], 5, nullptr, 0, mouse, &count),
              iokit::kIOReturnSuccess);
    // The fourth value marks the image change.
    EXPECT_EQ(mouse[3], 1u) << "the image change";

    // Without a page nothing is known.
    CGSSetWindowServerTransport(
        std::make_shared<SeedCountingTransport>(m_kernel->windowServerConnection(), false));
    // Without the page the cursor state seed cannot be read, so 0 is returned. This transport
    // stays installed to the end of the test.
    EXPECT_EQ(CGSCursorStateSeed(), 0u);
}

TEST_F(DisplayFacade, RefreshPushesAccumulateWhileOneAwaitsAcknowledgement) {
    boot();
    ASSERT_EQ(CGRegisterScreenRefreshCallback(refreshed, nullptr), kCGErrorSuccess);
    // After 0.02 s and a sync the first push is sent. It is not handled until a drain, so it stays
    // unacknowledged.
    ASSERT_EQ(CGSDamageRect(CGRectMake(0, 0, 10, 10)), kCGErrorSuccess);
    platform::installFakeClock().advance(platform::seconds(0.02));
    m_kernel->windowServer()->sync();
    // The first push is out, not yet handled: later damage waits and accumulates.
    ASSERT_EQ(CGSDamageRect(CGRectMake(100, 100, 10, 10)), kCGErrorSuccess);
    // Both later damages arrive while the first push is still unacknowledged, so they are held and
    // merged instead of sent.
    platform::installFakeClock().advance(platform::seconds(0.02));
    ASSERT_EQ(CGSDamageRect(CGRectMake(105, 100, 10, 10)), kCGErrorSuccess);
    platform::installFakeClock().advance(platform::seconds(0.02));
    m_kernel->windowServer()->sync();
    // The drain handles and acknowledges the first push, which carries only the first rectangle.
    drain();
    ASSERT_EQ(gRefreshes.size(), 1u);
    EXPECT_TRUE(CGRectEqualToRect(gRefreshes[0][0], CGRectMake(0, 0, 10, 10)));
    platform::installFakeClock().advance(platform::seconds(0.02));
    m_kernel->windowServer()->sync();
    drain();
    ASSERT_EQ(gRefreshes.size(), 2u);
    // The held rectangles overlap on x 105..110. The pushed region must cover their union, 15 × 10
    // = 150, not 100 + 100 = 200.
    double area = 0;
    for (auto& r : gRefreshes[1])
        area += r.size.width * r.size.height;
    EXPECT_EQ(area, 150); // the two overlapping rectangles, without overlap
    // Damage off every display is nobody's refresh.
    ASSERT_EQ(CGSDamageRect(CGRectMake(-500, -500, 10, 10)), kCGErrorSuccess);
    platform::installFakeClock().advance(platform::seconds(0.02));
    m_kernel->windowServer()->sync();
    drain();
    EXPECT_EQ(gRefreshes.size(), 2u);
}

TEST_F(DisplayFacade, AccessibilityTimesOutIsSwitchedOffAndKnowsItsPids) {
    boot();
    auto app = ax::AXFakeApplication::create("Fake", "com.example.fake");
    ASSERT_TRUE(app);
    EXPECT_GE(app->pid(), 0x40000000);
    uint32_t window = app->addWindow("Titled", CGRectMake(100, 100, 300, 200));
    ASSERT_NE(window, 0u);
    auto element = ax::AXUIElementCreateApplication(app->pid());
    // Answered on the main run loop: ask from another thread while this one serves it.
    auto ask = [&](std::string_view attribute, ax::AXAttributeValue* value) {
        // Requests are answered on the main run loop. The asker runs on its own thread while this
        // thread keeps draining, and done lets the loop stop once the answer is back.
        std::atomic<bool> done{false};
        ax::AXError error = 0;
        std::thread asker([&] {
            error = ax::AXUIElementCopyAttributeValue(element, attribute, value);
            done = true;
        });
        while (!done) {
            drain();
            std::this_thread::yield();
        }
        asker.join();
        return error;
    };
    ax::AXAttributeValue value;
    ASSERT_EQ(ask(ax::kAXWindowsAttribute, &value), ax::kAXErrorSuccess);
    auto* windows = std::get_if<std::vector<ax::AXUIElementRef>>(&value);
    ASSERT_TRUE(windows) << value.index();
    ASSERT_EQ(windows->size(), 1u);
    // The window description names the owner's pid and the title given at creation.
    auto info = CGWindowListCreateDescriptionFromArray({window});
    ASSERT_TRUE(info && info->count() == 1);
    EXPECT_EQ(*info->at(0)->find(kCGWindowOwnerPID), cf::Value(app->pid()));
    EXPECT_EQ(*info->at(0)->find(kCGWindowName), cf::Value("Titled"));
    // Setting a window's position moves it in the registry; its size and title read back.
    auto windowElement = (*windows)[0];
    CGPoint target = CGPointMake(1500, 40);
    std::atomic<bool> moved{false};
    ax::AXError moveError = -1;
    // Setting the position also needs the main run loop to serve it, so it runs on a thread like
    // ask().
    std::thread mover([&] {
        moveError = ax::AXUIElementSetAttributeValue(windowElement, ax::kAXPositionAttribute,
                                                     ax::AXValueCreate(ax::kAXValueCGPointType, &target));
        moved = true;
    });
    while (!moved) {
        drain();
        std::this_thread::yield();
    }
    mover.join();
    EXPECT_EQ(moveError, ax::kAXErrorSuccess);
    info = CGWindowListCreateDescriptionFromArray({window});
    CGRect frame;
    ASSERT_TRUE(CGRectMakeWithDictionaryRepresentation(info->at(0)->find(kCGWindowBounds), &frame));
    // Only the origin moves. The size stays 300 × 200.
    EXPECT_TRUE(CGRectEqualToRect(frame, CGRectMake(1500, 40, 300, 200)));
    // ask() captures element by reference, so the next two questions go to the window, and the
    // last line points it back at the application.
    element = windowElement;
    ASSERT_EQ(ask(ax::kAXSizeAttribute, &value), ax::kAXErrorSuccess);
    CGSize size;
    ASSERT_TRUE(ax::AXValueGetValue(std::get<ax::AXValueRef>(value), ax::kAXValueCGSizeType, &size));
    EXPECT_EQ(size.width, 300);
    ASSERT_EQ(ask(ax::kAXTitleAttribute, &value), ax::kAXErrorSuccess);
    EXPECT_EQ(std::get<cf::Value>(value), cf::Value("Titled"));
    element = ax::AXUIElementCreateApplication(app->pid());

    // No application has this pid, so the element is refused.
    EXPECT_EQ(
        ax::AXUIElementCopyAttributeValue(ax::AXUIElementCreateApplication(0x4FFFFFFF), "AXWindows", &value),
        ax::kAXErrorInvalidUIElement);
    // Unanswered: the asker hears kAXErrorCannotComplete once 6 s have passed.
    app->setAnswering(false);
    // Each turn of the loop advances the fake clock 1 s and syncs. It stops once the server logs
    // the request or the asker returns, and the timeout at 6 s makes the asker return.
    std::atomic<bool> done{false};
    ax::AXError error = 0;
    std::thread asker([&] {
        error = ax::AXUIElementCopyAttributeValue(element, "AXTitle", &value);
        done = true;
    });
    while (m_log.count("accessibility request") == 0 && !done) {
        drain();
        platform::installFakeClock().advance(platform::seconds(1));
        m_kernel->windowServer()->sync();
    }
    asker.join();
    EXPECT_EQ(error, ax::kAXErrorCannotComplete);
    app->setAnswering(true);
    // Switched off: every call answers kAXErrorAPIDisabled.
    ASSERT_TRUE(m_kernel->windowServer()->serveAndWait(m_kernel->windowServerConnection()->cid(),
                                                       "ax.setEnabled", cf::Dictionary{{"enabled", false}}));
    // The setting is sent through the server as this process's connection. Afterwards every call
    // answers with the disabled error, and none waits on the run loop.
    EXPECT_FALSE(ax::AXAPIEnabled());
    EXPECT_EQ(ax::AXUIElementCopyAttributeValue(element, "AXWindows", &value), ax::kAXErrorAPIDisabled);
}

} // namespace cg
