#include "model/FileNames.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(FileNames, AsciiLowercasingLeavesOtherBytesAlone) {
    EXPECT_EQ(FileNames::asciiLowercased("PDF.Key"), "pdf.key");
    // Turkish dotted capital I and a German sharp s stay as written, in any locale.
    EXPECT_EQ(FileNames::asciiLowercased("\xC4\xB0MG.\xC3\x9F"), "\xC4\xB0mg.\xC3\x9F");
    EXPECT_EQ(FileNames::asciiLowercased("\xFF\x80Z"), "\xFF\x80z");
}

TEST(FileNames, ExtensionAsWritten) {
    const struct {
        const char* location;
        const char* extension;
    } cases[] = {
        {"/x/Deck.PPTX", "PPTX"},
        {"Deck.key/", "key"},
        {"/x/Deck.key//", "key"},
        {"/x/archive.tar.gz", "gz"},
        {"/x/README", ""},
        {"/x/.hidden", ""},
        {"/x/dot.", ""},
        {"/x.d/plain", ""},
        {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNames::extensionAsWritten(c.location), c.extension) << c.location;
}

} // namespace
} // namespace vellora
