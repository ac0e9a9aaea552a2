/*
 * Tests PDFObjectGraph, which reads the qpdf JSON form of a PDF (a two-element "qpdf" array
 * holding a header and an object map) and answers lookups on it. A graph is built from an
 * in-memory Json, from a JSON file, or through load, which runs the engine on a real PDF inside a
 * work folder and leaves no JSON file behind. Lookups go through value, streamDict and resolve,
 * and pageResources, imageRefs and titleUpdate are built on them. The entries from titleUpdate are
 * written by writeUpdate and applied to a PDF through QPDFTool. dumpStreams writes stream data to
 * files in a new folder, and malformed shapes raise a ConversionError of kind pdfEngine.
 */
#include "engine/PDFObjectGraph.h"

#include "engine/QPDFTool.h"
#include "model/ConversionError.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds an indirect stream body whose /Length is the byte count of the data, so the parser reads
// exactly that data; for example "wxyz" gives "/Length 4".
std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// Two by two pixels with three 8-bit components each is 12 bytes, which matches the Width, Height
// and ColorSpace of the image dictionaries that carry this data.
const std::string rgbData = "ABCDEFGHIJKL"; // 2 x 2 RGB samples

// Two pages, one inheriting its resources; pictures 5 and 7, the soft mask 8 of 7; an
// information dictionary whose title carries the staged-copy marker.
std::string samplePDF() {
    // The tests below rely on these bodies becoming objects 1 to 9 in list order, with the extra
    // trailer text pointing /Info at the last one.
    return test::pdfFile(
        {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /XObject << /Im1 5 0 R "
            ">> >> >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources "
            "<< /XObject << /Im2 7 0 R >> >> >>",
            stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8",
                   rgbData),
            stream("", "q 10 0 0 10 0 0 cm /Im1 Do Q"),
            stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8 /SMask 8 0 R",
                   rgbData),
            stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   "wxyz"),
            "<< /Title (Report \\(Vellora 1A2B\\)) /Author (Someone) >>",
        },
        " /Info 9 0 R");
}

// The default header makes maxObjectID report 9 unless a test passes its own header.
Json document(Json objects, Json header = {{"jsonversion", 2}, {"maxobjectid", 9}}) {
    return Json{{"qpdf", Json::array({std::move(header), std::move(objects)})}};
}

// Runs the action and expects a ConversionError with the generic payload, returning its kind. If
// nothing is thrown it records a failure and returns unsupportedFile, so the caller's comparison
// with pdfEngine fails as well.
ConversionError::Kind failureKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.payload(), "Unexpected PDF structure.");
        return error.kind();
    }
    ADD_FAILURE() << "no ConversionError";
    return ConversionError::Kind::unsupportedFile;
}

// Each shape breaks one requirement: the top level is not an object, "qpdf" is missing or not an
// array, the array has one or three elements, the header is not an object, or the object map is an
// array or null.
TEST(PDFObjectGraph, WrongShapesAreUnexpectedStructure) {
    const Json header = {{"jsonversion", 2}};
    const Json shapes[] = {
        Json::array(),
        Json("text"),
        Json::object(),
        Json{{"qpdf", Json::object()}},
        Json{{"qpdf", Json::array({header})}},
        Json{{"qpdf", Json::array({header, Json::object(), Json::object()})}},
        Json{{"qpdf", Json::array({Json::array(), Json::object()})}},
        Json{{"qpdf", Json::array({header, Json::array()})}},
        Json{{"qpdf", Json::array({header, nullptr})}},
    };
    for (const Json& shape : shapes)
        EXPECT_EQ(failureKind([&] { PDFObjectGraph graph(shape); }),
                  ConversionError::Kind::pdfEngine)
            << shape.dump();
}

TEST(PDFObjectGraph, PagesAndHighestObjectNumber) {
    const Json objects = {{"obj:1 0 R", {{"value", 1}}}, {"trailer", {{"value", Json::object()}}}};
    {
        // With no "pages" member the page list is empty, and the header's maxobjectid of 9 is
        // taken as given.
        PDFObjectGraph graph(document(objects));
        EXPECT_TRUE(graph.pageRefs().empty());
        EXPECT_EQ(graph.maxObjectID(), 9);
    }
    // Only a numeric maxobjectid is used: 7.9 truncates to 7 and an unsigned 12 is kept. A
    // missing, string or null value falls back to 2 for this object map.
    const struct {
        Json header;
        std::int64_t expected;
    } headers[] = {
        {Json::object(), 2},          {{{"maxobjectid", "12"}}, 2},    {{{"maxobjectid", 7.9}}, 7},
        {{{"maxobjectid", 12u}}, 12}, {{{"maxobjectid", nullptr}}, 2},
    };
    for (const auto& h : headers)
        EXPECT_EQ(PDFObjectGraph(document(objects, h.header)).maxObjectID(), h.expected)
            << h.header.dump();

    Json withPages = document(objects);
    // pageRefs keeps only entries whose "object" is a string. The entry with only a label and the
    // one whose object is the number 4 are skipped, which leaves "3 0 R" and "7 0 R".
    withPages["pages"] = Json::array(
        {{{"object", "3 0 R"}}, {{"label", 1}}, {{"object", 4}}, {{"object", "7 0 R"}}});
    EXPECT_EQ(PDFObjectGraph(withPages).pageRefs(), (std::vector<std::string>{"3 0 R", "7 0 R"}));
    // A single entry that is not a dictionary empties the whole result instead of being skipped.
    withPages["pages"].push_back("8 0 R"); // not a dictionary: the list is malformed
    EXPECT_TRUE(PDFObjectGraph(withPages).pageRefs().empty());
    // A "pages" member that is an object instead of an array also gives no pages.
    withPages["pages"] = Json{{"object", "3 0 R"}};
    EXPECT_TRUE(PDFObjectGraph(withPages).pageRefs().empty());
}

// Spaces may repeat or lead, and a minus sign is accepted. A trailing space, a tab, a lowercase r,
// a decimal, a missing or extra number, a "u:" prefix, a number too large to hold, and any
// non-string value are all rejected.
TEST(PDFObjectGraph, IsRef) {
    const struct {
        Json value;
        bool ref;
    } cases[] = {
        {"12 0 R", true},
        {"1 65535 R", true},
        {"12  0 R", true},
        {" 12 0 R", true},
        {"-1 0 R", true},
        {"/Name", false},
        {"u:12 0 R", false},
        {"12 R", false},
        {"12 0 0 R", false},
        {"a 0 R", false},
        {"12 0 r", false},
        {"12 0 R ", false},
        {"12\t0 R", false},
        {"1.5 0 R", false},
        {"99999999999999999999 0 R", false},
        {12, false},
        {Json::array({"1 0 R"}), false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFObjectGraph::isRef(&c.value), c.ref) << c.value.dump();
    // A null pointer is rejected, not dereferenced.
    EXPECT_FALSE(PDFObjectGraph::isRef(nullptr));
}

// value answers only for entries with a "value" member, and streamDict only for a "stream" whose
// "dict" is an object. An entry that is not a dictionary answers neither.
TEST(PDFObjectGraph, LookupsAndResolve) {
    const PDFObjectGraph graph(document({
        {"obj:1 0 R", {{"value", {{"/Type", "/Catalog"}}}}},
        {"obj:2 0 R", {{"stream", {{"dict", {{"/Length", 3}}}}}}},
        {"obj:3 0 R", {{"stream", {{"dict", "not a dictionary"}}}}},
        {"obj:4 0 R", "not an entry"},
        {"obj:5 0 R", {{"value", "1 0 R"}}},
        {"trailer", {{"value", {{"/Root", "1 0 R"}}}}},
    }));
    EXPECT_EQ(graph.value("1 0 R")->at("/Type"), "/Catalog");
    EXPECT_EQ(graph.value("2 0 R"), nullptr);
    EXPECT_EQ(graph.value("4 0 R"), nullptr);
    EXPECT_EQ(graph.streamDict("2 0 R")->at("/Length"), 3);
    EXPECT_EQ(graph.streamDict("1 0 R"), nullptr);
    EXPECT_EQ(graph.streamDict("3 0 R"), nullptr);
    EXPECT_EQ(graph.streamDict("4 0 R"), nullptr);

    // resolve maps a reference to that object's value or its stream dictionary. It returns a
    // non-reference as the same pointer, and returns null for an unknown object.
    const Json toStream = "2 0 R", dangling = "77 0 R", number = 3, chained = "5 0 R";
    EXPECT_EQ(graph.resolve(&toStream), graph.streamDict("2 0 R"));
    EXPECT_EQ(graph.resolve(&dangling), nullptr);
    EXPECT_EQ(graph.resolve(&number), &number);
    // Object 5 holds the reference "1 0 R", and resolve stops there instead of following it.
    EXPECT_EQ(*graph.resolve(&chained), "1 0 R"); // one level only
    EXPECT_EQ(graph.resolve(nullptr), nullptr);
}

// Objects 1 to 3 form a parent chain, 4 points its resources at object 5, 6 is its own parent, and
// 7 has a /Resources that is a number.
TEST(PDFObjectGraph, PageResourcesWalkUpTheTree) {
    Json objects = {
        {"obj:1 0 R", {{"value", {{"/Resources", {{"/Font", "F"}}}}}}},
        {"obj:2 0 R", {{"value", {{"/Parent", "1 0 R"}, {"/Resources", "99 0 R"}}}}},
        {"obj:3 0 R", {{"value", {{"/Parent", "2 0 R"}}}}},
        {"obj:4 0 R", {{"value", {{"/Resources", "5 0 R"}}}}},
        {"obj:5 0 R", {{"value", {{"/XObject", Json::object()}}}}},
        {"obj:6 0 R", {{"value", {{"/Parent", "6 0 R"}}}}},
        {"obj:7 0 R", {{"value", {{"/Resources", 12}}}}},
    };
    // A chain of 40 parents without resources, and one of 31 above a node that has them.
    for (int i = 100; i < 140; ++i)
        objects["obj:" + std::to_string(i) + " 0 R"] = {
            {"value", {{"/Parent", std::to_string(i + 1) + " 0 R"}}}};
    // The chain from 100 to 140 has 41 nodes, so the resources on 140 lie past the 32-node limit
    // of the walk.
    objects["obj:140 0 R"] = {{"value", {{"/Resources", {{"/Deep", true}}}}}};
    for (int i = 200; i < 231; ++i)
        objects["obj:" + std::to_string(i) + " 0 R"] = {
            {"value", {{"/Parent", std::to_string(i + 1) + " 0 R"}}}};
    // The chain from 200 to 231 has exactly 32 nodes, so the resources on 231 are the last ones
    // the walk can reach.
    objects["obj:231 0 R"] = {{"value", {{"/Resources", {{"/Deep", true}}}}}};
    const PDFObjectGraph graph(document(objects));

    // Object 2's /Resources points to the missing object 99, so the walk goes past it to parent 1.
    EXPECT_EQ(graph.pageResources("3 0 R")->at("/Font"), "F"); // through a dangling /Resources
    EXPECT_EQ(*graph.pageResources("4 0 R"), *graph.value("5 0 R"));
    EXPECT_EQ(graph.pageResources("6 0 R"), nullptr); // a loop ends after 32 nodes
    // A /Resources that resolves to no dictionary gives null, and object 7 has no parent to try
    // next.
    EXPECT_EQ(graph.pageResources("7 0 R"), nullptr);
    EXPECT_EQ(graph.pageResources("100 0 R"), nullptr);
    EXPECT_NE(graph.pageResources("200 0 R"), nullptr); // the 32nd node has them
    EXPECT_EQ(graph.pageResources("99 0 R"), nullptr);
    EXPECT_EQ(graph.pageResources("/NotARef"), nullptr);
}

// Only stream objects whose dictionary has /Subtype /Image count. The form stream, the plain value
// that claims /Image, and the trailer are left out.
TEST(PDFObjectGraph, ImageRefsInPlainStringOrder) {
    auto image = [](const char* subtype) {
        return Json{{"stream", {{"dict", {{"/Subtype", subtype}}}}}};
    };
    const PDFObjectGraph graph(document({
        {"obj:2 0 R", image("/Image")},
        {"obj:10 0 R", image("/Image")},
        {"obj:9 0 R", image("/Image")},
        {"obj:3 0 R", image("/Form")},
        {"obj:4 0 R", {{"value", {{"/Subtype", "/Image"}}}}},
        {"trailer", image("/Image")},
    }));
    // The order follows string comparison of the keys, so "10 0 R" comes before "2 0 R".
    EXPECT_EQ(graph.imageRefs(), (std::vector<std::string>{"10 0 R", "2 0 R", "9 0 R"}));
}

TEST(PDFObjectGraph, TitleUpdate) {
    const Json info = {{"/Title", "u:Deck (Vellora 1A2B)"}, {"/Author", "u:Someone"}, {"/N", 3}};
    // Builds a graph holding only the information object 9 and a trailer, so each case changes
    // just the trailer or the info dictionary.
    auto graphWith = [](Json trailer, Json infoDict) {
        return PDFObjectGraph(document(
            {{"obj:9 0 R", {{"value", std::move(infoDict)}}}, {"trailer", {{"value", trailer}}}}));
    };
    // The update is a single entry keyed by the info object. It copies every other key unchanged
    // and replaces the title with "u:" followed by the new name.
    const auto update = graphWith({{"/Info", "9 0 R"}}, info).titleUpdate("Deck");
    ASSERT_TRUE(update);
    Json expected = info;
    expected["/Title"] = "u:Deck";
    EXPECT_EQ(*update, (UpdateEntries{{"obj:9 0 R", {{"value", expected}}}}));

    // No update is made when /Info is an inline dictionary, a dangling reference or missing, when
    // the title lacks the full marker form or is not a string, or when the info value is not a
    // dictionary.
    EXPECT_FALSE(graphWith({{"/Info", info}}, info).titleUpdate("Deck"));
    EXPECT_FALSE(graphWith({{"/Info", "8 0 R"}}, info).titleUpdate("Deck"));
    EXPECT_FALSE(graphWith(Json::object(), info).titleUpdate("Deck"));
    EXPECT_FALSE(
        graphWith({{"/Info", "9 0 R"}}, {{"/Title", "u:Deck (Vellora)"}}).titleUpdate("D"));
    EXPECT_FALSE(graphWith({{"/Info", "9 0 R"}}, {{"/Title", 5}}).titleUpdate("D"));
    EXPECT_FALSE(graphWith({{"/Info", "9 0 R"}}, "u:(Vellora x)").titleUpdate("D"));
}

TEST(PDFObjectGraph, FileErrorsPassThrough) {
    test::TempDir dir;
    // File errors are not wrapped in ConversionError: a missing file throws filesystem_error.
    EXPECT_THROW(PDFObjectGraph(dir / "missing.json"), fs::filesystem_error);
    const std::string full = document({{"trailer", {{"value", Json::object()}}}}).dump();
    // Cuts at 0, halfway and one byte short all throw parse_error, including the empty file.
    for (std::size_t cut : {std::size_t(0), full.size() / 2, full.size() - 1}) {
        test::writeFile(dir / "cut.json", full.substr(0, cut));
        EXPECT_THROW(PDFObjectGraph(dir / "cut.json"), Json::parse_error);
    }
    test::writeFile(dir / "whole.json", full);
    EXPECT_EQ(PDFObjectGraph(dir / "whole.json").maxObjectID(), 9);
}

// The key and the value contain bytes that are not valid UTF-8, yet the load succeeds and the
// ASCII start of the value survives.
TEST(PDFObjectGraph, RawBytesInNamesDoNotStopTheLoad) {
    test::TempDir dir;
    const std::string json = "{\"qpdf\":[{\"maxobjectid\":1},{\"obj:1 0 R\":{\"value\":"
                             "{\"/N\xe9\xff\":\"/A\xc3\"}}}]}";
    test::writeFile(dir / "raw.json", json);
    const PDFObjectGraph graph(dir / "raw.json");
    const Json* value = graph.value("1 0 R");
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->size(), 1u);
    EXPECT_EQ(value->begin()->get<std::string>().substr(0, 2), "/A");
}

TEST(PDFObjectGraph, WriteUpdateHeaderAndEntries) {
    test::TempDir dir;
    // Filling the target with 5000 bytes first checks that writeUpdate replaces the file; leftover
    // bytes would break the parse below.
    test::writeFile(dir / "update.json", std::string(5000, 'x'));
    const UpdateEntries updates = {
        {"obj:9 0 R", {{"value", {{"/Title", "u:Ünïcode"}}}}},
        {"obj:5 0 R", {{"stream", {{"dict", Json::object()}, {"datafile", "/tmp/d"}}}}}};
    PDFObjectGraph::writeUpdate(updates, 41, dir / "update.json");
    const std::string text = test::readFile(dir / "update.json");
    // The update is written on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const Json written = Json::parse(text);
    // The header always carries jsonversion 2, the two engine flags set to false, and the given
    // maxobjectid, followed by the entries unchanged.
    EXPECT_EQ(written, (Json{{"qpdf",
                              {{{"jsonversion", 2},
                                {"pushedinheritedpageresources", false},
                                {"calledgetallpages", false},
                                {"maxobjectid", 41}},
                               {{"obj:9 0 R", updates.at("obj:9 0 R")},
                                {"obj:5 0 R", updates.at("obj:5 0 R")}}}}}));
    // A missing parent directory throws filesystem_error instead of creating the directory.
    EXPECT_THROW(PDFObjectGraph::writeUpdate(updates, 1, dir / "no" / "u.json"),
                 fs::filesystem_error);

    // A title from a file name that is no UTF-8.
    const UpdateEntries raw = {{"obj:9 0 R", {{"value", {{"/Title", "u:Bad \xff name"}}}}}};
    // The write succeeds, and the invalid byte is replaced in the output instead of being copied.
    PDFObjectGraph::writeUpdate(raw, 41, dir / "update.json");
    EXPECT_EQ(
        Json::parse(test::readFile(dir / "update.json"))["qpdf"][1]["obj:9 0 R"]["value"]["/Title"],
        "u:Bad \xef\xbf\xbd name");
}

// Loads the sample PDF through the engine. The soft mask 8 counts as an image, and page 3 gets its
// resources from the Pages node 2.
TEST(PDFObjectGraph, LoadsARealFile) {
    test::TempDir work;
    test::writeFile(work / "in.pdf", samplePDF());
    const auto graph = PDFObjectGraph::load(work / "in.pdf", work.path());
    EXPECT_EQ(graph.pageRefs(), (std::vector<std::string>{"3 0 R", "4 0 R"}));
    EXPECT_EQ(graph.maxObjectID(), 9);
    EXPECT_EQ(graph.imageRefs(), (std::vector<std::string>{"5 0 R", "7 0 R", "8 0 R"}));
    EXPECT_EQ(graph.streamDict("5 0 R")->at("/Width"), 2);
    EXPECT_EQ(graph.pageResources("3 0 R")->at("/XObject").at("/Im1"), "5 0 R");
    EXPECT_EQ(graph.pageResources("4 0 R")->at("/XObject").at("/Im2"), "7 0 R");
    const Json contents = graph.value("3 0 R")->at("/Contents");
    EXPECT_EQ(graph.resolve(&contents), graph.streamDict("6 0 R"));
    // Afterwards the work folder holds only the input, so load removes the JSON it made.
    EXPECT_EQ(fs::directory_iterator(work.path())->path().filename(), "in.pdf");
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
}

// An unreadable PDF raises pdfEngine, and the JSON made for it is removed as well.
TEST(PDFObjectGraph, LoadFailureRemovesTheJSON) {
    test::TempDir work;
    test::writeFile(work / "bad.pdf", "not a pdf at all");
    try {
        PDFObjectGraph::load(work / "bad.pdf", work.path());
        ADD_FAILURE() << "loaded";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::pdfEngine);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
}

// Round trip: a title update plus a new data file for image 5, applied with qpdf, then read back
// and dumped.
TEST(PDFObjectGraph, TitleAndStreamUpdatesApplyThroughQPDF) {
    test::TempDir work;
    test::writeFile(work / "in.pdf", samplePDF());
    const auto graph = PDFObjectGraph::load(work / "in.pdf", work.path());
    auto updates = graph.titleUpdate("Quarterly");
    ASSERT_TRUE(updates);
    // The title update carries /Author over unchanged.
    EXPECT_EQ(updates->at("obj:9 0 R").at("value").at("/Author"),
              graph.value("9 0 R")->at("/Author"));

    test::writeFile(work / "new.bin", "abcdefghijkl");
    // The new stream dictionary is copied from the loaded one with /Length left out.
    Json dict = *graph.streamDict("5 0 R");
    dict.erase("/Length");
    (*updates)["obj:5 0 R"] = {
        {"stream", {{"dict", dict}, {"datafile", (work / "new.bin").string()}}}};
    // Passing the graph's maxObjectID keeps the update header in step with the input file.
    PDFObjectGraph::writeUpdate(*updates, graph.maxObjectID(), work / "update.json");
    QPDFTool::run({(work / "in.pdf").string(),
                   "--update-from-json=" + (work / "update.json").string(),
                   (work / "out.pdf").string()},
                  work.path());

    // qpdf renumbers the objects of its output: find them again from the trailer and the page.
    const auto updated = PDFObjectGraph::load(work / "out.pdf", work.path());
    // Because the output is renumbered, the info object is found through the trailer and the image
    // through the first page's resources, not by the old numbers.
    const Json& infoRef = updated.objects().at("trailer").at("value").at("/Info");
    const Json* info = updated.resolve(&infoRef);
    ASSERT_TRUE(info && info->is_object());
    EXPECT_EQ(info->at("/Title"), "u:Quarterly");
    EXPECT_EQ(info->at("/Author"), graph.value("9 0 R")->at("/Author"));
    const Json* resources = updated.pageResources(updated.pageRefs().at(0));
    ASSERT_TRUE(resources);
    const std::string imageRef = resources->at("/XObject").at("/Im1");
    const auto dumped =
        PDFObjectGraph::dumpStreams({imageRef}, work / "out.pdf", work.path(), "all");
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(test::readFile(dumped.at(imageRef).data), "abcdefghijkl");
}

// Only the two image streams give results. Each result pairs a data file with the stream
// dictionary.
TEST(PDFObjectGraph, DumpStreamsWritesDataFiles) {
    test::TempDir work;
    test::writeFile(work / "in.pdf", samplePDF());
    const auto dumped = PDFObjectGraph::dumpStreams({"8 0 R", "1 0 R", "5 0 R", "77 0 R", "/X"},
                                                    work / "in.pdf", work.path(), "generalized");
    ASSERT_EQ(dumped.size(), 2u); // the catalog, a missing object and a name have no data
    EXPECT_EQ(test::readFile(dumped.at("5 0 R").data), rgbData);
    EXPECT_EQ(test::readFile(dumped.at("8 0 R").data), "wxyz");
    EXPECT_EQ(dumped.at("8 0 R").dict.at("/ColorSpace"), "/DeviceGray");
    // The data files sit in a new "streams-" folder directly under the work path, next to the dump
    // JSON the engine read.
    const fs::path folder = dumped.at("5 0 R").data.parent_path();
    EXPECT_EQ(folder.parent_path(), work.path());
    EXPECT_EQ(folder.filename().string().substr(0, 8), "streams-");
    EXPECT_TRUE(fs::exists(folder / "dump-0.json"));
}

// The 450 images are objects 3 to 452. The last one, refs[449], holds the letter 'a' + 449 % 26 =
// 'a' + 7, which is 'h'.
TEST(PDFObjectGraph, DumpStreamsInBatchesOf200) {
    test::TempDir work;
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Kids [] /Count 0 >>"};
    std::vector<std::string> refs;
    for (int i = 0; i < 450; ++i) {
        bodies.push_back(stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                "/DeviceGray /BitsPerComponent 8",
                                std::string(1, char('a' + i % 26))));
        refs.push_back(std::to_string(bodies.size()) + " 0 R");
    }
    test::writeFile(work / "many.pdf", test::pdfFile(bodies));
    const auto dumped = PDFObjectGraph::dumpStreams(refs, work / "many.pdf", work.path(), "all");
    ASSERT_EQ(dumped.size(), 450u);
    EXPECT_EQ(test::readFile(dumped.at(refs[449]).data), std::string(1, char('a' + 449 % 26)));
    const fs::path folder = dumped.begin()->second.data.parent_path();
    // Batches of 200 starting at 0, 200 and 400 each leave a JSON file named after their first
    // index, and there is no batch at 600.
    for (const char* name : {"dump-0.json", "dump-200.json", "dump-400.json"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(folder / "dump-600.json"));

    // An empty list gives no results but still makes a streams folder, which is why two are
    // counted.
    const auto none = PDFObjectGraph::dumpStreams({}, work / "many.pdf", work.path(), "all");
    EXPECT_TRUE(none.empty());
    int streamFolders = 0;
    for (const auto& item : fs::directory_iterator(work.path()))
        streamFolders += item.path().filename().string().starts_with("streams-");
    EXPECT_EQ(streamFolders, 2); // made even for no references

    // A work path that is a regular file makes the folder creation throw filesystem_error.
    test::writeFile(work / "file", "");
    EXPECT_THROW(PDFObjectGraph::dumpStreams({}, work / "many.pdf", work / "file", "all"),
                 fs::filesystem_error);
}

} // namespace
} // namespace vellora
