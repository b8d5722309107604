// Where windows sit: their screen, centring, the constraint on showing and on a person's moves,
// miniaturize and zoom, and the move, resize and change-screen notifications.
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/tests/WindowTestSupport.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace appkit::testing {
namespace {

class NSWindowPlacementTest : public WindowTest {
  protected:
    ns::NSNotificationCenter::ObserverToken watch(const std::shared_ptr<NSWindow>& window) {
        return ns::NSNotificationCenter::defaultCenter().addObserverForName(
            std::nullopt, window.get(),
            [this](const ns::NSNotification& note) { posted.push_back(note.name); });
    }
    std::vector<std::string> posted;
};

TEST_F(NSWindowPlacementTest, CentringUsesTheVisibleFrameAndTheScreenIsTheOneOverlapped) {
    auto window = NSWindow::make(cg::CGRectMake(3000, 3000, 200, 100), NSWindowStyleMaskTitled);
    EXPECT_FALSE(window->screen()) << "off every screen";
    window->center();
    const cg::CGRect visible = NSScreen::mainScreen()->visibleFrame();
    EXPECT_EQ(window->frame().origin.x, (visible.size.width - 200) / 2);
    EXPECT_EQ(window->frame().origin.y, visible.origin.y + (visible.size.height - 122) / 2);
    ASSERT_TRUE(window->screen());
    EXPECT_EQ(window->screen()->displayID(), NSScreen::mainScreen()->displayID());
}

TEST_F(NSWindowPlacementTest, ATitledWindowShownAboveTheMenuBarComesDownBorderlessOnesDoNot) {
    auto titled = NSWindow::make(cg::CGRectMake(100, 850, 200, 100), NSWindowStyleMaskTitled);
    auto borderless = NSWindow::make(cg::CGRectMake(100, 850, 200, 100), NSWindowStyleMaskBorderless);
    titled->orderFront();
    borderless->orderFront();
    const cg::CGRect visible = NSScreen::mainScreen()->visibleFrame();
    EXPECT_EQ(titled->frame().origin.y + titled->frame().size.height, visible.origin.y + visible.size.height);
    EXPECT_EQ(borderless->frame().origin.y, 850);
    // Only becoming visible constrains: a visible window goes where its program puts it.
    titled->setFrameOrigin(cg::CGPointMake(100, 880));
    titled->orderFront();
    EXPECT_EQ(titled->frame().origin.y, 880);
    borderless->setFrameOrigin(cg::CGPointMake(100, 880));
    EXPECT_EQ(borderless->frame().origin.y, 880);
}

TEST_F(NSWindowPlacementTest, AShownWindowKeepsItsTitleBarOnTheScreenItsBodyMayReachPastIt) {
    const cg::CGRect visible = NSScreen::mainScreen()->visibleFrame();
    // Reaching below the screen's bottom and past its right edge, its title bar on the screen:
    // left where it is.
    const cg::CGRect low = cg::CGRectMake(visible.size.width - 100, -50, 300, 422);
    auto lowWindow =
        NSWindow::make(cg::CGRectMake(low.origin.x, low.origin.y, 300, 400), NSWindowStyleMaskTitled);
    lowWindow->orderFront();
    EXPECT_TRUE(cg::CGRectEqualToRect(lowWindow->frame(), low));
    // Its title bar partly below the screen's bottom: moved up until all of the bar is on it.
    auto sunk = NSWindow::make(cg::CGRectMake(200, -300, 300, 290), NSWindowStyleMaskTitled);
    sunk->orderFront();
    EXPECT_EQ(sunk->frame().origin.y + sunk->frame().size.height, visible.origin.y + kNSTitleBarHeight);
    EXPECT_EQ(sunk->frame().origin.x, 200);
    // Shown, then given a frame that leaves the screen at the bottom (a panel put back where it
    // was after a picture taken off the screen): it goes there.
    auto shown = NSWindow::make(cg::CGRectMake(0, 100, 1024, 768), NSWindowStyleMaskTitled);
    shown->orderFront();
    shown->setFrameTopLeftPoint(cg::CGPointMake(0, 768));
    EXPECT_TRUE(cg::CGRectEqualToRect(shown->frame(), cg::CGRectMake(0, -22, 1024, 790)));
    // Taller than the visible frame: its top (the title bar) stays reachable.
    auto tall = NSWindow::make(cg::CGRectMake(0, 0, 300, 2000), NSWindowStyleMaskTitled);
    tall->orderFront();
    EXPECT_EQ(tall->frame().origin.y + tall->frame().size.height, visible.origin.y + visible.size.height);
}

TEST_F(NSWindowPlacementTest, APersonsMoveKeepsTheTitleBarBetweenTheMenuBarAndTheScreensBottom) {
    const cg::CGRect visible = NSScreen::mainScreen()->visibleFrame();
    auto window = NSWindow::make(cg::CGRectMake(100, 100, 300, 200), NSWindowStyleMaskTitled);
    window->orderFront();
    auto token = watch(window);
    // Up under the menu bar: the title bar stops at its bottom.
    window->moveOrResizeByPerson(cg::CGRectMake(120, 800, 300, 222));
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(),
                                      cg::CGRectMake(120, cg::CGRectGetMaxY(visible) - 222, 300, 222)));
    // Down past the screen's bottom: the title bar stays on it.
    window->moveOrResizeByPerson(cg::CGRectMake(120, -210, 300, 222));
    EXPECT_EQ(window->frame().origin.y, visible.origin.y + kNSTitleBarHeight - 222);
    // Sideways past the left edge and down, the title bar on the screen: where it was put,
    // resized too.
    window->moveOrResizeByPerson(cg::CGRectMake(-150, -100, 400, 250));
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(), cg::CGRectMake(-150, -100, 400, 250)));
    EXPECT_NE(std::find(posted.begin(), posted.end(), NSWindowDidResizeNotification), posted.end());
    ns::NSNotificationCenter::defaultCenter().removeObserver(token);
    // Borderless windows (menus, popovers) place themselves: nothing moves them.
    auto borderless = NSWindow::make(cg::CGRectMake(100, 100, 300, 200), NSWindowStyleMaskBorderless);
    borderless->orderFront();
    borderless->moveOrResizeByPerson(cg::CGRectMake(100, 880, 300, 200));
    EXPECT_EQ(borderless->frame().origin.y, 880);
}

TEST_F(NSWindowPlacementTest, MiniaturizeLeavesTheScreenAndZoomToggles) {
    auto window = NSWindow::make(cg::CGRectMake(100, 100, 200, 100), NSWindowStyleMaskTitled);
    window->makeKeyAndOrderFront();
    auto token = watch(window);
    window->performZoom(nullptr);
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(), NSScreen::mainScreen()->visibleFrame()));
    window->performZoom(nullptr);
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(), cg::CGRectMake(100, 100, 200, 122)));
    window->performMiniaturize(nullptr);
    EXPECT_TRUE(window->isMiniaturized());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isKeyWindow());
    EXPECT_NE(std::find(posted.begin(), posted.end(), NSWindowDidMiniaturizeNotification), posted.end());
    ns::NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(NSWindowPlacementTest, MovesResizesAndScreenChangesAreEachPostedOnce) {
    auto window = NSWindow::make(cg::CGRectMake(100, 100, 200, 100), NSWindowStyleMaskBorderless);
    auto token = watch(window);
    window->setFrameOrigin(cg::CGPointMake(120, 100));
    EXPECT_EQ(posted, (std::vector<std::string>{NSWindowDidMoveNotification}));
    posted.clear();
    window->setContentSize(cg::CGSizeMake(300, 100));
    EXPECT_EQ(posted, (std::vector<std::string>{NSWindowDidResizeNotification}));
    posted.clear();
    window->setFrameOrigin(cg::CGPointMake(5000, 0)); // off every screen
    EXPECT_EQ(posted,
              (std::vector<std::string>{NSWindowDidMoveNotification, NSWindowDidChangeScreenNotification}));
    posted.clear();
    window->setFrameOrigin(cg::CGPointMake(100, 100));
    EXPECT_EQ(posted,
              (std::vector<std::string>{NSWindowDidMoveNotification, NSWindowDidChangeScreenNotification}));
    ns::NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST(NSWindowPlacement, TheTitleSetsTheNarrowestFrameOfTitledWindows) {
    EXPECT_EQ(NSWindow::minFrameWidthWithTitle("Ref", NSWindowStyleMaskTitled), 91);
    EXPECT_EQ(NSWindow::minFrameWidthWithTitle("", 15), 70);
    EXPECT_EQ(NSWindow::minFrameWidthWithTitle("\xc3\xa9t\xc3\xa9", NSWindowStyleMaskTitled), 91)
        << "characters, not bytes";
    EXPECT_EQ(NSWindow::minFrameWidthWithTitle("Ref", NSWindowStyleMaskBorderless), 0);
}

} // namespace
} // namespace appkit::testing
