// Graphics contexts, colours, rectangles, paths, gradients, focus rings and text.
#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSGradient.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace appkit;

namespace {

// Pixel words as a uint32 reads them with alpha-first premultiplied bytes in little-endian order:
// alpha in the top byte, then red, green and blue; kClear is the word every fresh canvas starts
// with.
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kClear = 0;

// A BGRA premultiplied canvas made the current context while it lives.
struct Canvas {
    // Sizes in pixels; pixel() indexes words row by row with row 0 first in memory, which is the
    // top of the image in an unflipped context.
    size_t width, height;
    // Declared before context so the buffer the bitmap context draws into is destroyed after it;
    // zero-filled, so count(kClear) starts at width * height.
    std::vector<uint32_t> words;
    std::shared_ptr<NSGraphicsContext> context;
    // Eight bits per component and w * 4 bytes per row give exactly one uint32 per pixel with no
    // row padding.
    Canvas(size_t w, size_t h, bool flipped = false) : width(w), height(h), words(w * h, 0) {
        auto c =
            cg::CGBitmapContextCreate(words.data(), w, h, 8, w * 4, cg::CGColorSpaceCreateDeviceRGB(),
                                      cg::kCGImageAlphaPremultipliedFirst | cg::kCGBitmapByteOrder32Little);
        // Translating by h and then scaling y by -1 puts user-space y = 0 on the top row; the
        // flipped flag tells NSGraphicsContext the same.
        if (flipped) {
            cg::CGContextTranslateCTM(c, 0, double(h));
            cg::CGContextScaleCTM(c, 1, -1);
        }
        context = NSGraphicsContext::graphicsContextWithCGContext(c, flipped);
        // Each Canvas replaces the current context, and its destructor sets it to null rather than
        // back to the previous one, so tests that nest canvases select the outer one again by
        // hand.
        NSGraphicsContext::setCurrentContext(context);
    }
    ~Canvas() { NSGraphicsContext::setCurrentContext(nullptr); }
    uint32_t pixel(size_t x, size_t row) const { return words[row * width + x]; }
    // Shift 0 reads blue, 8 green, 16 red, 24 alpha.
    int channel(size_t x, size_t row, int shift) const { return int(pixel(x, row) >> shift & 0xFF); }
    size_t count(uint32_t v) const { return size_t(std::count(words.begin(), words.end(), v)); }
    // Counts the words that are not fully transparent.
    size_t painted() const { return words.size() - count(kClear); }
};

} // namespace

TEST(AppKitDrawingContext, TheCurrentContextAndItsStateStack) {
    // Captures log lines so the test can count warnings.
    platform::LogCapture log(true);
    NSGraphicsContext::setCurrentContext(nullptr);
    // With no current context the fill draws nothing and logs exactly one warning.
    NSRectFill(cg::CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(log.count("no current graphics context"), 1u);

    Canvas a(4, 4);
    NSColor::redColor()->setFill();
    // The saved state holds the red fill; blue is set after the save.
    NSGraphicsContext::saveGraphicsState();
    NSColor::blueColor()->setFill();
    {
        // Another context on top, then back.
        Canvas b(2, 2);
        NSRectFill(cg::CGRectMake(0, 0, 2, 2));
        EXPECT_EQ(b.count(0xFF000000u), 4u); // a fresh context fills black
        // Selecting a again here is undone by b's destructor, which clears the current context;
        // hence the second setCurrentContext after the block.
        NSGraphicsContext::setCurrentContext(a.context);
    }
    NSGraphicsContext::setCurrentContext(a.context);
    NSRectFill(cg::CGRectMake(0, 0, 1, 1));
    // Rect (0, 0, 1, 1) in the unflipped 4 x 4 canvas lands in the bottom row, row 3 in memory;
    // blue shows a's fill colour survived another context being current.
    EXPECT_EQ(a.pixel(0, 3), kBlue);
    NSGraphicsContext::restoreGraphicsState();
    // Restoring state leaves the current context as it was.
    EXPECT_EQ(NSGraphicsContext::currentContext(), a.context);
    NSRectFill(cg::CGRectMake(1, 0, 1, 1));
    EXPECT_EQ(a.pixel(1, 3), kRed); // the saved fill colour is back
    log.clear();
    // A restore with nothing left saved logs exactly one line.
    NSGraphicsContext::restoreGraphicsState();
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(AppKitDrawingRects, FillsFramesAndOperations) {
    Canvas k(6, 6);
    // set() sets both the fill and the stroke colour.
    NSColor::colorWithDeviceRed(1, 0, 0, 1)->set();
    NSRectFill(cg::CGRectMake(0, 0, 6, 6));
    EXPECT_EQ(k.count(kRed), 36u);
    NSColor::clearColor()->set();
    // Source-over with a clear colour leaves all 36 pixels red; only Copy replaces them, clearing
    // the 3 x 6 = 18 on the left.
    NSRectFillUsingOperation(cg::CGRectMake(0, 0, 3, 6), NSCompositingOperationSourceOver);
    EXPECT_EQ(k.count(kRed), 36u);
    NSRectFillUsingOperation(cg::CGRectMake(0, 0, 3, 6), NSCompositingOperationCopy);
    EXPECT_EQ(k.count(kClear), 18u);

    Canvas f(6, 6);
    NSColor::colorWithCalibratedWhite(1, 1)->setFill();
    // A one-pixel frame on a 6 x 6 canvas covers 36 minus the inner 4 x 4, i.e. 20 pixels.
    NSFrameRect(cg::CGRectMake(0, 0, 6, 6));
    EXPECT_EQ(f.count(0xFFFFFFFFu), 20u); // the ring of edge pixels
    EXPECT_EQ(f.pixel(2, 2), kClear);

    NSColor::redColor()->setFill();
    // No save precedes this clip, so it stays on f's context; the following 6 x 6 fill reaches
    // only the pixel at (0, 0).
    NSRectClip(cg::CGRectMake(0, 0, 1, 1));
    NSRectFill(cg::CGRectMake(0, 0, 6, 6));
    EXPECT_EQ(f.count(kRed), 1u);

    auto grey = NSColor::colorWithCalibratedWhite(0.5, 0.5);
    // A white-and-alpha colour has two components, and blueComponent reports its white value.
    EXPECT_EQ(grey->numberOfComponents(), 2u);
    EXPECT_EQ(grey->blueComponent(), 0.5);
    EXPECT_EQ(cg::CGColorGetNumberOfComponents(grey->CGColor()), 2u);
    // Converting to a CGColor and back keeps the components.
    EXPECT_EQ(NSColor::colorWithCGColor(NSColor::redColor()->CGColor())->components(),
              NSColor::redColor()->components());
    EXPECT_EQ(grey->colorWithAlphaComponent(1)->alphaComponent(), 1);
}

TEST(AppKitDrawingPaths, FillStrokeAndClipWithTheirOwnStyle) {
    Canvas k(20, 20);
    NSColor::redColor()->set();
    // The oval inscribed in 20 x 20 covers the centre but not the corner.
    auto oval = NSBezierPath::bezierPathWithOvalInRect(cg::CGRectMake(0, 0, 20, 20));
    oval->fill();
    EXPECT_EQ(k.pixel(10, 10), kRed);
    EXPECT_EQ(k.pixel(0, 0), kClear);

    Canvas s(20, 20);
    NSColor::blueColor()->setStroke();
    auto line = NSBezierPath::bezierPath();
    line->moveToPoint({0, 10});
    line->lineToPoint({20, 10});
    // The width is applied at stroke time: 4 points around y = 10 cover 4 rows of 20 pixels, i.e.
    // 80.
    line->setLineWidth(4);
    line->stroke();
    EXPECT_EQ(s.count(kBlue), 80u);                        // rows 8 to 12 from the bottom
    EXPECT_EQ(NSBezierPath::bezierPath()->lineWidth(), 1); // its own width, not the context's

    Canvas r(20, 20);
    NSColor::redColor()->setFill();
    auto ring = NSBezierPath::bezierPathWithRect(cg::CGRectMake(0, 0, 20, 20));
    ring->appendBezierPathWithRect(cg::CGRectMake(5, 5, 10, 10));
    // Even-odd makes the inner 10 x 10 rect a hole: 400 - 100 = 300 red pixels.
    ring->setWindingRule(NSWindingRuleEvenOdd);
    ring->fill();
    EXPECT_EQ(r.count(kRed), 300u);
    NSGraphicsContext::saveGraphicsState();
    // addClip narrows the clip to the left 10 x 20 half until the restore, so the blue fill covers
    // 200 pixels and no more.
    NSBezierPath::bezierPathWithRect(cg::CGRectMake(0, 0, 10, 20))->addClip();
    NSColor::blueColor()->setFill();
    NSRectFill(cg::CGRectMake(0, 0, 20, 20));
    NSGraphicsContext::restoreGraphicsState();
    EXPECT_EQ(r.count(kBlue), 200u);

    // Arcs in degrees: a half disc above the centre.
    Canvas a(20, 20);
    NSColor::redColor()->setFill();
    auto half = NSBezierPath::bezierPath();
    half->moveToPoint({10, 10});
    // Degrees run counter-clockwise from 0 to 180, giving the upper half disc: pixel (10, 5) is y
    // = 14, inside it, and pixel (10, 15) is y = 4, below the centre.
    half->appendBezierPathWithArcWithCenter({10, 10}, 8, 0, 180);
    half->closePath();
    half->fill();
    EXPECT_EQ(a.pixel(10, 5), kRed);
    EXPECT_EQ(a.pixel(10, 15), kClear);
    // A rounded rect's bounds are its full rect; the corner radii do not shrink them.
    EXPECT_TRUE(cg::CGRectEqualToRect(
        NSBezierPath::bezierPathWithRoundedRect(cg::CGRectMake(1, 2, 10, 5), 2, 2)->bounds(),
        cg::CGRectMake(1, 2, 10, 5)));
}

TEST(AppKitDrawingGradients, LinearAtAnAngleAndRadialToTheCorners) {
    auto gradient = NSGradient::initWithStartingColor(NSColor::blackColor(), NSColor::whiteColor());
    ASSERT_TRUE(gradient);
    Canvas k(100, 10);
    // Angle 0 runs left to right, black at x = 0 and white at x = 99; channel 0 is blue, and every
    // pixel is painted.
    gradient->drawInRect(cg::CGRectMake(0, 0, 100, 10), 0);
    EXPECT_LT(k.channel(0, 5, 0), 5);
    EXPECT_GT(k.channel(99, 5, 0), 250);
    EXPECT_EQ(k.count(kClear), 0u);

    Canvas v(10, 100);
    // Angle 90 runs bottom to top: row 99 is y = 0 (black), row 50 is y = 49 (white, the rect's
    // top), and row 20 is y = 79, outside the rect.
    gradient->drawInRect(cg::CGRectMake(0, 0, 10, 50), 90); // only the lower half, black at its bottom
    EXPECT_LT(v.channel(5, 99, 0), 5);
    EXPECT_GT(v.channel(5, 50, 0), 250);
    EXPECT_EQ(v.pixel(5, 20), kClear);

    // A view twice as wide as high: from radius 10 at the centre out to half the diagonal,
    // drawing before the start and after the end, so its corners take the end colour.
    Canvas r(200, 100);
    // Half the diagonal of 200 x 100, about 111.8, is the distance from the centre to each corner.
    const double outer = std::hypot(200, 100) / 2;
    gradient->drawFromCenter({100, 50}, 10, {100, 50}, outer,
                             NSGradientDrawsBeforeStartingLocation | NSGradientDrawsAfterEndingLocation);
    // Inside the start radius, drawing before the start location paints the starting colour,
    // black.
    EXPECT_EQ(r.pixel(100, 50), 0xFF000000u);
    EXPECT_GT(r.channel(0, 0, 0), 250);
    EXPECT_GT(r.channel(199, 99, 0), 250);
    // Along the middle row brightness grows with distance: x = 150 lies 50 from the centre, x =
    // 199 nearly 100.
    EXPECT_LT(r.channel(150, 50, 0), r.channel(199, 50, 0));

    // One colour alone, or a null colour in the list, makes the factory return an empty pointer.
    EXPECT_FALSE(NSGradient::initWithColors({NSColor::redColor()}, nullptr));
    EXPECT_FALSE(NSGradient::initWithColors({NSColor::redColor(), nullptr}, nullptr));
}

TEST(AppKitDrawingFocusRing, AFocusRingStyleDrawsTheRingOutsideTheShape) {
    Canvas k(20, 20);
    NSColor::redColor()->setFill();
    NSGraphicsContext::saveGraphicsState();
    // Set inside the saved state so the restore ends the ring-only drawing.
    NSSetFocusRingStyle(NSFocusRingOnly);
    // The square spans 5 to 15 in both axes, so pixel (3, 10) lies two points left of its edge.
    NSRectFill(cg::CGRectMake(5, 5, 10, 10));
    NSGraphicsContext::restoreGraphicsState();
    EXPECT_EQ(k.pixel(10, 10), kClear);                   // only the ring
    EXPECT_NE(k.pixel(3, 10), kClear);                    // two points outside the left edge
    EXPECT_EQ(k.pixel(0, 10), kClear);                    // but not beyond three points
    EXPECT_GT(k.channel(3, 10, 0), k.channel(3, 10, 16)); // in the focus colour (blue over red)
    // Restored: fills fill again.
    NSRectFill(cg::CGRectMake(5, 5, 10, 10));
    EXPECT_EQ(k.pixel(10, 10), kRed);
}

TEST(AppKitDrawingText, AttributedStringsPaintTheirRunsInsideTheirRectangle) {
    Canvas k(200, 40);
    NSStringAttributes white{NSFont::fontWithName("OpenSans-Semibold", 16), NSColor::whiteColor(), nullptr};
    NSAttributedString text("Connect your iPad", white);
    // Range start 8, length 4 splits the string into three runs: before, inside and after it.
    text.addAttributes({NSFont::fontWithName("OpenSans-Bold", 16), NSColor::redColor(), nullptr}, 8, 4);
    ASSERT_EQ(text.runs().size(), 3u);
    // Index 9 falls inside the bold run; index 2 in the first.
    EXPECT_EQ(text.attributesAtIndex(9).font->fontName(), "OpenSans-Bold");
    EXPECT_EQ(text.attributesAtIndex(2).font->fontName(), "OpenSans-Semibold");
    text.drawInRect(cg::CGRectMake(0, 0, 200, 40));
    size_t whitePixels = 0, red = 0;
    for (uint32_t w : k.words) {
        // Only fully opaque white counts; anti-aliased edges of the white runs do not.
        if (w == 0xFFFFFFFFu) ++whitePixels;
        // Blue and green zero with some red picks out the red run's pixels, their blended edges
        // included.
        if ((w & 0xFFFFu) == 0 && (w >> 16 & 0xFF) > 0) ++red;
    }
    EXPECT_GT(whitePixels, 20u);
    EXPECT_GT(red, 10u);

    // Clipped to the rectangle, and centred in it.
    Canvas c(200, 40);
    auto style = std::make_shared<NSParagraphStyle>();
    style->alignment = NSTextAlignmentCenter;
    NSAttributedString centred("Hi", {NSFont::systemFontOfSize(16), NSColor::redColor(), style});
    // The rect spans x 50 to 150; every painted pixel must lie inside it, and their mean x within
    // 8 of 100, its centre.
    centred.drawInRect(cg::CGRectMake(50, 0, 100, 40));
    double sumX = 0;
    size_t n = 0;
    for (size_t row = 0; row < 40; ++row)
        for (size_t x = 0; x < 200; ++x)
            if (c.pixel(x, row)) {
                EXPECT_GE(x, 50u);
                EXPECT_LT(x, 150u);
                sumX += double(x), ++n;
            }
    ASSERT_GT(n, 0u);
    EXPECT_NEAR(sumX / double(n), 100, 8);

    // A flipped context lays text from the top, upright.
    Canvas f(200, 40, true);
    // In the flipped canvas (0, 0) is the top left, so all painted rows must lie in the upper
    // half.
    drawStringAtPoint("Hi", {0, 0}, {NSFont::systemFontOfSize(16), NSColor::redColor(), nullptr});
    size_t top = 0, bottom = 0;
    for (size_t row = 0; row < 40; ++row)
        for (size_t x = 0; x < 200; ++x)
            if (f.pixel(x, row)) (row < 20 ? top : bottom)++;
    EXPECT_GT(top, 0u);
    EXPECT_EQ(bottom, 0u);

    // A point size of 0 gives 12.
    EXPECT_EQ(NSFont::fontWithName("X", 0)->pointSize(), 12);
    EXPECT_EQ(NSFont::boldSystemFontOfSize(10)->fontName(), "Helvetica-Bold");
}

// Four words wrapped to the width of two, the blank between them included: the blank after the
// second falls at the line's end and takes no room, so two words stand on each of two lines.
TEST(AppKitDrawingText, AWordThatFitsExactlyStaysOnItsLine) {
    // Only measured, never drawn, so no colour is needed.
    const NSStringAttributes font{NSFont::systemFontOfSize(13), nullptr, nullptr};
    const double lineHeight = NSStringSize("word", font).height;
    // The first line's width if the blank after "word" takes no room at the line's end.
    const double exact = NSStringSize("word ", font).width + NSStringSize("word", font).width;
    // Guards the premise: "word word " with its trailing blank is wider than the limit, so the fit
    // depends on that blank not counting.
    ASSERT_LT(exact, NSStringSize("word word ", font).width);
    // The third argument is the width to wrap within.
    EXPECT_EQ(NSStringSize("word word word word", font, exact).height, 2 * lineHeight);
    // A hair narrower, each word stands alone.
    EXPECT_EQ(NSStringSize("word word word word", font, exact - 0.01).height, 4 * lineHeight);
}
