// Drawing: state, transforms, paths, fills, strokes, clips, blend modes, images, gradients,
// and hostile input.
#include "platform/core/Log.h"
#include "platform/coregraphics/CGContext.h"
#include "platform/coregraphics/CGGradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace cg;

namespace {

// Each constant is one whole pixel word as the canvas reads it: alpha in the top byte, then red,
// green and blue. kClear is zero alpha with zero colour, which is how every pixel starts.
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kClear = 0;

// A BGRA premultiplied canvas; pixel(x, row) counts rows from the top of memory.
struct Canvas {
    // Width and height in pixels. words holds height rows of width pixels, top row first.
    size_t width, height;
    std::vector<uint32_t> words;
    // Draws straight into words.data(), so words must keep its size for as long as c is used. A
    // copied Canvas would copy the words but keep a context that draws into the original's
    // storage.
    CGContextRef c;
    // The vector is zero-filled, so every pixel starts as kClear. Each row is w * 4 bytes with no
    // padding, which lets pixel() index by row * width + x.
    Canvas(size_t w, size_t h) : width(w), height(h), words(w * h, 0) {
        // With 32-bit little-endian order and alpha first, a pixel's bytes in memory are B, G, R,
        // A. Read as a uint32_t, that gives A << 24 | R << 16 | G << 8 | B, the form the k
        // constants use.
        c = CGBitmapContextCreate(words.data(), w, h, 8, w * 4, CGColorSpaceCreateDeviceRGB(),
                                  kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    }
    // Row 0 is the first row in memory. User space puts y = 0 at the bottom, so a user rectangle
    // at y 0..1 on an 8-high canvas lands in row 7.
    uint32_t pixel(size_t x, size_t row) const { return words[row * width + x]; }
    // shift picks the byte: 24 alpha, 16 red, 8 green, 0 blue. The values are premultiplied, so a
    // half-alpha pure colour reads about 128 in both alpha and its colour byte.
    int channel(size_t x, size_t row, int shift) const { return int(pixel(x, row) >> shift & 0xFF); }
    // Counts exact word matches. Any antialiased edge pixel falls outside every colour count.
    size_t count(uint32_t value) const { return size_t(std::count(words.begin(), words.end(), value)); }
};

// Builds a 2 × 2 image with 8 bits per component, 32 bits per pixel and 8 bytes per row, in the
// canvas's own layout. The bytes are moved into the data provider, so the vector is not used after
// the call.
CGImageRef fourColourImage() {
    // Rows top to bottom: red green / blue white, BGRA premultiplied.
    std::vector<uint8_t> bytes = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    return CGImageCreate(2, 2, 8, 32, 8, CGColorSpaceCreateDeviceRGB(),
                         kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little,
                         CGDataProviderCreateWithData(std::move(bytes)), nullptr, true,
                         kCGRenderingIntentDefault);
}

} // namespace

// Checks that user y runs upward from the bottom row, and that save/restore brings back both the
// transform and the fill colour.
TEST(CGContextDrawing, UserSpaceIsYUpAndTheTransformMovesIt) {
    Canvas k(8, 8);
    CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
    CGContextFillRect(k.c, CGRectMake(0, 0, 8, 1));
    for (size_t x = 0; x < 8; ++x)
        EXPECT_EQ(k.pixel(x, 7), kRed); // the bottom row is memory's last
    EXPECT_EQ(k.count(kRed), 8u);

    // The save also holds the red fill colour, which the fill after the restore depends on.
    CGContextSaveGState(k.c);
    CGContextTranslateCTM(k.c, 4, 4);
    CGContextScaleCTM(k.c, 2, 2);
    CGContextSetRGBFillColor(k.c, 0, 0, 1, 1);
    // Translate and then scale maps the unit square to device x 4..6, y 4..6. Counted from the top
    // of an 8-high canvas, that is columns 4-5 and rows 8-6 = 2 to 8-4-1 = 3, so 4 pixels.
    CGContextFillRect(k.c, CGRectMake(0, 0, 1, 1)); // device (4, 4)-(6, 6)
    EXPECT_EQ(CGContextGetCTM(k.c).a, 2);
    CGContextRestoreGState(k.c);
    EXPECT_TRUE(CGAffineTransformIsIdentity(CGContextGetCTM(k.c)));
    EXPECT_EQ(k.pixel(4, 2), kBlue);
    EXPECT_EQ(k.pixel(5, 3), kBlue);
    EXPECT_EQ(k.count(kBlue), 4u);

    // The colour saved with the state comes back.
    CGContextFillRect(k.c, CGRectMake(0, 7, 1, 1));
    // The unit square at user y 7 is the top row of memory. It comes out red because the restore
    // put back the fill colour saved before blue was set.
    EXPECT_EQ(k.pixel(0, 0), kRed);

    // A quarter turn about the origin puts x along y.
    Canvas r(4, 4);
    // A quarter turn maps (x, y) to (-y, x). The rectangle x 0..4, y -1..0 therefore becomes x
    // 0..1, y 0..4: column 0 in every row.
    CGContextRotateCTM(r.c, std::numbers::pi / 2);
    CGContextSetRGBFillColor(r.c, 0, 1, 0, 1);
    CGContextFillRect(r.c, CGRectMake(0, -1, 4, 1)); // after the turn: x 0..1, y 0..4
    for (size_t row = 0; row < 4; ++row)
        EXPECT_EQ(r.pixel(0, row), kGreen);
    EXPECT_EQ(r.count(kGreen), 4u);
}

// Covers even-odd and nonzero fills, a butt-capped stroke, a dashed square-capped stroke and an
// ellipse, each on its own canvas so the counts stay independent.
TEST(CGContextDrawing, PathsFillByWindingOrEvenOddAndStrokeWithTheirStyle) {
    Canvas k(10, 10);
    CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
    CGContextAddRect(k.c, CGRectMake(0, 0, 10, 10));
    CGContextAddRect(k.c, CGRectMake(3, 3, 4, 4));
    // The inner square is inside two subpaths, so even-odd leaves it unpainted: 100 - 4 × 4 = 84
    // red pixels. Filling also consumes the current path.
    CGContextEOFillPath(k.c);
    EXPECT_TRUE(CGContextIsPathEmpty(k.c));
    EXPECT_EQ(k.pixel(0, 0), kRed);
    EXPECT_EQ(k.pixel(5, 5), kClear); // the hole
    EXPECT_EQ(k.count(kRed), 100u - 16u);

    Canvas t(10, 10);
    CGContextSetRGBFillColor(t.c, 0, 0, 1, 1);
    CGContextMoveToPoint(t.c, 0, 0);
    CGContextAddLineToPoint(t.c, 10, 0);
    CGContextAddLineToPoint(t.c, 0, 10);
    CGContextClosePath(t.c);
    CGContextFillPath(t.c);
    // Pixel (1, 8) has its centre at user (1.5, 1.5), where x + y = 3 < 10, so it lies inside the
    // triangle. Pixel (8, 1) has its centre at (8.5, 8.5), where the sum 17 is past the
    // hypotenuse.
    EXPECT_EQ(t.pixel(1, 8), kBlue);  // near the right angle
    EXPECT_EQ(t.pixel(8, 1), kClear); // beyond the hypotenuse

    Canvas s(10, 10);
    CGContextSetRGBStrokeColor(s.c, 0, 1, 0, 1);
    CGContextSetLineWidth(s.c, 2);
    CGContextMoveToPoint(s.c, 2, 5);
    CGContextAddLineToPoint(s.c, 8, 5);
    // Width 2 centred on y = 5 covers y 4..6, which is rows 4 and 5. Butt caps stop at x 2 and 8,
    // so columns 2-7 are painted: 6 × 2 = 12 pixels.
    CGContextStrokePath(s.c);
    EXPECT_EQ(s.pixel(2, 4), kGreen);
    EXPECT_EQ(s.pixel(7, 5), kGreen);
    EXPECT_EQ(s.pixel(1, 4), kClear); // butt caps end at the points
    EXPECT_EQ(s.count(kGreen), 12u);

    Canvas q(10, 10);
    CGContextSetRGBStrokeColor(q.c, 0, 1, 0, 1);
    CGContextSetLineWidth(q.c, 2);
    CGContextSetLineCap(q.c, kCGLineCapSquare);
    const CGFloat dash[] = {2, 2};
    // Dashes of 2 on and 2 off, starting at phase 0. Each square cap adds half the line width, 1,
    // at both ends of a dash, so the first dash at x 1..3 paints x 0..4.
    CGContextSetLineDash(q.c, 0, dash, 2);
    CGContextMoveToPoint(q.c, 1, 5);
    CGContextAddLineToPoint(q.c, 9, 5);
    CGContextStrokePath(q.c);
    // Dashes of 2 with square caps of 1: 0..4 and 4..8 merge; what matters is the gap pattern
    // differs from a solid line's and the caps reach beyond the dash ends.
    EXPECT_EQ(q.pixel(0, 4), kGreen);

    Canvas e(10, 10);
    CGContextSetRGBFillColor(e.c, 1, 0, 0, 1);
    // The inscribed circle has centre (5, 5) and radius 5. Pixel (0, 0) centres at user (0.5,
    // 9.5), about 6.4 from the centre, so it stays clear. Pixel (1, 5) centres at (1.5, 4.5),
    // about 3.5 away, so it is painted.
    CGContextFillEllipseInRect(e.c, CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(e.pixel(5, 5), kRed);
    EXPECT_EQ(e.pixel(0, 0), kClear);
    EXPECT_EQ(e.pixel(9, 9), kClear);
    EXPECT_EQ(e.pixel(1, 5), kRed);
}

TEST(CGContextDrawing, ArcsTurnTheWayAskedInYUpSpace) {
    // A counter-clockwise half turn from 0 to pi covers the upper half (memory's top rows).
    Canvas k(20, 20);
    CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
    CGContextMoveToPoint(k.c, 10, 10);
    // The last argument 0 asks for counter-clockwise. In y-up space the arc goes from angle 0
    // through pi/2 at (10, 18) to pi, so it fills the half above y = 10. Pixel (10, 5) centres at
    // user y 14.5, inside that half.
    CGContextAddArc(k.c, 10, 10, 8, 0, std::numbers::pi, 0);
    CGContextClosePath(k.c);
    CGContextFillPath(k.c);
    EXPECT_EQ(k.pixel(10, 5), kRed);
    EXPECT_EQ(k.pixel(10, 15), kClear);

    Canvas c(20, 20);
    CGContextSetRGBFillColor(c.c, 1, 0, 0, 1);
    CGContextMoveToPoint(c.c, 10, 10);
    // Clockwise from 0 to pi passes through -pi/2 at (10, 2), so the lower half is filled. Row 15
    // is user y 4.5.
    CGContextAddArc(c.c, 10, 10, 8, 0, std::numbers::pi, 1);
    CGContextClosePath(c.c);
    CGContextFillPath(c.c);
    EXPECT_EQ(c.pixel(10, 5), kClear);
    EXPECT_EQ(c.pixel(10, 15), kRed);

    auto path = CGPathCreateMutable();
    // The rounded corners stay inside the rectangle, so the bounding box is exactly the rectangle.
    CGPathAddRoundedRect(path, nullptr, CGRectMake(0, 0, 20, 10), 4, 4);
    CGRect box = CGPathGetBoundingBox(path);
    EXPECT_TRUE(CGRectEqualToRect(box, CGRectMake(0, 0, 20, 10)));
}

TEST(CGContextDrawing, ClipsToRectanglesPathsAndMasks) {
    Canvas k(8, 8);
    CGContextSaveGState(k.c);
    // The clip is part of the saved state, so the restore removes it.
    CGContextClipToRect(k.c, CGRectMake(2, 2, 4, 4));
    CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
    CGContextFillRect(k.c, CGRectMake(0, 0, 8, 8));
    EXPECT_EQ(k.count(kRed), 16u);
    CGRect box = CGContextGetClipBoundingBox(k.c);
    EXPECT_TRUE(CGRectEqualToRect(box, CGRectMake(2, 2, 4, 4)));
    // Clips only narrow: a second clip meets the first.
    CGContextAddRect(k.c, CGRectMake(0, 0, 3, 8));
    // CGContextClip uses the current path and intersects it with the existing clip. x 0..3 meets x
    // 2..6 in the single column x 2..3, over rows 2-5, so 4 pixels.
    CGContextClip(k.c);
    CGContextSetRGBFillColor(k.c, 0, 0, 1, 1);
    CGContextFillRect(k.c, CGRectMake(0, 0, 8, 8));
    EXPECT_EQ(k.count(kBlue), 4u);
    CGContextRestoreGState(k.c);
    CGContextSetRGBFillColor(k.c, 0, 1, 0, 1);
    CGContextFillRect(k.c, CGRectMake(0, 0, 8, 8)); // restored: no clip
    EXPECT_EQ(k.count(kGreen), 64u);

    // A grey mask: white paints, black keeps out; outside the mask's rectangle nothing paints.
    std::vector<uint8_t> grey = {255, 0, 255, 0};
    // A 2 × 2 grey mask with one byte per pixel and 2 bytes per row. ASSERT_TRUE stops the test if
    // creation returns null.
    CGImageRef mask =
        CGImageCreate(2, 2, 8, 8, 2, CGColorSpaceCreateDeviceGray(), kCGImageAlphaNone,
                      CGDataProviderCreateWithData(grey), nullptr, false, kCGRenderingIntentDefault);
    ASSERT_TRUE(mask);
    Canvas m(8, 8);
    // The mask is stretched over user x 0..4, y 0..8, so each mask pixel covers a 2 × 4 block of
    // device pixels. Columns 0-1 and 2-3 fall on different mask pixels, and columns 4-7 are
    // outside the mask rectangle entirely.
    CGContextClipToMask(m.c, CGRectMake(0, 0, 4, 8), mask);
    CGContextSetRGBFillColor(m.c, 1, 0, 0, 1);
    CGContextFillRect(m.c, CGRectMake(0, 0, 8, 8));
    EXPECT_EQ(m.pixel(0, 0), kRed);
    EXPECT_EQ(m.pixel(1, 7), kRed);
    EXPECT_EQ(m.pixel(3, 0), kClear);
    EXPECT_EQ(m.pixel(6, 4), kClear);
}

// All four steps draw on one 4 × 1 strip, so each check depends on the fills before it.
TEST(CGContextDrawing, BlendModesNormalCopyAndExclusiveOr) {
    Canvas k(4, 1);
    CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
    CGContextFillRect(k.c, CGRectMake(0, 0, 4, 1));
    CGContextSetRGBFillColor(k.c, 0, 0, 1, 0);
    // Under normal blending a source with alpha 0 adds nothing and keeps none of the destination
    // out, so the red stays.
    CGContextFillRect(k.c, CGRectMake(0, 0, 1, 1)); // normal: a clear colour changes nothing
    EXPECT_EQ(k.pixel(0, 0), kRed);
    CGContextSetBlendMode(k.c, kCGBlendModeCopy);
    // Copy writes the source as it is. A premultiplied colour with alpha 0 is all zero bytes,
    // which is kClear.
    CGContextFillRect(k.c, CGRectMake(0, 0, 1, 1)); // copy: replaced by it
    EXPECT_EQ(k.pixel(0, 0), kClear);
    CGContextSetBlendMode(k.c, kCGBlendModeXOR);
    CGContextSetRGBFillColor(k.c, 0, 0, 1, 1);
    // Under XOR the result alpha is sa(1 - da) + da(1 - sa). Over pixel 0, which is clear, that is
    // 1, so blue is drawn. Over pixel 1, which is red and opaque, it is 0, so the pixel is
    // emptied.
    CGContextFillRect(k.c, CGRectMake(0, 0, 2, 1)); // over nothing: drawn; over opaque: both go
    EXPECT_EQ(k.pixel(0, 0), kBlue);
    EXPECT_EQ(k.pixel(1, 0), kClear);
    EXPECT_EQ(k.pixel(2, 0), kRed);

    // The capture is built before the mode change, so only the line logged by setting multiply is
    // counted.
    platform::LogCapture log(true);
    CGContextSetBlendMode(k.c, kCGBlendModeMultiply);
    EXPECT_EQ(log.lines().size(), 1u);
    CGContextSetRGBFillColor(k.c, 0, 1, 0, 1);
    CGContextFillRect(k.c, CGRectMake(3, 0, 1, 1)); // drawn as normal
    EXPECT_EQ(k.pixel(3, 0), kGreen);

    // Clears x 2..4 to kClear whatever blend mode is set, including the green painted at column 3.
    CGContextClearRect(k.c, CGRectMake(2, 0, 2, 1));
    EXPECT_EQ(k.pixel(2, 0), kClear);
    EXPECT_EQ(k.pixel(3, 0), kClear);
}

TEST(CGContextDrawing, ImagesDrawWithTheirFirstRowAtTheTop) {
    CGImageRef image = fourColourImage();
    ASSERT_TRUE(image);
    Canvas k(4, 4);
    // Without interpolation each image pixel becomes a solid 2 × 2 block, so the exact colour
    // checks hold up to the block edges.
    CGContextSetInterpolationQuality(k.c, kCGInterpolationNone);
    CGContextDrawImage(k.c, CGRectMake(0, 0, 4, 4), image);
    EXPECT_EQ(k.pixel(0, 0), kRed);
    EXPECT_EQ(k.pixel(1, 1), kRed);
    EXPECT_EQ(k.pixel(3, 0), kGreen);
    EXPECT_EQ(k.pixel(0, 3), kBlue);
    EXPECT_EQ(k.pixel(3, 3), 0xFFFFFFFFu);

    // Alpha applies to images; copy replaces what lies under the rectangle only.
    Canvas a(2, 2);
    // Opaque black underneath makes the alpha result easy to predict: red 255 × 0.6 = 153 over
    // black, and alpha 0.6 + 1 × 0.4 = 1.
    CGContextSetRGBFillColor(a.c, 0, 0, 0, 1);
    CGContextFillRect(a.c, CGRectMake(0, 0, 2, 2));
    CGContextSetAlpha(a.c, 0.6);
    CGContextDrawImage(a.c, CGRectMake(0, 0, 2, 2), image);
    EXPECT_NEAR(a.channel(0, 0, 16), 153, 1);
    EXPECT_EQ(a.channel(0, 0, 24), 255);

    // Sixteen zero bytes make a 2 × 2 image that is fully transparent in any of the listed alpha
    // layouts.
    std::vector<uint8_t> clearBytes(16, 0);
    CGImageRef clearImage =
        CGImageCreate(2, 2, 8, 32, 8, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaPremultipliedLast,
                      CGDataProviderCreateWithData(clearBytes), nullptr, true, kCGRenderingIntentDefault);
    Canvas c(4, 2);
    CGContextSetRGBFillColor(c.c, 1, 0, 0, 1);
    CGContextFillRect(c.c, CGRectMake(0, 0, 4, 2));
    CGContextSetBlendMode(c.c, kCGBlendModeCopy);
    // Copy replaces only the left 2 × 2 block with transparent pixels, so 4 pixels are clear and
    // the right 4 stay red.
    CGContextDrawImage(c.c, CGRectMake(0, 0, 2, 2), clearImage);
    EXPECT_EQ(c.count(kClear), 4u);
    EXPECT_EQ(c.count(kRed), 4u);

    // A context's image is a copy: later drawing leaves it alone.
    CGImageRef snapshot = CGBitmapContextCreateImage(c.c);
    // Bytes 2 and 10 are the red bytes of pixels 0 and 2 in row 0, taken from the snapshot in the
    // canvas's B, G, R, A order. Pixel 0 was cleared and pixel 2 was red when the snapshot was
    // made, so the normal fill after it does not show.
    CGContextSetBlendMode(c.c, kCGBlendModeNormal);
    CGContextFillRect(c.c, CGRectMake(0, 0, 4, 2));
    EXPECT_EQ(CGImageGetBytePtr(snapshot)[2], 0);
    EXPECT_EQ(CGImageGetBytePtr(snapshot)[10], 255);
}

// The shadow offset is in base space, not user space. Flipping the transform must not flip which
// way the shadow falls.
TEST(CGContextDrawing, ShadowsFallByTheirOffsetInBaseSpaceAndBlur) {
    Canvas k(8, 8);
    CGContextTranslateCTM(k.c, 0, 8);
    CGContextScaleCTM(k.c, 1, -1); // flipped: the offset still points up
    // Offset (2, -2) is right and down in y-up device space, which is two rows further down in
    // memory. A blur of 0 gives a hard-edged copy.
    CGContextSetShadowWithColor(k.c, CGSizeMake(2, -2), 0, CGColorCreateGenericRGB(0, 0, 1, 1));
    CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
    // With the flip, user y 1..4 becomes device y 4..7, which is memory rows 1-3 in columns 1-3.
    // The shadow therefore covers rows 3-5, columns 3-5: 9 pixels, less the one at (3, 3) under
    // the shape, leaves 8 blue.
    CGContextFillRect(k.c, CGRectMake(1, 1, 3, 3)); // device rows 1-3
    EXPECT_EQ(k.pixel(1, 1), kRed);
    EXPECT_EQ(k.pixel(5, 5), kBlue) << "the shadow lies two pixels right and two down";
    EXPECT_EQ(k.pixel(4, 1), kClear);
    EXPECT_EQ(k.count(kRed), 9u);
    EXPECT_EQ(k.count(kBlue), 8u) << "the drawing covers the shadow where they overlap";

    // Blurred, the shadow spreads past its edge and fades; a null colour ends it.
    Canvas b(20, 20);
    // The shadow has no offset and blur 4. It spreads past the shape's edge at column 7, where its
    // alpha is partial, but the corner pixel is too far away to receive any.
    CGContextSetShadowWithColor(b.c, CGSizeMake(0, 0), 4, CGColorCreateGenericRGB(0, 0, 0, 1));
    CGContextSetRGBFillColor(b.c, 1, 0, 0, 1);
    CGContextFillRect(b.c, CGRectMake(8, 8, 4, 4)); // device columns and rows 8-11
    EXPECT_GT(b.channel(7, 9, 24), 0);
    EXPECT_LT(b.channel(7, 9, 24), 255);
    EXPECT_EQ(b.pixel(0, 0), kClear);
    // Passing a null colour turns the shadow off. The new fill at columns 0-1 would otherwise have
    // blurred onto column 2.
    CGContextSetShadowWithColor(b.c, CGSizeMake(0, 0), 4, nullptr);
    CGContextFillRect(b.c, CGRectMake(0, 0, 2, 2)); // device rows 18-19
    EXPECT_EQ(b.channel(2, 19, 24), 0);
}

// Copy and clear change what the shape covers and, for a copy, what its shadow covers; every
// other pixel keeps its colour, within the clip or without one. A clearing casts no shadow.
TEST(CGContextDrawing, AShadowUnderCopyOrClearTouchesOnlyTheShapesArea) {
    // The shape's user y 5..8 on a 10-high canvas is rows 10-8 = 2 to 4, in columns 1-3.
    const CGRect shape = CGRectMake(1, 5, 3, 3); // device columns 1-3, rows 2-4
    // Fills the whole canvas red under normal blending before setting the shadow, so the red
    // itself casts no shadow.
    auto redWithShadow = [](Canvas& k) {
        CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
        CGContextFillRect(k.c, CGRectMake(0, 0, 10, 10));
        // The shadow falls on columns 3-5, rows 4-6.
        CGContextSetShadowWithColor(k.c, CGSizeMake(2, -2), 0, CGColorCreateGenericRGB(0, 0, 1, 1));
    };

    // Copy: the shape's 9 pixels become green. The shadow covers columns 3-5, rows 4-6, except (3,
    // 4) under the shape, so 8 are blue. 100 - 9 - 8 leaves 83 red.
    Canvas copy(10, 10);
    redWithShadow(copy);
    CGContextSetBlendMode(copy.c, kCGBlendModeCopy);
    CGContextSetRGBFillColor(copy.c, 0, 1, 0, 1);
    CGContextFillRect(copy.c, shape);
    EXPECT_EQ(copy.count(kGreen), 9u);
    EXPECT_EQ(copy.count(kBlue), 8u) << "the shape lies over its shadow at (3, 4)";
    EXPECT_EQ(copy.count(kRed), 83u);
    EXPECT_EQ(copy.pixel(5, 6), kBlue);
    EXPECT_EQ(copy.pixel(0, 0), kRed);

    Canvas clear(10, 10);
    redWithShadow(clear);
    // The clear blend mode empties only the shape's 9 pixels and casts no shadow, so 91 red pixels
    // remain.
    CGContextSetBlendMode(clear.c, kCGBlendModeClear);
    CGContextFillRect(clear.c, shape);
    EXPECT_EQ(clear.count(kClear), 9u);
    EXPECT_EQ(clear.pixel(2, 3), kClear);
    EXPECT_EQ(clear.count(kRed), 91u);
    Canvas clearRect(10, 10);
    redWithShadow(clearRect);
    // CGContextClearRect must give exactly the same pixels as filling with the clear blend mode
    // under the same shadow.
    CGContextClearRect(clearRect.c, shape);
    EXPECT_EQ(clearRect.words, clear.words);

    // Clipped to columns 0-3, by a path or by a mask: a half-clear copy replaces the shape's
    // pixels with itself and lays its half-strong shadow over column 3 only; a clearing empties
    // the shape alone.
    std::vector<uint8_t> white = {255};
    // A 1 × 1 white mask stretched over the clip rectangle lets everything inside it through, so
    // it should clip exactly like the rectangle.
    CGImageRef mask =
        CGImageCreate(1, 1, 8, 8, 1, CGColorSpaceCreateDeviceGray(), kCGImageAlphaNone,
                      CGDataProviderCreateWithData(white), nullptr, false, kCGRenderingIntentDefault);
    ASSERT_TRUE(mask);
    // Runs the same checks under a rectangle clip and under a mask clip. SCOPED_TRACE labels any
    // failure with which kind was in use.
    for (bool byMask : {false, true}) {
        SCOPED_TRACE(byMask ? "mask" : "path");
        auto clip = [&](Canvas& k) {
            if (byMask)
                CGContextClipToMask(k.c, CGRectMake(0, 0, 4, 10), mask);
            else
                CGContextClipToRect(k.c, CGRectMake(0, 0, 4, 10));
        };
        Canvas clippedCopy(10, 10);
        redWithShadow(clippedCopy);
        clip(clippedCopy);
        CGContextSetBlendMode(clippedCopy.c, kCGBlendModeCopy);
        // Green at alpha 0.5 is premultiplied to about 128 alpha and 128 green. Copy puts that
        // into the shape's pixels in place of the red, so the red byte reads 0.
        CGContextSetRGBFillColor(clippedCopy.c, 0, 1, 0, 0.5);
        CGContextFillRect(clippedCopy.c, shape);
        EXPECT_NEAR(clippedCopy.channel(2, 3, 24), 128, 1) << "replaced, not laid over the red";
        EXPECT_EQ(clippedCopy.channel(2, 3, 16), 0);
        // The half-strong shadow can only reach column 3, the last column inside the clip, at rows
        // 5 and 6. (3, 4) lies under the shape. So 100 - 9 - 2 = 89 pixels stay red.
        EXPECT_NEAR(clippedCopy.channel(3, 6, 0), 128, 1) << "the shadow within the clip";
        EXPECT_EQ(clippedCopy.count(kRed), 89u);
        EXPECT_EQ(clippedCopy.pixel(5, 6), kRed) << "the shadow beyond the clip";
        Canvas clippedClear(10, 10);
        redWithShadow(clippedClear);
        clip(clippedClear);
        // The cleared rectangle covers columns 1-5, rows 2-4. The clip to columns 0-3 cuts it to
        // columns 1-3, which is 9 pixels.
        CGContextClearRect(clippedClear.c, CGRectMake(1, 5, 5, 3));
        EXPECT_EQ(clippedClear.count(kClear), 9u);
        EXPECT_EQ(clippedClear.count(kRed), 91u);
    }
}

TEST(CGContextDrawing, LinearAndRadialGradients) {
    // Two opaque RGBA stops, black then white. Null locations spread them evenly, so they sit at 0
    // and 1.
    const CGFloat components[] = {0, 0, 0, 1, 1, 1, 1, 1};
    auto gradient =
        CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, nullptr, 2);
    ASSERT_TRUE(gradient);
    Canvas k(100, 2);
    // Passing both extend options fills the area before x 20 with black and the area after x 80
    // with white.
    CGContextDrawLinearGradient(k.c, gradient, CGPointMake(20, 0), CGPointMake(80, 0),
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    EXPECT_EQ(k.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(k.pixel(99, 1), 0xFFFFFFFFu);
    // Between the endpoints green must never decrease from one column to the next. Pixel 50
    // centres at x 50.5, so t = 30.5 / 60 ≈ 0.51, about 130 on the 0-255 scale, within 3 of 128.
    for (size_t x = 21; x < 80; ++x)
        EXPECT_GE(k.channel(x, 0, 8), k.channel(x - 1, 0, 8));
    EXPECT_NEAR(k.channel(50, 0, 8), 128, 3);

    // Without options only the band between start and end is painted.
    Canvas n(100, 1);
    // With options 0, the columns before x 20 and after x 80 stay unpainted.
    CGContextDrawLinearGradient(n.c, gradient, CGPointMake(20, 0), CGPointMake(80, 0), 0);
    EXPECT_EQ(n.pixel(10, 0), kClear);
    EXPECT_EQ(n.pixel(90, 0), kClear);
    EXPECT_NE(n.pixel(50, 0), kClear);
    Canvas b(100, 1);
    CGContextDrawLinearGradient(b.c, gradient, CGPointMake(20, 0), CGPointMake(80, 0),
                                kCGGradientDrawsAfterEndLocation);
    EXPECT_EQ(b.pixel(10, 0), kClear);
    EXPECT_EQ(b.pixel(90, 0), 0xFFFFFFFFu);

    // Radial, extended: the centre has the start colour, the corners the end colour.
    Canvas r(40, 20);
    // Both circles share a centre, and the start radius is 0. Every point past radius 10 takes the
    // end colour when extended. The corners are about 22 away from the centre.
    CGContextDrawRadialGradient(r.c, gradient, CGPointMake(20, 10), 0, CGPointMake(20, 10), 10,
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    EXPECT_LT(r.channel(20, 10, 0), 30);
    EXPECT_EQ(r.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(r.pixel(39, 19), 0xFFFFFFFFu);
    Canvas r0(40, 20);
    CGContextDrawRadialGradient(r0.c, gradient, CGPointMake(20, 10), 0, CGPointMake(20, 10), 10, 0);
    EXPECT_EQ(r0.pixel(0, 0), kClear);
    EXPECT_NE(r0.pixel(20, 10), kClear);

    // The gradient follows the clip.
    Canvas c(10, 10);
    // The clip keeps user x 0..5, so the gradient may only reach columns 0-4.
    CGContextClipToRect(c.c, CGRectMake(0, 0, 5, 10));
    CGContextDrawLinearGradient(c.c, gradient, CGPointMake(0, 0), CGPointMake(10, 0), 3);
    EXPECT_EQ(c.pixel(7, 5), kClear);
    EXPECT_NE(c.pixel(2, 5), kClear);
}

// Each call that gets the null context logs one line and draws nothing. That includes
// CGContextSaveGState, so three calls in a row give three lines.
TEST(CGContextHostileInput, NullContextsLogOneLineAndDoNothing) {
    platform::LogCapture log(true);
    CGContextRef none;
    CGContextFillRect(none, CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("CGContextFillRect: invalid context 0x0"));
    log.clear();
    CGContextStrokePath(none);
    EXPECT_EQ(log.lines().size(), 1u);
    log.clear();
    CGContextDrawImage(none, CGRectMake(0, 0, 1, 1), fourColourImage());
    CGContextSaveGState(none);
    CGContextDrawLinearGradient(none, nullptr, CGPointZero, CGPointZero, 0);
    EXPECT_EQ(log.lines().size(), 3u);
    // Making an image from the null context gives a null image.
    EXPECT_FALSE(CGBitmapContextCreateImage(none));
}

TEST(CGContextHostileInput, NonFiniteAndHugeGeometry) {
    platform::LogCapture log(true);
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    Canvas k(8, 8);
    CGContextSetRGBFillColor(k.c, 1, 0, 0, 1);
    // Each rectangle has one non-finite value. The fill and the image draw each log one line and
    // draw nothing, so every pass logs 2 lines and the canvas stays clear.
    for (CGRect r : {CGRectMake(nan, 0, 4, 4), CGRectMake(0, 0, inf, 4), CGRectMake(0, 0, 4, nan)}) {
        log.clear();
        CGContextFillRect(k.c, r);
        CGContextDrawImage(k.c, r, fourColourImage());
        EXPECT_EQ(log.lines().size(), 2u);
    }
    EXPECT_EQ(k.count(kClear), 64u);

    // Huge rectangles cover the context and no more.
    CGContextFillRect(k.c, CGRectMake(-1e300, -1e300, 2e300, 2e300));
    // A rectangle reaching ±1e300 is cut to the canvas, so exactly its 64 pixels change.
    EXPECT_EQ(k.count(kRed), 64u);
    CGContextSetRGBFillColor(k.c, 0, 0, 1, 1);
    // x runs from -1e12 to -1e12 + 1e12 + 2 = 2, and the same for y. On the canvas that is device
    // x and y 0..2: columns 0-1 in the bottom rows 6-7, so 4 pixels.
    CGContextFillRect(k.c, CGRectMake(-1e12, -1e12, 1e12 + 2, 1e12 + 2));
    EXPECT_EQ(k.count(kBlue), 4u);

    // A flattened transform draws nothing and the context keeps working afterwards.
    CGContextSaveGState(k.c);
    // A zero scale collapses everything to a point. The stroke and the image must paint nothing,
    // and the restore must bring back a working transform.
    CGContextScaleCTM(k.c, 0, 0);
    CGContextSetRGBStrokeColor(k.c, 0, 1, 0, 1);
    CGContextStrokeRect(k.c, CGRectMake(0, 0, 8, 8));
    CGContextDrawImage(k.c, CGRectMake(0, 0, 8, 8), fourColourImage());
    CGContextRestoreGState(k.c);
    EXPECT_EQ(k.count(kGreen), 0u);
    // There is no save before this, so the NaN scale stays in the transform. The fill under it
    // must leave the earlier 4 blue pixels as the only blue.
    CGContextScaleCTM(k.c, nan, 1);
    CGContextFillRect(k.c, CGRectMake(0, 0, 8, 8));
    EXPECT_EQ(k.count(kBlue), 4u);

    // Unbalanced restores, bad dashes, bad arcs, bad gradients.
    log.clear();
    // A fresh canvas, so its log and pixel counts start clean. The six bad calls below each log
    // one line: the restore, the dash, the arc, the gradient creation with a NaN location, and the
    // two gradient draws.
    Canvas g(8, 8);
    CGContextRestoreGState(g.c);
    const CGFloat dashes[] = {1, -1};
    CGContextSetLineDash(g.c, 0, dashes, 2);
    CGContextAddArc(g.c, 4, 4, nan, 0, 1, 0);
    const CGFloat components[] = {0, 0, 0, 1, 1, 1, 1, 1};
    const CGFloat locations[] = {0, nan};
    EXPECT_FALSE(
        CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, locations, 2));
    auto gradient =
        CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, nullptr, 2);
    CGContextDrawRadialGradient(g.c, gradient, CGPointMake(0, 0), -1, CGPointMake(0, 0), 4, 3);
    CGContextDrawLinearGradient(g.c, gradient, CGPointMake(nan, 0), CGPointMake(1, 0), 3);
    EXPECT_EQ(log.lines().size(), 6u);
    EXPECT_EQ(g.count(kClear), 64u);
    CGContextSetRGBStrokeColor(g.c, 0, 1, 0, 1);
    // The default line width of 1 centred on y = 4.5 covers exactly y 4..5, which is row 3, so the
    // stroke paints 8 pixels with no partial edges.
    CGContextMoveToPoint(g.c, 0, 4.5);
    CGContextAddLineToPoint(g.c, 8, 4.5);
    CGContextStrokePath(g.c); // the bad dash left solid lines
    EXPECT_EQ(g.count(kGreen), 8u);
}
