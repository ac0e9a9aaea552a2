/*
 * Tests PDFScanDocument and PDFScanner on PDFs built by hand, some with streams compressed by
 * zlib. A document opens from a path, with an optional password, and gives pages by number with
 * their media box, dictionary and content. A PDFScanner walks that content, or a form's, and calls
 * the handler that a PDFOperatorTable holds for each operator name; the handler pops that
 * operator's operands from the scanner. Further cases cover resources inherited from the page tree
 * or the enclosing content, the cap on kept operands, a byte limit, damaged streams, encryption,
 * and the reading-time limit that PDFReadingTime scales from an environment variable.
 */
#include "platform/PDFScanDocument.h"
#include "platform/PDFScanner.h"

#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <zlib.h>

namespace vellora {
namespace {

using test::pdfFile;
using test::pdfStream;
namespace fs = std::filesystem;

// Records every reported operator with its operands, popped as numbers or names.
struct OperatorLog {
    // Handlers registered here capture this log and append one entry per reported operator; other
    // operators have no handler.
    PDFOperatorTable table;
    std::vector<std::string> entries;

    OperatorLog() {
        table.set("cm", [this](PDFScanner& s) {
            std::string text;
            // Operands pop newest first, so each one is put in front: for "2 0 0 3 4 5 cm" the
            // pops are 5, 4, 3, 0, 0, 2 and the text becomes "2 0 0 3 4 5". An operand that is not
            // a number gives "?", and a number is cut to an int.
            for (int i = 0; i < 6; ++i) {
                std::optional<double> n = s.popNumber();
                text = (n ? std::to_string(static_cast<int>(*n)) : std::string("?")) +
                       (i ? " " : "") + text;
            }
            entries.push_back(text + " cm");
        });
        table.set("Do", [this](PDFScanner& s) {
            std::optional<std::string> name = s.popName();
            // A missing or non-name operand is logged as "/?".
            entries.push_back("/" + name.value_or("?") + " Do");
        });
        table.set("q", [this](PDFScanner&) { entries.push_back("q"); });
        table.set("Q", [this](PDFScanner&) { entries.push_back("Q"); });
    }

    // Joins the entries with "|" and puts no separator before the first, so an empty log gives "".
    std::string text() const {
        std::string out;
        for (const std::string& entry : entries) {
            out += (out.empty() ? "" : "|") + entry;
        }
        return out;
    }
};

std::string deflated(const std::string& data) {
    // compressBound gives the largest size compress can need; compress then sets size to the bytes
    // it wrote, and the resize keeps only those.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

class PDFScanDocumentTest : public ::testing::Test {
protected:
    fs::path write(const std::vector<std::string>& objects) {
        // The counter gives each call its own file, doc1.pdf, doc2.pdf and so on, so one test can
        // write several documents.
        fs::path file = dir / ("doc" + std::to_string(++count) + ".pdf");
        test::writeFile(file, pdfFile(objects));
        return file;
    }

    test::TempDir dir;
    int count = 0;
};

// Two pages; the second inherits its media box and resources from the page tree.
std::vector<std::string> twoPages() {
    // Objects are numbered by position from 1: the catalog, the page tree, pages 3 and 4, content
    // streams 5 and 6 (6 compressed), image 7, widget annotation 8 and forms 9 and 10. Page 1
    // gives its media box corners reversed and splits its content over both streams.
    return {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 100]"
        " /Resources << /XObject << /Im 7 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [612 792 0 0] /Contents [5 0 R 6 0 R]"
        " /Annots [8 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        pdfStream("", "q 2 0 0 3 4 5 cm"),
        pdfStream("/Filter /FlateDecode", deflated("/Im Do Q")),
        pdfStream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray"
                  " /BitsPerComponent 8",
                  "abcd"),
        "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10]"
        " /AP << /N << /On 9 0 R /Off 10 0 R >> /D 9 0 R >> >>",
        pdfStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "/Im Do"),
        pdfStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", ""),
    };
}

TEST_F(PDFScanDocumentTest, OpensPagesByNumberWithTheirBoxes) {
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(write(twoPages()));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount(), 2);
    EXPECT_FALSE(doc->isEncrypted());
    // Pages are numbered from 1; 0 and one past the count give no page.
    EXPECT_FALSE(doc->page(0));
    EXPECT_FALSE(doc->page(3));

    std::optional<PDFRect> first = doc->page(1)->mediaBox();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->x, 0);
    // The reversed corners [612 792 0 0] come out as x 0, width 612 and height 792.
    EXPECT_EQ(first->width, 612);
    EXPECT_EQ(first->height, 792);
    std::optional<PDFRect> second = doc->page(2)->mediaBox();
    ASSERT_TRUE(second);
    // Page 2 has no media box of its own and takes the tree's 200 x 100.
    EXPECT_EQ(second->width, 200);
    EXPECT_EQ(second->height, 100);
}

TEST_F(PDFScanDocumentTest, ScansAllContentStreamsOfAPageAsOne) {
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(write(twoPages()));
    ASSERT_TRUE(doc);
    OperatorLog log;
    PDFScanner scanner(doc->page(1)->content(), log.table);
    EXPECT_TRUE(scanner.scan());
    // "q 2 0 0 3 4 5 cm" from stream 5 and the inflated "/Im Do Q" from stream 6 come out as one
    // run of operators.
    EXPECT_EQ(log.text(), "q|2 0 0 3 4 5 cm|/Im Do|Q");

    // The resource is found through the inherited resources.
    PDFScanObject image = doc->page(1)->content().resource("XObject", "Im");
    EXPECT_TRUE(image.isStream());
    EXPECT_EQ(image.get("Width").number(), 2);
    EXPECT_EQ(image.get("Subtype").name(), "Image");
    // A name the resources lack gives a false object.
    EXPECT_FALSE(doc->page(1)->content().resource("XObject", "Missing"));
}

TEST_F(PDFScanDocumentTest, SkipsOtherOperatorsAndReportsBadOperands) {
    // Expected log: operators inside strings, the comment line and the inline image data between
    // ID and EI are not reported; /N pops as "?" in cm; a string and a missing operand both give
    // "/? Do"; "#20" in a name becomes a space; stray closing delimiters and the unknown "bogus"
    // do not stop the scan before the last cm.
    const std::string content = "BT /F1 12 Tf (Do cm q) Tj ET\n"
                                "[1 /X [2] << /Do 1 >>] 0 d\n"
                                "% /Hidden Do\n"
                                "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01Do EI\n"
                                "1 2 /N 4 5 6 cm\n"
                                "(string) Do\n"
                                "Do\n"
                                "3 0 0 3 0 0 cm /Fm#20A Do\n"
                                "bogus ) ] >> 9 9 9 9 9 9 cm";
    fs::path file =
        write({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
               pdfStream("", content)});
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(file);
    ASSERT_TRUE(doc);
    OperatorLog log;
    PDFScanner scanner(doc->page(1)->content(), log.table);
    EXPECT_TRUE(scanner.scan());
    EXPECT_EQ(log.text(), "1 2 ? 4 5 6 cm|/? Do|/? Do|3 0 0 3 0 0 cm|/Fm A Do|9 9 9 9 9 9 cm");
}

TEST_F(PDFScanDocumentTest, KeepsOnlyTheLatestOperandsOfALongRun) {
    std::string content;
    // 100,000 numbers, 0 to 99999, precede one operator.
    for (int i = 0; i < 100000; ++i) {
        content += std::to_string(i) + " ";
    }
    content += "op";
    fs::path file =
        write({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
               pdfStream("/Filter /FlateDecode", deflated(content))});
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(file);
    ASSERT_TRUE(doc);
    std::vector<double> popped;
    PDFOperatorTable table;
    table.set("op", [&popped](PDFScanner& s) {
        while (std::optional<double> n = s.popNumber()) {
            popped.push_back(*n);
        }
    });
    EXPECT_TRUE(PDFScanner(doc->page(1)->content(), table).scan());
    // The scanner keeps no more than maxOperands, and at least half of that, and drops the oldest.
    // Newest-first popping then gives popped[i] == 99999 - i.
    ASSERT_GE(popped.size(), PDFScanner::maxOperands / 2);
    EXPECT_LE(popped.size(), PDFScanner::maxOperands);
    for (std::size_t i = 0; i < popped.size(); ++i) {
        EXPECT_EQ(popped[i], 99999.0 - static_cast<double>(i));
    }
}

TEST_F(PDFScanDocumentTest, ReadsNoMoreThanTheByteLimit) {
    fs::path file =
        write({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
               pdfStream("/Filter /FlateDecode", deflated("q Q q Q q Q q Q"))});
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(file);
    ASSERT_TRUE(doc);
    OperatorLog log;
    PDFScanner scanner(doc->page(1)->content(), log.table);
    // The six bytes "q Q q " hold three whole operators, so the log stops after the third, and
    // exactly six bytes count as read.
    EXPECT_TRUE(scanner.scan(6));
    EXPECT_EQ(scanner.bytesRead(), 6u);
    EXPECT_EQ(log.text(), "q|Q|q");
}

TEST_F(PDFScanDocumentTest, FormsUseTheirOwnResourcesThenTheEnclosingOnes) {
    // Object 6 (form F) has its own /A, object 8 with width 7; object 7 (form G) has no resources.
    // The page maps /A and /B to image 5 with width 1.
    fs::path file = write({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R"
        " /Resources << /XObject << /A 5 0 R /B 5 0 R /F 6 0 R /G 7 0 R >> >> >>",
        pdfStream("", "/F Do"),
        pdfStream("/Subtype /Image /Width 1 /Height 1", "x"),
        pdfStream("/Subtype /Form /Resources << /XObject << /A 8 0 R >> >>", "/A Do"),
        pdfStream("/Subtype /Form", "/B Do"),
        pdfStream("/Subtype /Image /Width 7 /Height 7", "x"),
    });
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(file);
    ASSERT_TRUE(doc);
    PDFScanContent page = doc->page(1)->content();

    std::optional<PDFScanContent> withOwn =
        PDFScanContent::ofStream(page.resource("XObject", "F"), &page);
    ASSERT_TRUE(withOwn);
    // F finds /A in its own resources and /B, which those lack, in the page's.
    EXPECT_EQ(withOwn->resource("XObject", "A").get("Width").number(), 7);
    EXPECT_EQ(withOwn->resource("XObject", "B").get("Width").number(), 1);

    std::optional<PDFScanContent> without =
        PDFScanContent::ofStream(page.resource("XObject", "G"), &page);
    ASSERT_TRUE(without);
    // G has no resources, so /A comes from the page.
    EXPECT_EQ(without->resource("XObject", "A").get("Width").number(), 1);
    OperatorLog log;
    PDFScanner scanner(*without, log.table);
    EXPECT_TRUE(scanner.scan());
    EXPECT_EQ(log.text(), "/B Do");

    // ofStream gives nothing for a dictionary that is not a stream, or for an empty object with no
    // enclosing content.
    EXPECT_FALSE(PDFScanContent::ofStream(doc->page(1)->dictionary(), &page));
    EXPECT_FALSE(PDFScanContent::ofStream(PDFScanObject(), nullptr));
}

TEST_F(PDFScanDocumentTest, ReachesAnnotationAppearances) {
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(write(twoPages()));
    ASSERT_TRUE(doc);
    PDFScanObject annots = doc->page(1)->dictionary().get("Annots");
    ASSERT_TRUE(annots.isArray());
    ASSERT_EQ(annots.size(), 1u);
    // An index past the end gives a false object.
    EXPECT_FALSE(annots.at(1));
    PDFScanObject ap = annots.at(0).get("AP");
    ASSERT_TRUE(ap.isDictionary());
    EXPECT_TRUE(ap.get("D").isStream());
    PDFScanObject normal = ap.get("N");
    ASSERT_TRUE(normal.isDictionary());
    // The file lists On before Off; keys() returns them as Off, On.
    EXPECT_EQ(normal.keys(), (std::vector<std::string>{"Off", "On"}));
    PDFScanObject on = normal.get("On");
    ASSERT_TRUE(on.isStream());
    EXPECT_TRUE(on.streamDictionary().isDictionary());
    // get on a stream reads its dictionary, here the form's BBox [0 0 1 1].
    EXPECT_EQ(on.get("BBox").at(2).number(), 1);
    EXPECT_FALSE(doc->page(2)->dictionary().get("Annots"));
}

TEST_F(PDFScanDocumentTest, EncryptedFilesOpenWithTheEmptyPasswordOnly) {
    // Files from a shared test corpus: one encrypted but opening with the empty password, and one
    // needing a password.
    const fs::path corpus = test::sharedDir() / "corpus" / "qpdf-tests";
    PDFFileStatus open = PDFScanDocument::inspect(corpus / "V4-aes.pdf");
    EXPECT_TRUE(open.readable);
    EXPECT_TRUE(open.encrypted);
    EXPECT_FALSE(open.needsPassword);
    EXPECT_EQ(open.pageCount, 30);
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(corpus / "V4-aes.pdf");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->isEncrypted());
    OperatorLog log;
    EXPECT_TRUE(PDFScanner(doc->page(1)->content(), log.table).scan());

    PDFFileStatus locked = PDFScanDocument::inspect(corpus / "20-pages.pdf");
    // Unlike a file that is not a PDF, this one reports needsPassword, so a caller can tell it
    // apart.
    EXPECT_FALSE(locked.readable);
    EXPECT_TRUE(locked.encrypted);
    EXPECT_TRUE(locked.needsPassword);
    EXPECT_FALSE(PDFScanDocument::open(corpus / "20-pages.pdf"));
    std::optional<PDFScanDocument> unlocked =
        PDFScanDocument::open(corpus / "20-pages.pdf", "user");
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(unlocked->pageCount(), 20);

    PDFFileStatus plain = PDFScanDocument::inspect(write(twoPages()));
    EXPECT_TRUE(plain.readable);
    EXPECT_FALSE(plain.encrypted);
    EXPECT_EQ(plain.pageCount, 2);
}

TEST_F(PDFScanDocumentTest, FilesThatAreNoPDFDoNotOpen) {
    fs::path text = dir / "note.pdf";
    test::writeFile(text, "just some text\n");
    EXPECT_FALSE(PDFScanDocument::open(text));
    EXPECT_FALSE(PDFScanDocument::open(dir / "missing.pdf"));
    PDFFileStatus status = PDFScanDocument::inspect(text);
    EXPECT_FALSE(status.readable);
    // Neither unreadable nor locked: a caller can tell a non-PDF from a file that needs a
    // password.
    EXPECT_FALSE(status.needsPassword);
}

TEST_F(PDFScanDocumentTest, TruncatedAndDamagedStreamsScanAsFarAsTheyGo) {
    std::string compressed = deflated("2 0 0 2 0 0 cm /Im Do q Q q Q q Q q Q");
    std::string cut = compressed.substr(0, compressed.size() / 2);
    fs::path file = write({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        pdfStream("/Filter /FlateDecode", cut),
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        pdfStream("/Filter /NoSuchFilter", "q Q"),
    });
    std::optional<PDFScanDocument> doc = PDFScanDocument::open(file);
    ASSERT_TRUE(doc);
    OperatorLog log;
    PDFScanner(doc->page(1)->content(), log.table).scan();
    EXPECT_EQ(log.text().rfind("2 0 0 2 0 0 cm", 0), 0u) << log.text();
    OperatorLog none;
    EXPECT_FALSE(PDFScanner(doc->page(2)->content(), none.table).scan());
    EXPECT_EQ(none.text(), "");
}

// Three pages whose cross-reference table is not where "startxref" says: qpdf rebuilds it by
// reading the file line by line, `lines` lines of content more.
std::string brokenStartxref(std::size_t lines) {
    // Each "q\n" adds two bytes, so more lines make a larger file for the rebuild to read.
    std::string content;
    for (std::size_t i = 0; i < lines; ++i) {
        content += "q\n";
    }
    return test::withBrokenStartxref(pdfFile({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
        pdfStream("", content),
    }));
}

// A damaged file is read within a time for its size: it opens in the ordinary time, and not at
// all when its reading would outlast the time.
TEST_F(PDFScanDocumentTest, ADamagedFileOpensWithinATimeForItsSize) {
    const fs::path damaged = dir / "damaged.pdf";
    // 50,000 lines give 100,000 bytes of content, the size used with the tiny scale below.
    test::writeFile(damaged, brokenStartxref(50'000));
    const PDFFileStatus status = PDFScanDocument::inspect(damaged);
    EXPECT_TRUE(status.readable);
    EXPECT_EQ(status.pageCount, 3);
    ASSERT_TRUE(PDFScanDocument::open(damaged));
    EXPECT_EQ(PDFScanDocument::open(damaged)->pageCount(), 3);

    const test::ScopedEnvironment tiny("VELLORA_PDF_READING_TIME_SCALE", "0.000001");
    // With the scale at one millionth, the time for 100,000 bytes rounds to 0 ms, so reading the
    // damaged file must give up.
    EXPECT_EQ(PDFReadingTime::standard().forBytes(100'000), std::chrono::milliseconds(0));
    const auto start = std::chrono::steady_clock::now();
    const PDFFileStatus late = PDFScanDocument::inspect(damaged);
    EXPECT_FALSE(late.readable);
    EXPECT_FALSE(late.needsPassword);
    // Giving up for time reads as unreadable, with no password needed and no pages.
    EXPECT_EQ(late.pageCount, 0);
    EXPECT_FALSE(PDFScanDocument::open(damaged));
    // The bound checks that the limit stops reading early instead of letting it run to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(PDFReadingTime, GrowsWithTheFileAndTakesItsScaleFromTheEnvironment) {
    const PDFReadingTime time;
    // With the default scale, 0 bytes get 10 s and 200,000,000 bytes get 30 s.
    EXPECT_EQ(time.forBytes(0), std::chrono::seconds(10));
    EXPECT_EQ(time.forBytes(200'000'000), std::chrono::seconds(30));
    // An empty, zero, negative, non-numeric or overflowing scale is ignored and leaves the 10 s.
    for (const char* ignored : {"", "0", "-2", "x", "1e999"}) {
        const test::ScopedEnvironment scale("VELLORA_PDF_READING_TIME_SCALE", ignored);
        EXPECT_EQ(PDFReadingTime::standard().forBytes(0), std::chrono::seconds(10)) << ignored;
    }
    // standard() reads the variable when called, so a scale of 0.5 halves 30 s to 15 s.
    const test::ScopedEnvironment scale("VELLORA_PDF_READING_TIME_SCALE", "0.5");
    EXPECT_EQ(PDFReadingTime::standard().forBytes(200'000'000), std::chrono::seconds(15));
}

} // namespace
} // namespace vellora
