// The event system's stand-alone host, for tests without a kernel: displays as plain rectangles,
// tasks run under one lock; and clamping a point onto the nearest display.
#include "platform/windowserver/EventSystem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace windowserver {

StandaloneEventHost::StandaloneEventHost(std::vector<cg::CGRect> displays) : m_displays(std::move(displays)) {
    if (!m_displays.empty())
        m_cursor = cg::CGPointMake(cg::CGRectGetMidX(m_displays[0]), cg::CGRectGetMidY(m_displays[0]));
}

void StandaloneEventHost::perform(const std::function<void()>& task) {
    std::lock_guard lock(m_mutex);
    task();
}

cg::CGPoint StandaloneEventHost::moveCursor(cg::CGPoint to) {
    m_cursor = clampOntoDisplays(to, m_displays);
    return m_cursor;
}

void StandaloneEventHost::setDisplays(std::vector<cg::CGRect> displays) {
    std::lock_guard lock(m_mutex);
    m_displays = std::move(displays);
    m_cursor = clampOntoDisplays(m_cursor, m_displays);
}

cg::CGPoint clampOntoDisplays(cg::CGPoint point, const std::vector<cg::CGRect>& displays) {
    if (displays.empty()) return point;
    cg::CGPoint best = point;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const cg::CGRect& d : displays) {
        if (d.size.width <= 0 || d.size.height <= 0) continue;
        if (cg::CGRectContainsPoint(d, point)) return point;
        // The last point inside is one point short of the far edges (bounds are half-open).
        cg::CGPoint p = cg::CGPointMake(std::clamp(point.x, d.origin.x, d.origin.x + d.size.width - 1),
                                        std::clamp(point.y, d.origin.y, d.origin.y + d.size.height - 1));
        double distance = std::hypot(p.x - point.x, p.y - point.y);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = p;
        }
    }
    return best;
}

} // namespace windowserver
