// Real exports through the script-runner stand-in and LibreOffice: slow, so few.
#include "OfficeDocuments.h"
#include "OfficeTestSupport.h"
#include "pipeline/AppleScriptRunner.h"
#include "pipeline/AutomationError.h"
#include "pipeline/ExportScripts.h"
#include "pipeline/OfficeExporter.h"
#include "platform/ChildProcess.h"
#include "platform/PDFText.h"
#include "platform/ProcessTimes.h"
#include "platform/Workspace.h"
#include "support/LanguageGuard.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Kind = AutomationError::Kind;
using Target = OfficeExporter::Target;

constexpr std::chrono::seconds exportLimit{240};

std::size_t pdfPages(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    return QPDFPageDocumentHelper(pdf).getAllPages().size();
}

// The slides of a .pptx, counted by the names of their parts in the zip directory.
std::size_t pptxSlides(const fs::path& path) {
    const std::string bytes = test::readFile(path);
    EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));
    std::set<std::string> slides;
    const std::regex name(R"(ppt/slides/slide[0-9]+\.xml)");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), name);
         it != std::sregex_iterator(); ++it)
        slides.insert(it->str());
    return slides.size();
}

// Every process whose command line mentions `text`.
std::vector<std::string> processesMentioning(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), {});
        } catch (const std::ios_base::failure&) {
            continue; // the process ended while it was read
        }
        if (line.find(text) != std::string::npos)
            found.push_back(entry.path().filename().string() + ": " + line);
    }
    return found;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The LibreOffice processes (the office itself, not its launcher) that mention `text`.
std::set<pid_t> officesMentioning(const std::string& text) {
    std::set<pid_t> offices;
    for (const std::string& line : processesMentioning(text)) {
        if (line.find("soffice.bin") != std::string::npos)
            offices.insert(static_cast<pid_t>(std::stol(line)));
    }
    return offices;
}

// Everything in `folder`, one path a line.
std::string leftIn(const fs::path& folder) {
    std::string listed;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        listed += it->path().string() + "\n";
        if (it->path().filename() == "instance" || it->path().filename() == "messages")
            listed += test::readFile(it->path()) + "\n";
    }
    return listed;
}

// Every application's instance that serves this process, quit.
void quitEveryApplication() {
    std::set<std::string> all;
    for (OfficeApp app : allOfficeApps())
        all.insert(std::string(bundleID(app)));
    Workspace::quitApplications(all, std::chrono::seconds(15), AppleScriptRunner::scriptRunner());
}

// A text document long enough to keep LibreOffice busy for seconds.
std::string longDocument() {
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                       R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:)"
                       R"(xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:)"
                       R"(text:1.0" office:version="1.2" office:mimetype="application/)"
                       R"(vnd.oasis.opendocument.text"><office:body><office:text>)";
    for (int i = 0; i < 40000; ++i)
        text += "<text:p>Paragraph " + std::to_string(i) +
                " with enough words in it to fill most of one line of the page.</text:p>";
    return text + "</office:text></office:body></office:document>";
}

using ScopedSetting = test::ScopedEnvironment;

// With no cache folder no profile template can be made, and LibreOffice is started through its
// own launcher instead of as the keeper's child.
std::optional<ScopedSetting> withoutProfileTemplateUnless(bool withTemplate) {
    if (withTemplate)
        return std::nullopt;
    return std::optional<ScopedSetting>(std::in_place, "XDG_CACHE_HOME", "/dev/null/cache");
}

// A listener of our own on a loopback port: tells whether anyone connected to it.
class LoopbackListener {
public:
    LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    bool connected() const {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return false;
        ::close(connection);
        return true;
    }

private:
    int fd_;
    int port_ = 0;
};

// Writes `entries` (name and content) under `scratch` and puts them into the zip archive,
// replacing entries of the same name.
void zipInto(const fs::path& archive, const fs::path& scratch,
             const std::vector<std::pair<std::string, std::string>>& entries) {
    ChildProcess::Options zip;
    zip.program = "zip";
    zip.args = {"-q", "-X", fs::absolute(archive).string()};
    for (const auto& [name, content] : entries) {
        fs::create_directories((scratch / name).parent_path());
        test::writeFile(scratch / name, content);
        zip.args.push_back(name);
    }
    zip.workingDirectory = scratch;
    ASSERT_EQ(ChildProcess::run(zip, std::chrono::seconds(120)).exitStatus, 0);
}

std::string zipEntry(const fs::path& archive, const std::string& name) {
    ChildProcess::Options unzip;
    unzip.program = "unzip";
    unzip.args = {"-p", archive.string(), name};
    unzip.captureStdout = true;
    return ChildProcess::run(unzip, std::chrono::seconds(60)).output.standardOutput;
}

constexpr const char* relationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
constexpr const char* officeRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A presentation whose slide holds an object linked to `linked` (updated automatically, as
// PowerPoint writes it) and a picture linked to `pictureURL`.
fs::path linkedPresentation(const fs::path& to, const fs::path& scratch, const fs::path& linked,
                            const std::string& pictureURL) {
    fs::copy_file(test::fixturesDir() / "office" / "one-slide.pptx", to);
    std::string slide = zipEntry(to, "ppt/slides/slide1.xml");
    const std::string shapes =
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="50" name="Object"/>)"
        R"(<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm>)"
        R"(<a:off x="720000" y="2000000"/><a:ext cx="6000000" cy="3000000"/></p:xfrm>)"
        R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/presentationml/)"
        R"(2006/ole"><p:oleObj name="Document" r:id="rId7" progId="Word.Document.12">)"
        R"(<p:link updateAutomatic="1"/></p:oleObj></a:graphicData></a:graphic>)"
        R"(</p:graphicFrame><p:pic><p:nvPicPr><p:cNvPr id="51" name="Picture"/><p:cNvPicPr/>)"
        R"(<p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:link="rId8"/><a:stretch><a:fillRect/>)"
        R"(</a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="720000" y="5200000"/>)"
        R"(<a:ext cx="1000000" cy="1000000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/>)"
        R"(</a:prstGeom></p:spPr></p:pic>)";
    slide.insert(slide.rfind("</p:spTree>"), shapes);
    const std::string rels =
        std::string(relationships) + R"(<Relationship Id="rId1" Type=")" + officeRelationship +
        R"(slideLayout" Target="../slideLayouts/slideLayout2.xml"/><Relationship Id="rId7" )"
        R"(Type=")" +
        officeRelationship + R"(oleObject" Target="file://)" + linked.string() +
        R"(" TargetMode="External"/><Relationship Id="rId8" Type=")" + officeRelationship +
        R"(image" Target=")" + pictureURL + R"(" TargetMode="External"/></Relationships>)";
    zipInto(to, scratch,
            {{"ppt/slides/slide1.xml", slide}, {"ppt/slides/_rels/slide1.xml.rels", rels}});
    return to;
}

// A text document whose picture is linked to `pictureURL`.
fs::path linkedDocument(const fs::path& to, const fs::path& scratch,
                        const std::string& pictureURL) {
    const std::string types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://)"
        R"(schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" )"
        R"(ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName=)"
        R"("/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.)"
        R"(wordprocessingml.document.main+xml"/></Types>)";
    const std::string packageRels = std::string(relationships) +
                                    R"(<Relationship Id="rId1" Type=")" + officeRelationship +
                                    R"(officeDocument" Target="word/document.xml"/>)"
                                    R"(</Relationships>)";
    const std::string documentRels =
        std::string(relationships) + R"(<Relationship Id="rId5" Type=")" + officeRelationship +
        R"(image" Target=")" + pictureURL + R"(" TargetMode="External"/></Relationships>)";
    const std::string document =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://)"
        R"(schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.)"
        R"(openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.)"
        R"(openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.)"
        R"(openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.)"
        R"(org/drawingml/2006/picture"><w:body><w:p><w:r><w:t>Visible text.</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="914400" cy="914400"/>)"
        R"(<wp:docPr id="1" name="P"/><a:graphic><a:graphicData uri="http://schemas.)"
        R"(openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr>)"
        R"(<pic:cNvPr id="1" name="P"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>)"
        R"(<a:blip r:link="rId5"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>)"
        R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm>)"
        R"(<a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic>)"
        R"(</wp:inline></w:drawing></w:r></w:p></w:body></w:document>)";
    zipInto(to, scratch,
            {{"[Content_Types].xml", types},
             {"_rels/.rels", packageRels},
             {"word/_rels/document.xml.rels", documentRels},
             {"word/document.xml", document}});
    return to;
}

// The text of every page of a PDF.
std::string pdfText(const fs::path& path) {
    const auto pdf = PDFText::open(path);
    EXPECT_TRUE(pdf.has_value());
    std::string text;
    for (int page = 0; pdf && page < pdf->pageCount(); ++page)
        text += pdf->pageText(page);
    return text;
}

// The sockets with a path that `pid` listens on or holds.
std::vector<fs::path> socketsOf(pid_t pid) {
    const fs::path process = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(process / "fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table(process / "net" / "unix");
    std::string line;
    std::vector<fs::path> sockets;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path &&
            inodes.contains(inode) && path.starts_with("/"))
            sockets.emplace_back(path);
    }
    return sockets;
}

// Ended, or a zombie, within a few seconds.
bool endsSoon(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.find(") Z") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class LibreOfficeExport : public testing::Test {
protected:
    test::TempDir work; // holds the source and the destination only
    test::PrivateHomeAndTemp env;
    test::Watchdog watchdog{exportLimit};

    ~LibreOfficeExport() override { quitEveryApplication(); }

    fs::path fixture(const std::string& name, const std::string& as = "") {
        const fs::path to = work / (as.empty() ? name : as);
        fs::copy_file(test::fixturesDir() / "office" / name, to);
        return to;
    }
    // The LibreOffice processes of this test.
    std::set<pid_t> offices() const { return officesMentioning(env.temp().string()); }

    // While instances run: no staging folder and no file of an export left in them.
    void expectNoExportLeft(std::vector<std::string> inWork) {
        std::sort(inWork.begin(), inWork.end());
        std::error_code error;
        EXPECT_TRUE(!fs::exists(env.stagingRoot()) || fs::is_empty(env.stagingRoot()));
        for (const auto& entry : fs::directory_iterator(env.applicationsFolder(), error))
            EXPECT_FALSE(fs::exists(entry.path() / "job")) << entry.path();
        EXPECT_EQ(entriesOf(work.path()), inWork);
    }
    // Once the applications have quit: nothing at all.
    void expectNothingLeft(std::vector<std::string> inWork) {
        std::sort(inWork.begin(), inWork.end());
        EXPECT_TRUE(env.tempIsClean()) << "left in the temporary folder:\n" << leftIn(env.temp());
        EXPECT_EQ(entriesOf(work.path()), inWork);
        EXPECT_EQ(processesMentioning(env.temp().string()), std::vector<std::string>{});
    }
};

struct ExportCase {
    std::string fixture;
    OfficeApp app;
    Target target;
    std::size_t pages;
};

// The cases of each application one after another, as in one run; the application quits when
// the next one takes over.
TEST_F(LibreOfficeExport, EveryApplicationProducesEveryPageFromOneLibreOfficeStart) {
    const ExportCase cases[] = {
        {"document.docx", OfficeApp::word, Target::pdf, 2},
        {"slides.pptx", OfficeApp::powerpoint, Target::pdf, 3},
        {"slides.ppt", OfficeApp::powerpoint, Target::pdf, 3},
        // PowerPoint's PDF statement leaves skipped slides out; Keynote's asks for them.
        {"skipped-slide.odp", OfficeApp::powerpoint, Target::pdf, 2},
        {"slides.ppt", OfficeApp::powerpoint, Target::pptx, 3},
        {"sheet.xlsx", OfficeApp::excel, Target::pdf, 1},
        {"slides.odp", OfficeApp::keynote, Target::pdf, 3},
        {"skipped-slide.odp", OfficeApp::keynote, Target::pdf, 3},
        {"slides.odp", OfficeApp::keynote, Target::pptx, 3},
        {"document.odt", OfficeApp::pages, Target::pdf, 2},
    };
    std::set<pid_t> started;
    for (const ExportCase& c : cases) {
        const std::string name = std::string(rawValue(c.app)) + " " + c.fixture;
        SCOPED_TRACE(name);
        watchdog.start(name);
        const fs::path source = fixture(c.fixture);
        const std::string outName = c.target == Target::pdf ? "out.pdf" : "out.pptx";
        OfficeExporter::exportDocument(source, c.app, c.target, work / outName);
        EXPECT_EQ(c.target == Target::pdf ? pdfPages(work / outName) : pptxSlides(work / outName),
                  c.pages);
        expectNoExportLeft({c.fixture, outName});
        fs::remove(work / outName);
        fs::remove(source);
        const std::set<pid_t> now = offices();
        started.insert(now.begin(), now.end());
    }
    EXPECT_EQ(started.size(), 1u) << "LibreOffice started more than once";
    const std::vector<fs::path> sockets = socketsOf(*started.begin());
    EXPECT_EQ(sockets.size(), 2u) << "the pipe of the runners and the one of a second start";
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({});
    for (const fs::path& socket : sockets)
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << socket;
}

TEST_F(LibreOfficeExport, NamesWithBlanksQuotesDashesNonASCIILettersOrNearTheLimit) {
    const std::string names[] = {
        "-it's \"ü\" ‹doc› $HOME;.docx",
        // 250 bytes: too long for the names LibreOffice gives its temporary files beside it.
        std::string(120, 'x') + "ü" + std::string(123, 'y') + ".docx",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        watchdog.start(name);
        const fs::path source = fixture("document.docx", name);
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "-out ü.pdf");
        EXPECT_EQ(pdfPages(work / "-out ü.pdf"), 2u);
        expectNoExportLeft({"-out ü.pdf", name});
        fs::remove(work / "-out ü.pdf");
        fs::remove(source);
    }
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({});
}

TEST_F(LibreOfficeExport, BadInputEndsAsAnAutomationErrorAndTheNextDocumentConverts) {
    const struct {
        std::string name;
        std::string bytes;
        std::string message; // part of the error's message
    } cases[] = {
        {"damaged.docx", std::string("PK\x03\x04", 4) + std::string(300, '\x7f'),
         "The file could not be opened."},
        {"empty.pptx", "", "The file could not be opened."},
        {"locked.odt", test::readFile(test::fixturesDir() / "office/password-protected.odt"),
         "The file could not be opened."},
    };
    std::set<pid_t> used;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watchdog.start(c.name);
        test::writeFile(work / c.name, c.bytes);
        try {
            OfficeExporter::exportDocument(work / c.name, OfficeApp::word, Target::pdf,
                                           work / "out.pdf");
            ADD_FAILURE() << "exported";
        } catch (const AutomationError& error) {
            // Named as the progress text names it, without an error number, in the language
            // of the moment it is read.
            EXPECT_EQ(error.kind(), Kind::scriptFailed);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.errorDescription(), "LibreOffice Writer: " + c.message);
            test::LanguageGuard arabic(true);
            EXPECT_EQ(error.errorDescription(), "LibreOffice Writer: تعذّر فتح الملف.");
        }
        expectNoExportLeft({c.name});
        fs::remove(work / c.name);
        const std::set<pid_t> now = offices();
        used.insert(now.begin(), now.end());
    }
    watchdog.start("a good document after the bad ones");
    const fs::path source = fixture("document.docx");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
    const std::set<pid_t> now = offices();
    used.insert(now.begin(), now.end());
    EXPECT_EQ(used.size(), 1u) << "the instance did not stay usable";
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "out.pdf"});
}

TEST_F(LibreOfficeExport, AFileOfAnotherKindEndsAsAnErrorOrAnExport) {
    watchdog.start("picture named .pptx");
    // A 1 x 1 PNG picture.
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89"
                    "\0\0\0\rIDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99\x3d\x1d"
                    "\0\0\0\0IEND\xae\x42\x60\x82",
                    69);
    test::writeFile(work / "picture.pptx", png);
    try {
        OfficeExporter::exportDocument(work / "picture.pptx", OfficeApp::powerpoint, Target::pdf,
                                       work / "out.pdf");
        EXPECT_GE(pdfPages(work / "out.pdf"), 1u);
        fs::remove(work / "out.pdf");
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::scriptFailed);
    }
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"picture.pptx"});
}

// A LibreOffice that went away between two exports is replaced unseen; one that is still busy
// when the export's time runs out is ended, and the next export starts a fresh one.
TEST_F(LibreOfficeExport, AnInstanceThatWentAwayIsReplacedAndATimeOutEndsIt) {
    const fs::path source = fixture("document.docx");
    const auto exportOnce = [&] {
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
        fs::remove(work / "out.pdf");
    };
    watchdog.start("first export");
    exportOnce();
    const std::set<pid_t> first = offices();
    ASSERT_EQ(first.size(), 1u);

    watchdog.start("after LibreOffice was killed");
    ASSERT_EQ(::kill(*first.begin(), SIGKILL), 0);
    exportOnce();
    const std::set<pid_t> second = offices();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(*second.begin(), *first.begin());

    watchdog.start("time-out");
    test::writeFile(work / "long.fodt", longDocument());
    try {
        AppleScriptRunner::run(
            OfficeExporter::script(OfficeApp::word),
            {(work / "long.fodt").string(), (work / "long.pdf").string(), "long.fodt", "pdf"},
            "Microsoft Word", 2);
        ADD_FAILURE() << "finished within the time-out";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::timedOut);
    }
    expectNothingLeft({"document.docx", "long.fodt"});

    watchdog.start("after the time-out");
    exportOnce();
    EXPECT_EQ(offices().size(), 1u);
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "long.fodt"});
}

// A document cannot read the user's files into the PDF they will share, nor fetch anything.
TEST_F(LibreOfficeExport, ADocumentReachesNothingOutsideItself) {
    watchdog.start("linked content");
    LoopbackListener listener;
    const std::string secret = "VELLORA-KEY-" + std::to_string(::getpid()) + "-TEXT";
    const fs::path key = env.home() / ".ssh" / "id_rsa";
    fs::create_directories(key.parent_path());
    test::writeFile(key, secret + "\n");
    const fs::path scratch = work / "scratch";
    const struct {
        fs::path source;
        OfficeApp app;
    } cases[] = {
        {linkedPresentation(work / "linked.pptx", scratch / "pptx", key, listener.url("slide.png")),
         OfficeApp::powerpoint},
        {linkedDocument(work / "linked.docx", scratch / "docx", listener.url("page.png")),
         OfficeApp::word},
    };
    fs::remove_all(scratch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        OfficeExporter::exportDocument(c.source, c.app, Target::pdf, work / "out.pdf");
        const std::string text = pdfText(work / "out.pdf");
        EXPECT_NE(text.find(c.app == OfficeApp::word ? "Visible text." : "Slide 1"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_FALSE(listener.connected()) << "LibreOffice fetched a linked picture";
        fs::remove(work / "out.pdf");
    }
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"linked.docx", "linked.pptx"});
}

// A document that needs far more memory than LibreOffice may take fails in its own words, and
// the next export starts a fresh LibreOffice.
TEST_F(LibreOfficeExport, AZipBombEndsItsExportWithinTheMemoryBound) {
    const ScopedSetting bound("VELLORA_OFFICE_MEMORY_MB", "600");
    const fs::path bomb = work / "bomb.docx";
    ASSERT_TRUE(test::writeZipBomb(bomb, work / "bomb", 3'000'000));
    EXPECT_LT(fs::file_size(bomb), 2'000'000u);
    const fs::path source = fixture("document.docx");
    // LibreOffice's working process is watched also where its launcher started it (without a
    // profile template: no cache folder can be made).
    for (const bool withTemplate : {true, false}) {
        SCOPED_TRACE(withTemplate ? "profile template" : "fresh profile");
        const std::optional<ScopedSetting> noCache = withoutProfileTemplateUnless(withTemplate);
        watchdog.start("zip bomb");
        const auto started = std::chrono::steady_clock::now();
        {
            const test::PeakMemory peak([this] { return offices(); });
            try {
                OfficeExporter::exportDocument(bomb, OfficeApp::word, Target::pdf,
                                               work / "out.pdf");
                ADD_FAILURE() << "exported";
            } catch (const AutomationError& error) {
                EXPECT_EQ(error.kind(), Kind::scriptFailed);
                EXPECT_EQ(error.errorDescription(),
                          "LibreOffice Writer: Not enough memory to export the document.");
                test::LanguageGuard arabic(true);
                EXPECT_EQ(error.errorDescription(),
                          "LibreOffice Writer: لا تتوفر ذاكرة كافية لتصدير المستند.");
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("zip bomb: error after %.1f s, LibreOffice's peak %lld MiB\n", seconds,
                        peak.mebibytes());
            EXPECT_LT(peak.mebibytes(), 600 + 400) << "the bound was not kept";
        }
        EXPECT_TRUE(offices().empty());
        watchdog.start("after the zip bomb");
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
        fs::remove(work / "out.pdf");
        OfficeExporter::quitAppsLaunchedForExport();
        expectNothingLeft({"bomb.docx", "document.docx"});
    }
}

// A LibreOffice that does no work (stopped inside a call, or hung) ends its export with a
// message that is true here, and the next export starts a fresh one.
TEST_F(LibreOfficeExport, AStoppedLibreOfficeEndsItsExportAndTheNextOneStartsAfresh) {
    const ScopedSetting idle("VELLORA_OFFICE_IDLE_SECONDS", "5");
    const fs::path source = fixture("document.docx");
    watchdog.start("first export");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    fs::remove(work / "out.pdf");
    const std::set<pid_t> first = offices();
    ASSERT_EQ(first.size(), 1u);

    watchdog.start("stopped LibreOffice");
    ASSERT_EQ(::kill(*first.begin(), SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    try {
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        ADD_FAILURE() << "exported";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::timedOut);
        EXPECT_EQ(error.errorDescription(), "LibreOffice Writer stopped responding.");
        test::LanguageGuard arabic(true);
        EXPECT_EQ(error.errorDescription(), "توقف LibreOffice Writer عن الاستجابة.");
    }
    std::printf("stopped LibreOffice: error after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_TRUE(endsSoon(*first.begin()));

    watchdog.start("after the stopped one");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
    EXPECT_EQ(offices().size(), 1u);
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "out.pdf"});
}

// A keeper killed outright takes its LibreOffice along, and the next export of the run starts
// a new instance in a folder of its own instead of handing itself to a leftover.
TEST_F(LibreOfficeExport, AKilledKeeperTakesItsLibreOfficeAlongAndTheNextExportWorks) {
    const fs::path source = fixture("document.docx");
    // With a profile template LibreOffice is the keeper's child and dies with it; without one
    // (no cache folder can be made) LibreOffice's launcher starts it, and what outlives the
    // keeper is ended by the next export.
    for (const bool withTemplate : {true, false}) {
        SCOPED_TRACE(withTemplate ? "profile template" : "fresh profile");
        const std::optional<ScopedSetting> noCache = withoutProfileTemplateUnless(withTemplate);
        watchdog.start("first export");
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        fs::remove(work / "out.pdf");
        const std::set<pid_t> first = offices();
        ASSERT_EQ(first.size(), 1u);
        const auto instance = Workspace::findInstance(::getpid());
        ASSERT_TRUE(instance.has_value());
        const std::vector<fs::path> sockets = socketsOf(*first.begin());
        EXPECT_EQ(sockets.size(), 2u);

        watchdog.start("killed keeper");
        ASSERT_EQ(::kill(instance->record.keeper, SIGKILL), 0);
        if (withTemplate) {
            EXPECT_TRUE(endsSoon(*first.begin())) << "LibreOffice outlived its keeper";
        }
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
        fs::remove(work / "out.pdf");
        EXPECT_TRUE(endsSoon(*first.begin())) << "LibreOffice outlived the next export";
        const auto second = Workspace::findInstance(::getpid());
        ASSERT_TRUE(second.has_value());
        EXPECT_NE(second->folder, instance->folder);
        EXPECT_FALSE(fs::exists(instance->folder));
        for (const fs::path& socket : sockets)
            EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << socket;
        OfficeExporter::quitAppsLaunchedForExport();
        expectNothingLeft({"document.docx"});
    }
}

// The runner of an export reaches an instance that goes away while it talks to it: the write
// to the broken connection does not end the runner, and the instance is replaced unseen.
TEST_F(LibreOfficeExport, ARunnerTalkingToAnInstanceThatWentAwayReplacesItUnseen) {
    const fs::path source = fixture("document.docx");
    watchdog.start("first export");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    fs::remove(work / "out.pdf");
    const std::set<pid_t> first = offices();
    ASSERT_EQ(first.size(), 1u);

    watchdog.start("instance gone during the export");
    ASSERT_EQ(::kill(*first.begin(), SIGSTOP), 0);
    std::string failure;
    std::thread second([&] {
        try {
            OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    // The runner has reached the stopped instance and is waiting for it.
    const auto runnerRuns = [&] {
        for (const std::string& line : processesMentioning(env.temp().string()))
            if (line.find("vellora-script-runner") != std::string::npos)
                return true;
        return false;
    };
    while (!runnerRuns())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(*first.begin(), SIGKILL);
    second.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "out.pdf"});
}

// The application, played by another run of this test program, exports until it is killed.
constexpr const char* applicationRole = "VELLORA_TEST_APPLICATION_MARK";

TEST(LibreOfficeApplication, DISABLED_ExportsUntilKilled) {
    const char* mark = std::getenv(applicationRole);
    ASSERT_NE(mark, nullptr);
    const fs::path folder = fs::path(mark).parent_path();
    for (int i = 0;; ++i) {
        OfficeExporter::exportDocument(folder / "document.docx", OfficeApp::word, Target::pdf,
                                       folder / ("out" + std::to_string(i % 2) + ".pdf"));
        if (i == 0)
            test::writeFile(mark, "exported");
    }
}

TEST_F(LibreOfficeExport, NoInstanceOutlivesAKilledApplication) {
    watchdog.start("killed application");
    fixture("document.docx");
    const fs::path mark = work / "exported";
    const pid_t application = ::fork();
    if (application == 0) {
        ::setenv(applicationRole, mark.c_str(), 1);
        ::execl("/proc/self/exe", "application", "--gtest_also_run_disabled_tests",
                "--gtest_filter=LibreOfficeApplication.DISABLED_ExportsUntilKilled", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(application, 0);
    while (!fs::exists(mark)) {
        int status = 0;
        ASSERT_EQ(::waitpid(application, &status, WNOHANG), 0) << "the application ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Most likely in the middle of the next export.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(offices().empty());
    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    for (int i = 0; i < 300 && !processesMentioning(env.temp().string()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(processesMentioning(env.temp().string()), std::vector<std::string>{});
    EXPECT_TRUE(!fs::exists(env.applicationsFolder()) || fs::is_empty(env.applicationsFolder()));
}

TEST_F(LibreOfficeExport, NoDocumentIsOpenInAnyApplication) {
    watchdog.start("document list");
    for (OfficeApp app : {OfficeApp::powerpoint, OfficeApp::word, OfficeApp::excel}) {
        EXPECT_TRUE(isInstalled(app));
        EXPECT_EQ(AppleScriptRunner::run(OfficeExporter::documentListScript(
                                             bundleID(app), OfficeExporter::elementClass(app)),
                                         {}, std::string(displayName(app)), 120),
                  "");
    }
}

TEST_F(LibreOfficeExport, ScriptsThatCannotRunFailAsTheRunnerWouldFail) {
    watchdog.start("scripts that cannot run");
    const fs::path source = fixture("document.docx");
    const std::string word = OfficeExporter::script(OfficeApp::word);
    const struct {
        std::string script;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"display dialog \"hello\"", {}, "This script is not understood here."},
        {word,
         {source.string(), (work / "out.pdf").string()},
         "Can’t get item 3 of the arguments."},
        {word,
         {source.string(), (work / "out.pdf").string(), "other.docx", "pdf"},
         "The file could not be opened."},
        {word,
         {(work / "absent.docx").string(), (work / "out.pdf").string(), "absent.docx", "pdf"},
         "The file could not be opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            AppleScriptRunner::run(c.script, c.arguments, "Microsoft Word", 60);
            ADD_FAILURE() << "ran";
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.kind(), Kind::scriptFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    expectNothingLeft({"document.docx"});
}

TEST_F(LibreOfficeExport, AnApplicationNoComponentPlaysIsNotInstalled) {
    watchdog.start("unknown application");
    try {
        AppleScriptRunner::run("tell application id \"com.example.Nothing\" to set names to name "
                               "of every document",
                               {}, "Nothing", 30);
        ADD_FAILURE() << "ran";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::appNotInstalled);
    }
}

} // namespace
} // namespace vellora
