// Covering many rectangles through a region: every pixel they touch, each once, nothing else.
#include "regions/CGRectList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace regions {
namespace {

// Side of the square bounds in pixels; the first case counts each of its kSide * kSide pixels.
constexpr int kSide = 64;

// Whether the pixel at (x, y) shares area with r.
bool touches(CGRect r, int x, int y) {
    // Standardized first, so a rectangle with a negative width is judged by the area it spans.
    r = cg::CGRectStandardize(r);
    // Strict comparisons: a rectangle from x 0 of width 4 touches pixels 0 to 3 but not pixel 4,
    // which it only borders.
    return cg::CGRectGetMinX(r) < x + 1 && cg::CGRectGetMaxX(r) > x && cg::CGRectGetMinY(r) < y + 1 &&
           cg::CGRectGetMaxY(r) > y;
}

TEST(CGRectsCoveringPixels, EveryTouchedPixelOnceAndNothingElse) {
    // A fixed seed draws the same rectangles on every run, so a failure can be repeated.
    std::mt19937 random(3);
    // Origins from -8 to kSide + 4 make some rectangles reach past the bounds and be clipped.
    std::uniform_real_distribution<double> at(-8, kSide + 4), side(0.25, 12);
    for (int round = 0; round < 40; ++round) {
        std::vector<CGRect> rects;
        for (int i = 0; i < 60; ++i) {
            // Whole, half and arbitrary edges, some with a negative size, some reaching outside.
            double x = at(random), y = at(random), w = side(random), h = side(random);
            // Every third rectangle gets whole edges; rounding plus one keeps its sides at least
            // 1.
            if (i % 3 == 0)
                x = std::round(x), y = std::round(y), w = std::round(w) + 1, h = std::round(h) + 1;
            // Every seventh has its width negated, starting with the first.
            if (i % 7 == 0) w = -w;
            rects.push_back(cg::CGRectMake(x, y, w, h));
        }
        // Comparisons with NaN are false, so touches counts no pixel for it, just as the cover
        // refuses it.
        rects.push_back(cg::CGRectMake(std::numeric_limits<double>::quiet_NaN(), 1, 5, 5)); // refused
        const auto cover = CGRectsCoveringPixels(rects, cg::CGRectMake(0, 0, kSide, kSide));

        // How often the cover holds each pixel: exactly once if any rectangle touches it,
        // otherwise never.
        std::vector<int> times(kSide * kSide, 0);
        for (const CGRect& c : cover) {
            ASSERT_TRUE(cg::CGRectEqualToRect(c, cg::CGRectIntegral(c))) << "whole pixels";
            for (int y = int(cg::CGRectGetMinY(c)); y < int(cg::CGRectGetMaxY(c)); ++y)
                for (int x = int(cg::CGRectGetMinX(c)); x < int(cg::CGRectGetMaxX(c)); ++x) {
                    ASSERT_TRUE(x >= 0 && y >= 0 && x < kSide && y < kSide) << "outside the bounds";
                    ++times[y * kSide + x];
                }
        }
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                bool touched = false;
                for (const CGRect& r : rects)
                    touched = touched || touches(r, x, y);
                ASSERT_EQ(times[y * kSide + x], touched ? 1 : 0) << "pixel " << x << ", " << y;
            }
    }
}

// The second rectangle's rows 2 and 4 cut the first into bands 0-2, 2-4 and 4-8, which share left
// and right edges and are joined again.
TEST(CGRectsCoveringPixels, AChangeCutByItsNeighboursRowsStaysOneRectangle) {
    // The second change's rows cut the first into three bands; the pieces are joined again.
    const auto cover = CGRectsCoveringPixels({cg::CGRectMake(0, 0, 4, 8), cg::CGRectMake(10, 2, 2, 2)},
                                             cg::CGRectMake(0, 0, 32, 32));
    ASSERT_EQ(cover.size(), 2u);
    EXPECT_TRUE(cg::CGRectEqualToRect(cover[0], cg::CGRectMake(0, 0, 4, 8)));
    EXPECT_TRUE(cg::CGRectEqualToRect(cover[1], cg::CGRectMake(10, 2, 2, 2)));
}

TEST(CGRectsCoveringPixels, NothingForEmptyBoundsOrNoFiniteRectangle) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(CGRectsCoveringPixels({cg::CGRectMake(0, 0, 4, 4)}, cg::CGRectMake(0, 0, 0, 10)).empty());
    // Neither rectangle has a finite extent, so no box reaches the region.
    EXPECT_TRUE(
        CGRectsCoveringPixels({cg::CGRectMake(0, 0, inf, 4), cg::CGRectNull}, cg::CGRectMake(0, 0, 8, 8))
            .empty());
    EXPECT_TRUE(CGRectsCoveringPixels({}, cg::CGRectMake(0, 0, 8, 8)).empty());
}

} // namespace
} // namespace regions
