/*
 * Tests the image helpers against small images whose bytes are known, so each result can be
 * checked by size, digest or pixel. It covers resizing a CGImage so its longer side meets a pixel
 * bound, with an MD5 digest of the scaled bitmap. It also covers choosing, adding and pruning an
 * NSImage's representations by size, rendering a bitmap representation when none exists,
 * page-aligned memory behind image providers, deep copies, PNG writing, colour conversion and the
 * etched and embossed drawing. The helpers in the anonymous namespaces build RGB and grey
 * CGImages, square reps, a black-square image and a fixed 20 × 20 RGBA readback. Tests that expect
 * failures run under a platform::LogCapture.
 */
#include "foundation/DataAdditions.h"
#include "foundation/ImageAdditions.h"
#include "platform/core/Log.h"
#include "platform/imageio/ImageIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <unistd.h>

using namespace foundation;

namespace {

// Builds a w × h RGB image with a skipped fourth byte per pixel, 4 × w bytes per row. Bytes follow
// i × 7 + seed, so two images that differ only in seed differ in every colour byte, which the
// digest test relies on.
cg::CGImageRef rgbImage(size_t w, size_t h, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(w * 4 * h);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + seed);
    // Starting at 3 and stepping by 4 reaches the last byte of each pixel, the slot that
    // kCGImageAlphaNoneSkipLast skips, and sets it to 255.
    for (size_t i = 3; i < bytes.size(); i += 4)
        bytes[i] = 255;
    return cg::CGImageCreate(
        w, h, 8, 32, w * 4, cg::CGColorSpaceCreateDeviceRGB(), cg::kCGImageAlphaNoneSkipLast,
        cg::CGDataProviderCreateWithData(std::move(bytes)), nullptr, true, cg::kCGRenderingIntentDefault);
}

// One byte per pixel, all 90, so any scaling of it still reads 90; the resize test checks this on
// the first byte.
cg::CGImageRef greyImage(size_t w, size_t h) {
    return cg::CGImageCreate(w, h, 8, 8, w, cg::CGColorSpaceCreateDeviceGray(), cg::kCGImageAlphaNone,
                             cg::CGDataProviderCreateWithData(std::vector<uint8_t>(w * h, 90)), nullptr, true,
                             cg::kCGRenderingIntentDefault);
}

// A square 8-bit, 4-sample rep with alpha. Only its pixel size matters to the representation
// tests.
std::shared_ptr<appkit::NSBitmapImageRep> repOfSide(int64_t side) {
    return appkit::NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, side, side, 8, 4, true, false,
                                                              appkit::NSDeviceRGBColorSpace, 0, 0, 0);
}

} // namespace

// The longer side is scaled to maxPixels and the other in proportion: 200 × 100 at 64 gives 64 ×
// 32 and 100 × 200 gives 32 × 64. The 10 × 5 case is enlarged to 64 × 32, so the bound is a target
// and not only a cap. The alpha layout of the source is kept.
TEST(ImageAdditionsResize, TheLongerSideBecomesMaxPixels) {
    struct Case {
        size_t w, h, expectW, expectH;
    } cases[] = {{200, 100, 64, 32}, {100, 200, 32, 64}, {100, 100, 64, 64}, {10, 5, 64, 32}};
    for (const auto& k : cases) {
        auto resized = newResizedCGImage(rgbImage(k.w, k.h), 64);
        ASSERT_TRUE(resized);
        EXPECT_EQ(cg::CGImageGetWidth(resized), k.expectW);
        EXPECT_EQ(cg::CGImageGetHeight(resized), k.expectH);
        EXPECT_EQ(cg::CGImageGetAlphaInfo(resized), cg::kCGImageAlphaNoneSkipLast);
    }
    // Rows: (alpha ? 1 : 0) + components, times bits, times width.
    auto grey = newResizedCGImage(greyImage(30, 10), 3);
    ASSERT_TRUE(grey);
    // Grey 30 × 10 at 3 becomes 3 × 1. With no alpha and one 8-bit component, (0 + 1) × 8 × 3 bits
    // is 3 bytes per row.
    EXPECT_EQ(cg::CGImageGetBytesPerRow(grey), 3u);
    EXPECT_EQ(cg::CGImageGetBytePtr(grey)[0], 90);
    // A grey image with premultiplied alpha at 16 bits per pixel. CGImageCreate itself returns
    // null for it here.
    auto greyWithAlpha = cg::CGImageCreate(3, 1, 8, 16, 6, cg::CGColorSpaceCreateDeviceGray(),
                                           cg::kCGImageAlphaPremultipliedLast,
                                           cg::CGDataProviderCreateWithData(std::vector<uint8_t>(6)), nullptr,
                                           true, cg::kCGRenderingIntentDefault);
    EXPECT_FALSE(greyWithAlpha); // no context draws grey with alpha
    // The skipped byte counts in the alpha slot: (1 + 3) × 8 × 3 bits is 96 bits, or 12 bytes, for
    // a 3-pixel row.
    EXPECT_EQ(bytesPerRowForResizedImage(rgbImage(3, 1), 3), 12u);
    EXPECT_EQ(bytesPerRowForResizedImage(greyImage(3, 1), 3), 3u);
}

// Equal inputs give equal digests and a different seed gives another. The digest is 32 lowercase
// hex characters, the 16 bytes of an MD5.
TEST(ImageAdditionsResize, TheDigestCoversTheWholeScaledBitmap) {
    std::string a, b, c;
    auto one = newResizedCGImage(rgbImage(200, 100), 64, &a);
    auto two = newResizedCGImage(rgbImage(200, 100), 64, &b);
    newResizedCGImage(rgbImage(200, 100, 2), 64, &c);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const uint8_t* bytes = cg::CGImageGetBytePtr(one);
    // 32 is the height of the 64 × 32 result, so the digest spans every row at its full
    // bytesPerRow, including any padding.
    EXPECT_EQ(a, hexString(dataWithMD5OfData(std::span(bytes, cg::CGImageGetBytesPerRow(one) * 32))));
    for (char ch : a)
        EXPECT_TRUE(std::isdigit(ch) || (ch >= 'a' && ch <= 'f'));
}

// Each refusal here must return null and leave the caller's string exactly as it was.
TEST(ImageAdditionsResize, NoContextNoDigestAndANullImage) {
    const std::string untouched = "untouched";
    std::string hash = untouched;
    // A float image: its scaled context would have 32-bit integer components, which no
    // context draws. The zero buffer's digest must not be stored (icons would collide).
    auto floats = cg::CGImageCreate(4, 4, 32, 128, 64, cg::CGColorSpaceCreateDeviceRGB(),
                                    cg::kCGImageAlphaPremultipliedLast | cg::kCGBitmapFloatComponents,
                                    cg::CGDataProviderCreateWithData(std::vector<uint8_t>(256)), nullptr,
                                    true, cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(floats);
    platform::LogCapture log(true);
    EXPECT_FALSE(newResizedCGImage(floats, 2, &hash));
    EXPECT_EQ(hash, untouched);

    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // NaN, both infinities, zero and a negative bound are all refused before anything is drawn.
    for (double maxPixels : {nan, inf, -inf, 0.0, -1.0}) {
        EXPECT_FALSE(newResizedCGImage(rgbImage(4, 4), maxPixels, &hash)) << maxPixels;
        EXPECT_EQ(hash, untouched);
    }
    EXPECT_FALSE(newResizedCGImage(nullptr, 64, &hash));
    // A 1000 × 1 image at 64 has a scaled height of 64 / 1000 pixels, under one pixel, so there is
    // no bitmap to make.
    EXPECT_FALSE(newResizedCGImage(rgbImage(1000, 1), 64, &hash)); // 64 × 0.064
    // 64 × 1 at 16385 would be 16385 wide. Together with the next line, this puts the accepted
    // width limit between 16384 and 16385.
    EXPECT_FALSE(newResizedCGImage(rgbImage(64, 1), 16385, &hash));
    EXPECT_EQ(hash, untouched);
    // A null digest pointer is allowed and simply skips the digest.
    EXPECT_TRUE(newResizedCGImage(rgbImage(64, 1), 16384, nullptr)); // 16384 × 256
}

// representationOfSize wants an exact pixel size and returns the first of equal reps.
// bestRepresentationForSize takes an exact match first, then the closest larger rep, then the
// closest smaller. An image with no reps gives null.
TEST(ImageAdditionsRepresentations, ChoosingAndPruning) {
    appkit::NSImage image({64, 64});
    auto r16 = repOfSide(16), r32 = repOfSide(32), r128 = repOfSide(128), r32b = repOfSide(32);
    for (const auto& r : {r16, r32, r128, r32b})
        image.addRepresentation(r);
    EXPECT_EQ(representationOfSize(image, {32, 32}), r32); // the first of equals
    EXPECT_FALSE(representationOfSize(image, {33, 33}));
    EXPECT_EQ(bestRepresentationForSize(image, {32, 32}), r32);
    EXPECT_EQ(bestRepresentationForSize(image, {64, 64}), r128);   // larger beats smaller
    EXPECT_EQ(bestRepresentationForSize(image, {20, 20}), r32);    // the closest larger
    EXPECT_EQ(bestRepresentationForSize(image, {200, 200}), r128); // the closest smaller
    EXPECT_EQ(bestRepresentationForSize(image, {16, 200}), r16);   // wider than 16 only
    appkit::NSImage none({1, 1});
    EXPECT_FALSE(bestRepresentationForSize(none, {1, 1}));

    // With a lower bound of 20 × 20, the 16 rep goes along with the 128 rep, and the two 32 reps
    // stay in their order.
    removeRepresentationsLargerThanSize(image, {32, 32}, {20, 20});
    EXPECT_EQ(image.representations(), (std::vector<std::shared_ptr<appkit::NSImageRep>>{r32, r32b}));
    // Both 32 reps exceed 31 × 31, so nothing is left.
    removeRepresentationsLargerThanSize(image, {31, 31});
    EXPECT_TRUE(image.representations().empty());
}

TEST(ImageAdditionsMemory, AlignedMemoryFilesCopiesAndColours) {
    size_t length = 0;
    // A one-byte request is rounded up to a whole page, its length is reported back, and the
    // address is page-aligned. Writing the last byte shows the whole page is usable.
    void* one = AlignedMalloc(1, &length);
    ASSERT_TRUE(one);
    EXPECT_EQ(length, size_t(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % length, 0u);
    static_cast<uint8_t*>(one)[length - 1] = 1;
    AlignedFree(one, length);
    size_t unchanged = 77;
    // A 2^62-byte request fails and must not touch the length out-parameter.
    EXPECT_FALSE(AlignedMalloc(size_t(1) << 62, &unchanged));
    EXPECT_EQ(unchanged, 77u);

    // An image over aligned memory gives it back through the provider.
    void* memory = AlignedMalloc(16, &length);
    // The provider frees the aligned memory through AlignedCGDataProviderRelease when its last
    // owner goes. Dropping the test's reference at 151 leaves the image as that owner.
    auto provider = cg::CGDataProviderCreateWithData(nullptr, memory, length, AlignedCGDataProviderRelease);
    auto image = cg::CGImageCreate(2, 2, 8, 32, 8, cg::CGColorSpaceCreateDeviceRGB(),
                                   cg::kCGImageAlphaPremultipliedLast, provider, nullptr, true,
                                   cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(image);
    provider.reset();

    // The copy must own different bytes with the same contents, bitmap info, row stride (2 pixels
    // × 4 = 8 bytes) and interpolation flag.
    auto copy = CGImageDeepCopy(image);
    ASSERT_TRUE(copy);
    EXPECT_NE(cg::CGImageGetBytePtr(copy), cg::CGImageGetBytePtr(image));
    EXPECT_EQ(std::memcmp(cg::CGImageGetBytePtr(copy), cg::CGImageGetBytePtr(image), 16), 0);
    EXPECT_EQ(cg::CGImageGetBitmapInfo(copy), cg::CGImageGetBitmapInfo(image));
    EXPECT_EQ(cg::CGImageGetBytesPerRow(copy), 8u);
    EXPECT_EQ(cg::CGImageGetShouldInterpolate(copy), cg::CGImageGetShouldInterpolate(image));
    image.reset(); // unmaps; the copy keeps its own bytes
    // The source page was never written, so its bytes and the copy's are zero. The copy stays
    // readable after the source is released.
    EXPECT_EQ(cg::CGImageGetBytePtr(copy)[0], 0);

    char dir[] = "/tmp/image-additions-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir holds the real path afterwards. The PNG is read
    // back through ImageIO to check its width.
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/icon.png";
    ASSERT_TRUE(CGImageWriteToFile(rgbImage(3, 2), path));
    std::ifstream in(path, std::ios::binary);
    auto source = imageio::CGImageSourceCreateWithData(
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), nullptr);
    auto read = imageio::CGImageSourceCreateImageAtIndex(source, 0, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(cg::CGImageGetWidth(read), 3u);
    // Removing the file and then the directory leaves the later write without a parent folder.
    unlink(path.c_str());
    rmdir(dir);
    platform::LogCapture log(true);
    // Writing under a missing directory fails and logs the full target path.
    EXPECT_FALSE(CGImageWriteToFile(rgbImage(3, 2), std::string(dir) + "/gone/icon.png"));
    EXPECT_TRUE(log.contains("Failed to write image to " + std::string(dir) + "/gone/icon.png"));

    // A calibrated white becomes a monochrome colour of two components (white and alpha). A device
    // RGB colour keeps four components with their values, and a null colour gives null.
    auto grey = CGColorCreateWithNSColor(appkit::NSColor::colorWithCalibratedWhite(0.5, 1));
    EXPECT_EQ(cg::CGColorGetNumberOfComponents(grey), 2u);
    EXPECT_EQ(cg::CGColorSpaceGetModel(cg::CGColorGetColorSpace(grey)), cg::kCGColorSpaceModelMonochrome);
    auto rgb = CGColorCreateWithNSColor(appkit::NSColor::colorWithDeviceRed(0.1, 0.2, 0.3, 0.4));
    EXPECT_EQ(cg::CGColorGetNumberOfComponents(rgb), 4u);
    EXPECT_EQ(cg::CGColorGetComponents(rgb)[2], 0.3);
    EXPECT_FALSE(CGColorCreateWithNSColor(nullptr));
}

namespace {

// An NSImage whose point size equals its pixel size, with one bitmap rep made from rgbImage.
std::shared_ptr<appkit::NSImage> imageOf(size_t w, size_t h) {
    auto image = std::make_shared<appkit::NSImage>(cg::CGSize{double(w), double(h)});
    image->addRepresentation(appkit::NSBitmapImageRep::initWithCGImage(rgbImage(w, h)));
    return image;
}

// The alpha byte of a pixel of an 8-bit premultiplied-last, 32-bit little-endian rep.
uint8_t alphaAt(const appkit::NSBitmapImageRep& rep, size_t x, size_t y) {
    // The row stride comes from the rep, not from width × 4, since a rep's rows may be padded.
    return rep.bitmapData()[y * size_t(rep.bytesPerRow()) + x * 4];
}

} // namespace

// createRepresentationOfSize refuses any size the image already has, so at most one rep is added
// per new size. The new rep is an 8-bit bitmap with alpha, the image fitted and centred in it.
TEST(ImageAdditionsRepresentations, CreateAddsAFittedCentredBitmapOnceAndNeverForAnExistingSize) {
    auto image = imageOf(200, 100);
    EXPECT_FALSE(createRepresentationOfSize(*image, {200, 100})); // that size exists
    EXPECT_EQ(image->representations().size(), 1u);
    ASSERT_TRUE(createRepresentationOfSize(*image, {64, 64}));
    ASSERT_EQ(image->representations().size(), 2u);
    auto made = std::dynamic_pointer_cast<appkit::NSBitmapImageRep>(representationOfSize(*image, {64, 64}));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->pixelsWide(), 64);
    EXPECT_EQ(made->pixelsHigh(), 64);
    EXPECT_EQ(made->bitsPerSample(), 8);
    EXPECT_TRUE(made->hasAlpha());
    // 200 × 100 fitted into 64 × 64 is 64 × 32, centred: rows 16 to 47 are drawn.
    EXPECT_EQ(alphaAt(*made, 32, 8), 0);
    EXPECT_EQ(alphaAt(*made, 32, 32), 255);
    EXPECT_EQ(alphaAt(*made, 32, 56), 0);
    EXPECT_FALSE(createRepresentationOfSize(*image, {64, 64})); // now it exists
    EXPECT_EQ(image->representations().size(), 2u);

    appkit::NSImage empty({10, 10});
    // An image without reps has nothing to draw, so no rep is made.
    EXPECT_FALSE(createRepresentationOfSize(empty, {8, 8}));    // nothing to draw
    // A width of 0.5 truncates to 0 pixels. A width of 16385 is refused, the same limit as in
    // resizing.
    EXPECT_FALSE(createRepresentationOfSize(*image, {0.5, 8})); // a side truncated to 0
    EXPECT_FALSE(createRepresentationOfSize(*image, {16385, 8}));
    EXPECT_EQ(image->representations().size(), 2u);
}

// duplicateOfSize returns a new, unflipped image of the asked size with a single rep of that size,
// and leaves the flipped source unchanged. shrinkToSize changes the image in place to one rep of
// the new size.
TEST(ImageAdditionsRepresentations, ShrinkKeepsOnlyTheSmallerAndDuplicatesAreUnflippedCopies) {
    auto image = imageOf(200, 100);
    image->setFlipped(true);
    auto duplicate = duplicateOfSize(*image, {50, 25});
    ASSERT_TRUE(duplicate);
    EXPECT_FALSE(duplicate->isFlipped());
    EXPECT_TRUE(image->isFlipped());
    EXPECT_EQ(image->representations().size(), 1u); // the source is left alone
    EXPECT_EQ(duplicate->size().width, 50);
    ASSERT_EQ(duplicate->representations().size(), 1u);
    EXPECT_EQ(duplicate->representations()[0]->size().height, 25);

    EXPECT_TRUE(shrinkToSize(*image, {40, 40}));
    EXPECT_EQ(image->size().width, 40);
    ASSERT_EQ(image->representations().size(), 1u);
    EXPECT_TRUE(representationOfSize(*image, {40, 40}));
}

TEST(ImageAdditionsBitmap, BitmapRepresentationIsABitmapRepOrAFloatRenderingAdded) {
    auto image = imageOf(4, 2);
    // An existing bitmap rep is returned as it is, the same pointer.
    auto existing = bitmapImageRepresentation(*image);
    EXPECT_EQ(existing, image->representations()[0]);
    auto pixels = CGImage(*image);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(cg::CGImageGetWidth(pixels), 4u);

    // Only a representation that is no bitmap: the image is drawn into 32-bit float RGBA.
    appkit::NSImage plain({3, 2});
    // A base NSImageRep that is not a bitmap, so a bitmap has to be rendered.
    plain.addRepresentation(std::make_shared<appkit::NSImageRep>());
    platform::LogCapture log(true);
    auto rendered = bitmapImageRepresentation(plain);
    ASSERT_TRUE(rendered);
    // 4 samples of 32 bits give 128 bits per pixel, so 3 pixels make 48 bytes per row.
    EXPECT_EQ(rendered->bitsPerSample(), 32);
    EXPECT_EQ(rendered->bitsPerPixel(), 128);
    EXPECT_EQ(rendered->bytesPerRow(), 3 * 16);
    EXPECT_TRUE(rendered->bitmapFormat() & appkit::NSBitmapFormatFloatingPointSamples);
    // The rendered rep is added to the image, so the second call finds it instead of rendering
    // again.
    EXPECT_EQ(plain.representations().size(), 2u);
    EXPECT_EQ(bitmapImageRepresentation(plain), rendered); // found the second time
    auto floats = CGImage(plain);
    ASSERT_TRUE(floats);
    EXPECT_EQ(cg::CGImageGetBitsPerComponent(floats), 32u);
    // No PNG data comes from the float rep.
    EXPECT_FALSE(rendered->representationUsingType(appkit::NSBitmapImageFileTypePNG, {}));
}

TEST(ImageAdditionsBitmap, RefusesBitmapsOver256MiBAndSizesNoContextTakes) {
    platform::LogCapture log(true);
    // At 16 bytes per pixel a row is 65552 bytes, and 4097 rows make 268,566,544 bytes, just past
    // 268,435,456 (256 MiB).
    appkit::NSImage huge({4097, 4097}); // 4097 × 16 × 4097 bytes: just over 256 MiB
    EXPECT_FALSE(bitmapImageRepresentation(huge));
    EXPECT_TRUE(log.contains("Couldn't create CGBitmapContext"));
    // A failed render adds nothing to the image.
    EXPECT_TRUE(huge.representations().empty());
    EXPECT_FALSE(CGImage(huge));
    log.clear();
    // A zero width gives no context and logs the same message.
    appkit::NSImage empty({0, 10});
    EXPECT_FALSE(bitmapImageRepresentation(empty));
    EXPECT_TRUE(log.contains("Couldn't create CGBitmapContext"));
}

namespace {

// A 20 x 20 image, clear but for an opaque black square at pixels 6-13 (rows from the top).
std::shared_ptr<appkit::NSImage> squareImage() {
    // Every byte starts at zero. Only the alpha byte of pixels in rows and columns 6 to 13 is set,
    // giving premultiplied opaque black.
    std::vector<uint8_t> bytes(20 * 20 * 4, 0);
    for (size_t row = 6; row < 14; ++row)
        for (size_t x = 6; x < 14; ++x)
            bytes[(row * 20 + x) * 4 + 3] = 255;
    auto image = appkit::NSImage::initWithSize(cg::CGSizeMake(20, 20));
    image->addRepresentation(appkit::NSBitmapImageRep::initWithCGImage(cg::CGImageCreate(
        20, 20, 8, 32, 80, cg::CGColorSpaceCreateDeviceRGB(), cg::kCGImageAlphaPremultipliedLast,
        cg::CGDataProviderCreateWithData(std::move(bytes)), nullptr, true, cg::kCGRenderingIntentDefault)));
    return image;
}

// The image's pixels as RGBA words of 8 bits each, rows from the top.
struct Pixels {
    // A fixed 20 × 20 RGBA buffer with 80 bytes per row, which the context draws into.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(20 * 20 * 4, 0);
    explicit Pixels(const appkit::NSImage& image) {
        auto context =
            cg::CGBitmapContextCreate(bytes.data(), 20, 20, 8, 80, cg::CGColorSpaceCreateDeviceRGB(),
                                      cg::kCGImageAlphaPremultipliedLast);
        cg::CGContextDrawImage(context, cg::CGRectMake(0, 0, 20, 20), image.CGImageForProposedRect(nullptr));
    }
    // Returns the byte of one channel at pixel (x, row): 0 to 2 are colour and 3 is alpha.
    int at(size_t x, size_t row, size_t channel) const { return bytes[(row * 20 + x) * 4 + channel]; }
};

} // namespace

// Etched variants light the row just below the square (row 14) and embossed ones the row just
// above it (row 5). Light-content faces fall between 150 and 255, and dark-content faces between
// 40 and 140.
TEST(ImageAdditionsEmboss, TheShapeTakesTheFaceAndNothingOutsideItIsDrawn) {
    auto square = squareImage();
    struct Case {
        std::shared_ptr<appkit::NSImage> (*make)(const appkit::NSImage&);
        int highlightRow; // the row just past the shape's edge that the highlight lights
        int faceLow, faceHigh;
    } cases[] = {{lightContentEtchedImage, 14, 150, 255},
                 {darkContentEtchedImage, 14, 40, 140},
                 {lightContentEmbossedImage, 5, 150, 255},
                 {darkContentEmbossedImage, 5, 40, 140}};
    for (const auto& k : cases) {
        auto embossed = k.make(*square);
        ASSERT_TRUE(embossed);
        EXPECT_EQ(embossed->size().width, 20);
        EXPECT_EQ(embossed->size().height, 20);
        Pixels p(*embossed);
        // Outside the shape and its highlight line: untouched.
        for (auto [x, row] : {std::pair{0, 0}, {19, 19}, {3, 10}, {16, 10}, {10, 2}, {10, 17}})
            EXPECT_EQ(p.at(size_t(x), size_t(row), 3), 0) << x << "," << row;
        // The highlight is white, on the side the width points to, and only there.
        const int other = k.highlightRow == 14 ? 5 : 14;
        EXPECT_EQ(p.at(10, size_t(k.highlightRow), 3), 255);
        EXPECT_EQ(p.at(10, size_t(k.highlightRow), 0), 255);
        EXPECT_EQ(p.at(10, size_t(other), 3), 0);
        // The face: opaque grey in the gradient's range, darker near the shadowed edge.
        EXPECT_EQ(p.at(10, 10, 3), 255);
        // Red equal to blue means the face is grey.
        EXPECT_EQ(p.at(10, 10, 0), p.at(10, 10, 2));
        EXPECT_GE(p.at(10, 10, 0), k.faceLow);
        EXPECT_LE(p.at(10, 10, 0), k.faceHigh);
    }
}

// Drawn once with a black shadow and once with a clear one: the inner shadow darkens the face
// along the edge the width points away from (the top row for 1, the bottom row for -1), far less
// along the opposite edge, and changes nothing outside the shape.
TEST(ImageAdditionsEmboss, TheInnerShadowDarkensTheFaceAlongOneEdgeInsideTheShape) {
    // The same emboss is drawn twice, once with a black shadow and once with a clear one. Their
    // difference isolates what the inner shadow adds.
    auto square = squareImage();
    const auto white = appkit::NSColor::whiteColor();
    const auto top = appkit::NSColor::colorWithDeviceWhite(1.0, 1);
    const auto bottom = appkit::NSColor::colorWithDeviceWhite(0.75, 1);
    for (double width : {1.0, -1.0}) {
        SCOPED_TRACE(width);
        Pixels shadowed(*embossWithWidth(*square, width, appkit::NSColor::blackColor(), white, top, bottom));
        Pixels plain(*embossWithWidth(*square, width, appkit::NSColor::clearColor(), white, top, bottom));
        // The shadow's effect on a row is the plain red value minus the shadowed one, read at
        // column 10.
        auto darkening = [&](size_t row) { return plain.at(10, row, 0) - shadowed.at(10, row, 0); };
        // A width of 1 puts the shadowed edge at row 6, the top of the square, and -1 puts it at
        // row 13.
        const size_t edge = width > 0 ? 6 : 13, opposite = width > 0 ? 13 : 6;
        EXPECT_GE(darkening(edge), 100);
        // The opposite edge darkens by less than half of what the shadowed edge does.
        EXPECT_LT(darkening(opposite), darkening(edge) / 2);
        EXPECT_EQ(shadowed.at(10, edge, 3), 255);
        for (size_t row = 0; row < 20; ++row)
            for (size_t x = 0; x < 20; ++x) {
                // The square's interior is skipped, and every pixel outside it must match in all
                // four channels.
                if (row >= 6 && row < 14 && x >= 6 && x < 14) continue;
                for (size_t channel = 0; channel < 4; ++channel)
                    EXPECT_EQ(shadowed.at(x, row, channel), plain.at(x, row, channel)) << x << "," << row;
            }
    }
}
