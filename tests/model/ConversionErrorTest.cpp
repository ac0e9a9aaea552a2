/*
 * Tests ConversionError values made by named factories: each records a kind and its argument, and
 * message() and what() render the sentence in the language Lang::arabic selects at the moment of
 * the call. A table covers every factory in both languages, and further tests check translated
 * labels and the application name. They also check the payload is kept verbatim through throw and
 * catch. Each test holds a test::LanguageGuard while it changes the Lang globals.
 */
#include "model/ConversionError.h"

#include "model/Texts.h"
#include "support/LanguageGuard.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace vellora {
namespace {

// One factory call with its expected kind and its expected English and Arabic sentences.
struct MessageCase {
    std::function<ConversionError()> make;
    ConversionError::Kind kind;
    const char* english;
    const char* arabic;
};

TEST(ConversionError, MessagesInBothLanguages) {
    // The cases show arguments kept as given: spaces in a page range, quoted extensions and qpdf's
    // text, while pdfEngineOwn's sentence is translated; the Arabic pdfEngineMissing text carries
    // U+200F, the right-to-left mark, before the parenthesis.
    const MessageCase cases[] = {
        {[] { return ConversionError::unsupportedFile("XYZ"); },
         ConversionError::Kind::unsupportedFile, "Unsupported file type “.XYZ”.",
         "نوع ملف غير مدعوم “.XYZ”."},
        {[] { return ConversionError::outputNotSupported(OutputFormat::pptx, SourceKind::word); },
         ConversionError::Kind::outputNotSupported, "Word files can’t be exported as PPTX.",
         "لا يمكن تصدير ملفات Word بصيغة PPTX."},
        {[] { return ConversionError::writeFailed("report.pdf"); },
         ConversionError::Kind::writeFailed, "Could not write report.pdf.",
         "تعذّرت كتابة report.pdf."},
        {[] { return ConversionError::invalidPageRange(" 3-1 "); },
         ConversionError::Kind::invalidPageRange,
         "Invalid page range “ 3-1 ”. Use a form like 1-3, 5, 8-",
         "نطاق صفحات غير صالح “ 3-1 ”. استخدم صيغة مثل 1-3, 5, 8-"},
        {[] { return ConversionError::pdfEngine("qpdf: file is damaged"); },
         ConversionError::Kind::pdfEngine, "PDF engine: qpdf: file is damaged",
         "محرك PDF: qpdf: file is damaged"},
        // qpdf's own words stay as qpdf wrote them, even where they match a text of the table.
        {[] { return ConversionError::pdfEngine("Text"); }, ConversionError::Kind::pdfEngine,
         "PDF engine: Text", "محرك PDF: Text"},
        {[] { return ConversionError::pdfEngineOwn("The output file is the input file."); },
         ConversionError::Kind::pdfEngine, "PDF engine: The output file is the input file.",
         "محرك PDF: ملف الناتج هو ملف الإدخال نفسه."},
        {[] { return ConversionError::unreadablePDF(); }, ConversionError::Kind::unreadablePDF,
         "The PDF could not be read.", "تعذّرت قراءة ملف PDF."},
        {[] { return ConversionError::passwordProtected(); },
         ConversionError::Kind::passwordProtected, "The PDF is password-protected.",
         "ملف PDF محمي بكلمة سر."},
        {[] { return ConversionError::noPagesSelected(); }, ConversionError::Kind::noPagesSelected,
         "The page range doesn’t include any pages in this document.",
         "لا يتضمن نطاق الصفحات أي صفحة من هذا المستند."},
        {[] { return ConversionError::outputFolderMissing(); },
         ConversionError::Kind::outputFolderMissing, "Choose an output folder first.",
         "اختر مجلد الإخراج أولًا."},
        {[] { return ConversionError::pdfEngineMissing(); },
         ConversionError::Kind::pdfEngineMissing,
         "The PDF engine (qpdf) is missing. Install Vellora again.",
         "محرك PDF \u200F(qpdf) غير موجود. ثبّت Vellora من جديد."},
        {[] { return ConversionError::pageTookTooLong(3); }, ConversionError::Kind::pageTookTooLong,
         "Page 3 took too long to draw.", "استغرق رسم الصفحة 3 وقتًا طويلًا جدًا."},
        {[] { return ConversionError::temporaryFolderUnusable("/tmp"); },
         ConversionError::Kind::temporaryFolderUnusable,
         "The temporary folder /tmp can’t be used: no folder private to you could be made in it.",
         "لا يمكن استخدام المجلد المؤقت /tmp: تعذّر إنشاء مجلد خاص بك فيه."},
        {[] { return ConversionError::temporaryFolderFull("/tmp"); },
         ConversionError::Kind::temporaryFolderFull,
         "The temporary folder /tmp is full. Free some space there, then export again.",
         "المجلد المؤقت /tmp ممتلئ. أفرِغ فيه بعض المساحة، ثم صدِّر من جديد."},
        {[] { return ConversionError::pictureTooLarge(46000, 30000); },
         ConversionError::Kind::pictureTooLarge,
         "The picture is too large to convert: 46000 × 30000 pixels.",
         "الصورة أكبر من أن تُحوَّل: 46000 × 30000 بكسل."},
        {[] { return ConversionError::textTooLarge(32); }, ConversionError::Kind::textTooLarge,
         "The text is too large to typeset: it is longer than 32 MB.",
         "النص أكبر من أن يُصَفّ: طوله أكثر من 32 ميغابايت."},
    };
    test::LanguageGuard guard;
    // Needed because the pdfEngineMissing sentence inserts the application name.
    Lang::appName = "Vellora";
    for (const auto& c : cases) {
        // Made once and then read in both languages, so the language is applied when the text is
        // asked for, not when the error is made.
        ConversionError error = c.make();
        EXPECT_EQ(error.kind(), c.kind);
        Lang::arabic = false;
        EXPECT_EQ(error.message(), c.english);
        // what() must agree with message() in each language.
        EXPECT_STREQ(error.what(), c.english);
        Lang::arabic = true;
        EXPECT_EQ(error.message(), c.arabic);
        EXPECT_STREQ(error.what(), c.arabic);
    }
}

TEST(ConversionError, TranslatedLabelsAreInsertedInArabic) {
    test::LanguageGuard guard;
    // Both the format label and the source-kind label are inserted, and each follows the language
    // switch.
    auto error = ConversionError::outputNotSupported(OutputFormat::txt, SourceKind::image);
    EXPECT_EQ(error.format(), OutputFormat::txt);
    EXPECT_EQ(error.sourceKind(), SourceKind::image);
    Lang::arabic = false;
    EXPECT_EQ(error.message(), "Image files can’t be exported as Text.");
    Lang::arabic = true;
    EXPECT_EQ(error.message(), "لا يمكن تصدير ملفات صورة بصيغة نص.");
}

TEST(ConversionError, EngineMissingNamesTheApplication) {
    test::LanguageGuard guard;
    Lang::arabic = false;
    Lang::appName = "Vellora";
    auto error = ConversionError::pdfEngineMissing();
    EXPECT_EQ(error.message(), "The PDF engine (qpdf) is missing. Install Vellora again.");
    // The name is read when the message is built, so a change after construction shows up.
    Lang::appName = "Vellora Orvin";
    EXPECT_EQ(error.message(), "The PDF engine (qpdf) is missing. Install Vellora Orvin again.");
    Lang::arabic = true;
    EXPECT_EQ(error.message(), "محرك PDF \u200F(qpdf) غير موجود. ثبّت Vellora Orvin من جديد.");
}

TEST(ConversionError, PayloadIsKeptAsPassedAndCaughtAsException) {
    test::LanguageGuard guard;
    Lang::arabic = false;
    try {
        throw ConversionError::writeFailed(T("page %d", 7));
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "Could not write page 7.");
        // The thrown value is caught through std::exception and must still be recoverable as a
        // ConversionError.
        const auto* error = dynamic_cast<const ConversionError*>(&caught);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->payload(), "page 7");
        // The payload was translated when made; only the sentence follows a later switch.
        Lang::arabic = true;
        EXPECT_EQ(error->message(), "تعذّرت كتابة page 7.");
    }
}

} // namespace
} // namespace vellora
