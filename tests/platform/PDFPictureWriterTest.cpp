#include "platform/PDFPictureWriter.h"

#include "platform/PDFRaster.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

constexpr int width = 40;
constexpr int height = 30;

// A red picture whose left half is opaque and right half clear, handed out `rows` rows at a
// time; the strip after `failAfter` strips is none.
PDFPictureRows redRows(int rows, int failAfter = -1) {
    PDFPictureRows picture;
    picture.picture.width = width;
    picture.picture.height = height;
    picture.picture.components = 3;
    picture.softMask = true;
    auto colour = std::make_shared<Bytes>();
    auto alpha = std::make_shared<Bytes>();
    auto done = std::make_shared<int>(0);
    picture.next = [=]() -> std::optional<PDFPictureStrip> {
        if (*done == failAfter)
            return std::nullopt;
        const int top = *done * rows;
        const int count = std::max(0, std::min(rows, height - top));
        colour->clear();
        alpha->clear();
        for (int i = 0; i < count * width; ++i) {
            colour->insert(colour->end(), {230, 20, 20});
            alpha->push_back(i % width < width / 2 ? 255 : 0);
        }
        ++*done;
        return PDFPictureStrip{*colour, *alpha};
    };
    return picture;
}

PDFPicture greyPicture() {
    PDFPicture picture;
    picture.width = 1;
    picture.height = 1;
    picture.components = 1;
    picture.data = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}; // one black sample
    return picture;
}

TEST(PDFPictureWriterTest, APictureInStripsBecomesAPageWithItsSoftMask) {
    test::TempDir dir;
    auto writer = PDFPictureWriter::create(dir / "out.pdf");
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->addPage(width, height, redRows(7)), PDFPictureWriter::Outcome::added);
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const auto pdf = PDFRaster::open(dir / "out.pdf");
    ASSERT_TRUE(pdf);
    const auto drawn = pdf->render(0, width, height, PDFRaster::Background::transparent);
    ASSERT_TRUE(drawn);
    const std::uint8_t* left = drawn->data.data() + (10 * width + 5) * 4;
    const std::uint8_t* right = drawn->data.data() + (10 * width + 35) * 4;
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[1], 40);
    EXPECT_GT(left[3], 240);
    EXPECT_LT(right[3], 15);
}

// Strips that fail, or that do not fill the picture, leave the file as it was before the page.
TEST(PDFPictureWriterTest, APictureWhoseStripsFailLeavesNoTrace) {
    test::TempDir dir;
    {
        auto writer = PDFPictureWriter::create(dir / "expected.pdf");
        writer->addPage(10, 10, greyPicture());
        ASSERT_TRUE(writer->finish());
    }
    for (const int failAfter : {0, 2, 100}) {
        SCOPED_TRACE(failAfter);
        auto writer = PDFPictureWriter::create(dir / "out.pdf");
        writer->addPage(10, 10, greyPicture());
        // Without a failure, the strips end one row short of the picture.
        PDFPictureRows rows = redRows(7, failAfter);
        if (failAfter == 100)
            rows.picture.height = height + 1;
        EXPECT_EQ(writer->addPage(width, height, rows), PDFPictureWriter::Outcome::unreadable);
        ASSERT_TRUE(writer->finish());
        EXPECT_EQ(test::readFile(dir / "out.pdf"), test::readFile(dir / "expected.pdf"));
    }
}

} // namespace
} // namespace vellora
