// The reflector panel's life: creation, the animated and plain shows with their placement, the
// one-at-a-time animation guard, timers, refresh registration, hides, closes and the sheet.
#include "input/tests/ReflectorPanelTestSupport.h"

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSScreen.h"
#include "platform/coregraphics/CGWindow.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>
#include <thread>

namespace {

using input::LumoAnimationGuard;
using input::QNDesktopReflectorPanelWindow;

// The fixture inherits the shared reflector helpers. It adds an animated show that is settled for
// 1.1 s, which outlasts the fly-in: in a later test the overlay is still there at 0.5 s and gone
// by 1.1 s.
class QNDesktopReflectorPanelTest : public input::testing::ReflectorPanelTest {
  protected:
    // A panel after its animated show, its sheet up unless something kept it away.
    std::shared_ptr<QNDesktopReflectorPanelWindow> shownAnimated() {
        auto panel = makePanel();
        panel->showWithAnimation();
        settle(1.1);
        return panel;
    }
};

TEST_F(QNDesktopReflectorPanelTest, CreationBuildsAHiddenHalfSizePanelOfTheSession) {
    auto panel = makePanel();
    ASSERT_TRUE(panel);
    const cg::CGRect content = panel->contentRectForFrameRect(panel->frame());
    // A new panel's content is half its display's size (1024 × 768 → 512 × 384). It sits at the
    // virtual display's origin, x 1440.
    EXPECT_TRUE(cg::CGRectEqualToRect(content, cg::CGRectMake(1440, 0, 512, 384)));
    EXPECT_EQ(panel->styleMask(), 15u);
    EXPECT_EQ(panel->collectionBehavior(), 1u);
    EXPECT_EQ(panel->level(), appkit::NSNormalWindowLevel);
    EXPECT_EQ(panel->title(), "Ref");
    const double w = appkit::NSWindow::minFrameWidthWithTitle("Ref", 15);
    EXPECT_EQ(panel->contentMinSize().width, w);
    EXPECT_EQ(panel->contentMinSize().height, 0.5 * w);
    EXPECT_EQ(panel->contentAspectRatio().width, 1024);
    EXPECT_EQ(panel->contentAspectRatio().height, 768);
    EXPECT_EQ(panel->contentMaxSize().width, 1024);
    // The least frame width is the smaller of a quarter of the display's width (256) and twice the
    // title's minimum width. For example, if that minimum width were 100, then least = 200 and the
    // height = 200 × 768 / 1024 = 150.
    const double least = std::min(1024 * 0.25, 2 * w);
    EXPECT_EQ(panel->minSize().width, least);
    EXPECT_EQ(panel->minSize().height, least * 768 / 1024);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isReleasedWhenClosed());
    EXPECT_TRUE(panel->mouseView()->isHidden());
    EXPECT_EQ(panel->imageView()->autoresizingMask(), 18u);
    EXPECT_EQ(panel->imageView()->imageScaling(), appkit::NSImageScaleAxesIndependently);
    ASSERT_EQ(panel->contentView()->subviews().size(), 2u);
    // The image view comes first among the subviews, so the cursor view added after it draws on
    // top.
    EXPECT_EQ(panel->contentView()->subviews()[0], panel->imageView()) << "the picture under the cursor";
    EXPECT_EQ(panel->deviceHostName(), "Ref");
    EXPECT_EQ(panel->knownAddr().description(), session->address.description());
    EXPECT_FALSE(panel->updating());
    EXPECT_FALSE(panel->suppressHelpSheet());
    EXPECT_EQ(QNDesktopReflectorPanelWindow::titleBarHeight(panel->frame()), 22.0f);
}

TEST_F(QNDesktopReflectorPanelTest, SessionsWithoutDisplayOrNameOrReadableFace) {
    session->displayName.reset();
    // A session without a display name still gets a panel, titled with the fallback string.
    auto unnamed = makePanel();
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->title(), "Unknown");

    session->set.reset();
    // Without a display set there is nothing to mirror, so no panel is made.
    EXPECT_FALSE(makePanel()) << "no display set, no panel";

    // The maker answers sessions it can read; anything else gets no panel.
    auto maker = QNDesktopReflectorPanelWindow::makerWithEnvironment(environment);
    EXPECT_FALSE(maker(nullptr));
}

TEST_F(QNDesktopReflectorPanelTest, AnimatedShowsCascadeByTheVisiblePanels) {
    // The cascade depends on how many panels the environment reports as visible. Each one steps
    // the top-left corner by 50. For example, with 2 visible the corner is at (100, 668).
    for (uint64_t visible : {0u, 1u, 2u}) {
        auto panel = showAnimatedAmong(visible);
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->fullScreenWindow()) << visible << " visible: animated";
        const cg::CGRect placed = topLeftAndSize(*panel);
        const double step = 50.0 * double(visible);
        EXPECT_EQ(placed.origin.x, step) << visible;
        EXPECT_EQ(placed.origin.y, 768 - step) << visible;
        const cg::CGRect content = panel->contentRectForFrameRect(panel->frame());
        // An animated show gives the panel the whole display's size, not the half size it was made
        // with.
        EXPECT_EQ(content.size.width, 1024);
        EXPECT_EQ(content.size.height, 768);
        settle(1.1);
        EXPECT_FALSE(LumoAnimationGuard::isBusy());
        EXPECT_TRUE(panel->updating());
    }
}

// A portrait display is taller than the room under the Mac's menu bar: the panel's corner puts its
// title bar above it, where ordering a window in or a person's move would never leave it.
class QNDesktopReflectorPanelPortraitTest : public QNDesktopReflectorPanelTest {
  protected:
    uint64_t virtualDisplayMode() const override { return 2; } // 768 x 1024
};

// In portrait the content is 768 × 1024. Adding the 22-point title bar gives a 1046-high frame
// whose top is at 1024 − step. For example, with 1 visible panel, y = 1024 − 50 − 1046 = −72.
TEST_F(QNDesktopReflectorPanelPortraitTest, TheFirstAnimatedShowEndsWhereItsPictureLanded) {
    for (uint64_t visible : {0u, 1u, 2u}) {
        auto panel = showAnimatedAmong(visible);
        ASSERT_TRUE(panel);
        auto overlay = panel->fullScreenWindow();
        auto layer = panel->windowRepresentationLayer();
        ASSERT_TRUE(overlay && layer) << visible;
        // The picture flies until its transform is the identity again: it lands on the layer's
        // frame, in the overlay that covers the panel's screen.
        EXPECT_TRUE(quartzcore::CATransform3DIsIdentity(layer->transform()));
        // The layer's frame is in the overlay's coordinates. Offsetting it by the overlay's origin
        // turns it into screen coordinates, so it can be compared with the panel's frame.
        const cg::CGRect landed =
            cg::CGRectOffset(layer->frame(), overlay->frame().origin.x, overlay->frame().origin.y);
        const double step = 50.0 * double(visible);
        EXPECT_TRUE(cg::CGRectEqualToRect(landed, cg::CGRectMake(step, 1024 - step - 1046, 768, 1046)))
            << visible;
        settle(1.1);
        ASSERT_FALSE(panel->fullScreenWindow()) << visible;
        EXPECT_EQ(panel->alphaValue(), 1.0);
        // After the overlay goes, the real window takes the same rectangle, even though its title
        // bar lies above the screen's top.
        EXPECT_TRUE(cg::CGRectEqualToRect(panel->frame(), landed))
            << visible << ": the window shows where its picture landed, not higher";
    }
}

// The panel's title bar lies above the main screen; its sheet still hangs from it, constrained
// with the panel or not at all, never on its own, and it follows the panel's moves.
TEST_F(QNDesktopReflectorPanelPortraitTest, APortraitPanelsSheetHangsFromItsTitleBar) {
    auto panel = shownAnimated();
    ASSERT_TRUE(panel->helpSheetShowing());
    auto sheet = panel->sheetAlert()->window();
    ASSERT_TRUE(sheet->isVisible());
    const cg::CGRect frame = panel->frame();
    ASSERT_EQ(frame.origin.y + frame.size.height, 1024) << "the title bar above the screen";
    cg::CGRect hung = sheet->frame();
    // The sheet's top sits one title-bar height (22) below the frame's top, and the sheet is
    // centred on the panel.
    EXPECT_EQ(hung.origin.y + hung.size.height, 1024 - 22) << "the sheet's top at the title bar's bottom";
    EXPECT_EQ(hung.origin.x + hung.size.width / 2, frame.origin.x + frame.size.width / 2);

    // Moving by (+30, −40) should drop the sheet's top to 1024 − 40 − 22 = 962 and shift its
    // centre by 30. The expectations add to the frame captured before the move.
    panel->setFrameOrigin(cg::CGPointMake(frame.origin.x + 30, frame.origin.y - 40));
    hung = sheet->frame();
    EXPECT_EQ(hung.origin.y + hung.size.height, 1024 - 40 - 22) << "it follows the panel";
    EXPECT_EQ(hung.origin.x + hung.size.width / 2, frame.origin.x + 30 + frame.size.width / 2);
}

TEST_F(QNDesktopReflectorPanelTest, AHiddenPanelIsSnapshottedOffScreenThenFliesInWhileItStaysKey) {
    auto panel = makePanel();
    // The observer records the frame and alpha at each move notification during the show, so the
    // snapshot step and the return step can be told apart afterwards.
    std::vector<std::pair<cg::CGRect, double>> moves;
    auto token = ns::NSNotificationCenter::defaultCenter().addObserverForName(
        appkit::NSWindowDidMoveNotification, static_cast<appkit::NSWindow*>(panel.get()),
        [&](const ns::NSNotification&) {
            moves.push_back({panel->frame(), panel->alphaValue()});
        });
    // Starting from CGRectZero keeps the origin in the union. Its width is therefore the rightmost
    // screen's right edge whenever no screen lies left of x 0.
    cg::CGRect screens = cg::CGRectZero;
    for (const auto& each : appkit::NSScreen::screens())
        screens = cg::CGRectUnion(screens, each->frame());

    panel->showWithAnimation();
    ns::NSNotificationCenter::defaultCenter().removeObserver(token);
    const auto offScreen = std::find_if(moves.begin(), moves.end(), [&](const auto& move) {
        return move.first.origin.x == screens.size.width + 38 && move.first.origin.y == 0;
    });
    // The snapshot position is found by searching the recorded moves, not by assuming it is the
    // first one.
    ASSERT_NE(offScreen, moves.end()) << "snapshotted beyond every screen";
    EXPECT_EQ(offScreen->second, 0.0) << "transparent there";
    ASSERT_FALSE(moves.empty());
    // The last move puts the panel back in place while it is still transparent. The overlay's
    // layer carries the picture until the animation ends.
    EXPECT_EQ(moves.back().second, 0.0) << "back in place, still transparent";

    auto overlay = panel->fullScreenWindow();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->styleMask(), appkit::NSWindowStyleMaskBorderless);
    EXPECT_TRUE(overlay->ignoresMouseEvents());
    EXPECT_EQ(overlay->level(), panel->level());
    EXPECT_TRUE(panel->isKeyWindow());
    auto layer = panel->windowRepresentationLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->opacity(), 1.0f);
    EXPECT_TRUE(quartzcore::CATransform3DIsIdentity(layer->transform()));

    settle(0.5);
    // At 0.5 s the animation is still running, so the sheet has not come.
    EXPECT_FALSE(panel->helpSheetShowing()) << "the sheet waits for the animation";
    settle(0.6);
    EXPECT_FALSE(panel->fullScreenWindow());
    EXPECT_EQ(panel->alphaValue(), 1.0);
    EXPECT_TRUE(panel->helpSheetShowing()) << "the panel was still visible and key";
}

// The overlay covers the panel's screen; on a display away from the origin the snapshot still
// lies where the panel is, inside the overlay.
TEST_F(QNDesktopReflectorPanelTest, AnAnimationOnADisplayAwayFromTheOriginIsDrawnInPlace) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    pump();
    // On the virtual display at x 1440, half its size.
    panel->setFrame(panel->frameRectForContentRect(cg::CGRectMake(1500, 150, 512, 384)), false);
    panel->orderOutWithDuration(1.0, nullptr, nullptr);
    auto overlay = panel->fullScreenWindow();
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->frame().origin.x, 1440);
    auto layer = panel->windowRepresentationLayer();
    ASSERT_TRUE(layer);
    const cg::CGRect frame = panel->frame();
    // 1500 − 1440 = 60: the layer is placed relative to the overlay, which covers the panel's
    // screen from x 1440, not relative to the global origin.
    EXPECT_EQ(layer->frame().origin.x, 60);
    EXPECT_EQ(layer->frame().origin.y, 150 - overlay->frame().origin.y);
    EXPECT_EQ(layer->frame().size.width, frame.size.width);
    const cg::CGRect inOverlay =
        cg::CGRectMake(0, 0, overlay->frame().size.width, overlay->frame().size.height);
    EXPECT_TRUE(cg::CGRectContainsRect(inOverlay, layer->frame()));
    settle(1.0);
    EXPECT_FALSE(panel->fullScreenWindow());
}

TEST_F(QNDesktopReflectorPanelTest, OnlyOneAnimatedShowAtATime) {
    auto first = makePanel();
    auto second = makePanel();
    // The second was shown before, then moved by a person.
    second->showWithoutAnimation();
    second->hideWithoutAnimation();
    second->setFrameOrigin(cg::CGPointMake(200, 50));
    pump();
    // The first panel's animated show takes the guard. While it holds the guard, any other panel's
    // animated show becomes a plain show.
    first->showWithAnimation();
    ASSERT_TRUE(first->fullScreenWindow());
    const cg::CGRect before = second->frame();
    second->showWithAnimation();
    EXPECT_FALSE(second->fullScreenWindow()) << "shown at once";
    EXPECT_TRUE(second->isVisible());
    // A panel that was placed before keeps its frame, here the one it was given at (200, 50),
    // rather than being cascaded and resized.
    EXPECT_TRUE(cg::CGRectEqualToRect(second->frame(), before)) << "shown before: neither moved nor resized";

    // The same panel shown again while its own show runs does not take the guard twice.
    first->showWithAnimation();
    settle(1.1);
    EXPECT_FALSE(LumoAnimationGuard::isBusy());
    auto third = makePanel();
    third->showWithAnimation();
    EXPECT_TRUE(third->fullScreenWindow()) << "the guard is free again";
}

// The second device's show finds the first one's animation under way and shows at once. Never
// placed, its panel takes the place an animated show would give it, on the main screen, rather
// than its half-size frame on its own device's display, which nobody at the Mac sees.
TEST_F(QNDesktopReflectorPanelTest, TwoDevicesLeavingAtOnceGetTwoPanelsOnTheMainScreen) {
    // The second session's display set holds one display, beside the first device's display. The
    // visible-window count covers both panels, so the cascade sees the first panel once it is
    // shown.
    enable(1, {1}); // the second device's display, beside the first
    auto secondSession = std::make_shared<input::testing::FakeSession>();
    secondSession->set = std::make_shared<display::QNBDisplaySet>();
    secondSession->set->addDisplay(std::make_shared<display::QNBDisplay>(0x101));
    secondSession->set->finalizeSet();
    secondSession->displayName = "Second";
    secondSession->address = *net::SocketAddress::fromNumericHost("127.0.0.3", 50000);
    std::shared_ptr<QNDesktopReflectorPanelWindow> first, second;
    environment.localWindowCount = [&] {
        return uint64_t(first && first->isVisible()) + uint64_t(second && second->isVisible());
    };
    first = makePanel();
    second = QNDesktopReflectorPanelWindow::initWithScreenServer(secondSession, environment);
    ASSERT_TRUE(first && second);
    second->setReflectorDelegate(delegate);
    const cg::CGRect secondDisplay = secondSession->set->singleNormalizedDisplayBounds();
    ASSERT_GT(secondDisplay.origin.x, 1440) << "the second display lies beside the first";
    auto mainScreen = appkit::NSScreen::screens().at(0);

    first->showWithAnimation();
    // At 0.4 s the first show is still animating, so the second show finds the guard taken.
    settle(0.4);
    second->showWithAnimation();
    EXPECT_FALSE(second->fullScreenWindow()) << "the first show holds the animation: shown at once";
    ASSERT_TRUE(second->isVisible());
    // One panel is visible, so the step is 50 and the corner is at (50, 718). The size is the full
    // display plus the 22-point title bar, 1024 × 790, on the main screen rather than the second
    // device's display.
    EXPECT_TRUE(cg::CGRectEqualToRect(topLeftAndSize(*second), cg::CGRectMake(50, 768 - 50, 1024, 768 + 22)))
        << "one panel visible: cascaded once, the whole display's size";
    ASSERT_TRUE(second->screen());
    EXPECT_EQ(second->screen()->displayID(), mainScreen->displayID());

    settle(1.1);
    for (const auto& panel : {first, second}) {
        EXPECT_TRUE(panel->isVisible());
        ASSERT_TRUE(panel->screen()) << panel->title();
        EXPECT_EQ(panel->screen()->displayID(), mainScreen->displayID()) << panel->title();
    }
    // The second, key since its show, has its sheet where the person sees it.
    ASSERT_TRUE(second->helpSheetShowing());
    auto sheet = second->sheetAlert()->window();
    ASSERT_TRUE(sheet->isVisible() && sheet->screen());
    EXPECT_EQ(sheet->screen()->displayID(), mainScreen->displayID()) << "its sheet too";
}

// Whether the window server shows the window now.
bool onScreen(cg::CGWindowID number) {
    auto list = cg::CGWindowListCopyWindowInfo(cg::kCGWindowListOptionIncludingWindow, number);
    if (!list || !list->asArray() || list->asArray()->empty()) return false;
    const cf::Value* shown = list->asArray()->front().find("kCGWindowIsOnscreen");
    return shown && shown->boolValue();
}

// The device comes back while the paused-connection sheet is still unanswered: the panel flies
// out and the sheet goes with it; at the next absence they come back together.
TEST_F(QNDesktopReflectorPanelTest, ADeviceThatComesBackTakesItsPanelsSheetWithIt) {
    auto panel = shownAnimated();
    ASSERT_TRUE(panel->helpSheetShowing());
    auto sheet = panel->sheetAlert()->window();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(onScreen(sheet->windowNumber()));

    // Hiding the panel also orders its sheet out, both by the window's own visibility and in the
    // window server's list.
    panel->hideWithAnimation();
    settle(1.1);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(sheet->isVisible()) << "the sheet went with its panel";
    EXPECT_FALSE(onScreen(sheet->windowNumber()));

    panel->showWithAnimation();
    settle(1.1);
    ASSERT_TRUE(panel->isVisible());
    // Showing the panel again reattaches the same alert window rather than building a new one. The
    // sheet's frame is again computed from the panel's title bar.
    EXPECT_EQ(panel->sheetAlert()->window(), sheet) << "the same sheet, still unanswered";
    EXPECT_TRUE(sheet->isVisible()) << "back with its panel";
    EXPECT_TRUE(onScreen(sheet->windowNumber()));
    EXPECT_TRUE(cg::CGRectEqualToRect(sheet->frame(), panel->frameForSheet(sheet->frame().size)))
        << "hanging from the panel's title bar";
    // Clicking the button after the round trip still ends the sheet, so the sheet's completion
    // survived the hide.
    panel->sheetAlert()->buttons()[0]->performClick();
    dispatch::runUntilIdle();
    EXPECT_FALSE(panel->helpSheetShowing()) << "and it still answers";
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(QNDesktopReflectorPanelTest, ASecondShowReplacesTheTimers) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    // The second show replaces the timers rather than adding a second set. Over 2.0 s exactly one
    // invitation goes out, and the next one comes at 4.0 s.
    panel->showWithoutAnimation();
    settle(2.0);
    ASSERT_EQ(invitations.size(), 1u) << "one invitation each 2.0 s, not two";
    EXPECT_EQ(invitations[0].description(), session->address.description());
    settle(2.0);
    EXPECT_EQ(invitations.size(), 2u);
}

TEST_F(QNDesktopReflectorPanelTest, RegistrationFollowsTheShowAndAQuickHideWins) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    // Registration reaches the refresh source only after two dispatch hops, so it is not in place
    // right after the show returns.
    EXPECT_FALSE(isListening(*panel)) << "registered through two hops";
    pump();
    EXPECT_TRUE(isListening(*panel));
    // A newly registered panel starts stale, so its first tick grabs a picture.
    EXPECT_TRUE(panel->screenRedrawNeeded()) << "the first tick draws a picture";

    panel->hideWithAnimation();
    pump();
    EXPECT_FALSE(isListening(*panel));

    // A hide right after the show, whichever of its hop and the show's two hops lands first.
    panel->showWithoutAnimation();
    // The hide is queued right behind the show's hops. Whichever lands first, the panel ends
    // unregistered, including after the hide's animation time.
    panel->hideWithAnimation();
    pump();
    EXPECT_FALSE(isListening(*panel));
    settle(1.1);
    EXPECT_FALSE(isListening(*panel));

    // The registration arriving after the hide's removal finds the panel no longer standing in.
    panel->spawnLocalClientRefreshBlock();
    pump();
    EXPECT_FALSE(isListening(*panel));
}

TEST_F(QNDesktopReflectorPanelTest, HidingAPanelNeverShownShowsNothing) {
    auto panel = makePanel();
    // A panel that was never shown has no picture to fly and never becomes visible or key. Its
    // hide takes no guard and brings no sheet.
    panel->hideWithAnimation();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isKeyWindow());
    EXPECT_FALSE(panel->fullScreenWindow()) << "no picture to fly";
    settle(1.1);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->helpSheetShowing());
    EXPECT_FALSE(LumoAnimationGuard::isBusy());
}

TEST_F(QNDesktopReflectorPanelTest, HidesStopStandingIn) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    pump();
    ASSERT_TRUE(panel->hasUpdateTimer());
    ASSERT_TRUE(panel->hasInviteTimer());
    // The update and invite timers stop at once, not when the hide's animation ends.
    panel->hideWithAnimation();
    EXPECT_FALSE(panel->updating());
    EXPECT_FALSE(panel->hasUpdateTimer());
    EXPECT_FALSE(panel->hasInviteTimer());
    settle(1.1);
    EXPECT_FALSE(panel->isVisible()) << "ordered out, kept for the next absence";
    EXPECT_FALSE(panel->fullScreenWindow());

    panel->showWithoutAnimation();
    // A show followed at once by a plain hide leaves no timer behind. Over 2.0 s, one invitation
    // period, nothing is sent.
    panel->hideWithoutAnimation();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->updating());
    settle(2.0);
    EXPECT_TRUE(invitations.empty());
}

TEST_F(QNDesktopReflectorPanelTest, AReconnectionIntoTheShowEndsHiddenWithTheGuardFree) {
    auto panel = makePanel();
    panel->showWithAnimation();
    // The hide comes 0.3 s into the show's animation. After 1.5 s both have ended: the panel is
    // hidden, the overlay is gone, the guard is free and no sheet appears.
    settle(0.3);
    panel->hideWithAnimation();
    settle(1.5);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->fullScreenWindow());
    EXPECT_FALSE(LumoAnimationGuard::isBusy());
    EXPECT_FALSE(panel->helpSheetShowing());
}

TEST_F(QNDesktopReflectorPanelTest, ADropDuringTheHideEndsShownWithTheGuardFree) {
    auto panel = makePanel();
    panel->showWithAnimation();
    settle(1.1);
    panel->hideWithAnimation();
    settle(0.5);
    // The show comes 0.5 s into the hide and takes the guard. The hide's animation ends about 0.5
    // s later, and that end must not free the guard the show holds.
    panel->showWithAnimation();
    EXPECT_TRUE(LumoAnimationGuard::isBusy());
    settle(0.6);
    // The hide's end came first: the show still holds the guard until its own end.
    EXPECT_TRUE(LumoAnimationGuard::isBusy());
    // By about 1.1 s after the show began, it has finished: the panel is opaque and updating, and
    // the guard is free.
    settle(0.6);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->fullScreenWindow());
    EXPECT_EQ(panel->alphaValue(), 1.0);
    EXPECT_FALSE(LumoAnimationGuard::isBusy());
    EXPECT_TRUE(panel->updating());
}

TEST_F(QNDesktopReflectorPanelTest, ACloseFromAnotherThreadIsPerformedOnTheMainThread) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    pump();
    ASSERT_TRUE(isListening(*panel));
    // The thread is joined before any assertion, so the close must already be queued to the main
    // queue and not yet done.
    std::thread([panel] { panel->close(); }).join();
    EXPECT_TRUE(panel->isVisible()) << "queued, not done on the calling thread";
    dispatch::runUntilIdle();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->updating());
    EXPECT_FALSE(panel->hasUpdateTimer());
    EXPECT_FALSE(isListening(*panel)) << "every close ends the registration";
}

TEST_F(QNDesktopReflectorPanelTest, TheCloseButtonIsTheUsersClose) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    pump();
    // The close button goes through the delegate (counted once), stops the timers and hides the
    // panel. After a hop, the registration is also gone.
    panel->pressCloseButton();
    EXPECT_EQ(delegate->closes, 1);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->updating());
    EXPECT_FALSE(panel->hasInviteTimer());
    pump();
    EXPECT_FALSE(isListening(*panel));
    settle(2.0);
    EXPECT_TRUE(invitations.empty());
}

// A close by the window's own roads (the standard close, or code holding it as any window) winds
// the panel down as its own close does: nothing keeps inviting a device whose panel is gone.
TEST_F(QNDesktopReflectorPanelTest, EveryRoadOfClosingStopsThePanel) {
    auto performed = makePanel();
    performed->showWithoutAnimation();
    pump();
    ASSERT_TRUE(performed->hasInviteTimer());
    // One panel is closed through performClose, and the other through the base window's close,
    // reached by a reference to the base type.
    performed->performClose(nullptr);
    auto plain = makePanel();
    plain->showWithoutAnimation();
    pump();
    static_cast<appkit::NSWindow&>(*plain).close();
    for (const auto& panel : {performed, plain}) {
        EXPECT_FALSE(panel->isVisible());
        EXPECT_FALSE(panel->updating());
        EXPECT_FALSE(panel->hasUpdateTimer());
        EXPECT_FALSE(panel->hasInviteTimer());
    }
    pump();
    EXPECT_FALSE(isListening(*performed));
    EXPECT_FALSE(isListening(*plain));
    // Both closes stop the panel like its own close does, but only the close button tells the
    // delegate.
    EXPECT_EQ(delegate->closes, 0) << "not the user's close: the session is not told to disconnect";
    settle(2.0);
    EXPECT_TRUE(invitations.empty());
}

TEST_F(QNDesktopReflectorPanelTest, NoInvitationsOverUSBOrWithoutAnAddress) {
    // A USB session still refreshes its picture but never gets an invite timer.
    session->usb = true;
    auto overUSB = makePanel();
    overUSB->showWithoutAnimation();
    EXPECT_TRUE(overUSB->hasUpdateTimer());
    EXPECT_FALSE(overUSB->hasInviteTimer());
    overUSB->close();

    session->usb = false;
    session->address = net::SocketAddress();
    auto unknown = makePanel();
    unknown->showWithoutAnimation();
    // 6.0 s spans three 2.0 s invitation periods with an empty address. Nothing is sent, and the
    // reason is logged once, not once per period.
    settle(6.0);
    EXPECT_TRUE(invitations.empty());
    EXPECT_EQ(m_log.count("no invitation is sent"), 1u) << "logged once";
}

TEST_F(QNDesktopReflectorPanelTest, TheSheetComesAtEachShowUnlessSuppressed) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    dispatch::runUntilIdle();
    ASSERT_TRUE(panel->helpSheetShowing());
    auto alert = panel->sheetAlert();
    EXPECT_EQ(alert->messageText(), "Your Tessel connection has paused");
    EXPECT_EQ(alert->informativeText(), "To restore your display, reopen Tessel on your device.\n"
                                        "To stop using Tessel for now, click \"OK\", then close this window");
    ASSERT_EQ(alert->buttons().size(), 1u);
    EXPECT_EQ(alert->buttons()[0]->title(), "OK");
    EXPECT_TRUE(alert->showsSuppressionButton());

    alert->buttons()[0]->performClick();
    dispatch::runUntilIdle();
    EXPECT_FALSE(panel->helpSheetShowing());
    // With the suppression box off, the button click stores nothing, and the next show brings the
    // sheet again.
    EXPECT_TRUE(delegate->suppressRequests.empty()) << "box off: nothing to store";

    panel->showWithoutAnimation();
    dispatch::runUntilIdle();
    ASSERT_TRUE(panel->helpSheetShowing()) << "again at the next show";
    panel->sheetAlert()->suppressionButton()->setState(1);
    panel->sheetAlert()->buttons()[0]->performClick();
    dispatch::runUntilIdle();
    EXPECT_EQ(delegate->suppressRequests, std::vector<bool>{true});

    panel->showWithoutAnimation();
    dispatch::runUntilIdle();
    // A stored suppression request makes later shows skip the sheet.
    EXPECT_TRUE(panel->suppressHelpSheet());
    EXPECT_FALSE(panel->helpSheetShowing());
}

TEST_F(QNDesktopReflectorPanelTest, AShowWhileTheSheetIsUpBeginsNoOther) {
    auto panel = makePanel();
    panel->showWithoutAnimation();
    dispatch::runUntilIdle();
    auto first = panel->sheetAlert();
    ASSERT_TRUE(panel->helpSheetShowing());
    // A second show while the sheet is up keeps the same alert. Nothing is refused, according to
    // the log count.
    panel->showWithoutAnimation();
    dispatch::runUntilIdle();
    EXPECT_EQ(panel->sheetAlert(), first) << "the sheet up stays the panel's sheet";
    EXPECT_EQ(m_log.count("Refused"), 0u);

    // Its end still counts.
    first->suppressionButton()->setState(1);
    first->buttons()[0]->performClick();
    dispatch::runUntilIdle();
    EXPECT_EQ(delegate->suppressRequests, std::vector<bool>{true});
}

} // namespace
