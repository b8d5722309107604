// The reflector panel's picture: which refreshes mark it stale, how often it is grabbed, the
// cursor drawn over it, and what stays when pictures are missing.
#include "input/tests/ReflectorPanelTestSupport.h"

#include "platform/coregraphics/CGEvent.h"

#include <cmath>
#include <limits>
#include <thread>

namespace {

using input::QNDesktopReflectorPanelWindow;

// Posts a synthetic mouse-moved event at a global point through the HID event tap. The tests place
// the cursor this way, on or off the virtual display, which begins at x 1440.
void movePointer(double x, double y) {
    cg::CGEventPost(cg::kCGHIDEventTap,
                    cg::CGEventCreateMouseEvent(nullptr, cg::kCGEventMouseMoved, cg::CGPointMake(x, y),
                                                cg::kCGMouseButtonLeft));
}

// Adds two helpers to the shared reflector fixture. One gives a panel that is ready to grab, and
// the other counts how often the panel's picture changes.
class QNDesktopReflectorPanelPictureTest : public input::testing::ReflectorPanelTest {
  protected:
    // A shown panel, registered, its first picture taken. It is moved onto the main display
    // (drawn on the virtual display, it would refresh what it mirrors) and made half the
    // display's size, as a person may make it.
    std::shared_ptr<QNDesktopReflectorPanelWindow> shownPanel() {
        auto panel = makePanel();
        panel->showWithoutAnimation();
        // The 512 × 384 content rectangle at the origin is half of the 1024 × 768 virtual display.
        // It lies on the main display, so the panel's own drawing falls outside the region it
        // watches.
        panel->setFrame(panel->frameRectForContentRect(cg::CGRectMake(0, 0, 512, 384)), false);
        settle(0.04);
        // The window server sync sits between two short settles, so the new frame is in place
        // before the next tick grabs and the first picture is taken from it.
        m_kernel->windowServer()->sync();
        settle(0.04);
        return panel;
    }
    // The picture changes over ticks while each millisecond brings refresh (or not).
    int picturesOver(QNDesktopReflectorPanelWindow& panel, double seconds, bool damage) {
        int pictures = 0;
        auto last = panel.imageView()->image();
        // The rectangle (1500, 10, 20, 20) lies inside the virtual display's bounds, so each
        // damaged millisecond marks the panel stale.
        const cg::CGRect inside = cg::CGRectMake(1500, 10, 20, 20);
        for (int ms = 0; ms < int(seconds * 1000); ++ms) {
            if (damage) panel.screenRefreshed(1, &inside);
            dispatch::advanceAndRun(platform::seconds(0.001));
            // This compares image identity, not pixels, so every new picture object counts as a
            // change, even if its content is the same. One second gives 1000 steps of 1 ms.
            if (panel.imageView()->image() != last) ++pictures;
            last = panel.imageView()->image();
        }
        return pictures;
    }
};

TEST_F(QNDesktopReflectorPanelPictureTest, OnlyRefreshesMeetingTheVirtualDisplayCount) {
    auto panel = shownPanel();
    ASSERT_FALSE(panel->screenRedrawNeeded());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // These are a NaN origin, an infinite width, a zero-size rectangle and a rectangle wholly on
    // the main display. None of them may mark the panel stale.
    const cg::CGRect hostile[] = {cg::CGRectMake(nan, 0, 10, 10), cg::CGRectMake(1500, 0, inf, 10),
                                  cg::CGRectMake(1500, 10, 0, 0), cg::CGRectMake(10, 10, 100, 100)};
    panel->screenRefreshed(0, hostile);
    panel->screenRefreshed(4, hostile);
    // A count of 1 with a null array must be ignored rather than read.
    panel->screenRefreshed(1, nullptr);
    EXPECT_FALSE(panel->screenRedrawNeeded()) << "none of these meets the display";

    // The first rectangle misses the display. The second spans x 2400–2600 and y 700–900, which
    // overlaps the display's 1440–2464 × 0–768 at its corner. Only a loop that looks past the
    // first entry sets the flag.
    const cg::CGRect mixed[] = {cg::CGRectMake(10, 10, 100, 100), cg::CGRectMake(2400, 700, 200, 200)};
    panel->screenRefreshed(2, mixed);
    EXPECT_TRUE(panel->screenRedrawNeeded()) << "every rectangle is visited";
}

TEST_F(QNDesktopReflectorPanelPictureTest, ThePictureIsTheWholeDisplayTakenAtMostThirtyTimesASecond) {
    auto panel = shownPanel();
    auto picture = panel->imageView()->image();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size().width, 1024);
    EXPECT_EQ(picture->size().height, 768);
    // The backing image is 1024 pixels wide although the panel shows it at 512. The grab keeps the
    // display's full resolution, and the view scales it.
    auto pixels = picture->CGImageForProposedRect(nullptr);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(cg::CGImageGetWidth(pixels), 1024u);

    const int underDamage = picturesOver(*panel, 1.0, true);
    EXPECT_GT(underDamage, 0);
    // With at most 30 grabs a second, 1000 damaged milliseconds may change the picture no more
    // than 31 times.
    EXPECT_LE(underDamage, 31);
    settle(0.04); // the last damage's picture
    EXPECT_EQ(picturesOver(*panel, 1.0, false), 0) << "no grab without damage";
}

TEST_F(QNDesktopReflectorPanelPictureTest, RefreshesFromAnotherThreadReachTheNextTick) {
    auto panel = shownPanel();
    auto before = panel->imageView()->image();
    // The lambda holds the panel's shared pointer, so the panel outlives the thread. Meanwhile the
    // main thread advances 20 × 5 ms = 100 ms of ticks.
    std::thread refresher([panel] {
        const cg::CGRect inside = cg::CGRectMake(1600, 100, 8, 8);
        for (int i = 0; i < 200; ++i)
            panel->screenRefreshed(1, &inside);
    });
    for (int i = 0; i < 20; ++i)
        dispatch::advanceAndRun(platform::seconds(0.005));
    refresher.join();
    settle(0.04);
    EXPECT_NE(panel->imageView()->image(), before);
    // The tick that used the flag set from the other thread also cleared it.
    EXPECT_FALSE(panel->screenRedrawNeeded());
}

TEST_F(QNDesktopReflectorPanelPictureTest, ACursorOutsideTheDisplayHidesTheCursorView) {
    auto panel = shownPanel();
    movePointer(700, 400); // on the main display
    settle(0.04);
    EXPECT_TRUE(panel->mouseView()->isHidden());

    // This point is the centre of the virtual display (1440 + 512, 384), so the cursor view must
    // show.
    movePointer(1440 + 512, 384);
    settle(0.04);
    EXPECT_FALSE(panel->mouseView()->isHidden()) << "back at the next tick";
    movePointer(100, 100);
    settle(0.04);
    EXPECT_TRUE(panel->mouseView()->isHidden());
}

TEST_F(QNDesktopReflectorPanelPictureTest, WithoutACursorTheCursorViewHides) {
    auto panel = shownPanel();
    movePointer(1440 + 100, 100);
    // Dropping the fixture's cursor leaves nothing to draw. The view hides even though the pointer
    // is on the display.
    cursor.reset();
    settle(0.04);
    EXPECT_TRUE(panel->mouseView()->isHidden());
}

TEST_F(QNDesktopReflectorPanelPictureTest, ARemovedDisplayKeepsThePictureAndHidesTheCursor) {
    auto panel = shownPanel();
    movePointer(1440 + 100, 100);
    settle(0.04);
    ASSERT_FALSE(panel->mouseView()->isHidden());
    auto picture = panel->imageView()->image();
    ASSERT_TRUE(picture);

    // After the display is disabled, damage inside its former bounds brings no new picture. The
    // old image object stays and the panel stays visible.
    disable(0);
    const cg::CGRect inside = cg::CGRectMake(1500, 10, 20, 20);
    panel->screenRefreshed(1, &inside);
    settle(0.1);
    EXPECT_EQ(panel->imageView()->image(), picture) << "the last picture stays";
    EXPECT_TRUE(panel->mouseView()->isHidden());
    EXPECT_TRUE(panel->isVisible());
}

class QNDesktopReflectorPanelRetinaMainTest : public QNDesktopReflectorPanelPictureTest {
  protected:
    windowserver::WindowServerConfig config() override {
        windowserver::WindowServerConfig scaled;
        // Only the main display's scale changes; the other configuration fields keep their
        // defaults.
        scaled.mainDisplay.scale = 2;
        return scaled;
    }
};

TEST_F(QNDesktopReflectorPanelRetinaMainTest, TheCursorIsPlacedByTwiceAndFourTimesTheScaledHotSpot) {
    auto panel = shownPanel();
    // The panel's half-size content: k = 512 / 1024.
    ASSERT_EQ(panel->contentView()->frame().size.width, 512);
    movePointer(1440 + 512, 384);
    settle(0.04);
    ASSERT_FALSE(panel->mouseView()->isHidden());
    // Worked numbers: x = 512 × 0.5 − 2 = 254 and y = (768 − 384) × 0.5 − 6 = 186. The y is taken
    // from the display's height, so it is in the view's bottom-up coordinates. The size is the
    // cursor image at the same 0.5 scale as the picture.
    const cg::CGRect frame = panel->mouseView()->frame();
    const cg::CGSize image = cursor->image()->size();
    // (512, 768 − 384) × 0.5, less (2 × 0.5 × 2, 4 × 0.5 × 3).
    EXPECT_DOUBLE_EQ(frame.origin.x, 256 - 2);
    EXPECT_DOUBLE_EQ(frame.origin.y, 192 - 6);
    EXPECT_DOUBLE_EQ(frame.size.width, image.width * 0.5);
    EXPECT_DOUBLE_EQ(frame.size.height, image.height * 0.5);
    EXPECT_EQ(panel->mouseView()->image(), cursor->image());
}

} // namespace
