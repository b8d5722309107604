// The animatable window: snapshots taken off screen or in place, the overlay and its layer,
// the open-animation count, and the animation guard.
#include "input/LumoAnimatableWindow.h"

#include "platform/appkit/NSScreen.h"
#include "platform/appkit/tests/WindowTestSupport.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace {

using input::LumoAnimatableWindow;
using Layer = std::shared_ptr<quartzcore::CALayer>;

// Counts calls to performAnimationsComplete, so tests can see when the block hook runs and when it
// does not.
class CountingWindow : public LumoAnimatableWindow {
  public:
    using LumoAnimatableWindow::LumoAnimatableWindow;
    void performAnimationsComplete() override { ++completions; }
    int completions = 0;
};

class LumoAnimatableWindowTest : public appkit::testing::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The titled window is 400 by 300 at (100, 200), and its content view is a solid view that
        // the tests check for red pixels.
        window = appkit::NSWindow::make<CountingWindow>(cg::CGRectMake(100, 200, 400, 300),
                                                        appkit::NSWindowStyleMaskTitled);
        window->setContentView(std::make_shared<appkit::testing::SolidView>(cg::CGRectZero, 1, 0, 0));
        // Records the frame and alpha at every move, so tests can see where a snapshot trip sent
        // the window and whether it could be seen there.
        moves = ns::NSNotificationCenter::defaultCenter().addObserverForName(
            appkit::NSWindowDidMoveNotification, static_cast<appkit::NSWindow*>(window.get()),
            [this](const ns::NSNotification&) {
                frames.push_back({window->frame(), window->alphaValue()});
            });
    }
    void TearDown() override {
        // The observer is removed before the base teardown, because its block captures this
        // fixture.
        ns::NSNotificationCenter::defaultCenter().removeObserver(moves);
        WindowTest::TearDown();
    }
    // Moves the dispatch clock forward and runs what has become due, which is how timed animations
    // end in these tests.
    static void settle(double seconds) { dispatch::advanceAndRun(platform::seconds(seconds)); }
    // The width of the union of every screen frame.
    static double allScreensWidth() {
        cg::CGRect all = cg::CGRectZero;
        // Starts from the zero rect and grows it to take in every screen's frame.
        for (const auto& screen : appkit::NSScreen::screens())
            all = cg::CGRectUnion(all, screen->frame());
        return all.size.width;
    }
    std::shared_ptr<CountingWindow> window;
    ns::NSNotificationCenter::ObserverToken moves;
    std::vector<std::pair<cg::CGRect, double>> frames; // each move with the alpha at that time
};

TEST_F(LumoAnimatableWindowTest, ShowingAHiddenWindowSnapshotsItOffScreenWhileTransparent) {
    const cg::CGRect original = window->frame();
    // The window has never been shown, so the snapshot needs the window drawn first, and that is
    // done away from the screens.
    window->makeKeyAndOrderFrontWithDuration(1.0, nullptr, nullptr,
                                             [](const Layer& layer) { layer->setOpacity(1); });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(
        cg::CGRectEqualToRect(frames[0].first, cg::CGRectMake(allScreensWidth() + 38, 0, original.size.width,
                                                              original.size.height)));
    EXPECT_EQ(frames[0].second, 0.0) << "never seen beyond the screens";
    EXPECT_TRUE(cg::CGRectEqualToRect(frames[1].first, original));
    EXPECT_EQ(frames[1].second, 0.0) << "back in place, still transparent";

    // The snapshot is the window's own picture: its red content below the title bar.
    auto layer = window->windowRepresentationLayer();
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->contents());
    // The picture keeps the window's 400-point width, and its middle point (200, 150) lies in the
    // red content.
    EXPECT_EQ(cg::CGImageGetWidth(layer->contents()), 400u);
    EXPECT_EQ(pixel(layer->contents(), 200, 150), appkit::testing::kRed);
    EXPECT_TRUE(cg::CGRectEqualToRect(layer->frame(), original));

    // The overlay: borderless, click-through, at the window's level; the window stays key.
    auto overlay = window->fullScreenWindow();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->styleMask(), appkit::NSWindowStyleMaskBorderless);
    EXPECT_TRUE(overlay->ignoresMouseEvents());
    EXPECT_EQ(overlay->level(), window->level());
    EXPECT_FALSE(overlay->isOpaque());
    EXPECT_FALSE(overlay->hasShadow());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->alphaValue(), 0.0);
    auto content = std::dynamic_pointer_cast<input::LumoAnimatableWindowContentView>(overlay->contentView());
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->isHostingLayer());
    // The overlay's content view hosts a layer that has exactly one sublayer, which is where the
    // snapshot is shown.
    EXPECT_EQ(content->layer()->sublayers().size(), 1u);

    // At 0.999 of a 1-second animation the overlay is still there; the last millisecond takes it
    // down, restores alpha to 1 and calls the hook once.
    settle(0.999);
    EXPECT_TRUE(window->fullScreenWindow()) << "the overlay stays while the animation runs";
    settle(0.001);
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_FALSE(window->windowRepresentationLayer());
    EXPECT_EQ(window->alphaValue(), 1.0);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(window->completions, 1);
}

TEST_F(LumoAnimatableWindowTest, OrderingOutAVisibleWindowSnapshotsInPlace) {
    window->makeKeyAndOrderFront();
    // A window already on screen is pictured where it is, so the frame log stays empty.
    window->orderOutWithDuration(0.5, nullptr, [](const Layer& layer) { layer->setOpacity(0); });
    EXPECT_TRUE(frames.empty()) << "no move for a snapshot in place";
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(window->windowRepresentationLayer());
    EXPECT_EQ(pixel(window->windowRepresentationLayer()->contents(), 10, 100), appkit::testing::kRed);
    settle(0.5);
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_EQ(window->alphaValue(), 1.0);
    EXPECT_EQ(window->completions, 1);
}

TEST_F(LumoAnimatableWindowTest, HidingAWindowNeverShownTakesNoPictureAndShowsNothing) {
    auto other = appkit::NSWindow::make(cg::CGRectMake(0, 0, 100, 100), appkit::NSWindowStyleMaskTitled);
    other->makeKeyAndOrderFront();
    // There is nothing to picture or show, but the completion still comes at once, with no time
    // having passed.
    window->orderOutWithDuration(1.0, nullptr, [](const Layer& layer) { layer->setOpacity(0); });
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(other->isKeyWindow()) << "the hide made nothing key";
    EXPECT_EQ(window->completions, 1) << "whoever waits for the end still hears it";

    // The layer-animation variant does not bring up an overlay either, and does not take key
    // status from the other window.
    window->orderOutWithAnimation(quartzcore::CABasicAnimation::animationWithKeyPath("opacity"));
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_TRUE(other->isKeyWindow());
}

TEST_F(LumoAnimatableWindowTest, TheOverlayGoesOnlyAfterTheLastOfTwoAnimations) {
    window->makeKeyAndOrderFront();
    window->performAnimations([](const Layer& layer) { layer->setOpacity(0.5f); }, 1.0, nullptr);
    // The count is taken after the first animation, so any move by the second one would show as
    // extra entries.
    const auto snapshotMoves = frames.size();
    window->performAnimations([](const Layer& layer) { layer->setOpacity(1); }, 2.0, nullptr);
    EXPECT_EQ(frames.size(), snapshotMoves) << "the second reuses the overlay without a snapshot";
    EXPECT_EQ(window->openAnimations(), 2);
    // After 1 second the first animation has ended and called the hook, but the overlay is held
    // until the second ends a second later.
    settle(1.0);
    EXPECT_TRUE(window->fullScreenWindow());
    EXPECT_EQ(window->completions, 1);
    settle(1.0);
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_EQ(window->completions, 2);
}

TEST_F(LumoAnimatableWindowTest, TwoWindowsTearTheirOverlaysDownIndependently) {
    auto second = appkit::NSWindow::make<CountingWindow>(cg::CGRectMake(600, 200, 200, 200),
                                                         appkit::NSWindowStyleMaskTitled);
    window->makeKeyAndOrderFront();
    second->makeKeyAndOrderFront();
    // Animations of 1 and 3 seconds: the first window's overlay goes at 1 second even though the
    // second's is still running.
    window->performAnimations(nullptr, 1.0, nullptr);
    second->performAnimations(nullptr, 3.0, nullptr);
    settle(1.0);
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_TRUE(second->fullScreenWindow());
    settle(2.0);
    EXPECT_FALSE(second->fullScreenWindow());
}

TEST_F(LumoAnimatableWindowTest, ALayerAnimationCancelledStillCountsAsEnded) {
    window->makeKeyAndOrderFront();
    auto fade = quartzcore::CABasicAnimation::animationWithKeyPath("opacity");
    fade->setDuration(5.0);
    // The 0.25 passed here shows up as the picture layer's opacity, which the next check reads.
    window->makeKeyAndOrderFrontWithAnimation(fade, 0.25);
    ASSERT_TRUE(window->windowRepresentationLayer());
    EXPECT_FLOAT_EQ(window->windowRepresentationLayer()->opacity(), 0.25f);
    // The animation is not removed on completion, so it can be read back under its key.
    EXPECT_FALSE(fade->isRemovedOnCompletion());
    EXPECT_EQ(window->windowRepresentationLayer()->animationForKey("LumoMakeKeyAndOrderFront"), fade);
    // Removing the animation by hand stands in for cancelling it, and the transformation must
    // still end on the next run of the clock.
    window->windowRepresentationLayer()->removeAnimationForKey("LumoMakeKeyAndOrderFront");
    settle(0);
    EXPECT_FALSE(window->fullScreenWindow()) << "the cancelled animation ended the transformation";
    EXPECT_EQ(window->completions, 0) << "single animations do not run the block hook";
}

TEST_F(LumoAnimatableWindowTest, AnAnimatedResizeMovesTheWindowAtOnceAndAnimatesTheShadowAndPicture) {
    window->makeKeyAndOrderFront();
    const cg::CGRect target = cg::CGRectMake(150, 150, 600, 400);
    // The window takes the target frame at once, while the picture and the shadow path animate
    // over 0.5 seconds.
    window->setFrameWithDuration(target, 0.5, nullptr);
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(), target));
    auto layer = window->windowRepresentationLayer();
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->animationForKey("shadowPath"));
    EXPECT_TRUE(cg::CGRectEqualToRect(layer->frame(), target));
    ASSERT_TRUE(layer->contents());
    EXPECT_EQ(cg::CGImageGetWidth(layer->contents()), 600u) << "the picture at the new size";
    // The shadow rect is 14 points wider and taller than the 600 by 400 target and starts 7 points
    // to the left.
    EXPECT_TRUE(cg::CGRectEqualToRect(window->shadowRect(), cg::CGRectMake(-7, 0, 614, 414)));
    // The window stays invisible while its picture is shown, and comes back at 1 when the
    // animation ends.
    EXPECT_EQ(window->alphaValue(), 0.0);
    settle(0.5);
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_EQ(window->alphaValue(), 1.0);
}

TEST_F(LumoAnimatableWindowTest, AFrameOffEveryScreenIsKeptOnlyWhileConstraintIsOff) {
    auto screen = appkit::NSScreen::mainScreen();
    ASSERT_TRUE(screen);
    const cg::CGRect high = cg::CGRectMake(100, 2000, 400, 300);
    // Outside an animation, a frame far above the screen is pulled down until its top meets the
    // top of the visible frame.
    const cg::CGRect constrained = window->constrainFrameRect(high, screen);
    EXPECT_EQ(constrained.origin.y + constrained.size.height,
              screen->visibleFrame().origin.y + screen->visibleFrame().size.height);
    // Showing off screen passes through a constraint that must leave it alone.
    window->makeKeyAndOrderFrontWithDuration(0.25, nullptr, nullptr, nullptr);
    ASSERT_FALSE(frames.empty());
    // The off-screen move kept its x, so the constraint was off during the trip.
    EXPECT_EQ(frames[0].first.origin.x, allScreensWidth() + 38);
    // After the show the constraint is on again.
    EXPECT_FALSE(window->disableConstrainedWindow());
}

// A window put where ordering it in would move it (its title bar above the menu bar) is shown
// there: nothing that constrains a window on its way (its ordering in, a person's move) moves it
// during the snapshot's trip, the move back included, so it ends where its picture is shown.
TEST_F(LumoAnimatableWindowTest, TheSnapshotTripPassesNoConstraintUntilTheWindowIsBack) {
    auto screen = appkit::NSScreen::mainScreen();
    ASSERT_TRUE(screen);
    // The window's top is 122 points above the screen's height, so a constraint would move it, as
    // the next assertion checks.
    const cg::CGRect high = cg::CGRectMake(100, screen->frame().size.height - 200, 400, 322);
    ASSERT_FALSE(cg::CGRectEqualToRect(window->constrainFrameRect(high, screen), high));
    // The frame is set without display and the log is cleared, so only the trip's own moves are
    // recorded.
    window->setFrame(high, false);
    frames.clear();
    // Each frame of the trip, and what a constraint would make of it.
    std::vector<std::pair<cg::CGRect, cg::CGRect>> constrainedOnTheWay;
    auto token = ns::NSNotificationCenter::defaultCenter().addObserverForName(
        appkit::NSWindowDidMoveNotification, static_cast<appkit::NSWindow*>(window.get()),
        [&](const ns::NSNotification&) {
            const cg::CGRect now = window->frame();
            constrainedOnTheWay.push_back(
                {now, window->constrainFrameRect(now, appkit::NSScreen::screenHolding(now))});
        });
    window->makeKeyAndOrderFrontWithDuration(0.25, nullptr, nullptr, nullptr);
    ns::NSNotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(constrainedOnTheWay.size(), 2u) << "off the screens and back";
    for (const auto& [frame, constrained] : constrainedOnTheWay)
        EXPECT_TRUE(cg::CGRectEqualToRect(frame, constrained)) << frame.origin.x << "," << frame.origin.y;
    // The window is back at the frame it was given, and the picture is shown at that frame as
    // well.
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(), high));
    ASSERT_TRUE(window->windowRepresentationLayer());
    EXPECT_TRUE(cg::CGRectEqualToRect(window->windowRepresentationLayer()->frame(), high));
    EXPECT_FALSE(window->disableConstrainedWindow()) << "a person's later moves are constrained again";
    // Ending the animation does not move the window either.
    settle(0.25);
    EXPECT_FALSE(window->fullScreenWindow());
    EXPECT_TRUE(cg::CGRectEqualToRect(window->frame(), high));
}

TEST_F(LumoAnimatableWindowTest, AWindowWithoutAPictureStillAnimatesAndEnds) {
    // A zero-size borderless window gives a picture layer that has no contents.
    auto empty = appkit::NSWindow::make<CountingWindow>(cg::CGRectMake(100, 100, 0, 0),
                                                        appkit::NSWindowStyleMaskBorderless);
    empty->makeKeyAndOrderFrontWithDuration(0.25, nullptr, nullptr, nullptr);
    ASSERT_TRUE(empty->windowRepresentationLayer());
    EXPECT_FALSE(empty->windowRepresentationLayer()->contents());
    // Even without a picture, the animation ends on time and calls the hook once.
    settle(0.25);
    EXPECT_FALSE(empty->fullScreenWindow());
    EXPECT_EQ(empty->completions, 1);
}

TEST(LumoAnimatableWindowGuard, OnlyTheShowThatFoundItClearHoldsIt) {
    // The guard is static and shared, so a test that leaves it held would break the others; each
    // tryBegin here is matched by an end.
    ASSERT_FALSE(input::LumoAnimationGuard::isBusy());
    EXPECT_TRUE(input::LumoAnimationGuard::tryBegin());
    EXPECT_FALSE(input::LumoAnimationGuard::tryBegin()) << "a second show on the same thread is refused";
    EXPECT_TRUE(input::LumoAnimationGuard::isBusy());
    input::LumoAnimationGuard::end();
    // Once end is called the guard is free again, and the final end leaves it free for later
    // tests.
    EXPECT_TRUE(input::LumoAnimationGuard::tryBegin());
    input::LumoAnimationGuard::end();
}

} // namespace
