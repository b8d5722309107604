/*
 * Keeps a tree of views whose superview and window links are weak, while each view owns its
 * subviews. Adding, removing, moving and hiding views tells the window which areas to redraw,
 * using window base-space rectangles built by mapRect. Frame changes clamp sizes and autoresize
 * subviews through resizeAxis, one axis at a time. Point and rectangle conversions pass through
 * the window's base space, one level at a time. drawTree walks the tree, clipping to the dirty
 * area and setting the transform so each drawRect: draws in bounds space; during a push it draws
 * the layer and the subviews with separate offsets.
 */
#include "platform/appkit/NSView.h"

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSWindow.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <cmath>

namespace appkit {

namespace {

// The context views draw through while their window draws them.
cg::CGContextRef& drawingContext() {
    // A single static slot shared by all views; drawTree sets it around each drawRect: call and
    // puts the previous value back afterwards.
    static cg::CGContextRef context;
    return context;
}

// One axis of autoresizing: the margins before and after and the size, the flexible ones sharing
// the change in proportion to their sizes (equally when all are zero).
void resizeAxis(double& origin, double& size, double oldSuper, double newSuper, bool minFlexible,
                bool sizeFlexible, bool maxFlexible) {
    // Example: origin 10, size 100, old superview 200, new 260, min margin and size flexible. The
    // parts are {10,100,90}, the total is 110 and delta is 60, so the origin grows by about 5.45
    // and the size by about 54.55. The max margin is not stored: it is whatever is left of the
    // superview.
    const double delta = newSuper - oldSuper;
    // A zero change, or no flexible part, leaves the frame as it is.
    if (delta == 0 || !(minFlexible || sizeFlexible || maxFlexible)) return;
    double parts[3] = {origin, size, oldSuper - origin - size};
    const bool flexible[3] = {minFlexible, sizeFlexible, maxFlexible};
    double total = 0;
    int count = 0;
    for (int i = 0; i < 3; ++i)
        if (flexible[i]) total += std::max(parts[i], 0.0), ++count;
    double share[3] = {};
    for (int i = 0; i < 3; ++i)
        if (flexible[i]) share[i] = total > 0 ? delta * std::max(parts[i], 0.0) / total : delta / count;
    origin += share[0];
    // The size stops at zero, but the origin still takes its full share.
    size = std::max(0.0, size + share[1]);
}

} // namespace

NSView::NSView(cg::CGRect frame)
    : m_frame(frame), m_bounds(cg::CGRectMake(0, 0, frame.size.width, frame.size.height)) {}

NSView::~NSView() = default;

// ---- The tree.

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    // Adding a view to itself or to anything below it would make a cycle, since isDescendantOf
    // counts the view itself.
    if (!view || view.get() == this || isDescendantOf(*view)) {
        platform::log("appkit: refusing to add a view to itself or to one of its own subviews");
        return;
    }
    // The argument may be a reference into the old superview's m_subviews; this copy keeps the
    // view alive, and the pointer usable, after removeFromSuperview erases that entry.
    auto keep = view;
    view->removeFromSuperview();
    m_subviews.push_back(view);
    // The superview link is set before the window, so the hooks and the invalidation that follow
    // see the view already in place.
    view->m_superview = weak_from_this();
    view->setWindow(window());
    view->viewDidMoveToSuperview();
    view->setNeedsDisplay(true);
}

void NSView::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // Erasing the parent's entry may drop the last owning reference to this view; this keeps it
    // alive until the method returns.
    auto keep = shared_from_this();
    // The old area is invalidated while the superview chain still exists, because mapRect needs it
    // to reach window space.
    if (auto w = parent->window()) w->invalidate(mapRect(m_bounds, true));
    auto& list = parent->m_subviews;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    m_superview.reset();
    setWindow(nullptr);
    viewDidMoveToSuperview();
}

bool NSView::isDescendantOf(const NSView& view) const {
    // The walk starts at this view, so a view counts as its own descendant.
    for (const NSView* v = this; v; v = v->m_superview.lock().get())
        if (v == &view) return true;
    return false;
}

void NSView::setWindow(const std::shared_ptr<NSWindow>& window) {
    // The comparison is made before the assignment. Subviews are always visited, but the hooks run
    // only on an actual change, and tracking areas update only when a window is entered.
    const bool changed = m_window.lock() != window;
    m_window = window;
    for (auto& sub : m_subviews)
        sub->setWindow(window);
    if (changed) {
        if (window) updateTrackingAreas();
        viewDidMoveToWindow();
    }
}

std::string NSView::accessibilityRole() const {
    // With no identifier the role is empty, so the exporter treats the view as a plain container.
    return m_identifier.empty() ? std::string() : std::string("AXGroup");
}

std::vector<std::string> NSView::accessibilityActionNames() const {
    if (m_menu) return {"AXShowMenu"};
    return {};
}

bool NSView::accessibilityPerformAction(const std::string& action) {
    if (action != "AXShowMenu" || !m_menu) return false;
    // The menu receives this reference as its view and keeps the view alive while it is shown. The
    // point is the top-left of the bounds: the top is origin.y plus height when y goes up.
    auto keep = shared_from_this();
    const cg::CGRect b = bounds();
    m_menu->popUpMenuPositioningItem(nullptr,
                                     cg::CGPointMake(b.origin.x, isFlipped() ? b.origin.y : b.origin.y + b.size.height),
                                     keep);
    return true;
}

NSResponder* NSView::nextResponder() const {
    if (auto parent = superview()) return parent.get();
    auto w = window();
    // With no superview, only the window's content view passes events on to the window.
    return w && w->contentView().get() == this ? w.get() : nullptr;
}

void NSView::addTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
    // Null areas and areas already present are ignored.
    if (area && std::find(m_trackingAreas.begin(), m_trackingAreas.end(), area) == m_trackingAreas.end())
        m_trackingAreas.push_back(area);
}

void NSView::removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
    std::erase(m_trackingAreas, area);
}

// ---- Geometry.

void NSView::setFrame(cg::CGRect frame) {
    if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) ||
        !std::isfinite(frame.size.width) || !std::isfinite(frame.size.height)) {
        platform::log("appkit: refusing a frame that is not finite");
        return;
    }
    // Negative sizes become zero, after non-finite values have been refused.
    frame.size.width = std::max(frame.size.width, 0.0);
    frame.size.height = std::max(frame.size.height, 0.0);
    const cg::CGSize oldSize = m_frame.size;
    // The old area is invalidated before the frame changes; setNeedsDisplay below invalidates the
    // new one.
    if (auto w = window(); w && superview()) w->invalidate(mapRect(m_bounds, true));
    m_frame = frame;
    // Until setBounds is called, only the bounds size follows the frame; the bounds origin is
    // kept.
    if (!m_boundsSet) m_bounds.size = frame.size;
    // The subviews resize only when the size changes, and they receive the old size so they can
    // compute the change.
    if ((oldSize.width != frame.size.width || oldSize.height != frame.size.height) && m_autoresizesSubviews)
        resizeSubviewsWithOldSize(oldSize);
    updateTrackingAreas();
    setNeedsDisplay(true);
}

void NSView::setFrameOrigin(cg::CGPoint origin) {
    setFrame(cg::CGRectMake(origin.x, origin.y, m_frame.size.width, m_frame.size.height));
}

void NSView::setFrameSize(cg::CGSize size) {
    setFrame(cg::CGRectMake(m_frame.origin.x, m_frame.origin.y, size.width, size.height));
}

void NSView::setBounds(cg::CGRect bounds) {
    // Unlike setBoundsOrigin, this refuses zero or negative sizes, which keeps the frame/bounds
    // scale factors finite.
    if (!(bounds.size.width > 0 && bounds.size.height > 0 && std::isfinite(bounds.origin.x) &&
          std::isfinite(bounds.origin.y) && std::isfinite(bounds.size.width) &&
          std::isfinite(bounds.size.height))) {
        platform::log("appkit: refusing bounds that are empty or not finite");
        return;
    }
    m_bounds = bounds;
    m_boundsSet = true;
    updateTrackingAreas();
    setNeedsDisplay(true);
}

void NSView::setBoundsOrigin(cg::CGPoint origin) {
    m_bounds.origin = origin;
    updateTrackingAreas();
    setNeedsDisplay(true);
}

void NSView::setHidden(bool hidden) {
    if (hidden == m_hidden) return;
    // Marks the area the view covered, so the window redraws what lies behind it.
    if (hidden && window()) window()->invalidate(mapRect(m_bounds, true));
    m_hidden = hidden;
    setNeedsDisplay(true);
}

void NSView::setAlphaValue(double alpha) {
    // A non-finite alpha becomes 1, then the value is clamped: 1.5 gives 1, and -0.2 gives 0.
    m_alpha = std::clamp(std::isfinite(alpha) ? alpha : 1.0, 0.0, 1.0);
    setNeedsDisplay(true);
}

void NSView::resizeSubviewsWithOldSize(cg::CGSize oldSize) {
    for (auto& sub : m_subviews)
        sub->resizeWithOldSuperviewSize(oldSize);
}

void NSView::resizeWithOldSuperviewSize(cg::CGSize oldSize) {
    auto parent = superview();
    if (!parent || m_autoresizingMask == NSViewNotSizable) return;
    // setFrame assigned the parent's new frame before calling resizeSubviews, so this size is
    // already the new one.
    const cg::CGSize now = parent->m_frame.size;
    cg::CGRect f = m_frame;
    const auto mask = m_autoresizingMask;
    resizeAxis(f.origin.x, f.size.width, oldSize.width, now.width, mask & NSViewMinXMargin,
               mask & NSViewWidthSizable, mask & NSViewMaxXMargin);
    resizeAxis(f.origin.y, f.size.height, oldSize.height, now.height, mask & NSViewMinYMargin,
               mask & NSViewHeightSizable, mask & NSViewMaxYMargin);
    // setFrame goes on to autoresize this view's own subviews.
    setFrame(f);
}

// ---- Conversions. A view's frame lies in its superview's bounds space (the window's base
// space, unflipped, for a view without one); the bounds map onto the frame, scaled when their
// sizes differ, and turned over when the view and that space differ in flippedness.

bool NSView::superviewIsFlipped() const {
    auto parent = superview();
    return parent && parent->isFlipped();
}

cg::CGPoint NSView::toSuperview(cg::CGPoint p) const {
    // Example: frame width 200 and bounds width 100 give sx 2, so x 30 with a bounds origin of 10
    // lands at frame.origin.x + 40.
    const double sx = m_bounds.size.width > 0 ? m_frame.size.width / m_bounds.size.width : 1;
    const double sy = m_bounds.size.height > 0 ? m_frame.size.height / m_bounds.size.height : 1;
    double x = m_frame.origin.x + (p.x - m_bounds.origin.x) * sx;
    double dy = (p.y - m_bounds.origin.y) * sy;
    // When flippedness differs, dy is measured down from the frame's top: frame y 50, height 100
    // and dy 10 give 140.
    double y = isFlipped() == superviewIsFlipped() ? m_frame.origin.y + dy
                                                   : m_frame.origin.y + m_frame.size.height - dy;
    return cg::CGPointMake(x, y);
}

cg::CGPoint NSView::fromSuperview(cg::CGPoint p) const {
    const double sx = m_bounds.size.width > 0 ? m_frame.size.width / m_bounds.size.width : 1;
    const double sy = m_bounds.size.height > 0 ? m_frame.size.height / m_bounds.size.height : 1;
    // This is the inverse of toSuperview; a zero-width frame makes sx zero, and then 1 is used in
    // its place.
    double x = m_bounds.origin.x + (p.x - m_frame.origin.x) / (sx != 0 ? sx : 1);
    double dy = isFlipped() == superviewIsFlipped() ? p.y - m_frame.origin.y
                                                    : m_frame.origin.y + m_frame.size.height - p.y;
    return cg::CGPointMake(x, m_bounds.origin.y + dy / (sy != 0 ? sy : 1));
}

cg::CGPoint NSView::toWindow(cg::CGPoint p) const {
    // The root view's step maps into window base space, because superviewIsFlipped is false when
    // there is no superview.
    for (const NSView* v = this; v; v = v->m_superview.lock().get())
        p = v->toSuperview(p);
    return p;
}

cg::CGPoint NSView::fromWindow(cg::CGPoint p) const {
    // Going down from the window, the root's mapping must come first, so the chain is gathered and
    // then walked in reverse.
    std::vector<const NSView*> chain;
    for (const NSView* v = this; v; v = v->m_superview.lock().get())
        chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = (*it)->fromSuperview(p);
    return p;
}

cg::CGPoint NSView::convertPointFromView(cg::CGPoint point, const NSView* view) const {
    return fromWindow(view ? view->toWindow(point) : point);
}

cg::CGPoint NSView::convertPointToView(cg::CGPoint point, const NSView* view) const {
    cg::CGPoint base = toWindow(point);
    return view ? view->fromWindow(base) : base;
}

cg::CGRect NSView::mapRect(cg::CGRect rect, bool toWindowSpace) const {
    // Only two opposite corners are mapped; min and fabs keep the size positive after a flip.
    if (cg::CGRectIsNull(rect)) return rect;
    cg::CGPoint a = cg::CGPointMake(rect.origin.x, rect.origin.y);
    cg::CGPoint b = cg::CGPointMake(rect.origin.x + rect.size.width, rect.origin.y + rect.size.height);
    a = toWindowSpace ? toWindow(a) : fromWindow(a);
    b = toWindowSpace ? toWindow(b) : fromWindow(b);
    return cg::CGRectMake(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

cg::CGRect NSView::convertRectFromView(cg::CGRect rect, const NSView* view) const {
    cg::CGRect base = view ? view->mapRect(rect, true) : rect;
    return mapRect(base, false);
}

cg::CGRect NSView::convertRectToView(cg::CGRect rect, const NSView* view) const {
    cg::CGRect base = mapRect(rect, true);
    return view ? view->mapRect(base, false) : base;
}

std::shared_ptr<NSView> NSView::hitTest(cg::CGPoint point) {
    // A hidden view hides its whole subtree from hits.
    if (m_hidden) return nullptr;
    cg::CGRect frame = m_frame;
    // The frame is half-open: its right and top edges are outside.
    if (!(point.x >= frame.origin.x && point.x < frame.origin.x + frame.size.width &&
          point.y >= frame.origin.y && point.y < frame.origin.y + frame.size.height))
        return nullptr;
    cg::CGPoint local = fromSuperview(point);
    // The last subview added is frontmost, so it is tried first.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it)
        if (auto hit = (*it)->hitTest(local)) return hit;
    return shared_from_this();
}

bool NSView::performKeyEquivalent(const NSEvent& event) {
    const auto subviews = m_subviews; // a key equivalent may change the tree
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (offersKeyEquivalent(*it, event)) return true;
    return false;
}

bool NSView::offersKeyEquivalent(const std::shared_ptr<NSView>& view, const NSEvent& event) {
    // A hidden view takes no input, and neither does anything inside it: it is never asked, so
    // a subclass answering its own key is not seen while hidden.
    return view && !view->isHidden() && view->performKeyEquivalent(event);
}

// ---- Drawing.

void NSView::setNeedsDisplay(bool needs) {
    // Passing false only clears the flag; an area already sent to the window stays invalidated.
    if (needs)
        setNeedsDisplayInRect(m_bounds);
    else
        m_needsDisplay = false;
}

void NSView::setNeedsDisplayInRect(cg::CGRect rect) {
    m_needsDisplay = true;
    // Without a window, only the flag is set.
    if (auto w = window()) w->invalidate(mapRect(cg::CGRectIntersection(rect, m_bounds), true));
}

void NSView::drawRect(cg::CGRect) {}

cg::CGContextRef NSView::currentContext() {
    return drawingContext();
}

void NSView::displayIfNeeded() {
    if (auto w = window()) w->displayIfNeeded();
}

void NSView::markClean() {
    m_needsDisplay = false;
    for (auto& sub : m_subviews)
        sub->markClean();
}

void NSView::drawTree(const cg::CGContextRef& context, cg::CGRect dirty) {
    // Only a fully transparent view is skipped here; other alpha values are not applied in this
    // method.
    if (m_hidden || m_alpha <= 0) return;
    cg::CGRect mine = mapRect(m_bounds, true);
    // The first responder's focus ring lies just outside its bounds.
    if (auto w = window(); w && w->firstResponder() == this)
        mine = cg::CGRectInset(mine, -kNSFocusRingOutset, -kNSFocusRingOutset);
    cg::CGRect area = cg::CGRectIntersection(mine, dirty);
    if (cg::CGRectIsEmpty(area)) return;
    // The context's space becomes this view's bounds space, clipped to the view.
    const cg::CGPoint origin = toWindow(cg::CGPointMake(0, 0));
    const cg::CGPoint unitX = toWindow(cg::CGPointMake(1, 0)), unitY = toWindow(cg::CGPointMake(0, 1));
    const cg::CGAffineTransform toBounds = cg::CGAffineTransformMake(
        unitX.x - origin.x, unitX.y - origin.y, unitY.x - origin.x, unitY.y - origin.y, origin.x, origin.y);
    cg::CGContextSaveGState(context);
    cg::CGContextClipToRect(context, area);
    cg::CGContextConcatCTM(context, toBounds);
    // AppKit's drawing calls (NSRectFill, NSColor set, NSBezierPath) reach the view's store through
    // the thread's current graphics context.
    cg::CGContextRef previous = drawingContext();
    auto previousGraphics = NSGraphicsContext::currentContext();
    drawingContext() = context;
    NSGraphicsContext::setCurrentContext(NSGraphicsContext::graphicsContextWithCGContext(context, isFlipped()));
    // A view hosting a layer draws only the layer, never drawRect:.
    if (!isHostingLayer()) drawRect(mapRect(area, false));
    NSGraphicsContext::setCurrentContext(previousGraphics);
    drawingContext() = previous;
    const auto push = pushOffsets();
    // With no push running, the layer tree is drawn inside the same clip and transform as
    // drawRect:.
    if (!push) drawLayerTree(context);
    cg::CGContextRestoreGState(context);
    auto subviews = m_subviews; // drawRect: may change the tree
    if (!push) {
        // Subviews receive this view's clipped area, still in window space.
        for (auto& sub : subviews)
            sub->drawTree(context, area);
        return;
    }
    // A push under way: the old look on the layer slides out, the subviews slide in.
    const auto [out, in] = *push;
    // The old look is translated by the out offset, and then the bounds transform is applied.
    cg::CGContextSaveGState(context);
    cg::CGContextClipToRect(context, area);
    cg::CGContextTranslateCTM(context, out.x, out.y);
    cg::CGContextConcatCTM(context, toBounds);
    drawLayerTree(context);
    cg::CGContextRestoreGState(context);
    cg::CGContextSaveGState(context);
    cg::CGContextClipToRect(context, area);
    cg::CGContextTranslateCTM(context, in.x, in.y);
    for (auto& sub : subviews)
        sub->drawTree(context, cg::CGRectOffset(area, -in.x, -in.y));
    cg::CGContextRestoreGState(context);
}

} // namespace appkit
