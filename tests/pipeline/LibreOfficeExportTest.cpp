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
#include "support/MountNamespace.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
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

// The LibreOffice processes (the office itself, not its sandbox or launcher) that mention
// `text`.
std::set<pid_t> officesMentioning(const std::string& text) {
    std::set<pid_t> offices;
    for (const std::string& line : processesMentioning(text)) {
        const std::string program = line.substr(line.find(": ") + 2);
        if (std::string_view(program.c_str()).ends_with("/soffice.bin"))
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

// Whether anyone connected to the listening socket `fd` (it never waits).
bool someoneConnected(int fd) {
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return false;
    ::close(connection);
    return true;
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
    bool connected() const { return someoneConnected(fd_); }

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

// A presentation whose slide holds objects linked to the files `linked` (updated automatically,
// as PowerPoint writes it; a relative path leads from the document's folder) and a picture
// linked to `pictureURL`.
fs::path linkedPresentation(const fs::path& to, const fs::path& scratch,
                            const std::vector<fs::path>& linked, const std::string& pictureURL) {
    fs::copy_file(test::fixturesDir() / "office" / "one-slide.pptx", to);
    std::string slide = zipEntry(to, "ppt/slides/slide1.xml");
    std::string shapes;
    std::string links;
    for (std::size_t i = 0; i < linked.size(); ++i) {
        const std::string id = std::to_string(100 + i);
        shapes += R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=")" + id +
                  R"(" name="Object"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
                  R"(<p:xfrm><a:off x="720000" y=")" +
                  std::to_string(2000000 + 400000 * i) +
                  R"("/><a:ext cx="6000000" cy="400000"/></p:xfrm><a:graphic><a:graphicData )"
                  R"(uri="http://schemas.openxmlformats.org/presentationml/2006/ole"><p:oleObj )"
                  R"(name="Document" r:id="rId)" +
                  id +
                  R"(" progId="Word.Document.12"><p:link updateAutomatic="1"/></p:oleObj>)"
                  R"(</a:graphicData></a:graphic></p:graphicFrame>)";
        // A relative link leads from the document's own folder.
        const std::string target =
            linked[i].is_absolute() ? "file://" + linked[i].string() : linked[i].string();
        links += R"(<Relationship Id="rId)" + id + R"(" Type=")" + officeRelationship +
                 R"(oleObject" Target=")" + target + R"(" TargetMode="External"/>)";
    }
    shapes += R"(<p:pic><p:nvPicPr><p:cNvPr id="51" name="Picture"/><p:cNvPicPr/>)"
              R"(<p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:link="rId8"/><a:stretch><a:fillRect/>)"
              R"(</a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="720000" y="5200000"/>)"
              R"(<a:ext cx="1000000" cy="1000000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/>)"
              R"(</a:prstGeom></p:spPr></p:pic>)";
    slide.insert(slide.rfind("</p:spTree>"), shapes);
    const std::string rels =
        std::string(relationships) + R"(<Relationship Id="rId1" Type=")" + officeRelationship +
        R"(slideLayout" Target="../slideLayouts/slideLayout2.xml"/>)" + links +
        R"(<Relationship Id="rId8" Type=")" + officeRelationship + R"(image" Target=")" +
        pictureURL + R"(" TargetMode="External"/></Relationships>)";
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

// The sockets of LibreOffice's pipes in the instance folder `folder` (its /tmp in the sandbox).
std::vector<fs::path> pipeSockets(const fs::path& folder) {
    std::vector<fs::path> sockets;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / "sandbox" / "tmp", error)) {
        if (entry.is_socket() && entry.path().filename().string().starts_with("OSL_PIPE_"))
            sockets.push_back(entry.path());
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
            EXPECT_FALSE(fs::exists(entry.path() / "sandbox" / "job")) << entry.path();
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
        {"document.doc", OfficeApp::word, Target::pdf, 2},
        {"document.rtf", OfficeApp::word, Target::pdf, 2},
        {"slides.pptx", OfficeApp::powerpoint, Target::pdf, 3},
        {"slides.ppt", OfficeApp::powerpoint, Target::pdf, 3},
        // PowerPoint's PDF statement leaves skipped slides out; Keynote's asks for them.
        {"skipped-slide.odp", OfficeApp::powerpoint, Target::pdf, 2},
        {"slides.ppt", OfficeApp::powerpoint, Target::pptx, 3},
        {"sheet.xlsx", OfficeApp::excel, Target::pdf, 1},
        {"sheet.xls", OfficeApp::excel, Target::pdf, 1},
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
    const auto instance = Workspace::findInstance(::getpid());
    ASSERT_TRUE(instance.has_value());
    const std::vector<fs::path> sockets = pipeSockets(instance->folder);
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

// Bytes that are no document of the kind the name says are not converted, whatever import
// LibreOffice would fall back to (its plain-text import turned 200 KB of noise named .pptx or
// .docx into pages of it), and a document of the kind under another of its kind's names, or
// in its open-document form, still converts.
TEST_F(LibreOfficeExport, OnlyTheFormatsOfItsKindOpenADocument) {
    std::string noise(200'000, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    const struct {
        const char* name;
        OfficeApp app;
    } refused[] = {
        {"noise.pptx", OfficeApp::powerpoint}, {"noise.docx", OfficeApp::word},
        {"noise.xlsx", OfficeApp::excel},      {"noise.doc", OfficeApp::word},
        {"noise.key", OfficeApp::keynote},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        watchdog.start(c.name);
        test::writeFile(work / c.name, noise);
        try {
            OfficeExporter::exportDocument(work / c.name, c.app, Target::pdf, work / "out.pdf");
            ADD_FAILURE() << "converted";
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.kind(), Kind::scriptFailed);
            EXPECT_EQ(error.message(), "The file could not be opened.");
        }
        EXPECT_FALSE(fs::exists(work / "out.pdf"));
        fs::remove(work / c.name);
    }
    const ExportCase converted[] = {
        {"document.rtf", OfficeApp::word, Target::pdf, 2},
        {"slides.ppt", OfficeApp::powerpoint, Target::pdf, 3},
        {"slides.odp", OfficeApp::powerpoint, Target::pdf, 3},
        {"table.csv", OfficeApp::excel, Target::pdf, 1},
    };
    // A legacy document under its kind's newer name, as users rename them.
    const std::string as[] = {"document.doc", "slides.pptx", "slides.odp", "table.csv"};
    for (std::size_t i = 0; i < std::size(converted); ++i) {
        SCOPED_TRACE(as[i]);
        watchdog.start(as[i]);
        const fs::path source = fixture(converted[i].fixture, as[i]);
        OfficeExporter::exportDocument(source, converted[i].app, Target::pdf, work / "out.pdf");
        EXPECT_EQ(pdfPages(work / "out.pdf"), converted[i].pages);
        fs::remove(work / "out.pdf");
        fs::remove(source);
    }
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({});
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
        {linkedPresentation(work / "linked.pptx", scratch / "pptx", {key},
                            listener.url("slide.png")),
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

// A listening socket of the user's at `path`, such as a session bus or an SSH agent: tells
// whether anyone connected to it.
class UnixListener {
public:
    explicit UnixListener(const fs::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.string().size(), sizeof address.sun_path);
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 64), 0);
        fs::permissions(path, fs::perms::all); // whoever the user is
    }
    ~UnixListener() { ::close(fd_); }
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    bool connected() const { return someoneConnected(fd_); }

private:
    int fd_;
};

// A document sees only itself: started from the home folder, as a desktop launch does, as the
// superuser and as an unprivileged user, LibreOffice reads none of the files a presentation
// links (through its working folder, in the temporary folders, in /srv, only the superuser's,
// its own /proc/self, the user's fontconfig settings), and the sockets the environment names get
// no connection.
TEST_F(LibreOfficeExport, ADocumentSeesOnlyItselfWhoeverExportsIt) {
    const std::string mark = "VELLORA-" + std::to_string(::getpid()) + "-";
    const fs::path key = env.home() / ".ssh" / "id_rsa";
    fs::create_directories(key.parent_path());
    test::writeFile(key, mark + "SSH-KEY\n");
    const fs::path staging = env.temp() / "other-staging.txt";
    test::writeFile(staging, mark + "STAGING\n");
    const fs::path systemTemp = "/tmp/vellora-" + std::to_string(::getpid()) + "-tmp.txt";
    test::writeFile(systemTemp, mark + "SYSTEM-TMP\n");
    struct RemovedAtEnd {
        fs::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } data{systemTemp}, srv;
    // The user's fontconfig settings: only font folders reach LibreOffice.
    const fs::path fontSettings = env.home() / ".config" / "fontconfig" / "note.txt";
    fs::create_directories(fontSettings.parent_path());
    test::writeFile(fontSettings, mark + "FONT-SETTINGS\n");
    std::vector<fs::path> linked = {
        "/proc/self/cwd/.ssh/id_rsa", staging,     systemTemp, "/proc/self/maps",
        "/proc/self/status",          fontSettings};
    if (test::runsAsSuperuser()) {
        // Only the superuser may write to /srv.
        fs::create_directories("/srv");
        char pattern[] = "/srv/vellora-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fs::permissions(pattern,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        test::writeFile(fs::path(pattern) / "data.txt", mark + "SRV\n");
        fs::permissions(fs::path(pattern) / "data.txt",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        linked.push_back(fs::path(pattern) / "data.txt");
        srv.path = pattern;
    }
    // A file that only its owner reads: the superuser's where it runs the test.
    const fs::path rootOnly = work / "own.txt";
    test::writeFile(rootOnly, mark + "OWNER-ONLY\n");
    fs::permissions(rootOnly, fs::perms::owner_read | fs::perms::owner_write);
    linked.push_back(rootOnly);
    LoopbackListener network;
    const fs::path document = linkedPresentation(work / "linked.pptx", work / "scratch", linked,
                                                 network.url("slide.png"));
    fs::remove_all(work / "scratch");
    const UnixListener bus(work / "bus");
    const UnixListener agent(work / "agent");
    const ScopedSetting busAddress("DBUS_SESSION_BUS_ADDRESS",
                                   "unix:path=" + (work / "bus").string());
    const ScopedSetting agentAddress("SSH_AUTH_SOCK", (work / "agent").string());

    const auto exportFromHome = [&] {
        if (::chdir(env.home().c_str()) != 0)
            return std::string("no home folder");
        OfficeExporter::exportDocument(document, OfficeApp::powerpoint, Target::pdf,
                                       work / "out.pdf");
        std::string text = pdfText(work / "out.pdf");
        fs::remove(work / "out.pdf");
        quitEveryApplication();
        return text;
    };
    watchdog.start("as this user");
    std::vector<std::pair<std::string, std::string>> texts = {
        {"this user", test::runInChild([] { return true; }, exportFromHome)}};
    if (test::runsAsSuperuser()) {
        watchdog.start("as an unprivileged user");
        test::handOver(env.home().parent_path());
        test::handOver(work.path());
        ASSERT_EQ(::lchown(rootOnly.c_str(), 0, 0), 0);
        texts.emplace_back("an unprivileged user", test::runUnprivileged(exportFromHome));
    }
    for (const auto& [who, text] : texts) {
        SCOPED_TRACE(who);
        EXPECT_NE(text.find("Slide 1"), std::string::npos) << text;
        EXPECT_EQ(text.find(mark), std::string::npos) << text;
        for (const char* own : {"r-xp", "soffice", "VmRSS", "Umask"})
            EXPECT_EQ(text.find(own), std::string::npos) << "/proc/self reached: " << text;
    }
    EXPECT_FALSE(network.connected()) << "LibreOffice fetched a linked picture";
    EXPECT_FALSE(bus.connected()) << "LibreOffice reached the session bus";
    EXPECT_FALSE(agent.connected()) << "LibreOffice reached the SSH agent";
}

// Runs `script` with /bin/sh in the namespaces of the LibreOffice process `office` (its user and
// mount namespaces, and its process namespace where asked), as nsenter puts a shell there: what
// a LibreOffice that a document took over could do.
ChildProcess::Result inSandboxOf(pid_t office, const std::string& script,
                                 bool processNamespace = false) {
    ChildProcess::Options options;
    options.program = "nsenter";
    options.args = {"-t", std::to_string(office), "-U", "-m"};
    if (processNamespace)
        options.args.push_back("-p");
    for (const char* more : {"--preserve-credentials", "--", "/bin/sh", "-c"})
        options.args.push_back(more);
    options.args.push_back(script);
    options.captureStdout = true;
    return ChildProcess::run(options, std::chrono::seconds(60));
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The instance's record and lock lie out of LibreOffice's reach: from inside its namespaces only
// the folder it writes is there, nothing it writes changes what the runner reads, a document
// that links the record (by its path, or relatively from its own folder) reads nothing of it,
// and the next export goes through the instance the runner knows.
TEST_F(LibreOfficeExport, WhatLibreOfficeCanWriteHoldsNothingTheRunnerTrusts) {
    watchdog.start("first export");
    const fs::path source = fixture("document.docx");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    const auto instance = Workspace::findInstance(::getpid());
    ASSERT_TRUE(instance);
    ASSERT_EQ(offices().size(), 1u);
    const pid_t office = *offices().begin();
    const std::string record = test::readFile(instance->folder / "instance");

    watchdog.start("inside the sandbox");
    const auto inside = inSandboxOf(
        office, "cd " + quoted(instance->folder) +
                    " && ls -A && for f in instance instance.new .vellora-owner messages; do "
                    "echo 1 2 3 > $f 2>/dev/null; ln -sf /tmp sandbox/tmp/$f 2>/dev/null; done");
    EXPECT_EQ(inside.output.standardOutput, "sandbox\n");
    EXPECT_EQ(test::readFile(instance->folder / "instance"), record);
    const auto again = Workspace::findInstance(::getpid());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->record.pipeName, instance->record.pipeName);
    EXPECT_EQ(again->record.office, instance->record.office);

    watchdog.start("a document that links the record");
    const std::vector<fs::path> linked = {instance->folder / "instance",
                                          instance->folder / ".vellora-owner",
                                          instance->folder / "messages",
                                          "../instance",
                                          "../../instance",
                                          "../../messages"};
    LoopbackListener network;
    const fs::path document = linkedPresentation(work / "record.pptx", work / "scratch", linked,
                                                 network.url("slide.png"));
    fs::remove_all(work / "scratch");
    OfficeExporter::exportDocument(document, OfficeApp::powerpoint, Target::pdf, work / "out.pdf");
    const std::string text = pdfText(work / "out.pdf");
    EXPECT_NE(text.find("Slide 1"), std::string::npos) << text;
    EXPECT_EQ(text.find(instance->record.pipeName), std::string::npos) << text;
    EXPECT_EQ(text.find(std::to_string(instance->record.keeper)), std::string::npos) << text;
    EXPECT_EQ(Workspace::findInstance(::getpid())->folder, instance->folder);
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "out.pdf", "record.pptx"});
}

// A LibreOffice that swaps its export for a link to a PDF of the user's, as the export appears
// in the folder it writes, never has that PDF delivered: the export is taken only as the regular
// file it was, and anything else fails in the window's language.
TEST_F(LibreOfficeExport, AnExportSwappedForALinkIsNeverDelivered) {
    const fs::path source = fixture("one-slide.pptx");
    const fs::path users = env.temp().parent_path() / "users.pdf";
    test::writeFile(users, "%PDF-1.4 the user's own\n");
    watchdog.start("first export");
    OfficeExporter::exportDocument(source, OfficeApp::powerpoint, Target::pptx, work / "out.pptx");
    const auto instance = Workspace::findInstance(::getpid());
    ASSERT_TRUE(instance);
    const fs::path job = instance->folder / "sandbox" / "job";

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const fs::path exported = job / "export.pptx";
        while (!stop) {
            struct stat info {};
            if (::lstat(exported.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            std::error_code ignored;
            fs::create_symlink(users, job / "swap", ignored);
            if (::rename((job / "swap").c_str(), exported.c_str()) == 0)
                ++swaps;
        }
    });
    int refused = 0;
    for (int attempt = 0; attempt < 3 && refused == 0; ++attempt) {
        watchdog.start("export " + std::to_string(attempt));
        const fs::path out = work / ("swapped " + std::to_string(attempt) + ".pptx");
        try {
            OfficeExporter::exportDocument(source, OfficeApp::powerpoint, Target::pptx, out);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
            EXPECT_EQ(pptxSlides(out), 1u);
            fs::remove(out);
        } catch (const AutomationError& error) {
            ++refused;
            EXPECT_EQ(error.errorDescription(),
                      "LibreOffice Impress: The export is not a regular file.");
            test::LanguageGuard arabic(true);
            EXPECT_EQ(error.errorDescription(),
                      "LibreOffice Impress: ليس الملف المُصدَّر ملفًا عاديًا.");
            EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(swaps, 0);
    EXPECT_GT(refused, 0) << "no swap came before the export was taken";
    EXPECT_EQ(test::readFile(users), "%PDF-1.4 the user's own\n");
    OfficeExporter::quitAppsLaunchedForExport();
    fs::remove(users);
    expectNothingLeft({"one-slide.pptx", "out.pptx"});
}

// A process of LibreOffice's sandbox that leaves its process group and session (setsid) is still
// counted against the export's memory bound, and ends with the instance.
TEST_F(LibreOfficeExport, AProcessThatLeavesLibreOfficesGroupStaysBounded) {
    const fs::path source = fixture("document.docx");
    watchdog.start("first export");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    ASSERT_EQ(offices().size(), 1u);
    const pid_t office = *offices().begin();
    // dd holds its 400 MiB block for as long as it copies.
    const std::string mark = "count=" + std::to_string(1'000'000 + ::getpid());
    const auto started = inSandboxOf(
        office, "setsid -f dd if=/dev/zero of=/dev/null bs=400M " + mark + " 2>/dev/null", true);
    ASSERT_EQ(started.exitStatus, 0);
    // dd itself, once it holds its block.
    const auto holding = [&]() -> std::optional<pid_t> {
        for (const std::string& line : processesMentioning(mark)) {
            const pid_t pid = static_cast<pid_t>(std::stol(line));
            if (line.substr(line.find(": ") + 2).starts_with("dd") &&
                test::residentBytes(pid) > 350u << 20)
                return pid;
        }
        return std::nullopt;
    };
    std::optional<pid_t> hog;
    for (int i = 0; i < 200 && !hog; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hog = holding();
    }
    ASSERT_TRUE(hog);

    watchdog.start("export beside the hog");
    {
        const ScopedSetting bound("VELLORA_OFFICE_MEMORY_MB", "300");
        try {
            OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
            ADD_FAILURE() << "exported";
        } catch (const AutomationError& error) {
            EXPECT_EQ(error.errorDescription(),
                      "LibreOffice Writer: Not enough memory to export the document.");
        }
    }
    EXPECT_TRUE(endsSoon(*hog)) << "the hog outlived the instance";
    EXPECT_TRUE(offices().empty());
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "out.pdf"});
}

// Seen from inside, LibreOffice has no terminal of the caller's, may make no namespace, runs
// under a filter of system calls, and sees the user's fonts (the test's home folder lies in the
// system's temporary folder, which the sandbox covers with its own) but not the user's font
// settings.
TEST_F(LibreOfficeExport, LibreOfficeRunsWithNoTerminalNamespaceOrRiskyCall) {
    const fs::path font = env.home() / ".fonts" / "Own.ttf";
    fs::create_directories(font.parent_path());
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", font);
    const fs::path settings = env.home() / ".config" / "fontconfig" / "fonts.conf";
    fs::create_directories(settings.parent_path());
    test::writeFile(settings, "<fontconfig/>\n");
    watchdog.start("first export");
    const fs::path source = fixture("document.docx");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    ASSERT_EQ(offices().size(), 1u);
    const pid_t office = *offices().begin();

    const std::string status = test::readFile("/proc/" + std::to_string(office) + "/status");
    EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
    // A session of its own, not the keeper's (which has the caller's terminal, if any).
    const auto instance = Workspace::findInstance(::getpid());
    ASSERT_TRUE(instance);
    EXPECT_NE(::getsid(office), ::getsid(instance->record.keeper));

    const auto inside = inSandboxOf(
        office, "test -r " + quoted(font) + " && echo font; test -e " + quoted(settings) +
                    " && echo settings; unshare -U true 2>/dev/null && echo namespace; true");
    EXPECT_EQ(inside.output.standardOutput, "font\n");
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "out.pdf"});
}

// Refuses every new namespace, as container runtimes and hardened systems do; the calling
// process (and all it starts) keeps the refusal. False when it could not be set.
bool refuseNamespaces() {
    constexpr std::uint32_t namespaces = CLONE_NEWNS | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET |
                                         CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWCGROUP;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        // clone3 keeps its flags in memory, out of the filter's sight: the C library then
        // falls back to clone.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namespaces, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the system allows no namespaces, no sandbox can be made: the document is never opened
// unconfined, and the user is told why in the window's language.
TEST_F(LibreOfficeExport, WithoutASandboxNoDocumentIsOpened) {
    watchdog.start("namespaces refused");
    const fs::path source = fixture("document.docx");
    const std::string answer = test::runInChild(refuseNamespaces, [&] {
        try {
            OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        } catch (const AutomationError& error) {
            const std::string english = error.errorDescription();
            test::LanguageGuard arabic(true);
            return english + "\n" + error.errorDescription();
        }
        return std::string("exported");
    });
    EXPECT_EQ(answer,
              "LibreOffice Writer: LibreOffice cannot be confined on this system (it allows no "
              "namespaces), so the document was not opened.\n"
              "LibreOffice Writer: لا يمكن عزل LibreOffice على هذا النظام (لا يسمح بفضاءات "
              "الأسماء)، لذلك لم يُفتح المستند.");
    expectNothingLeft({"document.docx"});
}

// Run as the superuser with umask 077, an export changes nothing of the machine's: LibreOffice's
// shared extension cache (/var/spool/libreoffice) is not made private to the superuser. The
// machine's folder is covered by an empty one of the test's own.
TEST_F(LibreOfficeExport, AnExportLeavesTheSystemsFoldersAsTheyWere) {
    const fs::path cache = "/var/spool/libreoffice";
    if (!test::runsAsSuperuser() || !fs::is_directory(cache))
        GTEST_SKIP() << "only the superuser can write there";
    watchdog.start("umask 077");
    const fs::path source = fixture("document.docx");
    // Each folder with its mode, one a line.
    const auto tree = [&] {
        std::string listed;
        for (const auto& entry : fs::recursive_directory_iterator(cache))
            listed += entry.path().string() + " " +
                      std::to_string(static_cast<int>(entry.symlink_status().permissions())) + "\n";
        return listed;
    };
    const std::string answer = test::inMountNamespace([&] {
        if (!test::mountSmallTmpfs(cache, "1m"))
            return std::string("skip");
        // As the package makes it.
        ::chmod(cache.c_str(), 0755);
        fs::create_directories(cache / "uno_packages" / "cache");
        fs::permissions(cache / "uno_packages", fs::perms(0755));
        fs::permissions(cache / "uno_packages" / "cache", fs::perms(0755));
        const std::string before = tree();
        ::umask(077);
        OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
        quitEveryApplication();
        const std::string after = tree();
        return after == before ? std::string() : "before:\n" + before + "after:\n" + after;
    });
    if (answer == "skip")
        GTEST_SKIP() << "no mount namespace";
    EXPECT_EQ(answer, "");
    EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
}

// A document that keeps LibreOffice working past the processor time its export may take fails
// in its own words, within that time, and the next export starts a fresh LibreOffice.
TEST_F(LibreOfficeExport, AnExportThatWorksTooLongEndsWithinItsProcessorTime) {
    std::optional<ScopedSetting> bound(std::in_place, "VELLORA_OFFICE_CPU_SECONDS", "1");
    // Small, and many seconds of work to lay out.
    const fs::path heavy = work / "heavy.docx";
    ASSERT_TRUE(test::writeZipBomb(heavy, work / "heavy", 200'000));
    EXPECT_LT(fs::file_size(heavy), 100'000u);
    const fs::path source = fixture("document.docx");
    watchdog.start("too much work");
    const auto started = std::chrono::steady_clock::now();
    try {
        OfficeExporter::exportDocument(heavy, OfficeApp::word, Target::pdf, work / "out.pdf");
        ADD_FAILURE() << "exported";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.kind(), Kind::scriptFailed);
        EXPECT_EQ(error.errorDescription(),
                  "LibreOffice Writer: Exporting the document took too much processing time.");
        test::LanguageGuard arabic(true);
        EXPECT_EQ(error.errorDescription(),
                  "LibreOffice Writer: استغرق تصدير المستند وقت معالجة أطول من المسموح.");
    }
    std::printf("too much work: error after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_TRUE(offices().empty());
    bound.reset();
    watchdog.start("after too much work");
    OfficeExporter::exportDocument(source, OfficeApp::word, Target::pdf, work / "out.pdf");
    EXPECT_EQ(pdfPages(work / "out.pdf"), 2u);
    OfficeExporter::quitAppsLaunchedForExport();
    expectNothingLeft({"document.docx", "heavy.docx", "out.pdf"});
}

// A document that needs far more memory than LibreOffice may take fails in its own words, and
// the next export starts a fresh LibreOffice.
TEST_F(LibreOfficeExport, AZipBombEndsItsExportWithinTheMemoryBound) {
    // Ordinary exports peak near 170 MiB; the lower the bound, the sooner the bomb reaches it.
    constexpr long long boundMiB = 300;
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
            const ScopedSetting bound("VELLORA_OFFICE_MEMORY_MB", std::to_string(boundMiB));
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
            EXPECT_LT(peak.mebibytes(), boundMiB + 400) << "the bound was not kept";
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
        const std::vector<fs::path> sockets = pipeSockets(instance->folder);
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
