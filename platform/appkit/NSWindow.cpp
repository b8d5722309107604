/*
 * Implements windows and the application's window bookkeeping. make constructs a window and then
 * calls registerWindow, which hands a record to the window server, receives a number and a backing
 * store, installs a content view and lists the window with NSApplication. Every frame setter
 * passes through applyFrame, which tells the server, relays out the content view and toolbar,
 * invalidates, posts frame notifications and moves an attached sheet. invalidate gathers a dirty
 * rectangle and queues one displayIfNeeded per main-loop turn; that pass fills, draws the title
 * bar, content and toolbar into the store, then flushes. Key and main status live in NSApplication
 * behind its mutex; windows change it through its setters and post notifications.
 */
#include "platform/appkit/NSWindow.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSScreen.h"
#include "platform/core/Log.h"
#include "platform/coregraphics/CGImage.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>
#include <cmath>

namespace appkit {

namespace {

// True only when all four components are finite; a NaN or infinity in any one of them rejects the
// rectangle.
bool finite(cg::CGRect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// A window's background where it is opaque.
constexpr double kBackgroundGrey = 0xEC / 255.0;
constexpr double kTitleBarGrey = 0xD6 / 255.0;

} // namespace

// Registration is left to make, because shared_from_this, which registerWindow needs, cannot be
// used until a shared_ptr owns the object.
NSWindow::NSWindow(cg::CGRect contentRect, NSWindowStyleMask style) : m_style(style) {
    if (!finite(contentRect)) {
        platform::log("appkit: a window's content rectangle is not finite; using an empty one");
        contentRect = cg::CGRectZero;
    }
    // Negative sizes become zero: a width of -10 is stored as 0.
    contentRect.size.width = std::max(contentRect.size.width, 0.0);
    contentRect.size.height = std::max(contentRect.size.height, 0.0);
    // The frame adds the title bar to the content for titled windows: content 400×300 gives a
    // 400×322 frame.
    m_frame = frameRectForContentRect(contentRect);
}

NSWindow::~NSWindow() {
    // A number of 0 means registration failed, so there is nothing to release.
    if (m_number) cg::CGSReleaseWindow(m_number);
}

// NSWindowEvents.cpp: pushed window events reach NSApp's sendEvent on the main run loop.
void listenForWindowEvents();

void NSWindow::registerWindow() {
    listenForWindowEvents();
    cg::CGSWindowRecord record;
    // An untitled window registers with an empty title even if m_title is set; setTitle follows
    // the same rule.
    record.title = (m_style & NSWindowStyleMaskTitled) ? m_title : std::string();
    record.level = m_level;
    record.frame = CGRectFromNSRect(m_frame);
    record.alpha = m_alpha;
    // Registered hidden; orderFront shows it through CGSOrderWindow.
    record.onScreen = false;
    record.ignoresMouse = m_ignoresMouse;
    record.nonActivating = (m_style & NSWindowStyleMaskNonactivatingPanel) != 0;
    // CGSNewWindow also fills m_store. On failure the number stays 0 and every later server call
    // is skipped, but the window still works locally.
    m_number = cg::CGSNewWindow(record, &m_store);
    // screen() is null when the frame meets no screen, which leaves m_screenID at 0.
    if (auto on = screen()) m_screenID = on->displayID();
    if (!m_number) platform::log("appkit: the window server did not register a window");
    setContentView(std::make_shared<NSView>(contentFrameInWindow()));
    // shared_from_this here throws unless a shared_ptr already owns the window, which make
    // guarantees.
    NSApplication::sharedApplication()->windowCreated(shared_from_this());
}

// ---- Frames.

cg::CGRect NSWindow::contentRectForFrameRect(cg::CGRect frame) const {
    // The result is floored at zero, so a titled frame 10 points tall gives 0 content height, and
    // converting back yields 22 rather than 10.
    if (m_style & NSWindowStyleMaskTitled)
        frame.size.height = std::max(0.0, frame.size.height - kNSTitleBarHeight);
    return frame;
}

cg::CGRect NSWindow::frameRectForContentRect(cg::CGRect content) const {
    if (m_style & NSWindowStyleMaskTitled) content.size.height += kNSTitleBarHeight;
    return content;
}

// Window base space has its origin at the bottom left, so the content sits at (0, 0) and the title
// bar lies above it.
cg::CGRect NSWindow::contentFrameInWindow() const {
    cg::CGRect content = contentRectForFrameRect(m_frame);
    return cg::CGRectMake(0, 0, content.size.width, content.size.height);
}

double NSWindow::backingScaleFactor() const {
    // Before registration, or when the server supplied no store, the scale is 1.
    return m_store ? m_store->scale : 1.0;
}

void NSWindow::applyFrame(cg::CGRect frame) {
    frame.size.width = std::max(frame.size.width, 0.0);
    frame.size.height = std::max(frame.size.height, 0.0);
    bool replaced = false;
    // The server can replace the backing store and reports this through replaced. A refused frame
    // is logged, but the local frame changes anyway.
    if (m_number &&
        cg::CGSSetWindowFrame(m_number, CGRectFromNSRect(frame), &m_store, &replaced) != cg::kCGErrorSuccess)
        platform::log("appkit: the window server refused window %u's frame", m_number);
    // An exact size comparison: a pure move neither relays out nor redraws unless the store was
    // replaced.
    const bool resized = frame.size.width != m_frame.size.width || frame.size.height != m_frame.size.height;
    // Kept so postFrameChanges can tell a move from a resize.
    const cg::CGRect previous = m_frame;
    m_frame = frame;
    if (m_contentView && resized) m_contentView->setFrame(contentFrameInWindow());
    if (m_toolbar && resized) layoutToolbar();
    // A new store starts transparent: everything is drawn again.
    if (replaced || resized) invalidate(cg::CGRectMake(0, 0, m_frame.size.width, m_frame.size.height));
    // Runs after m_frame is updated, so observers read the new frame.
    postFrameChanges(previous);
    moveSheetAlong();
}

void NSWindow::setFrame(cg::CGRect frame, bool display) {
    // A frame that is not finite is dropped and the current frame stays.
    if (!finite(frame)) {
        platform::log("appkit: refusing a window frame that is not finite");
        return;
    }
    // As on a Mac, the program's own frames are never constrained: a window may be put anywhere,
    // off every screen too. Ordering in and a person's moves constrain.
    applyFrame(frame);
    if (display) displayIfNeeded();
}

void NSWindow::setFrameOrigin(cg::CGPoint origin) {
    setFrame(cg::CGRectMake(origin.x, origin.y, m_frame.size.width, m_frame.size.height), false);
}

void NSWindow::setFrameTopLeftPoint(cg::CGPoint topLeft) {
    // In Cocoa's y-up space, the origin is the top minus the height: top-left (100, 800) with
    // height 322 gives origin y 478.
    setFrame(
        cg::CGRectMake(topLeft.x, topLeft.y - m_frame.size.height, m_frame.size.width, m_frame.size.height),
        false);
}

void NSWindow::setContentSize(cg::CGSize size) {
    cg::CGRect content = frameRectForContentRect(cg::CGRectMake(0, 0, size.width, size.height));
    // Keeps the top edge: origin y 100 with height 322 gives top 422; a new titled content of
    // 200×150 makes a 172-point frame at y 250.
    const double top = m_frame.origin.y + m_frame.size.height;
    setFrame(
        cg::CGRectMake(m_frame.origin.x, top - content.size.height, content.size.width, content.size.height),
        false);
}

// ---- Content and attributes.

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
    // The old view is fully detached, losing both its window and its superview link.
    if (m_contentView) {
        m_contentView->setWindow(nullptr);
        m_contentView->m_superview.reset();
    }
    m_contentView = view;
    if (view) {
        // Taken out of any other hierarchy first, so the view never sits in two trees.
        view->removeFromSuperview();
        view->setFrame(contentFrameInWindow());
        view->setWindow(shared_from_this());
    }
    // The whole window is redrawn even when the view is null.
    invalidate(cg::CGRectMake(0, 0, m_frame.size.width, m_frame.size.height));
}

void NSWindow::setTitle(const std::string& title) {
    m_title = title;
    // Only titled windows tell the server; an untitled window keeps its title locally.
    if (m_number && (m_style & NSWindowStyleMaskTitled)) cg::CGSSetWindowTitle(m_number, title);
    // Redraws only the top band, the 22 points of the title bar.
    if (m_style & NSWindowStyleMaskTitled)
        invalidate(cg::CGRectMake(0, m_frame.size.height - kNSTitleBarHeight, m_frame.size.width,
                                  kNSTitleBarHeight));
}

void NSWindow::setLevel(NSWindowLevel level) {
    m_level = level;
    if (m_number) cg::CGSSetWindowLevel(m_number, level);
}

void NSWindow::setAlphaValue(double alpha) {
    // NaN or infinity becomes 1, then the value is clamped: 1.5 gives 1 and -0.2 gives 0.
    m_alpha = std::clamp(std::isfinite(alpha) ? alpha : 1.0, 0.0, 1.0);
    if (m_number) cg::CGSSetWindowAlpha(m_number, m_alpha);
}

void NSWindow::setIgnoresMouseEvents(bool ignores) {
    m_ignoresMouse = ignores;
    if (m_number) cg::CGSSetWindowIgnoresMouse(m_number, ignores);
}

void NSWindow::setOpaque(bool opaque) {
    m_opaque = opaque;
    // The background fill changes, so everything is redrawn.
    invalidate(cg::CGRectMake(0, 0, m_frame.size.width, m_frame.size.height));
}

// ---- Ordering, key and main.

void NSWindow::orderFront() {
    // The frame is constrained only as a titled window becomes visible; reordering a window
    // already visible keeps its frame.
    if (!m_visible && (m_style & NSWindowStyleMaskTitled)) {
        const cg::CGRect constrained = constrainFrameRect(m_frame, screen());
        if (!cg::CGRectEqualToRect(constrained, m_frame)) setFrame(constrained, false);
    }
    displayIfNeeded(); // drawn before it shows, so a picture right after is not blank
    m_visible = true;
    if (m_number) cg::CGSOrderWindow(m_number, true);
    NSApplication::sharedApplication()->windowOrdered(shared_from_this(), true);
    // A sheet comes back with its window, in front of it.
    if (auto sheet = NSApplication::sharedApplication()->attachedSheet(*this)) sheet->orderFront();
}

void NSWindow::orderOut() {
    // Key and main are given up first, so the application's slots never point at a window that is
    // ordered out.
    resignKeyAndMain();
    m_visible = false;
    if (m_number) cg::CGSOrderWindow(m_number, false);
    NSApplication::sharedApplication()->windowOrdered(shared_from_this(), false);
    // A sheet never stays on the screen without its window.
    if (auto sheet = NSApplication::sharedApplication()->attachedSheet(*this)) sheet->orderOut();
}

// Key and main are each gated separately by canBecomeKeyWindow and canBecomeMainWindow, so a panel
// becomes key but never main.
void NSWindow::makeKeyAndOrderFront() {
    orderFront();
    if (canBecomeKeyWindow()) makeKeyWindow();
    if (canBecomeMainWindow()) makeMainWindow();
}

void NSWindow::makeKeyWindow() {
    auto app = NSApplication::sharedApplication();
    auto previous = app->keyWindow();
    // Returning early when already key avoids a resign/become pair of notifications for the same
    // window.
    if (previous.get() == this || !canBecomeKeyWindow()) return;
    if (previous) {
        // The slot is cleared before the resign hook runs, so isKeyWindow already answers NO
        // inside that hook and in the observers.
        app->setKeyWindow(nullptr);
        previous->resignKeyWindow();
        previous->post(NSWindowDidResignKeyNotification);
    }
    // setKeyWindow also points the window server's key events at this window's number.
    app->setKeyWindow(shared_from_this());
    becomeKeyWindow();
    post(NSWindowDidBecomeKeyNotification);
}

// Main status has no become/resign hooks, only notifications.
void NSWindow::makeMainWindow() {
    auto app = NSApplication::sharedApplication();
    auto previous = app->mainWindow();
    if (previous.get() == this || !canBecomeMainWindow()) return;
    if (previous) {
        app->setMainWindow(nullptr);
        previous->post(NSWindowDidResignMainNotification);
    }
    app->setMainWindow(shared_from_this());
    post(NSWindowDidBecomeMainNotification);
}

void NSWindow::resignKeyAndMain() {
    auto app = NSApplication::sharedApplication();
    if (app->keyWindow().get() == this) {
        app->setKeyWindow(nullptr);
        resignKeyWindow();
        post(NSWindowDidResignKeyNotification);
    }
    if (app->mainWindow().get() == this) {
        app->setMainWindow(nullptr);
        post(NSWindowDidResignMainNotification);
    }
}

bool NSWindow::isKeyWindow() const {
    return NSApplication::sharedApplication()->keyWindow().get() == this;
}

bool NSWindow::isMainWindow() const {
    return NSApplication::sharedApplication()->mainWindow().get() == this;
}

std::string NSWindow::accessibilitySubrole() const {
    // Panels are tested first, so a titled panel reports AXFloatingWindow; an untitled window that
    // is not a panel reports an empty subrole.
    if (dynamic_cast<const NSPanel*>(this)) return "AXFloatingWindow";
    return (m_style & NSWindowStyleMaskTitled) ? "AXStandardWindow" : std::string();
}

bool NSWindow::accessibilityPerformAction(const std::string& action) {
    // Any other action returns NO, leaving it to the caller.
    if (action != "AXRaise") return false;
    makeKeyAndOrderFront();
    return true;
}

bool NSWindow::canBecomeKeyWindow() const {
    return (m_style & NSWindowStyleMaskTitled) != 0;
}

bool NSWindow::canBecomeMainWindow() const {
    return (m_style & NSWindowStyleMaskTitled) != 0;
}

void NSWindow::close() {
    // A strong reference held through orderOut and windowClosed: removing the window from the
    // ordered-in list may drop the last other owner mid-call.
    auto keep = shared_from_this();
    orderOut();
    // The window leaves m_windows but stays alive for its holders; windowOrdered lists it again if
    // it is shown again.
    NSApplication::sharedApplication()->windowClosed(this);
}

void NSWindow::performClose(NSActionTarget*) {
    // Closing a window its owner did not make closable would strand the owner: an alert's modal
    // loop or a dialog's session would run on with nothing to answer it, a popover would lose its
    // window behind its back.
    if (!(m_style & NSWindowStyleMaskClosable)) {
        platform::log("appkit: window %u has no close button; the standard close only beeps", m_number);
        return NSBeep();
    }
    if (windowShouldClose()) close();
}

void NSBeep() {
    platform::log("appkit: beep");
}

const NSActionTable& NSWindow::classActions() {
    // Built once, and chained to NSResponder's table so inherited actions are still found.
    static const NSActionTable table =
        NSActionTable(&NSResponder::classActions()).action("performClose:", &NSWindow::performClose);
    return table;
}

void NSWindow::setCloseButtonTarget(const std::weak_ptr<NSActionTarget>& target, std::string action) {
    m_closeButtonTarget = target;
    m_closeButtonAction = std::move(action);
}

void NSWindow::pressCloseButton() {
    // With no action set, the press closes the window directly and the target is ignored.
    if (m_closeButtonAction.empty()) return close();
    auto target = m_closeButtonTarget.lock();
    // An expired target means the press does nothing, not even a close.
    if (!target) return;
    if (!target->performAction(m_closeButtonAction, nullptr))
        platform::log("NSWindow: the close button's target does not answer %s", m_closeButtonAction);
}

void NSWindow::post(const char* name) {
    ns::NSNotification note;
    note.name = name;
    // The window itself is the notification's object, so observers can compare it by identity.
    note.object = std::static_pointer_cast<void>(shared_from_this());
    ns::NSNotificationCenter::defaultCenter().postNotification(note);
}

// ---- Drawing.

void NSWindow::invalidate(cg::CGRect rect) {
    // Clipped to the window's bounds: (-10, -10, 50, 50) in a 400×322 window becomes (0, 0, 40,
    // 40). Nothing is scheduled if the clip leaves nothing.
    rect = cg::CGRectIntersection(rect, cg::CGRectMake(0, 0, m_frame.size.width, m_frame.size.height));
    if (cg::CGRectIsEmpty(rect)) return;
    // Dirty areas merge into one bounding rectangle, so two distant small rectangles redraw
    // everything between them.
    m_dirty = cg::CGRectUnion(m_dirty, rect);
    scheduleDisplay();
}

void NSWindow::scheduleDisplay() {
    // At most one queued pass: the flag is cleared by displayIfNeeded, so invalidations made in
    // the meantime share that pass.
    if (m_displayScheduled) return;
    m_displayScheduled = true;
    // Held weakly, so a queued pass neither keeps a released window alive nor runs on it.
    std::weak_ptr<NSWindow> weak = weak_from_this();
    dispatch::RunLoop::main()->perform({std::string(dispatch::kCommonRunLoopModes)}, [weak] {
        if (auto window = weak.lock()) window->displayIfNeeded();
    });
}

void NSWindow::display() {
    m_dirty = cg::CGRectMake(0, 0, m_frame.size.width, m_frame.size.height);
    displayIfNeeded();
}

void NSWindow::displayIfNeeded() {
    // Cleared first, so an invalidation made while drawing schedules a fresh pass.
    m_displayScheduled = false;
    // Widened to whole points: (0.5, 0.5, 10, 10) becomes (0, 0, 11, 11).
    const cg::CGRect dirty = cg::CGRectIntegral(m_dirty);
    m_dirty = cg::CGRectNull;
    // Without a store the dirty area is discarded, not kept for later.
    if (cg::CGRectIsEmpty(dirty) || !m_store) return;
    auto context =
        cg::CGBitmapContextCreate(m_store->bytes, m_store->width, m_store->height, 8, m_store->bytesPerRow,
                                  cg::kCGImageAlphaPremultipliedFirst | cg::kCGBitmapByteOrder32Little);
    if (!context) {
        platform::log("appkit: window %u's backing store cannot be drawn into", m_number);
        return;
    }
    // Counts passes, not views drawn.
    ++m_displayCount;
    // The context's space becomes the window's base space: points, bottom-left origin, y up.
    cg::CGContextScaleCTM(context, m_store->scale, m_store->scale);
    cg::CGContextClipToRect(context, dirty);
    // Copy mode makes the fill replace old pixels, so a non-opaque window really clears to alpha
    // 0; normal blending resumes for the drawing that follows.
    cg::CGContextSetBlendMode(context, cg::kCGBlendModeCopy);
    if (m_opaque)
        cg::CGContextSetRGBFillColor(context, kBackgroundGrey, kBackgroundGrey, kBackgroundGrey, 1);
    else
        cg::CGContextSetRGBFillColor(context, 0, 0, 0, 0);
    cg::CGContextFillRect(context, dirty);
    cg::CGContextSetBlendMode(context, cg::kCGBlendModeNormal);
    // Drawn in order title bar, content, toolbar, so the toolbar lies over the content view.
    if (drawsTitleBar()) drawTitleBar(context);
    if (m_contentView) {
        m_contentView->drawTree(context, dirty);
        m_contentView->markClean();
    }
    if (auto bar = toolbarView()) {
        bar->drawTree(context, dirty);
        bar->markClean();
    }
    context.reset();
    // Window-local points with a top-left origin, as the window server counts them.
    cg::CGRect flushed =
        cg::CGRectMake(dirty.origin.x, m_frame.size.height - (dirty.origin.y + dirty.size.height),
                       dirty.size.width, dirty.size.height);
    if (m_number && cg::CGSFlushWindow(m_number, {flushed}) != cg::kCGErrorSuccess)
        platform::log("appkit: the window server refused a flush of window %u", m_number);
}

// The title bar: the close, minimise and zoom buttons the style gives, at the left end where the
// accessibility tree places the close button, and the title centred across the bar.
void NSWindow::drawTitleBar(const cg::CGContextRef& context) {
    const double top = m_frame.size.height;
    cg::CGContextSetRGBFillColor(context, kTitleBarGrey, kTitleBarGrey, kTitleBarGrey, 1);
    cg::CGContextFillRect(context,
                          cg::CGRectMake(0, top - kNSTitleBarHeight, m_frame.size.width, kNSTitleBarHeight));
    cg::CGContextSetRGBFillColor(context, 0.6, 0.6, 0.6, 1);
    // A one-point divider along the bar's bottom edge.
    cg::CGContextFillRect(context, cg::CGRectMake(0, top - kNSTitleBarHeight, m_frame.size.width, 1));
    struct Button {
        NSWindowStyleMask bit;
        double red, green, blue;
    };
    const Button buttons[] = {{NSWindowStyleMaskClosable, 1.0, 0.37, 0.34},
                              {NSWindowStyleMaskMiniaturizable, 1.0, 0.74, 0.18},
                              {NSWindowStyleMaskResizable, 0.16, 0.79, 0.25}};
    // Buttons start at x 7, 27 and 47; each circle is 12 points across at x + 1 and vertically
    // centred (its bottom is at top - 11 - 6).
    double x = kNSTitleBarButtonLeft;
    for (const Button& button : buttons) {
        const cg::CGRect circle = cg::CGRectMake(x + 1, top - kNSTitleBarHeight / 2 - 6, 12, 12);
        if (m_style & button.bit)
            cg::CGContextSetRGBFillColor(context, button.red, button.green, button.blue, 1);
        else
            cg::CGContextSetRGBFillColor(context, 0.8, 0.8, 0.8, 1); // a button the style leaves out is blank
        cg::CGContextFillEllipseInRect(context, circle);
        x += kNSTitleBarButtonSpacing;
    }
    if (m_title.empty()) return;
    NSStringAttributes attributes;
    attributes.font = NSFont::systemFontOfSize(NSFont::systemFontSize());
    auto centred = std::make_shared<NSParagraphStyle>();
    centred->alignment = NSTextAlignmentCenter;
    attributes.paragraphStyle = centred;
    auto previous = NSGraphicsContext::currentContext();
    // drawStringInRect draws into the current graphics context, so this window's context is
    // installed and the previous one restored afterwards.
    NSGraphicsContext::setCurrentContext(NSGraphicsContext::graphicsContextWithCGContext(context, false));
    // Clear of the buttons on both sides, so a long title is cut rather than drawn over them.
    const double inset = kNSTitleBarButtonLeft + 3 * kNSTitleBarButtonSpacing;
    // The line is 1.2 times the font size, centred vertically in the bar.
    const double lineHeight = attributes.font->pointSize() * 1.2;
    drawStringInRect(m_title,
                     cg::CGRectMake(inset, top - kNSTitleBarHeight + (kNSTitleBarHeight - lineHeight) / 2,
                                    std::max(0.0, m_frame.size.width - 2 * inset), lineHeight),
                     attributes);
    NSGraphicsContext::setCurrentContext(previous);
}

// ---- The application's windows.

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
    // m_windows holds weak pointers; expired ones are skipped, not removed.
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<NSWindow>> out;
    for (auto& weak : m_windows)
        if (auto w = weak.lock()) out.push_back(std::move(w));
    return out;
}

std::shared_ptr<NSWindow> NSApplication::keyWindow() const {
    std::lock_guard lock(m_mutex);
    return m_keyWindow.lock();
}

std::shared_ptr<NSWindow> NSApplication::mainWindow() const {
    std::lock_guard lock(m_mutex);
    return m_mainWindow.lock();
}

// NSApplicationActivation.cpp: the window server's activation and key pushes reach NSApp.
void listenForApplicationEvents();

void NSApplication::windowCreated(const std::shared_ptr<NSWindow>& window) {
    listenForApplicationEvents();
    std::lock_guard lock(m_mutex);
    // Expired entries are pruned before each addition, so the list does not grow with destroyed
    // windows.
    std::erase_if(m_windows, [](const std::weak_ptr<NSWindow>& w) { return w.expired(); });
    m_windows.push_back(window);
}

void NSApplication::windowOrdered(const std::shared_ptr<NSWindow>& window, bool in) {
    std::lock_guard lock(m_mutex);
    // Erasing first avoids duplicates and puts a window ordered in again at the end of
    // m_orderedIn.
    std::erase(m_orderedIn, window);
    if (!in) return;
    m_orderedIn.push_back(window);
    // A closed window shown again (a panel its controller keeps) is one of the windows again.
    const bool listed = std::any_of(m_windows.begin(), m_windows.end(),
                                    [&](const std::weak_ptr<NSWindow>& w) { return w.lock() == window; });
    if (!listed) m_windows.push_back(window);
}

void NSApplication::windowClosed(const NSWindow* window) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_windows, [window](const std::weak_ptr<NSWindow>& w) {
        auto locked = w.lock();
        // Also drops any expired entries along the way.
        return !locked || locked.get() == window;
    });
}

void NSApplication::setKeyWindow(const std::shared_ptr<NSWindow>& window) {
    {
        std::lock_guard lock(m_mutex);
        m_keyWindow = window;
    }
    // Where the window server sends key events while this application is active.
    cg::CGSSetKeyWindow(window ? window->windowNumber() : 0);
}

void NSApplication::setMainWindow(const std::shared_ptr<NSWindow>& window) {
    std::lock_guard lock(m_mutex);
    m_mainWindow = window;
}

void NSApplication::setWindowBlockedHandler(std::function<bool(const NSWindow&)> handler) {
    std::lock_guard lock(m_mutex);
    m_windowBlocked = std::move(handler);
}

bool NSApplication::isWindowBlocked(const NSWindow& window) const {
    // The handler is copied under the lock and called outside it, so it may call NSApplication
    // methods that take m_mutex; with no handler set, no window is blocked.
    std::function<bool(const NSWindow&)> blocked;
    {
        std::lock_guard lock(m_mutex);
        blocked = m_windowBlocked;
    }
    return blocked && blocked(window);
}

} // namespace appkit
