/*
 * Tests PDFObjectRef, which reads and writes qpdf's indirect reference text "N G R", and
 * PDFDictionary, a read-only view over a JSON object. Each typed read of the view returns an empty
 * result unless the member holds that type. A reference is followed through a PDFObjectGraph built
 * from qpdf JSON, where each object sits under an "obj:N G R" key.
 */
#include "engine/PDFDictionary.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// Only two integers followed by R parse, with any run of spaces between them. A missing or extra
// part, a non-digit, a name or a number too large to hold all give nullopt.
TEST(PDFObjectRefTest, ParsesOnlyQpdfReferenceText) {
    struct Case {
        const char* text;
        std::optional<PDFObjectRef> expected;
    };
    const Case cases[] = {
        {"12 0 R", PDFObjectRef(12, 0)},
        {"7 3 R", PDFObjectRef(7, 3)},
        {"7  3 R", PDFObjectRef(7, 3)},
        {"12 0", std::nullopt},
        {"12 R", std::nullopt},
        {"a 0 R", std::nullopt},
        {"1 2 3 R", std::nullopt},
        {"/Name", std::nullopt},
        {"99999999999999999999 0 R", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PDFObjectRef::parse(c.text), c.expected) << c.text;
    // of() inspects a JSON value: a number is not reference text, and a null pointer gives no
    // reference.
    const Json number = 12;
    EXPECT_FALSE(PDFObjectRef::of(&number));
    EXPECT_FALSE(PDFObjectRef::of(nullptr));
}

TEST(PDFObjectRefTest, WritesTextAndObjectKey) {
    const PDFObjectRef ref(42, 1);
    EXPECT_EQ(ref.text(), "42 1 R");
    // key() is the text with "obj:" in front, the form in which qpdf JSON names its objects.
    EXPECT_EQ(ref.key(), "obj:42 1 R");
    EXPECT_EQ(PDFObjectRef::parse(ref.text()), ref);
    // The generation defaults to 0.
    EXPECT_EQ(PDFObjectRef(5).text(), "5 0 R");
}

TEST(PDFDictionaryTest, TypedReadsTakeOnlyTheirType) {
    const Json dict = Json::parse(R"({"/Type": "/XObject", "/Width": 640.9, "/Big": 1e30,
        "/Neg": -3, "/Flag": true, "/Zero": 0, "/One": 1, "/Ref": "5 0 R",
        "/Arr": [1, 2], "/Text": "u:hello"})");
    const PDFDictionary view(&dict);
    EXPECT_EQ(view.name("/Type"), "/XObject");
    EXPECT_FALSE(view.name("/Text"));
    EXPECT_TRUE(view.isName("/Type", "/XObject"));
    EXPECT_FALSE(view.isName("/Type", "/Image"));
    // integer() truncates 640.9 to 640, but refuses 1e30, which is beyond 64 bits, and refuses a
    // boolean.
    EXPECT_EQ(view.integer("/Width"), 640);
    EXPECT_EQ(view.integer("/Neg"), -3);
    EXPECT_FALSE(view.integer("/Big"));
    EXPECT_FALSE(view.integer("/Flag"));
    EXPECT_FALSE(view.integer("/Missing"));
    EXPECT_DOUBLE_EQ(*view.number("/Width"), 640.9);
    EXPECT_FALSE(view.number("/Type"));
    // Taken as a condition, boolean() holds for true and for 1, and not for 0, a name or a missing
    // key.
    EXPECT_TRUE(view.boolean("/Flag"));
    EXPECT_TRUE(view.boolean("/One"));
    EXPECT_FALSE(view.boolean("/Zero"));
    EXPECT_FALSE(view.boolean("/Type"));
    EXPECT_FALSE(view.boolean("/Missing"));
    // reference() accepts only reference text, so the name "/XObject" gives nothing.
    EXPECT_EQ(view.reference("/Ref"), PDFObjectRef(5));
    EXPECT_FALSE(view.reference("/Type"));
    // array() returns a pointer, null when the member is not an array.
    ASSERT_NE(view.array("/Arr"), nullptr);
    EXPECT_EQ(view.array("/Arr")->size(), 2u);
    EXPECT_EQ(view.array("/Ref"), nullptr);
}

TEST(PDFDictionaryTest, NonDictionaryReadsAsEmpty) {
    const Json array = Json::array({1, 2});
    // Both a null pointer and a non-object give an invalid view, on which every read is empty.
    for (const Json* value : {static_cast<const Json*>(nullptr), &array}) {
        const PDFDictionary view(value);
        EXPECT_FALSE(view.valid());
        EXPECT_FALSE(view.has("/Width"));
        EXPECT_FALSE(view.integer("/Width"));
    }
}

TEST(PDFDictionaryTest, ResolvesReferencesThroughTheGraph) {
    const PDFObjectGraph graph(Json::parse(R"({"qpdf": [{"maxobjectid": 3}, {
        "obj:1 0 R": {"value": {"/Resources": "2 0 R", "/Length": "3 0 R"}},
        "obj:2 0 R": {"value": {"/XObject": {}}},
        "obj:3 0 R": {"value": 77}}]})"));
    const PDFDictionary page(graph.value("1 0 R"));
    EXPECT_TRUE(page.dictionary("/Resources", graph).has("/XObject"));
    // integer() on the page sees only the string "3 0 R", while resolved() follows it to the
    // stored 77.
    EXPECT_EQ(integerOf(page.resolved("/Length", graph)), 77);
    EXPECT_FALSE(page.integer("/Length"));
    // A missing key gives an invalid dictionary, not an error.
    EXPECT_FALSE(page.dictionary("/Missing", graph).valid());
}

} // namespace
} // namespace vellora
