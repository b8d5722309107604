// Covering many rectangles at once: the pixels they touch, as disjoint rectangles, through a
// region rather than by weighing pairs.
#include "regions/CGRectList.h"

#include "platform/core/Log.h"

#include <pixman.h>

#include <cmath>
#include <unordered_map>

namespace regions {

using namespace cg;

namespace {

// The whole pixels a rectangle touches inside the bounds' pixels: its edges rounded outward,
// then clipped. Nothing for a rectangle without a finite extent or without area there.
bool pixelBox(CGRect r, const pixman_box32_t& bounds, pixman_box32_t& box) {
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height))
        return false;
    r = CGRectStandardize(r);
    const double x1 = std::max(std::floor(r.origin.x), double(bounds.x1));
    const double y1 = std::max(std::floor(r.origin.y), double(bounds.y1));
    const double x2 = std::min(std::ceil(r.origin.x + r.size.width), double(bounds.x2));
    const double y2 = std::min(std::ceil(r.origin.y + r.size.height), double(bounds.y2));
    if (!(x1 < x2) || !(y1 < y2)) return false;
    box = {int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2)};
    return true;
}

struct RunKey {
    int32_t x1, x2, y2;
    bool operator==(const RunKey&) const = default;
};

struct RunKeyHash {
    size_t operator()(const RunKey& k) const {
        uint64_t h = uint32_t(k.x1);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.x2);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.y2);
        return size_t(h ^ (h >> 29));
    }
};

} // namespace

std::vector<CGRect> CGRectsCoveringPixels(const std::vector<CGRect>& rects, CGRect bounds) {
    // Bounds beyond what a 32-bit region holds are refused rather than wrapped.
    bounds = CGRectIntegral(CGRectStandardize(bounds));
    if (CGRectIsNull(bounds) || CGRectIsEmpty(bounds) || CGRectGetMinX(bounds) < -1e9 ||
        CGRectGetMinY(bounds) < -1e9 || CGRectGetMaxX(bounds) > 1e9 || CGRectGetMaxY(bounds) > 1e9)
        return {};
    const pixman_box32_t limits{int32_t(CGRectGetMinX(bounds)), int32_t(CGRectGetMinY(bounds)),
                                int32_t(CGRectGetMaxX(bounds)), int32_t(CGRectGetMaxY(bounds))};
    std::vector<pixman_box32_t> boxes;
    boxes.reserve(rects.size());
    for (const CGRect& r : rects) {
        pixman_box32_t box;
        if (pixelBox(r, limits, box)) boxes.push_back(box);
    }
    if (boxes.empty()) return {};

    // The region sorts the boxes into bands and unites each band's spans: n log n for the sort,
    // and linear in the boxes that come out.
    pixman_region32_t region;
    if (!pixman_region32_init_rects(&region, boxes.data(), int(boxes.size()))) {
        platform::log("Covering %lu rectangles failed: out of memory; their bounds stand for them",
                      boxes.size());
        pixman_region32_fini(&region);
        CGRect all = CGRectNull;
        for (const pixman_box32_t& b : boxes)
            all = CGRectUnion(all, CGRectMake(b.x1, b.y1, double(b.x2) - b.x1, double(b.y2) - b.y1));
        return {all};
    }
    int n = 0;
    const pixman_box32_t* banded = pixman_region32_rectangles(&region, &n);

    // A band boundary cuts every rectangle it crosses, also where nothing else changed beside
    // it. Pieces of one span in consecutive bands (same left and right edge, one ending where
    // the next begins) are joined again, so a lone change stays one rectangle.
    std::vector<CGRect> cover;
    cover.reserve(size_t(std::max(n, 0)));
    std::unordered_map<RunKey, size_t, RunKeyHash> open; // a run's bottom edge -> its index
    open.reserve(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const pixman_box32_t& b = banded[i];
        auto run = open.find(RunKey{b.x1, b.x2, b.y1});
        if (run != open.end()) {
            const size_t at = run->second;
            open.erase(run);
            cover[at].size.height = double(b.y2) - cover[at].origin.y;
            open.emplace(RunKey{b.x1, b.x2, b.y2}, at);
            continue;
        }
        open.emplace(RunKey{b.x1, b.x2, b.y2}, cover.size());
        cover.push_back(CGRectMake(b.x1, b.y1, double(b.x2) - b.x1, double(b.y2) - b.y1));
    }
    pixman_region32_fini(&region);
    return cover;
}

} // namespace regions
