#include "model/ConversionError.h"
#include "model/Texts.h"
#include "pipeline/BlankPNG.h"
#include "pipeline/NativeRenderer.h"
#include "pipeline/PictureFiles.h"
#include "platform/ImageDestination.h"
#include "platform/PDFRaster.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

PDFRaster openPDF(const fs::path& file) {
    auto raster = PDFRaster::open(file);
    if (!raster) {
        throw std::runtime_error("not a readable PDF: " + file.string());
    }
    return std::move(*raster);
}

std::string bytesOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes bytesOfFile(const fs::path& file) {
    const std::string bytes = test::readFile(file);
    return Bytes(bytes.begin(), bytes.end());
}

TEST(NativeRendererPicturesTest, APageHasThePicturesPhysicalSize) {
    struct Case {
        int dpi; // negative: none stated
        double width;
        double height;
    };
    TempDir dir;
    for (const Case& c : {Case{300, 720, 480}, Case{-1, 3000, 2000}, Case{0, 216000, 144000}}) {
        SCOPED_TRACE(c.dpi);
        const Bytes jpeg = test::jpegStating(3000, 2000, c.dpi);
        test::writeFile(dir / "photo.jpg", bytesOf(jpeg));
        NativeRenderer::imagesToPDF({dir / "photo.jpg"}, dir / "out.pdf");
        const PDFRaster pdf = openPDF(dir / "out.pdf");
        ASSERT_EQ(pdf.pageCount(), 1);
        EXPECT_NEAR(pdf.mediaBox(0)->width, c.width, 0.01);
        EXPECT_NEAR(pdf.mediaBox(0)->height, c.height, 0.01);
        // The JPEG goes in as its own bytes, and nothing describes the document.
        const std::string written = test::readFile(dir / "out.pdf");
        EXPECT_NE(written.find(bytesOf(jpeg)), std::string::npos);
        EXPECT_EQ(written.find("/Info"), std::string::npos);
    }
}

// The colour of the page's pixel at (x, y) from the top left, drawn at `width` x `height`.
std::array<int, 3> pixelAt(const PDFRaster& pdf, int page, std::int64_t width, std::int64_t height,
                           std::int64_t x, std::int64_t y) {
    const auto bitmap = pdf.render(page, width, height);
    const std::uint8_t* p = bitmap->data.data() + (y * width + x) * 3;
    return {p[0], p[1], p[2]};
}

bool reddish(const std::array<int, 3>& colour) {
    return colour[0] > 200 && colour[1] < 60 && colour[2] < 60;
}

TEST(NativeRendererPicturesTest, ASidewaysPhotoBecomesAnUprightPage) {
    TempDir dir;
    // Stored 40 x 30 with orientation 6: shown turned clockwise, 30 wide and 40 high, the stored
    // top left corner at the top right.
    test::writePictureFile(dir / "sideways.jpg", 40, 30, 1, 6);
    NativeRenderer::imagesToPDF({dir / "sideways.jpg"}, dir / "out.pdf");
    const PDFRaster pdf = openPDF(dir / "out.pdf");
    ASSERT_EQ(pdf.pageCount(), 1);
    const auto box = *pdf.mediaBox(0);
    EXPECT_NEAR(box.width / box.height, 30.0 / 40.0, 0.001);
    EXPECT_TRUE(reddish(pixelAt(pdf, 0, 30, 40, 28, 1)));
    EXPECT_FALSE(reddish(pixelAt(pdf, 0, 30, 40, 1, 1)));
}

TEST(NativeRendererPicturesTest, TakesEveryTIFFPageButOnlyTheFirstAnimationFrame) {
    TempDir dir;
    test::writePictureFile(dir / "three.tif", 20, 10, 3);
    test::writePictureFile(dir / "three.gif", 20, 10, 3);
    test::writePictureFile(dir / "one.png", 20, 10);
    NativeRenderer::imagesToPDF({dir / "three.tif", dir / "three.gif", dir / "one.png"},
                                dir / "out.pdf");
    EXPECT_EQ(openPDF(dir / "out.pdf").pageCount(), 5);
}

TEST(NativeRendererPicturesTest, PacksOtherPicturesLosslesslyWithTheirAlpha) {
    TempDir dir;
    test::writePictureFile(dir / "opaque.png", 64, 48);
    test::writePictureFile(dir / "clear.png", 64, 48, 1, 1, true);
    NativeRenderer::imagesToPDF({dir / "opaque.png", dir / "clear.png"}, dir / "out.pdf");
    const PDFRaster pdf = openPDF(dir / "out.pdf");
    ASSERT_EQ(pdf.pageCount(), 2);

    const auto drawn = pdf.render(0, 64, 48);
    ASSERT_TRUE(drawn.has_value());
    const Bytes original = test::markedPicture(64, 48);
    int largest = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        largest = std::max(largest, std::abs(int(original[i]) - int(drawn->data[i])));
    }
    EXPECT_LE(largest, 2);

    const auto clear = pdf.render(1, 64, 48, PDFRaster::Background::transparent);
    ASSERT_TRUE(clear.has_value());
    EXPECT_GT(clear->data[3], 240);                     // left edge opaque
    EXPECT_LT(clear->data[(64 * 10 + 63) * 4 + 3], 15); // right edge clear
    EXPECT_NE(test::readFile(dir / "out.pdf").find("/SMask"), std::string::npos);
}

// A CMYK JPEG goes in as it is, and reads back in its own colours.
TEST(NativeRendererPicturesTest, ACMYKJPEGKeepsItsColours) {
    TempDir dir;
    Bytes cyan;
    for (int i = 0; i < 16 * 16; ++i) {
        cyan.insert(cyan.end(), {255, 0, 0, 0});
    }
    const auto jpeg = ImageDestination::encodeJPEG(cyan, 16, 16, 4, 95);
    ASSERT_TRUE(jpeg.has_value());
    test::writeFile(dir / "cyan.jpg", bytesOf(*jpeg));
    NativeRenderer::imagesToPDF({dir / "cyan.jpg"}, dir / "out.pdf");
    const PDFRaster pdf = openPDF(dir / "out.pdf");
    const auto colour = pixelAt(pdf, 0, 16, 16, 8, 8);
    EXPECT_LT(colour[0], 100);
    EXPECT_GT(colour[1], 120);
    EXPECT_GT(colour[2], 180);
}

TEST(NativeRendererPicturesTest, AFileThatIsNoPictureFailsNamingItsExtension) {
    TempDir dir;
    test::writePictureFile(dir / "good.png", 8, 8);
    test::writeFile(dir / "notes.TXT", "not a picture");
    try {
        NativeRenderer::imagesToPDF({dir / "good.png", dir / "notes.TXT"}, dir / "out.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::unsupportedFile);
        EXPECT_EQ(error.payload(), "TXT");
    }
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

Bytes cutShort(const fs::path& file) {
    Bytes bytes = bytesOfFile(file);
    bytes.resize(bytes.size() * 6 / 10);
    return bytes;
}

// Pictures of which no frame decodes are as unreadable as files that are no pictures: the
// conversion fails naming the extension, and leaves no PDF behind.
TEST(NativeRendererPicturesTest, APictureWithNoDecodableFrameFails) {
    struct Case {
        std::string name;
        Bytes bytes;
    };
    TempDir dir;
    test::writePictureFile(dir / "good.png", 64, 48);
    test::writePictureFile(dir / "whole.gif", 64, 48, 2);
    test::writePictureFile(dir / "whole.webp", 64, 48);
    test::writeTIFFPages(dir / "damaged.tif", {{16, true}, {20, true}});
    const std::vector<Case> cases{
        {"cut.png", cutShort(dir / "good.png")},
        {"huge.png", test::pngStating(100000, 100000)},
        {"cut.bmp", test::cutBitmap(40, 30)},
        {"damaged.TIF", bytesOfFile(dir / "damaged.tif")},
        {"cut.webp", cutShort(dir / "whole.webp")},
        {"cut.gif", cutShort(dir / "whole.gif")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / c.name, bytesOf(c.bytes));
        try {
            NativeRenderer::imagesToPDF({dir / "good.png", dir / c.name}, dir / "out.pdf");
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::unsupportedFile);
            EXPECT_EQ(error.payload(), fs::path(c.name).extension().string().substr(1));
        }
        EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    }
}

TEST(NativeRendererPicturesTest, EveryTIFFPageBecomesAPageInItsOrder) {
    TempDir dir;
    std::vector<test::TIFFPage> pages;
    for (int i = 0; i < 40; ++i) {
        pages.push_back({8 + i, false});
    }
    for (const auto layout :
         {test::TIFFLayout::littleEndian, test::TIFFLayout::bigEndian, test::TIFFLayout::bigTIFF}) {
        SCOPED_TRACE(int(layout));
        test::writeTIFFPages(dir / "pages.tif", pages, layout);
        NativeRenderer::imagesToPDF({dir / "pages.tif"}, dir / "out.pdf");
        const PDFRaster pdf = openPDF(dir / "out.pdf");
        ASSERT_EQ(pdf.pageCount(), 40);
        for (int i = 0; i < 40; ++i) {
            EXPECT_NEAR(pdf.mediaBox(i)->width, 8 + i, 0.01) << "page " << i;
        }
        EXPECT_TRUE(reddish(pixelAt(pdf, 39, 47, 12, 1, 1)));
    }
}

// A frame that does not decode gives no page; the frames around it still do.
TEST(NativeRendererPicturesTest, ADamagedPageIsLeftOutAndTheOthersKept) {
    TempDir dir;
    test::writeTIFFPages(dir / "mixed.tif", {{10, false}, {11, true}, {12, false}, {13, true}});
    NativeRenderer::imagesToPDF({dir / "mixed.tif"}, dir / "out.pdf");
    const PDFRaster pdf = openPDF(dir / "out.pdf");
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_NEAR(pdf.mediaBox(0)->width, 10, 0.01);
    EXPECT_NEAR(pdf.mediaBox(1)->width, 12, 0.01);
}

TEST(NativeRendererPicturesTest, AnOutputThatCannotBeCreatedFails) {
    TempDir dir;
    test::writePictureFile(dir / "good.png", 8, 8);
    try {
        NativeRenderer::imagesToPDF({dir / "good.png"}, dir / "missing" / "out.pdf");
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::writeFailed);
    }
}

// Small files that decode to gigabytes: the conversion fails at once, saying so, and decodes
// nothing (a 30,000-pixel square took 8 GB, four at once the whole machine; 46,000 pixels said
// "Unsupported file type").
TEST(NativeRendererPicturesTest, APictureTooLargeForTheMemoryFailsSayingSo) {
    struct Case {
        std::uint32_t side;
        std::uint64_t budget; // 0: the process's own
        const char* message;
    };
    const Case cases[] = {
        {46000, 0, "The picture is too large to convert: 46000 × 46000 pixels."},
        // Read in strips, the picture needs far less than its 2.7 GB, but more than this.
        {30000, std::uint64_t{64} << 20,
         "The picture is too large to convert: 30000 × 30000 pixels."},
    };
    test::LanguageGuard language;
    Lang::arabic = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        TempDir dir;
        test::writeBlankPNG(dir / "blank.png", c.side, c.side);
        ASSERT_LT(fs::file_size(dir / "blank.png"), 10'000'000u);
        PopplerWorker::MemoryBudget small(c.budget);
        PopplerWorker::MemoryBudget& memory =
            c.budget == 0 ? PopplerWorker::MemoryBudget::shared() : small;
        try {
            NativeRenderer::imagesToPDF({dir / "blank.png"}, dir / "out.pdf", memory);
            FAIL() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.kind(), ConversionError::Kind::pictureTooLarge);
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    }
}

// The budget is asked for what reading the picture holds: a few strips of an upright picture
// (48 MB of samples here), the whole picture and more for one that must be turned.
TEST(NativeRendererPicturesTest, APictureTakesFromTheBudgetWhatItsStripsHold) {
    TempDir dir;
    test::writePictureFile(dir / "upright.png", 4000, 4000);
    test::writePictureFile(dir / "sideways.jpg", 4000, 3000, 1, 6);
    PopplerWorker::MemoryBudget memory(std::uint64_t{48} << 20);
    NativeRenderer::imagesToPDF({dir / "upright.png"}, dir / "out.pdf", memory);
    EXPECT_EQ(openPDF(dir / "out.pdf").pageCount(), 1);
    EXPECT_THROW(NativeRenderer::imagesToPDF({dir / "sideways.jpg"}, dir / "out.pdf", memory),
                 ConversionError);
}

// Decoding takes its memory from the budget that conversions and Poppler programs share: a
// picture waits while the budget is taken, and goes on once it is free.
TEST(NativeRendererPicturesTest, DecodingWaitsForItsMemory) {
    TempDir dir;
    test::writePictureFile(dir / "picture.png", 400, 300);
    PopplerWorker::MemoryBudget memory(std::uint64_t{16} << 20);
    std::optional<PopplerWorker::MemoryBudget::Lease> taken(memory.acquire(memory.capacity()));
    auto conversion = std::async(std::launch::async, [&] {
        NativeRenderer::imagesToPDF({dir / "picture.png"}, dir / "out.pdf", memory);
    });
    EXPECT_EQ(conversion.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    taken.reset();
    conversion.get();
    EXPECT_EQ(openPDF(dir / "out.pdf").pageCount(), 1);
}

} // namespace
} // namespace vellora
