/*
 * Turns a frame's changed rectangles, together with the rectangles of last when given, into the
 * rectangles a JPEG frame sends. Up to a limit they are merged pairwise by the 0.8 rule and
 * subdivided; above it they are replaced by a cover computed from all of them and the display.
 * Both paths end in sendable, which splits into strips, evens and clips. A frame over the header's
 * record count falls back to the whole display, and JPEGFrameAddChange keeps the gathered list
 * bounded between frames.
 */
#include "capture/JPEGFrameRectangles.h"

#include "capture/QNBJPEGVellEncoder.h"

#include "platform/core/Log.h"

#include <cmath>

namespace capture {

namespace {

// The 0.8 rule: a pair becomes its union when the two fill more than 0.8 of it.
bool fillsMostOfItsUnion(uint64_t, uint64_t, cg::CGRect a, cg::CGRect b) {
    // For example, 10×10 squares at x 0 and x 10 fill 200 of their 200-point union and merge; with
    // the second at x 30 they fill 200 of 400, under 320, and stay apart.
    const cg::CGRect u = cg::CGRectUnion(a, b);
    return a.size.width * a.size.height + b.size.width * b.size.height > 0.8 * u.size.width * u.size.height;
}

regions::CGRectListRef mergedPairwise(const regions::CGRectList& changes, const regions::CGRectList* last) {
    auto list = regions::CGRectListCopy(changes);
    for (uint64_t i = 0; last && i < regions::CGRectListGetLength(*last); ++i)
        regions::CGRectListAdd(*list, regions::CGRectListGetRect(*last, i));
    if (regions::CGRectListGetLength(*list) >= 3) regions::CGRectListSimplify(*list, fillsMostOfItsUnion);
    regions::CGRectListSubdivide(*list);
    return list;
}

regions::CGRectListRef coveredByRegion(const regions::CGRectList& changes, const regions::CGRectList* last,
                                       cg::CGRect displayRect) {
    std::vector<cg::CGRect> all;
    all.reserve(regions::CGRectListGetLength(changes) + (last ? regions::CGRectListGetLength(*last) : 0));
    // Iterating over both lists lets a null last be skipped by the inner loop's guard.
    for (const regions::CGRectList* list : {&changes, last}) {
        for (uint64_t i = 0; list && i < regions::CGRectListGetLength(*list); ++i)
            all.push_back(regions::CGRectListGetRect(*list, i));
    }
    const std::vector<cg::CGRect> cover = regions::CGRectsCoveringPixels(all, displayRect);
    auto list = regions::CGRectListCreate(cover.size());
    // The copy fills the storage directly, so the count has to be set by hand after it.
    std::copy(cover.begin(), cover.end(), list->rects.begin());
    list->count = cover.size();
    return list;
}

// Split into strips, each made even for 4:2:0 and kept inside the display. An odd side at the
// picture's edge cannot grow: the picture bounds every read.
std::vector<cg::CGRect> sendable(regions::CGRectList& list, cg::CGRect displayRect, cg::CGRect pictureRect) {
    regions::CGRectListDecimate(list, kJPEGFrameStrips, kJPEGFrameStripArea);
    std::vector<cg::CGRect> rects;
    rects.reserve(regions::CGRectListGetLength(list));
    for (uint64_t i = 0; i < regions::CGRectListGetLength(list); ++i) {
        cg::CGRect r =
            CGRectEvenIntegral(cg::CGRectIntersection(regions::CGRectListGetRect(list, i), displayRect));
        r = cg::CGRectIntersection(r, pictureRect);
        if (!cg::CGRectIsEmpty(r)) rects.push_back(r);
    }
    return rects;
}

} // namespace

JPEGFrameRectangles JPEGFrameRectanglesForChanges(const regions::CGRectList& changes,
                                                  const regions::CGRectList* last, cg::CGRect displayRect,
                                                  cg::CGRect pictureRect, size_t pairwiseMergeLimit) {
    const size_t count =
        regions::CGRectListGetLength(changes) + (last ? regions::CGRectListGetLength(*last) : 0);
    // For example, with a limit of 8, five changes plus four last rectangles make 9 and take the
    // covering path.
    auto list = count <= pairwiseMergeLimit ? mergedPairwise(changes, last)
                                            : coveredByRegion(changes, last, displayRect);
    JPEGFrameRectangles frame;
    frame.rects = sendable(*list, displayRect, pictureRect);
    // Over the limit the display rectangle still goes through sendable, so it is stripped and
    // clipped like any other list.
    if (frame.rects.size() <= kJPEGFrameMaxRecords) return frame;
    platform::log("Screen update of %lu rectangles sent as the whole display: the header counts at most %lu",
                  frame.rects.size(), kJPEGFrameMaxRecords);
    auto whole = regions::CGRectListCreate(1);
    regions::CGRectListAdd(*whole, displayRect);
    frame.rects = sendable(*whole, displayRect, pictureRect);
    frame.wholeDisplay = true;
    return frame;
}

void JPEGFrameAddChange(regions::CGRectList& list, cg::CGRect r) {
    const uint64_t count = regions::CGRectListGetLength(list);
    // Below the pairwise limit a change is added normally, below the record limit it is appended,
    // and beyond that the whole list collapses into one bounding rectangle.
    if (count < kJPEGFramePairwiseMergeLimit) {
        regions::CGRectListAdd(list, r);
        return;
    }
    if (count < kJPEGFrameMaxRecords) {
        regions::CGRectListAppend(list, r);
        return;
    }
    // A rectangle without a finite extent would make the bounds lose every other change.
    auto finite = [](const cg::CGRect& c) {
        return std::isfinite(c.origin.x) && std::isfinite(c.origin.y) && std::isfinite(c.size.width) &&
               std::isfinite(c.size.height);
    };
    // Non-finite rectangles, new or stored, are left out of the bounds; if none is finite the list
    // ends up empty.
    cg::CGRect bounds = finite(r) ? cg::CGRectStandardize(r) : cg::CGRectNull;
    for (uint64_t i = 0; i < count; ++i) {
        const cg::CGRect stored = regions::CGRectListGetRect(list, i);
        if (finite(stored)) bounds = cg::CGRectUnion(bounds, cg::CGRectStandardize(stored));
    }
    regions::CGRectListClear(list);
    if (!cg::CGRectIsNull(bounds)) regions::CGRectListAppend(list, bounds);
}

} // namespace capture
