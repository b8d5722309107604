// A window's events: mouse-down to the view under the pointer, the following up and drags to
// that view, tracking areas updated by moves and drags, keys to the first responder, and the
// first responder itself.
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSWindow.h"
#include "platform/core/Log.h"
#include "platform/coregraphics/CGSPrivate.h"
#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace appkit {

namespace {

// Walks from the view up through every superview, so a view counts as hidden when any ancestor is
// hidden, even if its own flag is clear.
bool visibleInTree(const NSView& view) {
    for (const NSView* v = &view; v; v = v->superview().get())
        if (v->isHidden()) return false;
    return true;
}

// The part of the view's bounds its superviews do not clip away (bounds space).
cg::CGRect visibleRect(const NSView& view) {
    // Starts from the view's own bounds and narrows it by each ancestor's bounds, converted into
    // this view's space, so the result shrinks level by level up to the root.
    cg::CGRect visible = view.bounds();
    for (auto parent = view.superview(); parent; parent = parent->superview())
        visible = cg::CGRectIntersection(visible, view.convertRectFromView(parent->bounds(), parent.get()));
    return visible;
}

// Half-open test: the minimum edges are inside and the maximum edges are not. For a rect (0, 0,
// 10, 10), x = 0 is inside and x = 10 is outside, so two touching areas never both hold the same
// point.
bool contains(cg::CGRect r, cg::CGPoint p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

// Pairs an area with the view it was collected from, because the active and visibility tests and
// the point conversion all need that view.
struct AreaOfView {
    std::shared_ptr<NSTrackingArea> area;
    std::shared_ptr<NSView> view;
};

// Every tracking area of the tree, in view-tree order (a view's own before its subviews').
void collectAreas(const std::shared_ptr<NSView>& view, std::vector<AreaOfView>& out) {
    for (auto& area : view->trackingAreas())
        out.push_back({area, view});
    for (auto& sub : view->subviews())
        collectAreas(sub, out);
}

} // namespace

// Falls back to the window itself when the stored view has been destroyed or now belongs to
// another window, so callers always get a responder to send keys to.
NSResponder* NSWindow::firstResponder() const {
    if (auto view = m_firstResponder.lock(); view && view->window().get() == this) return view.get();
    return const_cast<NSWindow*>(this);
}

bool NSWindow::performKeyEquivalent(const NSEvent& event) {
    // Holds a strong reference for the whole call, so the window outlives both offers even if a
    // handler closes it. The toolbar is offered the key first; the content view only gets it if
    // the toolbar declines.
    auto keep = shared_from_this(); // a key equivalent may close the window
    return NSView::offersKeyEquivalent(toolbarView(), event) ||
           NSView::offersKeyEquivalent(m_contentView, event);
}

// Asking again for the current responder succeeds without any resign or become calls.
bool NSWindow::makeFirstResponder(const std::shared_ptr<NSView>& view) {
    NSResponder* current = firstResponder();
    if (view && view.get() == current) return true;
    if (view && view->window().get() != this) {
        platform::log("appkit: refusing a first responder from another window");
        return false;
    }
    // The window as responder has nothing to resign. A view that refuses to resign keeps focus and
    // nothing else changes.
    if (current != this && !current->resignFirstResponder()) return false;
    // Cleared before the new view is asked, so if it refuses, the window itself is left as first
    // responder rather than the old view.
    m_firstResponder.reset();
    // A null view means handing focus back to the window, which always succeeds once the old
    // responder has resigned.
    if (!view) return true;
    if (!view->acceptsFirstResponder() || !view->becomeFirstResponder()) return false;
    m_firstResponder = view;
    return true;
}

void NSWindow::sendEvent(const NSEvent& event) {
    switch (event.type()) {
    case NSEventType::LeftMouseDown:
    case NSEventType::RightMouseDown: {
        auto bar = toolbarView();
        auto hit = bar ? bar->hitTest(event.locationInWindow()) : nullptr;
        // The toolbar is hit-tested first, so where it overlaps the content the toolbar's view
        // wins.
        if (!hit && m_contentView) hit = m_contentView->hitTest(event.locationInWindow());
        // Stored even when null, so a later up or drag after a click on empty space reaches no
        // view.
        m_mouseDownView = hit;
        if (!hit) return;
        // Focus moves before the view sees the press, so its mouseDown handler already finds
        // itself first responder.
        if (hit->acceptsFirstResponder()) makeFirstResponder(hit);
        if (event.type() == NSEventType::LeftMouseDown)
            hit->mouseDown(event);
        else
            hit->rightMouseDown(event);
        return;
    }
    case NSEventType::LeftMouseUp:
    case NSEventType::RightMouseUp: {
        auto view = m_mouseDownView.lock();
        // Cleared before the handler runs, so each down yields at most one up, and an up with no
        // stored view is dropped.
        m_mouseDownView.reset();
        // A view that was moved to another window since the press gets no up.
        if (!view || view->window().get() != this) return;
        if (event.type() == NSEventType::LeftMouseUp)
            view->mouseUp(event);
        else
            view->rightMouseUp(event);
        return;
    }
    case NSEventType::LeftMouseDragged:
    case NSEventType::RightMouseDragged:
        // Left and right drags both go to mouseDragged, and only to the view that took the press,
        // not the one now under the pointer.
        if (auto view = m_mouseDownView.lock(); view && view->window().get() == this)
            view->mouseDragged(event);
        // Drags also update the tracking areas, so enter and exit are reported while a button is
        // held.
        [[fallthrough]];
    case NSEventType::MouseMoved: {
        std::vector<AreaOfView> areas;
        // Only the content view's tree is searched; the toolbar's tracking areas are not
        // collected.
        if (m_contentView) collectAreas(m_contentView, areas);
        const bool key = isKeyWindow();
        NSResponder* responder = firstResponder();
        std::vector<AreaOfView> insideNow;
        for (auto& a : areas) {
            const auto options = a.area->options();
            // An area is tested only if it is active now. ActiveInActiveApp is accepted here
            // without any further check. ActiveInKeyWindow needs this window to be key.
            // ActiveWhenFirstResponder needs its own view to be first responder.
            const bool active = (options & NSTrackingActiveAlways) ||
                                (options & NSTrackingActiveInActiveApp) ||
                                ((options & NSTrackingActiveInKeyWindow) && key) ||
                                ((options & NSTrackingActiveWhenFirstResponder) && responder == a.view.get());
            if (!active || !visibleInTree(*a.view)) continue;
            // InVisibleRect recomputes the clipped bounds at every event, so the area follows
            // resizes. Otherwise the area's stored rect is used. Either way the pointer is
            // converted from window space into the view's space before the test.
            cg::CGRect rect = (options & NSTrackingInVisibleRect) ? visibleRect(*a.view) : a.area->rect();
            if (contains(rect, a.view->convertPointFromView(event.locationInWindow(), nullptr)))
                insideNow.push_back(a);
        }
        auto wasInside = [&](const std::shared_ptr<NSTrackingArea>& area) {
            return std::any_of(m_inside.begin(), m_inside.end(),
                               [&](const std::weak_ptr<NSTrackingArea>& w) { return w.lock() == area; });
        };
        auto isInside = [&](const std::shared_ptr<NSTrackingArea>& area) {
            return std::any_of(insideNow.begin(), insideNow.end(),
                               [&](const AreaOfView& a) { return a.area == area; });
        };
        // Exits first (in the order entered), then entries, then moves.
        std::vector<std::shared_ptr<NSTrackingArea>> exited;
        // Exits follow the order held in m_inside. Areas whose objects have been destroyed fail to
        // lock and are skipped silently.
        for (auto& weak : m_inside)
            if (auto area = weak.lock(); area && !isInside(area)) exited.push_back(area);
        std::vector<std::shared_ptr<NSTrackingArea>> entered;
        for (auto& a : insideNow)
            if (!wasInside(a.area)) entered.push_back(a.area);
        // The new inside set is stored before any handler runs, so a handler that re-enters
        // sendEvent sees the current state and does not report the same crossing twice.
        m_inside.clear();
        for (auto& a : insideNow)
            m_inside.push_back(a.area);
        // Every exit is sent before any entry, so an owner moving between two of its areas sees
        // exited and then entered. Only areas with EnteredAndExited are notified, and an owner
        // that is gone is skipped.
        for (auto& area : exited)
            if (auto owner = area->owner(); owner && (area->options() & NSTrackingMouseEnteredAndExited))
                owner->mouseExited(event.withTrackingArea(NSEventType::MouseExited, area));
        for (auto& area : entered)
            if (auto owner = area->owner(); owner && (area->options() & NSTrackingMouseEnteredAndExited))
                owner->mouseEntered(event.withTrackingArea(NSEventType::MouseEntered, area));
        // Move callbacks go only for real moves, not drags, and only to areas the pointer is
        // currently inside.
        if (event.type() == NSEventType::MouseMoved)
            for (auto& a : insideNow)
                if (auto owner = a.area->owner(); owner && (a.area->options() & NSTrackingMouseMoved))
                    owner->mouseMoved(event);
        return;
    }
    case NSEventType::KeyDown:
        // When no view holds focus, keys reach the window itself, as firstResponder never returns
        // null.
        firstResponder()->keyDown(event);
        return;
    case NSEventType::KeyUp:
        firstResponder()->keyUp(event);
        return;
    case NSEventType::FlagsChanged:
        firstResponder()->flagsChanged(event);
        return;
    default:
        return;
    }
}

void NSWindow::pointerLeft(const NSEvent& event) {
    // Moved out and cleared before any callback, so handlers that query or re-enter see no area as
    // inside. Every live area then gets exactly one exit.
    auto inside = std::move(m_inside);
    m_inside.clear();
    for (auto& weak : inside)
        if (auto area = weak.lock())
            if (auto owner = area->owner(); owner && (area->options() & NSTrackingMouseEnteredAndExited))
                owner->mouseExited(event.withTrackingArea(NSEventType::MouseExited, area));
}

// A pushed mouse event or pointer-left, on the main run loop (every mode).
static void deliverWindowEvent(const cf::Value& body) {
    const cf::Value* kind = body.find("kind");
    const cf::Value* window = body.find("window");
    auto number = window ? window->storedInteger() : std::nullopt;
    // The window number must fit in 1 to UINT32_MAX before it is narrowed to uint32_t below, so
    // the cast cannot wrap.
    if (!kind || !kind->asString() || !number || *number <= 0 || *number > int64_t(UINT32_MAX)) {
        platform::log("appkit: refusing a malformed window event");
        return;
    }
    std::shared_ptr<NSWindow> target;
    for (auto& w : NSApp()->windows())
        if (w->windowNumber() == uint32_t(*number)) target = w;
    if (*kind->asString() == "pointer-left") {
        if (target)
            target->pointerLeft(NSEvent::mouseEvent(NSEventType::MouseExited, cg::CGPointZero, 0, 0,
                                                    uint32_t(*number), 0, 0));
        return;
    }
    const cf::Value* type = body.find("type");
    const cf::Value* x = body.find("x");
    const cf::Value* y = body.find("y");
    const cf::Value* flags = body.find("flags");
    auto t = type ? type->storedInteger() : std::nullopt;
    // Only types 1 to 7 with finite coordinates are accepted. NaN or infinite positions never
    // reach hit testing.
    if (!t || *t < 1 || *t > 7 || !x || !x->isNumber() || !y || !y->isNumber() ||
        !std::isfinite(x->doubleValue()) || !std::isfinite(y->doubleValue())) {
        return; // other buttons' events are not handled by windows here
    }
    // Traced from the call below: the sixth argument is 1 for types 1 to 4 and 0 otherwise, and
    // the seventh is 1.0 only for types 1 and 3.
    const bool down = *t == 1 || *t == 3;
    NSApp()->sendEvent(
        NSEvent::mouseEvent(NSEventType(*t), cg::CGPointMake(x->doubleValue(), y->doubleValue()),
                            flags && flags->storedInteger() ? uint64_t(*flags->storedInteger()) : 0, 0,
                            uint32_t(*number), down || *t == 2 || *t == 4 ? 1 : 0, down ? 1.0 : 0.0));
}

void listenForWindowEvents() {
    static std::once_flag once;
    // The handler is installed only once however many times this is called.
    std::call_once(once, [] {
        cg::CGSSetWindowEventHandler([](const cf::Value& body) {
            // The body is copied into the block, and delivery is deferred to the main run loop in
            // the common modes, so events arrive on the main thread even while a tracking mode
            // runs.
            dispatch::RunLoop::main()->perform({std::string(dispatch::kCommonRunLoopModes)},
                                               [body] { deliverWindowEvent(body); });
        });
    });
}

void NSApplication::sendEvent(const NSEvent& event) {
    if (m_trackingFilter) {
        auto filter = m_trackingFilter; // the filter may remove itself
        if (filter(event)) return;
    }
    std::shared_ptr<NSWindow> target;
    // Key events ignore the event's window number and go to the current key window. Every other
    // event is matched by number, and the last match wins.
    if (event.isKeyEvent()) {
        target = keyWindow();
    } else {
        for (auto& window : windows())
            if (window->windowNumber() == event.windowNumber()) target = window;
    }
    if (!target) {
        platform::log("appkit: an event for window %u reaches no window of this application",
                      event.windowNumber());
        return;
    }
    // A modal loop takes input only for its window; a window under a sheet takes none.
    if (!windowAcceptsInput(*target)) {
        const auto type = event.type();
        // Only presses and key-downs are logged, so a stream of moves or drags into a blocked
        // window adds nothing to the log.
        if (type == NSEventType::LeftMouseDown || type == NSEventType::RightMouseDown ||
            type == NSEventType::KeyDown)
            platform::log("appkit: window %u refuses input while a modal window or sheet is up",
                          target->windowNumber());
        return;
    }
    // A key with Command is a key equivalent first, as AppKit sends it: the key window's views,
    // then the main menu. Only what none of them takes reaches the first responder's keyDown.
    if (event.type() == NSEventType::KeyDown && (event.modifierFlags() & NSEventModifierFlagCommand)) {
        // Command keys are offered first to the target window's toolbar and content views and then
        // to the main menu. A taker at either step ends delivery, so keyDown never sees that key.
        if (target->performKeyEquivalent(event)) return;
        if (auto menu = mainMenu(); menu && menu->performKeyEquivalent(event)) return;
    }
    target->sendEvent(event);
}

} // namespace appkit
