// Windows among screens of different sizes: the main display (1440 x 900) and a virtual display
// the framebuffer kext adds beside it, as the screen server switches one on.
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/tests/WindowTestSupport.h"
#include "platform/iokit/IOKitLib.h"

namespace appkit::testing {
namespace {

class NSWindowAcrossScreensTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::installFakeClock();
        iokit::InProcessKernelOptions options;
        const std::string kexts = TESSEL_KEXT_DIR;
        options.kexts = {kexts + "/QNVideoCard.kext", kexts + "/QNFramebuffer.kext"};
        m_kernel = std::make_shared<iokit::InProcessKernel>(options);
        m_kernel->install();
    }
    void TearDown() override {
        for (auto& window : NSApp()->windows())
            window->close();
        turn();
        if (m_connection) iokit::IOServiceClose(m_connection);
        m_kernel->shutdown();
        m_kernel.reset();
    }
    // Switches the first virtual display on in one mode, as the screen server does: pacing,
    // then the mode list; back once the window server shows it.
    void enableVirtualDisplay(uint64_t mode) {
        iokit::io_service_t service = iokit::IORegistryEntryFromPath(
            iokit::kIOMasterPortDefault,
            "IOService:/IOResources/QNExGFX/Quenby Virtual Display@0/QNExFramebuffer@0");
        ASSERT_EQ(iokit::IOServiceOpen(service, iokit::mach_task_self(), 0x1000, &m_connection),
                  iokit::kIOReturnSuccess);
        iokit::IOObjectRelease(service);
        const uint64_t clock = 16666, threshold = 250000;
        ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connection, 10, &clock, 1, nullptr, nullptr),
                  iokit::kIOReturnSuccess);
        ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connection, 11, &threshold, 1, nullptr, nullptr),
                  iokit::kIOReturnSuccess);
        ASSERT_EQ(iokit::IOConnectCallScalarMethod(m_connection, 8, &mode, 1, nullptr, nullptr),
                  iokit::kIOReturnSuccess);
        m_kernel->windowServer()->sync();
        turn();
    }

    static void turn() { dispatch::RunLoop::main()->serveReady(dispatch::kDefaultRunLoopMode); }

    platform::LogCapture m_log{true};
    std::shared_ptr<iokit::InProcessKernel> m_kernel;
    iokit::io_connect_t m_connection = 0;
};

// The screen a window lands on holds its title bar, whatever the screen it came from allowed: a
// window dragged onto a taller screen may go down as far as that screen reaches, and no further.
TEST_F(NSWindowAcrossScreensTest, APersonsMoveOntoATallerScreenIsConstrainedByThatScreen) {
    enableVirtualDisplay(2); // 768 x 1024, beside the main display
    const auto screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 2u);
    const cg::CGRect main = screens[0]->visibleFrame();
    const cg::CGRect tall = screens[1]->visibleFrame();
    ASSERT_EQ(tall.origin.x, cg::CGRectGetMaxX(main));
    ASSERT_LT(tall.origin.y, main.origin.y - kNSTitleBarHeight)
        << "the tall screen reaches below the main one";

    auto window = NSWindow::make(cg::CGRectMake(100, 100, 300, 200), NSWindowStyleMaskTitled);
    window->orderFront();
    ASSERT_EQ(window->screen()->displayID(), screens[0]->displayID());
    const double height = window->frame().size.height;
    const double x = tall.origin.x + 60;

    // Onto the tall screen, its title bar below the main screen's bottom but on the tall one:
    // where the person put it.
    const double barBelowMain = main.origin.y - kNSTitleBarHeight - 20;
    const cg::CGRect lower = cg::CGRectMake(x, barBelowMain + kNSTitleBarHeight - height, 300, height);
    window->moveOrResizeByPerson(lower);
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(), lower))
        << "held up at " << window->frame().origin.y << " instead of " << lower.origin.y;
    ASSERT_TRUE(window->screen());
    EXPECT_EQ(window->screen()->displayID(), screens[1]->displayID());

    // Back on the main screen, then down until the title bar is partly past the tall screen's
    // bottom: it stops on the tall screen's bottom, not the main one's.
    window->moveOrResizeByPerson(cg::CGRectMake(100, 100, 300, height));
    ASSERT_EQ(window->screen()->displayID(), screens[0]->displayID());
    window->moveOrResizeByPerson(cg::CGRectMake(x, tall.origin.y + 10 - height, 300, height));
    EXPECT_EQ(window->frame().origin.y, tall.origin.y + kNSTitleBarHeight - height);
    EXPECT_EQ(window->frame().origin.x, x);
}

} // namespace
} // namespace appkit::testing
