// Where a window sits among the screens: its screen, centring, miniaturizing and zooming.
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSWindow.h"

namespace appkit {

std::shared_ptr<NSScreen> NSWindow::screen() const {
    // The screen is chosen by the whole current frame, so the result can change on every move and
    // can be null off all screens.
    return NSScreen::screenHolding(m_frame);
}

cg::CGRect NSWindow::constrainFrameRect(cg::CGRect frameRect, const std::shared_ptr<NSScreen>& on) const {
    if (!on || isAttachedSheet()) return frameRect;
    // The title bar is what a person holds the window by: it stays between the menu bar and the
    // screen's bottom. The rest of the window may reach past the screen's edges.
    const cg::CGRect visible = on->visibleFrame();
    // The title bar's height is the frame height minus the content height. Only the vertical
    // position is corrected here; x and the size pass through unchanged.
    const double bar = frameRect.size.height - contentRectForFrameRect(frameRect).size.height;
    const double top = frameRect.origin.y + frameRect.size.height;
    double placed = top;
    // Example with a visible frame spanning y 0 to 878 and a 22-point bar. A top at 895 is pulled
    // down to 878, moving origin.y by -17. A top at 10 has its bar bottom at -12, below 0, so the
    // top becomes 22 and origin.y moves by +12.
    if (top > cg::CGRectGetMaxY(visible))
        placed = cg::CGRectGetMaxY(visible);
    else if (top - bar < visible.origin.y)
        placed = visible.origin.y + bar;
    frameRect.origin.y += placed - top;
    return frameRect;
}

cg::CGRect NSWindow::frameForSheet(cg::CGSize size) const {
    const cg::CGRect content = contentRectForFrameRect(m_frame);
    // The sheet is centred across the content and its top meets the content's top. For content
    // (100, 500, 300, 200) and a 200×100 sheet the frame is (150, 600, 200, 100).
    return cg::CGRectMake(content.origin.x + (content.size.width - size.width) / 2,
                          content.origin.y + content.size.height - size.height, size.width, size.height);
}

bool NSWindow::isAttachedSheet() const {
    return NSApplication::sharedApplication()->sheetParent(*this) != nullptr;
}

void NSWindow::moveSheetAlong() {
    auto sheet = NSApplication::sharedApplication()->attachedSheet(*this);
    if (!sheet) return;
    const cg::CGRect hung = frameForSheet(sheet->frame().size);
    // The sheet's frame is set only when its hung position has changed.
    if (!cg::CGRectEqualToRect(hung, sheet->frame())) sheet->setFrame(hung, false);
}

void NSWindow::moveOrResizeByPerson(cg::CGRect frame) {
    // Only visible titled windows are constrained, and against the screen the new frame falls on,
    // not the old one.
    if (m_visible && (m_style & NSWindowStyleMaskTitled))
        frame = constrainFrameRect(frame, NSScreen::screenHolding(frame));
    setFrame(frame, true);
}

double NSWindow::minFrameWidthWithTitle(const std::string& title, NSWindowStyleMask style) {
    if (!(style & NSWindowStyleMaskTitled)) return 0;
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    size_t characters = 0;
    // Counts every byte that is not of the form 10xxxxxx. For "héllo", 6 bytes give 5 characters,
    // so the width is 70 + 7 × 5 = 105.
    for (unsigned char c : title)
        if ((c & 0xC0) != 0x80) ++characters;
    return 70 + 7 * double(characters);
}

void NSWindow::postFrameChanges(cg::CGRect previous) {
    // A change of position and a change of size post separately, so a move that also resizes posts
    // both.
    if (previous.origin.x != m_frame.origin.x || previous.origin.y != m_frame.origin.y)
        post(NSWindowDidMoveNotification);
    if (previous.size.width != m_frame.size.width || previous.size.height != m_frame.size.height)
        post(NSWindowDidResizeNotification);
    auto on = screen();
    // Off every screen the id is 0, so leaving all screens also posts a screen change.
    const uint32_t id = on ? on->displayID() : 0;
    if (id == m_screenID) return;
    m_screenID = id;
    post(NSWindowDidChangeScreenNotification);
}

void NSWindow::center() {
    auto on = screen();
    if (!on) on = NSScreen::mainScreen();
    if (!on) return;
    const cg::CGRect visible = on->visibleFrame();
    // Centres the current frame size in the visible frame. A window larger than the visible frame
    // gets an origin below or left of it.
    setFrameOrigin(cg::CGPointMake(visible.origin.x + (visible.size.width - m_frame.size.width) / 2,
                                   visible.origin.y + (visible.size.height - m_frame.size.height) / 2));
}

void NSWindow::performMiniaturize(NSActionTarget* sender) {
    (void)sender;
    // Repeated calls post only one notification. The window is ordered out before the flag is set
    // and the notification posted.
    if (m_miniaturized) return;
    orderOut();
    m_miniaturized = true;
    post(NSWindowDidMiniaturizeNotification);
}

void NSWindow::performZoom(NSActionTarget* sender) {
    (void)sender;
    if (m_zoomed) {
        m_zoomed = false;
        // Restores the frame saved at zoom time, even if the window has been moved since.
        setFrame(m_unzoomedFrame, true);
        return;
    }
    auto on = screen();
    if (!on) on = NSScreen::mainScreen();
    if (!on) return;
    // The frame is saved before it is replaced by the visible frame, so the next call can restore
    // it.
    m_unzoomedFrame = m_frame;
    m_zoomed = true;
    setFrame(on->visibleFrame(), true);
}

} // namespace appkit
