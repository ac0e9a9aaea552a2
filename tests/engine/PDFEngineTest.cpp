/*
 * Runs PDFEngine::process end to end on PDFs the tests assemble by hand or take from a shared
 * damaged-file corpus, then reads the results back with the qpdf library and the qpdf program.
 * PDFBuilder writes a file object by object, photo() supplies pixel data and place() writes the
 * drawing operators; open(), picture(), pageText() and streamBytes() inspect what came out. The
 * fixture sends runs through run() or failed(). run() checks that the input is unchanged and that
 * the output passes qpdf --check; failed() checks that a failure left the input, any older output
 * and the folder listing untouched. The last tests call commandLine and formsFor directly to pin
 * the argument order for current and older qpdf forms.
 */
#include "engine/PDFEngine.h"

#include "engine/PDFImageCodec.h"
#include "engine/QPDFTool.h"
#include "model/ConversionError.h"
#include "platform/ChildProcess.h"
#include "platform/PDFCheck.h"
#include "support/HandWrittenPDF.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <random>
#include <set>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using PDFEngine::ImagePolicy;
using PDFEngine::Options;
using PDFEngine::Report;

// ---- Documents made by the tests

// A photograph-like picture: gradients with noise.
PixelImage photo(std::int64_t width, std::int64_t height, int noiseAmplitude = 20) {
    // The buffer holds width × height × 3 bytes, e.g. 400 × 400 gives 480 000, matching the 8-bit
    // DeviceRGB dictionary PDFBuilder writes for it.
    PixelImage image{width, height, 3, 8, {}};
    image.data.resize(static_cast<std::size_t>(width * height * 3));
    // A fixed seed of 7 makes a given size and amplitude produce the same bytes on every call, so
    // input and output pictures can be compared.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-noiseAmplitude, noiseAmplitude);
    std::size_t i = 0;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Each channel rises across x and y with its own slope. base runs from 60 up to
                // just under 240 (channel 2 at the far corner: under 140 + 40 + 60), so noise of
                // ±20 can pass 255, and the clamp keeps each value a byte.
                const int base =
                    static_cast<int>(x * (60 + 40 * c) / width + y * (100 - 30 * c) / height + 60);
                image.data[i++] = static_cast<std::uint8_t>(
                    std::clamp(base + (noiseAmplitude ? noise(random) : 0), 0, 255));
            }
    return image;
}

// A PDF written object by object: object 1 is the catalog, object 2 the page tree.
class PDFBuilder {
public:
    // Two placeholder slots reserve object numbers 1 and 2 for the catalog and page tree; bytes()
    // fills them at the end, whatever was added before.
    PDFBuilder() : objects_(2) {}

    // Returns the object's number: the vector's size after the push. For example, the first add()
    // after construction returns 3.
    int add(std::string object) {
        objects_.push_back(std::move(object));
        return static_cast<int>(objects_.size());
    }

    int addImage(const PixelImage& image) {
        // The stream holds the raw, unfiltered pixel buffer as is.
        return add(test::pdfStream(imageDictionary(image) + " /ColorSpace /DeviceRGB",
                                   std::string(image.data.begin(), image.data.end())));
    }

    // Encodes with PDFImageCodec::jpeg and stores the result under /DCTDecode; the EXPECT records
    // a failed encode in the test result.
    int addJPEGImage(const PixelImage& image, double quality) {
        const auto jpeg = PDFImageCodec::jpeg(image, quality);
        EXPECT_TRUE(jpeg.has_value());
        return add(
            test::pdfStream(imageDictionary(image) + " /ColorSpace /DeviceRGB /Filter /DCTDecode",
                            std::string(jpeg->begin(), jpeg->end())));
    }

    // A page of 300 x 300 points drawing `content`, with `images` as /Im<object number>.
    void addPage(const std::string& content, const std::vector<int>& images = {},
                 const std::string& extra = "") {
        // The content stream is added before the page object, so each page's number is one above
        // its stream's.
        const int stream = add(test::pdfStream("", content));
        std::string xobjects;
        // Each image is listed as /Im<n> pointing at object n. The names place() emits and
        // picture() looks up depend on this same scheme.
        for (int image : images)
            xobjects += " /Im" + std::to_string(image) + " " + std::to_string(image) + " 0 R";
        // extra is spliced inside the page dictionary after /Resources, so callers pass whole
        // entries such as " /Rotate 90" or " /Annots [...]" with a leading space.
        pages_.push_back(add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents " +
                             std::to_string(stream) + " 0 R /Resources << /XObject <<" + xobjects +
                             " >> >>" + extra + " >>"));
    }

    void setInfo(const std::string& dictionary) {
        // Stores the Info dictionary as its own object referenced from the trailer. setDirectInfo
        // writes it inline instead, so the metadata test can cover both forms.
        trailer_ += " /Info " + std::to_string(add(dictionary)) + " 0 R";
    }
    void setDirectInfo(const std::string& dictionary) { trailer_ += " /Info " + dictionary; }
    // The text is appended raw inside the catalog, so each call must supply complete key–value
    // pairs.
    void addToCatalog(const std::string& entries) { catalog_ += " " + entries; }
    void setMetadata(const std::string& xml) {
        catalog_ += " /Metadata " +
                    std::to_string(add(test::pdfStream("/Type /Metadata /Subtype /XML", xml))) +
                    " 0 R";
    }

    // Writes the catalog and page tree last, so catalog entries and pages added at any point are
    // included. /Count is the number of addPage calls.
    std::string bytes() {
        objects_[0] = "<< /Type /Catalog /Pages 2 0 R" + catalog_ + " >>";
        std::string kids;
        for (int page : pages_)
            kids += std::to_string(page) + " 0 R ";
        objects_[1] =
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>";
        return test::pdfFile(objects_, trailer_);
    }

private:
    // Shared by both image adders; the callers append the colour space and, for JPEG, the filter.
    static std::string imageDictionary(const PixelImage& image) {
        return "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
               " /Height " + std::to_string(image.height) + " /BitsPerComponent 8";
    }

    // Index i holds object i + 1.
    std::vector<std::string> objects_;
    std::vector<int> pages_;
    std::string catalog_;
    std::string trailer_;
};

// Draws image `object` into a 100-point square at (x, y).
std::string place(int object, int x, int y) {
    // cm scales the unit-square image to 100 × 100 points at (x, y). A picture 400 pixels across
    // then covers 100/72 inch, i.e. 400 × 72 / 100 = 288 ppi.
    return "q 100 0 0 100 " + std::to_string(x) + " " + std::to_string(y) + " cm /Im" +
           std::to_string(object) + " Do Q\n";
}

// ---- Reading the results back

struct Opened {
    // Held on the heap so the QPDF keeps one address when Opened is moved out of open(), which the
    // page helpers rely on.
    std::unique_ptr<QPDF> pdf = std::make_unique<QPDF>();
    std::vector<QPDFPageObjectHelper> pages;
};

Opened open(const fs::path& file, const std::string& password = "") {
    Opened opened;
    // An empty password is passed as null, so unencrypted outputs open without one.
    opened.pdf->processFile(file.c_str(), password.empty() ? nullptr : password.c_str());
    opened.pages = QPDFPageDocumentHelper(*opened.pdf).getAllPages();
    return opened;
}

// Copies the page's content streams into a string so the tests can search it for marker comments
// and operators such as " re f" or " Do".
std::string pageText(QPDFPageObjectHelper& page) {
    Pl_Buffer buffer("contents");
    page.pipeContents(&buffer);
    auto data = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// The picture named /Im<object> of the input, on the first page of the output.
QPDFObjectHandle picture(Opened& opened, int object, std::size_t page = 0) {
    // Looks only in the page's own /Resources, which is where PDFBuilder puts every image.
    return opened.pages.at(page)
        .getObjectHandle()
        .getKey("/Resources")
        .getKey("/XObject")
        .getKey("/Im" + std::to_string(object));
}

// The stream's data with the generic filters undone; a JPEG's data as it is stored.
std::string streamBytes(QPDFObjectHandle stream, qpdf_stream_decode_level_e level) {
    // Below qpdf_dl_all, qpdf does not decode DCTDecode, so a JPEG's bytes are taken raw; at
    // qpdf_dl_all the decoded pixels themselves are compared.
    const bool jpeg = stream.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode");
    auto data =
        jpeg && level != qpdf_dl_all ? stream.getRawStreamData() : stream.getStreamData(level);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Keeps only file names, so the set compares directly with a literal list of names.
std::set<fs::path> folderEntries(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

// A run that reports no exit status gives -1, which differs from 0 and from any status the checks
// compare against.
int qpdfStatus(const std::vector<std::string>& args) {
    ChildProcess::Options options;
    // Dereferences the optional; SetUp has already asserted that qpdf was found.
    options.program = *QPDFTool::executableURL();
    options.args = args;
    const auto result = ChildProcess::run(options, std::chrono::seconds(60));
    return result.exitStatus.value_or(-1);
}

// What "qpdf --check" says of a file: its exit status and everything it wrote.
std::pair<int, std::string> qpdfCheck(const fs::path& file, const std::string& password) {
    ChildProcess::Options options;
    options.program = *QPDFTool::executableURL();
    // An empty --password= is how an unencrypted file is checked as well.
    options.args = {"--check", "--password=" + password, file.string()};
    options.captureStdout = true;
    options.captureStderr = true;
    const auto result = ChildProcess::run(options, std::chrono::seconds(60));
    // Standard output and standard error are joined, so a failing check in run() shows everything
    // qpdf said.
    return {result.exitStatus.value_or(-1),
            result.output.standardOutput + result.output.standardError};
}

// ---- The run, with the checks every run must pass

class PDFEngineTest : public testing::Test {
protected:
    void SetUp() override {
        // Every fixture test needs the qpdf program; without it, each test stops here.
        ASSERT_TRUE(QPDFTool::executableURL().has_value()) << "qpdf is needed";
        // A fresh work folder for each test inside its temporary dir. Several tests treat a
        // still-empty work folder as proof that qpdf was never started.
        work = dir / "work";
        fs::create_directory(work);
    }

    fs::path write(const std::string& name, const std::string& bytes) {
        test::writeFile(dir / name, bytes);
        return dir / name;
    }

    // Runs the engine and checks that the input stayed as it was and the output is sound.
    Report run(const fs::path& input, const Options& options) {
        // The input is read before the run, so any write to it, even in place, makes the
        // comparison after the run fail.
        const std::string before = test::readFile(input);
        const Report report = PDFEngine::process(input, output, options, work);
        EXPECT_EQ(test::readFile(input), before);
        // Warnings only where the input has them too (a picture too broken to touch).
        const auto [status, said] = qpdfCheck(output, options.password.value_or(""));
        // qpdf --check exits 0 when clean and 3 on warnings. Status 3 is accepted only when the
        // input itself also gets 3, so the output may carry warnings only if its input already had
        // them.
        EXPECT_TRUE(status == 0 || (status == 3 && qpdfCheck(input, "").first == 3)) << said;
        return report;
    }

    // Runs the engine expecting a ConversionError and returns it. The output stays as it was
    // (missing, or a file from before) and nothing is left beside it.
    ConversionError failed(const fs::path& input, const Options& options) {
        // Snapshots the input, the output and the folder listing, so the catch block can show that
        // a failure changed none of them and left no stray file beside the output.
        const std::string before = test::readFile(input);
        const bool outputExisted = fs::exists(output);
        const std::string outputBefore = outputExisted ? test::readFile(output) : "";
        const auto besideBefore = folderEntries(dir.path());
        try {
            PDFEngine::process(input, output, options, work);
            // ADD_FAILURE rather than FAIL, so the function still reaches a return; the
            // placeholder error at the end is returned only in that case.
            ADD_FAILURE() << "no error";
        } catch (const ConversionError& error) {
            EXPECT_EQ(test::readFile(input), before);
            EXPECT_EQ(fs::exists(output), outputExisted);
            if (outputExisted) {
                EXPECT_EQ(test::readFile(output), outputBefore);
            }
            EXPECT_EQ(folderEntries(dir.path()), besideBefore);
            return error;
        }
        return ConversionError::pdfEngine("");
    }
    std::string failure(const fs::path& input, const Options& options) {
        return failed(input, options).message();
    }

    // TempDir owns the folder for the test. in.pdf, work and out.pdf all sit directly in it, which
    // is why folderEntries(dir.path()) sees any leftover temporary file.
    test::TempDir dir;
    fs::path work;
    // Tests may reassign output, e.g. to the input itself or to a link to it.
    fs::path output = dir / "out.pdf";
};

// Fields in order: pictures, resized, re-encoded, kept larger, then heavy pages, which defaults to
// 0.
Report reportOf(int pictures, int resized, int reencoded, int keptLarger, int heavyPages = 0) {
    return Report{pictures, resized, reencoded, keptLarger, heavyPages};
}

// Three pages marked A, B, C, a title of a staged Office copy and XMP metadata.
std::string threePages(const std::string& title = "Report \\(Vellora 1A2B\\)") {
    PDFBuilder pdf;
    // Only page A carries the picture. Runs that inspect pictures report 1, while a page-only
    // selection or no option at all reports zeros.
    const int image = pdf.addImage(photo(40, 40));
    pdf.addPage("% page A\n" + place(image, 10, 10), {image});
    pdf.addPage("% page B\n0 0 m 100 100 l S\n");
    pdf.addPage("% page C\n0 0 m 100 50 l S\n");
    // The default title escapes its parentheses because a PDF literal string is itself delimited
    // by them. The tests expect a title of that bracketed form to be replaced and a plain one
    // kept.
    pdf.setInfo("<< /Title (" + title + ") /Producer (Test Producer) >>");
    pdf.setMetadata("<x:xmpmeta>secret-xmp</x:xmpmeta>");
    return pdf.bytes();
}

TEST_F(PDFEngineTest, NothingAskedCopiesTheFileByteForByte) {
    const fs::path input = write("in.pdf", threePages());
    test::writeFile(output, "an older output");
    Options options;
    options.password = ""; // the empty text is no password
    // With nothing to act on, the report is all zeros and the older output is replaced by the
    // input's exact bytes, compared next.
    EXPECT_EQ(run(input, options), Report{});
    EXPECT_EQ(test::readFile(output), test::readFile(input));
}

TEST_F(PDFEngineTest, TitleWithoutMarkerCountsPicturesAndCopies) {
    const fs::path input = write("in.pdf", threePages("Plain title"));
    Options options;
    options.title = "Quarterly Report";
    // The given title replaces only a staged one, so this file is copied byte for byte, yet its
    // picture is still counted.
    EXPECT_EQ(run(input, options), reportOf(1, 0, 0, 0));
    EXPECT_EQ(test::readFile(output), test::readFile(input));
}

TEST_F(PDFEngineTest, StagedTitleIsReplacedByTheGivenTitle) {
    const fs::path input = write("in.pdf", threePages());
    Options options;
    options.title = "Quarterly Report";
    EXPECT_EQ(run(input, options), reportOf(1, 0, 0, 0));
    Opened out = open(output);
    QPDFObjectHandle info = out.pdf->getTrailer().getKey("/Info");
    // Only the title changes: the producer entry survives and all three pages remain.
    EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Quarterly Report");
    EXPECT_EQ(info.getKey("/Producer").getUTF8Value(), "Test Producer");
    EXPECT_EQ(out.pages.size(), 3u);
}

TEST_F(PDFEngineTest, PageSubsetInANewOrder) {
    const fs::path input = write("in.pdf", threePages());
    Options options;
    // Zero-based indices in the order wanted: page C first, then page A.
    options.pageIndices = std::vector<std::int64_t>{2, 0};
    EXPECT_EQ(run(input, options), Report{});
    Opened out = open(output);
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_NE(pageText(out.pages[0]).find("% page C"), std::string::npos);
    EXPECT_NE(pageText(out.pages[1]).find("% page A"), std::string::npos);
}

TEST_F(PDFEngineTest, MetadataRemovalDropsInformationAndXMPAndSuppressesTheTitle) {
    PDFBuilder direct;
    direct.addPage("% only page\n");
    direct.setDirectInfo("<< /Title (Report \\(Vellora 1A2B\\)) >>");
    const std::vector<fs::path> inputs = {write("indirect.pdf", threePages()),
                                          write("direct.pdf", direct.bytes())};
    for (const fs::path& input : inputs) {
        // Variant 0 strips metadata alone, 1 adds structure optimisation, and 2 adds a page subset
        // and a password so the other rewriting groups run together with the strip.
        for (const int variant : {0, 1, 2}) {
            SCOPED_TRACE(input.filename().string() + " variant " + std::to_string(variant));
            Options options;
            options.stripMetadata = true;
            options.title = "Quarterly Report";
            options.optimizeStructure = variant == 1;
            if (variant == 2) { // with the other groups that rewrite the document
                options.pageIndices = std::vector<std::int64_t>{0};
                options.password = "pw";
            }
            run(input, options);
            Opened out = open(output, options.password.value_or(""));
            EXPECT_FALSE(out.pdf->getTrailer().hasKey("/Info"));
            EXPECT_FALSE(out.pdf->getRoot().hasKey("/Metadata"));
            if (options.password)
                continue; // encrypted bytes cannot be searched
            const std::string bytes = test::readFile(output);
            // Neither the old staged title nor the given one may appear anywhere in the bytes.
            // With the Info dictionary stripped, the new title is not written either.
            EXPECT_EQ(bytes.find("Vellora"), std::string::npos);
            EXPECT_EQ(bytes.find("Quarterly"), std::string::npos);
            EXPECT_EQ(bytes.find("secret-xmp"), std::string::npos);
        }
    }
}

// A page subset is a new document of some pages: the document's attached files and its scripts
// stay behind. A file attached to a kept page's annotation is that page's content and stays, as
// does an open action that only shows a page.
TEST_F(PDFEngineTest, APageSubsetLeavesTheDocumentsAttachmentsAndScriptsBehind) {
    struct Case {
        const char* name;
        bool indirectNames;
        std::string openAction;
        bool openActionKept;
        bool stripMetadata;
    };
    // A JavaScript open action (dropped); a plain destination array with /Names held in its own
    // object (kept); and a GoTo whose /Next runs a script (dropped, with metadata stripped too).
    const Case cases[] = {
        {"script opens", false, "<< /S /JavaScript /JS (secret-open) >>", false, false},
        {"names apart", true, "[0 /Fit]", true, false},
        {"script follows", false,
         "<< /S /GoTo /D [0 /Fit] /Next [<< /S /JavaScript /JS (secret-next) >>] >>", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PDFBuilder pdf;
        // The page's own attachment is added first, so the annotation below can refer to its
        // object number.
        const int pageFile = pdf.add(test::pdfStream("/Type /EmbeddedFile", "page-attachment"));
        pdf.addPage("% page A\n", {},
                    " /Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 20 20] /FS << "
                    "/Type /Filespec /F (page.txt) /EF << /F " +
                        std::to_string(pageFile) + " 0 R >> >> >>]");
        pdf.addPage("% page B\n");
        const int file = pdf.add(test::pdfStream("/Type /EmbeddedFile", "secret-attachment"));
        const int script = pdf.add("<< /S /JavaScript /JS (secret-script) >>");
        // One name dictionary with a document attachment, a document script and a named
        // destination; only /Dests is expected to survive the subset.
        const std::string names =
            "<< /EmbeddedFiles << /Names [(a.txt) << /Type /Filespec /F (a.txt) /EF << /F " +
            std::to_string(file) + " 0 R >> >>] >> /JavaScript << /Names [(s) " +
            std::to_string(script) + " 0 R] >> /Dests << /Names [(kept-destination) [0 /Fit]] >> >>";
        // indirectNames stores the /Names dictionary as its own object, checking that the engine
        // follows the reference before pruning.
        pdf.addToCatalog("/Names " +
                         (c.indirectNames ? std::to_string(pdf.add(names)) + " 0 R" : names));
        pdf.addToCatalog("/OpenAction " + c.openAction);
        // A document-level will-close script; /AA must be gone from the output's root in every
        // case.
        pdf.addToCatalog("/AA << /WC << /S /JavaScript /JS (secret-close) >> >>");
        pdf.setMetadata("<x:xmpmeta>secret-xmp</x:xmpmeta>");
        const fs::path input = write("in.pdf", pdf.bytes());
        Options options;
        options.pageIndices = std::vector<std::int64_t>{0};
        options.stripMetadata = c.stripMetadata;
        run(input, options);

        Opened out = open(output);
        ASSERT_EQ(out.pages.size(), 1u);
        QPDFObjectHandle root = out.pdf->getRoot();
        EXPECT_FALSE(root.hasKey("/AA"));
        EXPECT_EQ(root.hasKey("/OpenAction"), c.openActionKept);
        QPDFObjectHandle kept = root.getKey("/Names");
        EXPECT_FALSE(kept.hasKey("/EmbeddedFiles"));
        EXPECT_FALSE(kept.hasKey("/JavaScript"));
        EXPECT_TRUE(kept.hasKey("/Dests"));
        EXPECT_EQ(root.hasKey("/Metadata"), !c.stripMetadata);
        // Counts embedded-file streams across the whole output, so an orphaned copy of the
        // document attachment would be found even if no name tree points at it.
        int embedded = 0;
        for (QPDFObjectHandle object : out.pdf->getAllObjects())
            if (object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/EmbeddedFile"))
                ++embedded;
        EXPECT_EQ(embedded, 1); // the page's own
        EXPECT_EQ(out.pages[0].getObjectHandle().getKey("/Annots").getArrayNItems(), 1);
        const std::string bytes = test::readFile(output);
        // The script texts are searched in the raw output bytes, which works only because this
        // output is not encrypted.
        for (const char* secret : {"secret-script", "secret-open", "secret-next", "secret-close"})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
}

TEST_F(PDFEngineTest, PasswordProtectsTheOutput) {
    const fs::path input = write("in.pdf", threePages());
    // A space, a leading '@' and non-ASCII UTF-8 check that each password reaches qpdf as one
    // literal value, not as an option or an argument file.
    for (const std::string password : {"secret", "with space", "@file", "\xC3\xBCml\xC3\xA4ut"}) {
        SCOPED_TRACE(password);
        Options options;
        options.password = password;
        options.pageIndices = std::vector<std::int64_t>{1};
        run(input, options);
        // The file must require a password, open with the right one and be refused with a wrong
        // one.
        EXPECT_EQ(qpdfStatus({"--requires-password", output.string()}), 0);
        EXPECT_EQ(qpdfStatus({"--check", "--password=" + password, output.string()}), 0);
        EXPECT_NE(qpdfStatus({"--check", "--password=wrong", output.string()}), 0);
        EXPECT_EQ(open(output, password).pages.size(), 1u);
    }
}

TEST_F(PDFEngineTest, PasswordsQPDFCannotTakeAreRefusedBeforeAnythingIsWritten) {
    const fs::path input = write("in.pdf", threePages());
    // namedEncryption depends on the installed qpdf. With it, "-abc" goes out as
    // --user-password=-abc and is accepted; in the positional form the command-line test shows, it
    // would stand alone and read as an option.
    const bool named = PDFEngine::formsFor(QPDFTool::version()).namedEncryption;
    for (const std::string& password :
         {std::string("a\nb"), std::string("ab\r"), std::string("a\0b", 3), std::string("-abc")}) {
        SCOPED_TRACE(password);
        Options options;
        options.password = password;
        if (named && password == "-abc") {
            run(input, options);
            EXPECT_EQ(qpdfStatus({"--check", "--password=-abc", output.string()}), 0);
            continue;
        }
        // An older output is put back each time, so failed() can show that the refusal left it as
        // it was.
        test::writeFile(output, "an older output");
        EXPECT_FALSE(failure(input, options).empty());
        EXPECT_TRUE(fs::is_empty(work)); // qpdf never ran
    }
}

TEST_F(PDFEngineTest, LossyPolicyDownsamplesReencodesAndLeavesTheRest) {
    PDFBuilder pdf;
    const int large = pdf.addImage(photo(400, 400));  // drawn at 288 ppi
    const int medium = pdf.addImage(photo(200, 200)); // drawn at 144 ppi
    const int small = pdf.addImage(photo(20, 20));    // under 1024 pixels
    const int broken = pdf.add(
        test::pdfStream("/Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 "
                        "/ColorSpace /DeviceRGB /Filter /DCTDecode",
                        std::string(3000, 'x')));
    pdf.addPage(place(large, 0, 0) + place(medium, 100, 0) + place(small, 0, 100) +
                    place(broken, 100, 100),
                {large, medium, small, broken});
    const fs::path input = write("in.pdf", pdf.bytes());
    Options options;
    options.policy = ImagePolicy::lossy({150, 0.75});
    // Of the four pictures, large is downsampled and medium re-encoded, while small and broken are
    // left: 4 pictures, 1 resized, 1 re-encoded, 0 kept larger.
    EXPECT_EQ(run(input, options), reportOf(4, 1, 1, 0));

    Opened in = open(input);
    Opened out = open(output);
    // 400 pixels drawn at 288 ppi, brought to 150 ppi, gives 400 × 150 / 288 ≈ 208.3, stored as
    // 208.
    EXPECT_EQ(picture(out, large).getDict().getKey("/Width").getIntValue(), 208);
    EXPECT_EQ(picture(out, large).getDict().getKey("/Filter").getName(), "/DCTDecode");
    // At 144 ppi medium is already under the 150 limit, so it keeps its 200-pixel width and is
    // only re-encoded as JPEG.
    EXPECT_EQ(picture(out, medium).getDict().getKey("/Width").getIntValue(), 200);
    EXPECT_EQ(picture(out, medium).getDict().getKey("/Filter").getName(), "/DCTDecode");
    // Their stored bytes, with generic filters undone, must match the input's: small has 20 × 20 =
    // 400 pixels, and broken holds bytes that are not a real JPEG.
    for (int kept : {small, broken})
        EXPECT_EQ(streamBytes(picture(out, kept), qpdf_dl_generalized),
                  streamBytes(picture(in, kept), qpdf_dl_generalized));
    // The input stores raw RGB, so an output under a quarter of its size shows the JPEG paths ran.
    EXPECT_LT(fs::file_size(output), fs::file_size(input) / 4);
}

TEST_F(PDFEngineTest, LosslessPolicies) {
    PDFBuilder pdf;
    const int large = pdf.addImage(photo(400, 400));             // drawn at 288 ppi
    const int medium = pdf.addImage(photo(200, 200));            // drawn at 144 ppi
    // A flat gradient at quality 0.05 gives a JPEG so small that a lossless resize would be
    // bigger, making it the kept-larger case.
    const int tiny = pdf.addJPEGImage(photo(400, 400, 0), 0.05); // 288 ppi, a few bytes
    pdf.addPage(place(large, 0, 0) + place(medium, 100, 0) + place(tiny, 0, 100),
                {large, medium, tiny});
    const fs::path input = write("in.pdf", pdf.bytes());

    Options limited;
    limited.policy = ImagePolicy::lossless(150);
    // large is resized losslessly, medium is under the limit and untouched, and tiny is above the
    // limit but kept: reportOf(3, 1, 0, 1).
    EXPECT_EQ(run(input, limited), reportOf(3, 1, 0, 1));
    {
        Opened in = open(input);
        Opened out = open(output);
        EXPECT_EQ(picture(out, large).getDict().getKey("/Width").getIntValue(), 208);
        // The lossless resize stores Flate data, not JPEG, at the same 208 width the lossy test
        // computed.
        EXPECT_EQ(picture(out, large).getDict().getKey("/Filter").getName(), "/FlateDecode");
        for (int kept : {medium, tiny})
            EXPECT_EQ(streamBytes(picture(out, kept), qpdf_dl_generalized),
                      streamBytes(picture(in, kept), qpdf_dl_generalized));
    }

    // Without a limit only the structure is repacked; every picture keeps every pixel.
    Options repack;
    repack.policy = ImagePolicy::lossless();
    repack.optimizeStructure = true;
    // Without a ppi limit nothing is resized or kept larger, so only the picture count is
    // reported.
    EXPECT_EQ(run(input, repack), reportOf(3, 0, 0, 0));
    Opened in = open(input);
    Opened out = open(output);
    // qpdf_dl_all decodes the JPEG too, so this compares every pixel of all three pictures even if
    // their streams were recompressed.
    for (int object : {large, medium, tiny})
        EXPECT_EQ(streamBytes(picture(out, object), qpdf_dl_all),
                  streamBytes(picture(in, object), qpdf_dl_all));
    // Object streams in the output show that optimizeStructure took effect.
    EXPECT_NE(test::readFile(output).find("/ObjStm"), std::string::npos);
}

TEST_F(PDFEngineTest, HeavyPagesAreFlattenedOnlyUnderALossyPolicyWithAllPages) {
    std::string heavy = "% heavy\n0.5 g\n";
    // Fills the page with small filled rectangles until its content passes 400 000 bytes, which
    // the report below shows counts as heavy.
    while (heavy.size() < 400'000)
        heavy += "20 20 2 2 re f\n";
    PDFBuilder pdf;
    pdf.addPage(heavy);
    pdf.addPage("% light\n0 0 m 100 100 l S\n");
    pdf.addPage(heavy, {}, " /Rotate 90"); // heavy, but turned pages are never flattened
    const fs::path input = write("in.pdf", pdf.bytes());

    Options options;
    options.policy = ImagePolicy::lossy({150, 0.75});
    options.heavyPagesToPicture = true;
    // Only the first page is flattened: the second is light, and the third is heavy but rotated.
    EXPECT_EQ(run(input, options), reportOf(0, 0, 0, 0, 1));
    {
        Opened out = open(output);
        ASSERT_EQ(out.pages.size(), 3u);
        const std::string first = pageText(out.pages[0]);
        // The flattened page no longer carries the rectangle operators and instead draws an image.
        EXPECT_EQ(first.find(" re f"), std::string::npos);
        EXPECT_NE(first.find(" Do"), std::string::npos); // the picture laid over it
        EXPECT_NE(pageText(out.pages[1]).find("% light"), std::string::npos);
        EXPECT_NE(pageText(out.pages[2]).find(" re f"), std::string::npos);
    }

    // Each copy changes exactly one thing from the lossy run, a lossless policy or then a page
    // subset, and either one turns flattening off.
    Options lossless = options;
    lossless.policy = ImagePolicy::lossless(150);
    EXPECT_EQ(run(input, lossless).heavyPages, 0);
    Options subset = options;
    subset.pageIndices = std::vector<std::int64_t>{0, 1};
    EXPECT_EQ(run(input, subset).heavyPages, 0);
    Opened out = open(output);
    ASSERT_EQ(out.pages.size(), 2u);
    // Within the subset, the heavy first page keeps its vector content.
    EXPECT_NE(pageText(out.pages[0]).find(" re f"), std::string::npos);
}

TEST_F(PDFEngineTest, UnreadableInputFailsWithQPDFsMessageAndLeavesNoOutput) {
    const fs::path input = write("in.pdf", "this is not a PDF at all\n");
    // graph true takes the route through an image policy; false uses structure optimisation alone.
    // Both must surface qpdf's own failure.
    for (const bool graph : {true, false}) {
        Options options;
        if (graph)
            options.policy = ImagePolicy::lossy({150, 0.75});
        else
            options.optimizeStructure = true;
        test::writeFile(output, "an older output");
        const std::string message = failure(input, options);
        // rfind from position 0 matches only at the start, so this checks the prefix. The next
        // line requires qpdf's own text rather than the generic message.
        EXPECT_EQ(message.rfind("PDF engine: ", 0), 0u) << message;
        EXPECT_NE(message, "PDF engine: qpdf failed.");
    }
}

TEST_F(PDFEngineTest, FailedRunsLeaveTheOutputAsItWas) {
    const fs::path input = write("in.pdf", threePages());
    Options options;
    options.pageIndices = std::vector<std::int64_t>{7}; // there is no page 8
    // The first run has no older output and the second has one, covering both branches of
    // failed().
    EXPECT_FALSE(failure(input, options).empty());
    test::writeFile(output, "an older output");
    EXPECT_FALSE(failure(input, options).empty());

    options.pageIndices = std::vector<std::int64_t>{};
    // An empty selection is its own error, with a message of its own, distinct from an
    // out-of-range index.
    EXPECT_EQ(failure(input, options), ConversionError::noPagesSelected().message());
}

TEST_F(PDFEngineTest, OutputIsMovedIntoPlaceAndNeverWrittenThroughALink) {
    const fs::path input = write("in.pdf", threePages());
    const fs::path elsewhere = write("elsewhere.pdf", "someone else's file");
    // output starts as a symlink to another file; the run must replace the link itself, not write
    // through it.
    fs::create_symlink(elsewhere, output);
    // copied true asks for nothing, so the engine copies; false forces a qpdf rewrite. Both must
    // end with a regular out.pdf.
    for (const bool copied : {false, true}) {
        Options options;
        options.optimizeStructure = !copied;
        run(input, options);
        EXPECT_FALSE(fs::is_symlink(output));
        EXPECT_EQ(test::readFile(elsewhere), "someone else's file");
        // Exactly these four names: no temporary file may remain beside the output.
        EXPECT_EQ(folderEntries(dir.path()),
                  (std::set<fs::path>{"in.pdf", "elsewhere.pdf", "out.pdf", "work"}));
    }
}

TEST_F(PDFEngineTest, OutputOnTheInputIsRefusedAndTheInputKept) {
    const fs::path input = write("in.pdf", threePages());
    const fs::path link = dir / "link.pdf";
    fs::create_symlink(input, link);
    // The input named directly and through a symlink must both be recognised as the same file, by
    // both routes.
    for (const fs::path& target : {input, link}) {
        for (const bool structure : {true, false}) {
            Options options;
            options.optimizeStructure = structure;
            output = target;
            const ConversionError error = failed(input, options);
            // The guard selects English; Lang::arabic is then flipped inside the guard's scope, so
            // the same error is read in both languages.
            test::LanguageGuard guard(false);
            EXPECT_EQ(error.message(), "PDF engine: The output file is the input file.");
            Lang::arabic = true;
            EXPECT_EQ(error.message(), "محرك PDF: ملف الناتج هو ملف الإدخال نفسه.");
        }
    }
    // The refusal must not have removed or replaced the link.
    EXPECT_TRUE(fs::is_symlink(link));
}

// Relative names that qpdf would read as an option ("-") or an argument file ("@") reach it as
// the files they name.
TEST_F(PDFEngineTest, RelativeNamesThatLookLikeOptionsAreFiles) {
    // CurrentFolder makes dir the working folder for this test, so the relative names below
    // resolve inside it.
    const test::CurrentFolder here(dir.path());
    // Each row swaps which of input, output and work folder begins with '@' and which with '-'.
    const std::array<std::array<const char*, 3>, 2> cases = {{
        {"@in.pdf", "-out.pdf", "-work"},
        {"-in.pdf", "@out.pdf", "@work"},
    }};
    for (const auto& [in, out, folder] : cases) {
        SCOPED_TRACE(in);
        test::writeFile(in, threePages());
        fs::create_directory(folder);
        Options options;
        options.policy = ImagePolicy::lossy({150, 0.75});
        options.optimizeStructure = true;
        // Every option group is switched on, so each of these names is handed to qpdf.
        options.pageIndices = std::vector<std::int64_t>{2, 0};
        options.password = "pw";
        PDFEngine::process(in, out, options, folder);
        EXPECT_EQ(open(dir / out, "pw").pages.size(), 2u);
    }
}

// UTF-8 bytes: "ع" takes 2, "€" takes 3.
std::string repeated(const std::string& piece, int times, const std::string& tail = "") {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text + tail;
}

TEST_F(PDFEngineTest, PasswordsOfUpTo127BytesOpenTheOutputLongerOnesAreRefused) {
    const fs::path input = write("in.pdf", threePages());
    // Each is exactly 127 bytes: 63 × 2 + 1, 42 × 3 + 1, and 127 × 1.
    for (const std::string& password :
         {repeated("ع", 63, "a"), repeated("€", 42, "a"), repeated("x", 127)}) {
        ASSERT_EQ(password.size(), 127u);
        Options options;
        options.password = password;
        run(input, options);
        EXPECT_EQ(open(output, password).pages.size(), 3u);
        // Dropping the last byte must fail, showing that all 127 bytes count and none are cut off.
        EXPECT_NE(qpdfStatus({"--check", "--password=" + password.substr(0, 126), output.string()}),
                  0);
    }
    // Removed so the refused runs below can be shown to create no output at all.
    fs::remove(output);
    for (const std::string& password :
         {repeated("ع", 64), repeated("€", 42, "ab"), repeated("x", 128), repeated("ع", 100)}) {
        Options options;
        options.password = password;
        const ConversionError error = failed(input, options);
        EXPECT_TRUE(fs::is_empty(work)); // qpdf never ran
        test::LanguageGuard guard(false);
        EXPECT_EQ(error.message(),
                  "PDF engine: The open password is too long: a PDF password holds at most 127 "
                  "bytes (an Arabic letter takes 2).");
        Lang::arabic = true;
        EXPECT_EQ(error.message(), "محرك PDF: كلمة سر الفتح طويلة جدًا: لا تتسع كلمة سر PDF "
                                   "لأكثر من 127 بايت (يأخذ الحرف العربي 2).");
    }
}

// ---- Damaged files whose rewrite qpdf reports as a success

fs::path corpusFile(const std::string& name) {
    // Files from qpdf's own test corpus kept in the shared test folder.
    return test::sharedDir() / "corpus" / "qpdf-tests" / name;
}

TEST_F(PDFEngineTest, AnOutputThatDoesNotReadBackIsWrittenAgainWithoutTheStructureOptions) {
    for (const char* name : {"bad-direct-root.pdf", "bad9.pdf", "fuzz/fuzz-27393.pdf"}) {
        SCOPED_TRACE(name);
        Options options;
        options.optimizeStructure = true;
        // The engine then writes these again without the structure options, so no object streams
        // appear in the result.
        PDFEngine::process(corpusFile(name), output, options, work);
        const auto reading = PDFCheck::read(output, "");
        ASSERT_TRUE(reading.has_value());
        // The output must read back with the same page count as its input.
        EXPECT_EQ(reading->pageCount, PDFCheck::read(corpusFile(name), "")->pageCount);
        // qpdf --check status 2 means errors; warnings (3) are tolerated for these damaged inputs.
        EXPECT_NE(qpdfCheck(output, "").first, 2) << qpdfCheck(output, "").second;
        EXPECT_EQ(test::readFile(output).find("/ObjStm"), std::string::npos);
    }
}

TEST_F(PDFEngineTest, AnOutputThatLosesPageContentIsAFailure) {
    test::writeFile(output, "an older output");
    for (const bool structure : {true, false}) {
        Options options;
        options.optimizeStructure = structure;
        options.pageIndices = std::vector<std::int64_t>{0}; // so that qpdf rewrites the file
        // This damaged file's rewrite loses page content. By both routes the engine must report it
        // and leave the older output in place.
        const ConversionError error = failed(corpusFile("bad-encryption-length.pdf"), options);
        test::LanguageGuard guard(false);
        EXPECT_EQ(error.message(), "PDF engine: The written PDF could not be read back; the "
                                   "source PDF may be damaged.");
        Lang::arabic = true;
        EXPECT_EQ(error.message(),
                  "محرك PDF: تعذّرت قراءة ملف PDF المكتوب؛ قد يكون ملف PDF المصدر تالفًا.");
    }
}

// Reading the object graph of these few kilobytes makes qpdf work without end.
TEST_F(PDFEngineTest, DamagedFilesThatKeepQPDFBusyFailInBoundedTime) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> names = {"fuzz/fuzz-389339260.pdf", "fuzz/fuzz-69969.pdf"};
    std::vector<std::optional<ConversionError>> errors(names.size());
    std::vector<std::thread> runs;
    // The two files run on their own threads, each with its own temporary folder, so one time
    // limit covers both together.
    for (std::size_t i = 0; i < names.size(); ++i)
        runs.emplace_back([&, i] {
            test::TempDir own;
            Options options;
            options.policy = ImagePolicy::lossy({150, 0.75});
            try {
                // errors[i] is written only by thread i and read only after join, so the vector
                // needs no lock.
                PDFEngine::process(corpusFile(names[i]), own / "out.pdf", options, own.path());
            } catch (const ConversionError& error) {
                errors[i] = error;
            }
        });
    for (auto& thread : runs)
        thread.join();
    // Both runs must have ended within 60 seconds of wall time in total.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(errors[i].has_value());
        test::LanguageGuard guard(false);
        EXPECT_TRUE(errors[i]->message().starts_with("PDF engine: The PDF is damaged: reading it "
                                                     "took far too "))
            << errors[i]->message();
        Lang::arabic = true;
        EXPECT_TRUE(errors[i]->message().starts_with("محرك PDF: ملف PDF تالف: "))
            << errors[i]->message();
    }
}

// ---- The command line

TEST(PDFEngineCommandLineTest, GroupsInTheirOrder) {
    PDFEngine::WritePlan plan;
    plan.input = "/in.pdf";
    plan.output = "/out.pdf";
    // current has both newer forms and old has neither.
    const PDFEngine::QPDFForms current{true, true};
    const PDFEngine::QPDFForms old{false, false};

    Options subset;
    subset.pageIndices = std::vector<std::int64_t>{2, 0};
    // Indices become 1-based: {2, 0} is written as "3,1" after "--pages .", where "." names the
    // primary input itself.
    const std::vector<std::string> pagesOnly = {
        "/in.pdf", "--compress-streams=y", "--pages", ".", "3,1", "--", "/out.pdf"};
    EXPECT_EQ(PDFEngine::commandLine(plan, subset, current), pagesOnly);
    // With only pages asked, both qpdf forms give the same arguments.
    EXPECT_EQ(PDFEngine::commandLine(plan, subset, old), pagesOnly);

    Options full;
    full.optimizeStructure = true;
    full.stripMetadata = true;
    full.password = "pw";
    plan.updateFile = "/work/update.json";
    plan.overlay = "/work/heavy.pdf";
    plan.overlayPages = {2, 5, 9};
    // Order: input, JSON update, stream compression and object streams, metadata removal, then the
    // overlay with --to and --from closed by "--", unreferenced-resource removal, encryption
    // closed by "--", and the output. --from=1-3 takes the three overlay pages.
    EXPECT_EQ(PDFEngine::commandLine(plan, full, current),
              (std::vector<std::string>{"/in.pdf",
                                        "--update-from-json=/work/update.json",
                                        "--compress-streams=y",
                                        "--object-streams=generate",
                                        "--recompress-flate",
                                        "--compression-level=9",
                                        "--remove-metadata",
                                        "--remove-info",
                                        "--overlay",
                                        "/work/heavy.pdf",
                                        "--to=2,5,9",
                                        "--from=1-3",
                                        "--",
                                        "--remove-unreferenced-resources=yes",
                                        "--encrypt",
                                        "--user-password=pw",
                                        "--owner-password=pw",
                                        "--bits=256",
                                        "--",
                                        "/out.pdf"}));
    // The older form gets no --remove-metadata or --remove-info and takes both passwords and the
    // key length positionally after --encrypt.
    EXPECT_EQ(PDFEngine::commandLine(plan, full, old),
              (std::vector<std::string>{"/in.pdf", "--update-from-json=/work/update.json",
                                        "--compress-streams=y", "--object-streams=generate",
                                        "--recompress-flate", "--compression-level=9", "--overlay",
                                        "/work/heavy.pdf", "--to=2,5,9", "--from=1-3", "--",
                                        "--remove-unreferenced-resources=yes", "--encrypt", "pw",
                                        "pw", "256", "--", "/out.pdf"}));
}

TEST(PDFEngineCommandLineTest, PoliciesAreEqualByKindAndPayload) {
    EXPECT_EQ(ImagePolicy::lossless(), ImagePolicy::lossless());
    EXPECT_EQ(ImagePolicy::lossless(150), ImagePolicy::lossless(150));
    // A limit and no limit differ, as do two different limits.
    EXPECT_NE(ImagePolicy::lossless(150), ImagePolicy::lossless());
    EXPECT_NE(ImagePolicy::lossless(150), ImagePolicy::lossless(300));
    EXPECT_EQ(ImagePolicy::lossy({150, 0.75}), ImagePolicy::lossy({150, 0.75}));
    EXPECT_NE(ImagePolicy::lossy({150, 0.75}), ImagePolicy::lossy({150, 0.6}));
    EXPECT_EQ(ImagePolicy::untouched(), ImagePolicy::untouched());
    EXPECT_NE(ImagePolicy::untouched(), ImagePolicy::lossless());
}

TEST(PDFEngineCommandLineTest, FormsByVersion) {
    using V = QPDFTool::Version;
    const auto forms = [](V v) {
        const auto f = PDFEngine::formsFor(v);
        return std::pair(f.metadataOptions, f.namedEncryption);
    };
    // 11.7 brings named encryption and 12.0 the metadata options. 0.0.0, the value for an
    // unreadable version, gets the old form of both.
    EXPECT_EQ(forms(V{11, 3, 0}), std::pair(false, false));
    EXPECT_EQ(forms(V{11, 7, 0}), std::pair(false, true));
    EXPECT_EQ(forms(V{12, 0, 0}), std::pair(true, true));
    EXPECT_EQ(forms(V{0, 0, 0}), std::pair(false, false)); // an unreadable version
}

} // namespace
} // namespace vellora
