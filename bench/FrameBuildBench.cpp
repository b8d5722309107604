// The time to build one JPEG frame's rectangles from the changes since the last frame: the
// copy of the changes, the merge (pairs by the 0.8 rule up to the merge limit, a region's
// rectangles past it), the cuts, the strips and the even sides. Scattered changes of 1 to 4
// pixels, none touching another, at 256, 1,024, 4,096 and 65,535, and 4,096 window-sized ones, on a 2048 ×
// 1536 display; beside them the pairwise merge alone at counts around the limit, and one thread's JPEG encode
// of the 4,096 scattered changes' frame from a photo-like picture of the display. Last line:
// `frame build: 256 scattered X ms, 4096 scattered Y ms, ratio R`; goal R ≤ 4, and the 4,096
// scattered changes built in less time than their frame's encode.
#include "capture/JPEGFrameRectangles.h"
#include "capture/QNBJPEGVellEncoder.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2048, kHeight = 1536;
const cg::CGRect kDisplay = cg::CGRectMake(0, 0, kWidth, kHeight);

regions::CGRectListRef changes(const std::vector<cg::CGRect>& rects) {
    auto list = regions::CGRectListCreate(16);
    for (const cg::CGRect& r : rects)
        capture::JPEGFrameAddChange(*list, r); // as the encoder keeps them
    return list;
}

// n changes of 1 to 4 pixels a side, none touching another.
std::vector<cg::CGRect> scattered(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> side(1, 4), xs(1, kWidth - 5), ys(1, kHeight - 5);
    std::vector<bool> taken(size_t(kWidth) * kHeight, false);
    std::vector<cg::CGRect> rects;
    while (rects.size() < n) {
        const int x = xs(random), y = ys(random), w = side(random), h = side(random);
        bool free = true;
        for (int row = y - 1; free && row <= y + h; ++row)
            for (int column = x - 1; free && column <= x + w; ++column)
                free = !taken[size_t(row) * kWidth + size_t(column)];
        if (!free) continue;
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                taken[size_t(row) * kWidth + size_t(column)] = true;
        rects.push_back(cg::CGRectMake(x, y, w, h));
    }
    return rects;
}

std::vector<cg::CGRect> windowSized(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> ws(200, 900), hs(150, 700), xs(-100, kWidth - 100),
        ys(-100, kHeight - 100);
    std::vector<cg::CGRect> rects;
    for (size_t i = 0; i < n; ++i)
        rects.push_back(cg::CGRectMake(xs(random), ys(random), ws(random), hs(random)));
    return rects;
}

double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of `runs` builds (fewer for a slow one: at most about two seconds' worth).
struct Build {
    double ms = 0;
    size_t rects = 0;
    bool whole = false;
};

Build measure(const regions::CGRectList& list, size_t limit, int runs) {
    std::vector<double> times;
    Build build;
    for (int i = 0; i < runs; ++i) {
        capture::JPEGFrameRectangles frame;
        times.push_back(milliseconds([&] {
            frame = capture::JPEGFrameRectanglesForChanges(list, nullptr, kDisplay, kDisplay, limit);
        }));
        build.rects = frame.rects.size();
        build.whole = frame.wholeDisplay;
        if (times.back() > 400) break;
    }
    std::sort(times.begin(), times.end());
    build.ms = times[times.size() / 2];
    return build;
}

void print(const char* what, size_t n, const Build& b) {
    std::printf("%-34s %6zu changes: %10.3f ms, %6zu rectangles%s\n", what, n, b.ms, b.rects,
                b.whole ? " (the whole display)" : "");
}

// A photo-like picture: smooth gradients with noise, so that JPEG works as on real content.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    std::mt19937 random(7);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
            const int noise = int(random() % 24);
            p[0] = uint8_t((x * 255 / kWidth + noise) & 0xFF);
            p[1] = uint8_t((y * 255 / kHeight + noise) & 0xFF);
            p[2] = uint8_t(((x + y) * 127 / kWidth + 64 + noise) & 0xFF);
            p[3] = 0xFF;
        }
    return pixels;
}

double encodeMs(const std::vector<cg::CGRect>& rects, const std::vector<uint8_t>& pixels) {
    auto compressor = capture::JPEGCompressor::create();
    size_t bytes = 0;
    const double ms = milliseconds([&] {
        for (const cg::CGRect& r : rects) {
            const uint8_t* at = &pixels[(size_t(r.origin.y) * kWidth + size_t(r.origin.x)) * 4];
            if (auto data = compressor->compress(at, int(r.size.width), kWidth * 4, int(r.size.height)))
                bytes += data->length();
        }
    });
    std::printf("  (%zu JPEG bytes)\n", bytes);
    return ms;
}

} // namespace

int main() {
    platform::LogCapture quiet(true); // the frames sent as the whole display say so
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("display %d x %d; merge limit %zu; medians of repeated builds\n\n", kWidth, kHeight,
                capture::kJPEGFramePairwiseMergeLimit);

    std::printf("Pairwise merge against the region, scattered changes:\n");
    for (size_t n : {64, 128, 256, 384, 512, 1024}) {
        auto list = changes(scattered(n, unsigned(n)));
        // Every count through both roads, whatever the limit.
        print("  pairwise (0.8 rule), cut apart", n, measure(*list, SIZE_MAX, 15));
        print("  region", n, measure(*list, 0, 15));
    }

    std::printf("\nFrame builds:\n");
    std::vector<double> scatteredMs;
    for (size_t n : {256, 1024, 4096, 65535}) {
        auto list = changes(scattered(n, 51 + unsigned(n)));
        const Build b = measure(*list, capture::kJPEGFramePairwiseMergeLimit, 25);
        print("  scattered", n, b);
        scatteredMs.push_back(b.ms);
    }
    auto windows = changes(windowSized(4096, 5));
    print("  window-sized", 4096, measure(*windows, capture::kJPEGFramePairwiseMergeLimit, 25));

    auto four = changes(scattered(4096, 51 + 4096));
    const auto frame = capture::JPEGFrameRectanglesForChanges(*four, nullptr, kDisplay, kDisplay,
                                                              capture::kJPEGFramePairwiseMergeLimit);
    const auto pixels = picture();
    const double encode = encodeMs(frame.rects, pixels);
    std::printf("  one thread's JPEG encode of the 4096 scattered changes' frame (%zu rectangles): %.3f ms\n",
                frame.rects.size(), encode);
    const double wholeEncode = encodeMs({kDisplay}, pixels);
    std::printf("  one thread's JPEG encode of the whole display: %.3f ms\n", wholeEncode);
    std::printf("  4096 scattered built in %s time than their frame's encode\n",
                scatteredMs[2] < encode ? "less" : "MORE");

    const double ratio = scatteredMs[2] / scatteredMs[0];
    std::printf("frame build: 256 scattered %.3f ms, 4096 scattered %.3f ms, ratio %.2f\n", scatteredMs[0],
                scatteredMs[2], ratio);
    return 0;
}
