// The rectangles of one JPEG frame, fixed when the frame is built: the changes since the last
// frame and that frame's changes again, merged, cut apart, split into strips and made even for
// 4:2:0, each inside the display and the picture.
#pragma once

#include "regions/CGRectList.h"

#include "platform/coregraphics/CGGeometry.h"

#include <cstddef>
#include <vector>

namespace capture {

// A large change becomes this many strips.
inline constexpr size_t kJPEGFrameStrips = 4;
inline constexpr double kJPEGFrameStripArea = 131072.0;
// What a frame header can count.
inline constexpr size_t kJPEGFrameMaxRecords = 65535;
// Up to this many rectangles (a frame's changes and the last frame's together), pairs are
// merged by the 0.8 rule and the list cut apart again, which costs about the cube of the count:
// about 2 ms at 256 scattered changes, 150 ms at 1,024 and seconds beyond. Past it the frame
// takes the pixels the changes touch as a region's disjoint rectangles, in time growing with
// n log n, so that no frame of busy, scattered content stalls its client.
inline constexpr size_t kJPEGFramePairwiseMergeLimit = 256;

struct JPEGFrameRectangles {
    std::vector<cg::CGRect> rects;
    // The rectangles would have been more than a header can count: the whole display stands
    // for them, so that no change is lost.
    bool wholeDisplay = false;
};

// last may be null. pairwiseMergeLimit is the count up to which pairs are merged (benches
// compare both roads with it).
JPEGFrameRectangles JPEGFrameRectanglesForChanges(const regions::CGRectList& changes,
                                                  const regions::CGRectList* last, cg::CGRect displayRect,
                                                  cg::CGRect pictureRect,
                                                  size_t pairwiseMergeLimit = kJPEGFramePairwiseMergeLimit);

// Adds a change to the list a frame will be built from. While the list is short it is kept
// disjoint (each add cuts against every stored rectangle); past the merge limit the frame covers
// the changes through a region anyway, so they are only appended. A list that would outgrow what
// a header counts becomes the bounds of its changes, which keeps its memory bounded while a
// client does not ask for frames.
void JPEGFrameAddChange(regions::CGRectList& list, cg::CGRect r);

} // namespace capture
