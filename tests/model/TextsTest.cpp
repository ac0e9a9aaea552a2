/*
 * Checks the Arabic table returned by arabicTable() and the T() formatter that reads it. The
 * table's keys must equal kExpectedKeys exactly, each translation must keep its key's placeholders
 * in order, and chosen translations and terms are pinned. T looks a key up only while Lang::arabic
 * is true, falls back to the key when the flag is off or the key is missing, fills %@, %d and %.1f
 * in order and writes numbers the same under any process locale. Lang::arabic is global, so each
 * test that sets it first makes a test::LanguageGuard; the death test runs alone so its threads
 * race for the table's first use.
 */
#include "model/Texts.h"

#include "support/LanguageGuard.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <locale>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vellora {
namespace {

// Switches the C and C++ global locales for the life of the object.
class GlobalLocale {
public:
    // Both current locales are captured before switching: the C one by name from setlocale with a
    // null name, the C++ one as a default std::locale, which copies the current global.
    explicit GlobalLocale(const char* name)
        : cLocale_(std::setlocale(LC_ALL, nullptr)), cppLocale_() {
        // The C++ global switches only after setlocale accepts the name, since std::locale throws
        // std::runtime_error for a name it cannot find; ok() lets a test stop with a clear message
        // instead.
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
        if (ok_) {
            std::locale::global(std::locale(name));
        }
    }
    // Both are restored even when switching failed, which then just reinstates what was already
    // there.
    ~GlobalLocale() {
        std::setlocale(LC_ALL, cLocale_.c_str());
        std::locale::global(cppLocale_);
    }
    // A copy would restore the saved locales a second time, possibly over a later switch.
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;
    bool ok() const { return ok_; }

private:
    // Kept as a std::string because the buffer setlocale returns may be overwritten by its next
    // call.
    std::string cLocale_;
    std::locale cppLocale_;
    bool ok_ = false;
};

// The 162 texts of the interface, the desktop menu's own 2, the engine's own 9 messages, the
// page pictures' own 1, the temporary folder's and placement's own 3, then the 3 of the
// LibreOffice that plays the applications.
constexpr std::size_t kTableSize = 162 + 2 + 9 + 1 + 3 + 3 + 2 + 2 + 1;

// Must list each table key exactly once, byte for byte, curly quotes, ellipses and arrows
// included; a text added to the table must be added here and counted in kTableSize.
const std::vector<std::string> kExpectedKeys = {
    "Text",
    "Image",
    "Original — Untouched",
    "Print — Lossless",
    "High Quality — Lossless",
    "Balanced",
    "Screen",
    "Smallest File",
    "Custom",
    "Target File Size",
    "Nothing re-encoded, resized or repacked",
    "Every pixel kept · lossless packing",
    "Pictures above 300 ppi resized · never JPEG",
    "Your own resolution and JPEG quality",
    "Best quality under a size limit",
    "Keep Both",
    "Replace (old file to Trash)",
    "Unsupported file type “.%@”.",
    "%@ files can’t be exported as %@.",
    "The PDF could not be read.",
    "The PDF is password-protected.",
    "Could not write %@.",
    "the PDF",
    "page %d",
    "the grayscale filter",
    "Page %d took too long to draw.",
    "Invalid page range “%@”. Use a form like 1-3, 5, 8-",
    "The page range doesn’t include any pages in this document.",
    "Choose an output folder first.",
    "PDF engine: %@",
    "The temporary folder %@ can’t be used: no folder private to you could be made in it.",
    "The temporary folder %@ is full. Free some space there, then export again.",
    "The picture is too large to convert: %@ pixels.",
    "The text is too large to typeset: it is longer than %@ MB.",
    "The old %@ was deleted for good: its volume has no Trash.",
    "The PDF engine (qpdf) is missing. Install %@ again.",
    "%@ isn’t allowed to control %@. Allow it, then export again.",
    "%@ is not installed.",
    "%@ stopped responding. It may be showing a dialog that needs attention.",
    "The export failed.",
    "No file was produced.",
    "Preparing…",
    "Converting with %@…",
    "Placing images…",
    "Typesetting text…",
    "Exporting with %@…",
    "Saving…",
    "Rendering %@ at %d dpi…",
    "Extracting text…",
    "Restoring original pictures…",
    "Converting to grayscale…",
    "Checking lossless size…",
    "Searching: %@…",
    "Finalizing without changes…",
    "Optimizing losslessly…",
    "Compressing pictures (%@)…",
    "Restored 1 original picture that %@ had re-encoded as JPEG.",
    "Restored %d original pictures that %@ had re-encoded as JPEG.",
    "1 picture couldn’t be matched to an original (cropped or edited in %@) and keeps %@’s "
    "encoding.",
    "%d pictures couldn’t be matched to an original (cropped or edited in %@) and keep %@’s "
    "encoding.",
    "Original pictures couldn’t be restored: %@",
    "Grayscale is rendered by Ghostscript, which re-encodes the content.",
    "Fits the target losslessly — no JPEG compression was needed.",
    "Best fit: %@. Vectors untouched.",
    "Target not reachable; smallest possible is %@. The rest is text, fonts and vector content.",
    "Kept the unmodified file — optimizing wouldn’t make it smaller.",
    "%@’s own pictures were used: smaller at this setting than the originals.",
    "1 page with heavy drawings became one picture; its text can no longer be selected.",
    "%@ with heavy drawings became one picture each; their text can no longer be selected.",
    "Pictures and vector content left untouched.",
    "No pictures; vector content untouched.",
    "The picture is pixel-identical; lossless packing only.",
    "All %d pictures pixel-identical; lossless packing only.",
    "%@ resized to %d ppi without JPEG",
    "%@ above %d ppi kept as-is (lossless resizing would be larger)",
    "%@ untouched",
    "%@ downsampled",
    "%@ re-encoded",
    "%@ left as-is",
    "No pictures",
    "%@. Vectors untouched.",
    "Open Settings",
    "Add Files",
    "Add files or folders (Ctrl+O)",
    "Settings",
    "Show or hide export settings",
    "PDF · under %@ MB",
    "Drop files to export",
    "Presentations, documents, spreadsheets, PDFs and images — exported to PDF or images with "
    "precise control over quality and file size.",
    "Choose Files…",
    "Show in Folder",
    "No file manager was found to show the files.",
    "Remove from list",
    "Show Original in Folder",
    "Show Export in Folder",
    "Open Export",
    "Remove",
    "Ready",
    "Queued",
    "Skipped",
    "%.1f s",
    "Stop",
    "Finish the files in progress and skip the rest",
    "Clear",
    "Remove Finished",
    "Remove All",
    "Exporting…",
    "Export",
    "Export %@",
    "Export %@ Again",
    "%@ exported: %@ → %@",
    "%@ unsupported were skipped.",
    "Choose presentations, documents, PDFs, images — or whole folders",
    "Add",
    "Choose",
    "Choose where exported files are saved",
    "Supported files",
    "Add Files…",
    "Stop After Current Files",
    "File",
    "Quit",
    "Language",
    "Export As",
    "Quality & File Size",
    "Restore original pictures from Office files",
    "Never larger than the original",
    "Heavy pages to picture",
    "Pages whose vector drawings are very heavy (maps, detailed charts) become one sharp picture "
    "when that is much smaller. Their text can no longer be selected.",
    "Convert to grayscale",
    "Remove document metadata",
    "Optimization",
    "LibreOffice re-encodes the pictures of PowerPoint, Word and Excel files as JPEG when it makes "
    "a PDF. Restoring puts the untouched originals from your file back. Grayscale is rendered by "
    "Ghostscript and is not lossless.",
    "Open password",
    "None",
    "Security",
    "Adds a password to open the PDF. Passwords are never stored.",
    "Image Output",
    "Resolution",
    "%d dpi",
    "Quality",
    "Transparent background",
    "Grayscale",
    "Converts PPT, PPS, POT, ODP and Keynote files to modern PowerPoint (.pptx).",
    "Pages",
    "All",
    "Page Range",
    "For example 1-3, 5, 8-  (slides count as pages)",
    "Handle Office files as",
    "Conversion Engine",
    "Destination",
    "Save to",
    "Next to the original",
    "Custom folder",
    "Folder",
    "Choose…",
    "Name suffix",
    "If a file exists",
    "Reveal in the file manager when done",
    "Max image resolution",
    "JPEG quality",
    "Maximum size",
    "Not chosen",
    "%@ — not installed",
    "LibreOffice exports Office, Keynote, Pages and Numbers files here. With this choice, the "
    "original pictures of Office files can be restored (see Optimization).",
    "LibreOffice exports Office, Keynote, Pages and Numbers files here. With this choice, the "
    "pictures of Office files stay as LibreOffice made them.",
    "Pictures, text and vector shapes are left exactly as they are. Only original Office pictures "
    "are restored (see Optimization).",
    "Lossless. Every picture keeps every pixel and vector content is never re-encoded; the file is "
    "only repacked with lossless compression.",
    "Lossless. Pictures placed above 300 ppi are resized to 300 ppi and stored without JPEG; "
    "everything else stays untouched.",
    "Tries High Quality first; JPEG compression is used only if the lossless file can’t fit. "
    "Vector content is never touched.",
    "Lossy. Photos above the resolution are downsampled and JPEG-encoded; flat artwork stays "
    "lossless, and text, shapes and charts are never touched.",
    // The engine's own messages.
    "The open password can’t contain a line break or a NUL character.",
    "This qpdf version (older than 11.7) can’t take an open password that begins with “-”.",
    "The open password is too long: a PDF password holds at most 127 bytes (an Arabic letter takes "
    "2).",
    "A file name or option for qpdf contains a line break.",
    "The output file is the input file.",
    "Unexpected PDF structure.",
    "The PDF is damaged: reading it took far too long.",
    "The PDF is damaged: reading it took far too much memory.",
    "The written PDF could not be read back; the source PDF may be damaged.",
    "%@ stopped responding.",
    "The file could not be opened.",
    "Not enough memory to export the document.",
    "Exporting the document took too much processing time.",
    "The export is not a regular file.",
    "LibreOffice cannot be confined on this system (it allows no namespaces), so the document "
    "was not opened.",
};

// Finds %@, %d and %.1f in order of appearance, with the dot escaped: "Rendering %@ at %d dpi…"
// gives %@ then %d. The view is copied because std::sregex_iterator walks std::string iterators,
// and the static pattern is compiled only once.
std::vector<std::string> placeholders(std::string_view text) {
    static const std::regex pattern(R"(%@|%d|%\.1f)");
    std::vector<std::string> found;
    std::string owned(text);
    for (std::sregex_iterator it(owned.begin(), owned.end(), pattern), end; it != end; ++it) {
        found.push_back(it->str());
    }
    return found;
}

TEST(Texts, TableHoldsExactlyTheListedKeys) {
    // Sizes are checked first, so a duplicate in the list fails here rather than as a puzzling set
    // difference.
    ASSERT_EQ(kExpectedKeys.size(), kTableSize);
    std::set<std::string> expected(kExpectedKeys.begin(), kExpectedKeys.end());
    ASSERT_EQ(expected.size(), kTableSize) << "listed keys must be unique";

    std::set<std::string> actual;
    // Every key is collected and must have a non-empty translation; the set comparison then
    // reveals both missing and extra keys.
    for (const auto& [english, arabic] : arabicTable()) {
        actual.emplace(english);
        EXPECT_FALSE(arabic.empty()) << english;
    }
    EXPECT_EQ(actual, expected);
}

TEST(Texts, ArabicTextsCarryTheirKeysPlaceholdersInOrder) {
    for (const auto& [english, arabic] : arabicTable()) {
        EXPECT_EQ(placeholders(arabic), placeholders(english)) << english;
        // Counting every % besides the matched placeholders catches a stray sign or an unknown
        // directive such as %s in either text.
        EXPECT_EQ(std::count(arabic.begin(), arabic.end(), '%'),
                  std::count(english.begin(), english.end(), '%'))
            << english;
    }
}

TEST(Texts, GivenArabicTextsAreExact) {
    const std::pair<const char*, const char*> given[] = {
        {"Text", "نص"},
        {"Image", "صورة"},
        {"Keep Both", "الاحتفاظ بالاثنين"},
        {"Replace (old file to Trash)", "استبدال (القديم إلى سلة المهملات)"},
        {"%@ files can’t be exported as %@.", "لا يمكن تصدير ملفات %@ بصيغة %@."},
        {"Invalid page range “%@”. Use a form like 1-3, 5, 8-",
         "نطاق صفحات غير صالح “%@”. استخدم صيغة مثل 1-3, 5, 8-"},
        {"The PDF engine (qpdf) is missing. Install %@ again.",
         "محرك PDF \u200F(qpdf) غير موجود. ثبّت %@ من جديد."},
        {"%@ is not installed.", "\u200F%@ غير مثبّت."},
        {"Restored %d original pictures that %@ had re-encoded as JPEG.",
         "استُعيدت صور أصلية (%d) كان %@ قد أعاد ترميزها بصيغة JPEG."},
        {"%d pictures couldn’t be matched to an original (cropped or edited in %@) and keep "
         "%@’s encoding.",
         "صور (%d) لم تُطابَق مع أصولها (قُصّت أو عُدّلت في %@) فبقي ترميز %@ لها."},
        {"All %d pictures pixel-identical; lossless packing only.",
         "جميع الصور (%d) مطابقة بكسلًا ببكسل؛ حزم دون فقدان فقط."},
        {"%@ with heavy drawings became one picture each; their text can no longer be selected.",
         "رُسمت الصفحات ذات الرسوم الثقيلة صورةً واحدة لكل منها (%@)؛ لم يعد نصها قابلًا "
         "للتحديد."},
        {"%@ unsupported were skipped.", "تم تخطي غير المدعوم: %@."},
        {"%@ exported: %@ → %@", "تم تصدير %@: %@ ← %@"},
        {"%.1f s", "%.1f ث"},
        {"%d dpi", "%d dpi"},
        {"PDF · under %@ MB", "PDF · أقل من %@ MB"},
        {"Preparing…", "جارٍ التحضير…"},
        {"Rendering %@ at %d dpi…", "جارٍ رسم %@ بدقة %d dpi…"},
        {"Export", "تصدير"},
    };
    const auto& table = arabicTable();
    for (const auto& [english, arabic] : given) {
        // find rather than at, so a missing key fails with its name instead of throwing out of the
        // test.
        auto found = table.find(english);
        ASSERT_NE(found, table.end()) << english;
        EXPECT_EQ(found->second, arabic) << english;
    }
}

TEST(Texts, ProgressTextsBeginWithTheOngoingMarker) {
    const char* progress[] = {
        "Preparing…",
        "Converting with %@…",
        "Placing images…",
        "Typesetting text…",
        "Exporting with %@…",
        "Saving…",
        "Rendering %@ at %d dpi…",
        "Extracting text…",
        "Restoring original pictures…",
        "Converting to grayscale…",
        "Checking lossless size…",
        "Searching: %@…",
        "Finalizing without changes…",
        "Optimizing losslessly…",
        "Compressing pictures (%@)…",
        "Exporting…",
    };
    for (const char* key : progress) {
        // at throws std::out_of_range for a missing key, which also fails the test; every progress
        // text must open with the same Arabic marker.
        EXPECT_TRUE(arabicTable().at(key).starts_with("جارٍ")) << key;
    }
}

// The Arabic text without its short-vowel marks (U+064B to U+0652), which spelling may vary.
std::string withoutVowelMarks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In UTF-8, U+064B to U+0652 are the byte pairs D9 8B to D9 92: the 11 bits of U+064B,
        // 11001 001011, give 110 11001 = 0xD9 and 10 001011 = 0x8B. Both bytes of such a pair are
        // skipped.
        const auto lead = static_cast<unsigned char>(text[i]);
        // At the end the next byte reads as 0, so a final lone D9 is kept.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (lead == 0xD9 && next >= 0x8B && next <= 0x92) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// One Arabic term per English notion across the whole table, as a reader meets them together.
TEST(Texts, ArabicTerminologyIsConsistent) {
    // English stems match every form, so "re-encod" finds re-encoded and re-encodes alike; each
    // key containing a stem must hold the paired Arabic term.
    const std::pair<const char*, const char*> terms[] = {
        {"picture", "صور"},      {"image", "صور"},       {"lossless", "دون فقدان"},
        {"re-encod", "ترميز"},   {"resiz", "تحجيم"},     {"vector", "متجه"},
        {"password", "كلمة سر"}, {"folder", "مجلد"},     {"metadata", "الوصفية"},
        {"downsampl", "خفض"},    {"grayscale", "رمادي"}, {"trash", "سلة المهملات"},
    };
    for (const auto& [english, arabic] : arabicTable()) {
        // ASCII lowercasing only, so "Replace (old file to Trash)" matches the stem "trash".
        std::string lower(english);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Terms are sought in the text without vowel marks, so a marked spelling still counts.
        const std::string bare = withoutVowelMarks(arabic);
        for (const auto& [word, term] : terms) {
            if (lower.find(word) != std::string::npos) {
                EXPECT_NE(bare.find(term), std::string::npos) << english << " / " << word;
            }
        }
    }
}

// A count phrase never stands where Arabic grammar would need another case of it (the dual
// "صورتان" after a noun it completes): the engine summary's clauses take it in parentheses.
TEST(Texts, PictureCountsInSummaryClausesSitInParentheses) {
    test::LanguageGuard guard;
    Lang::arabic = true;
    // picturesPhrase(2) gives the dual form, which three clauses put in parentheses after the noun
    // while "%@ untouched" keeps it first.
    const std::string two = picturesPhrase(2);
    EXPECT_EQ(T("%@ downsampled", two), "خُفّضت دقة الصور (صورتان)");
    EXPECT_EQ(T("%@ re-encoded", two), "أُعيد ترميز الصور (صورتان)");
    EXPECT_EQ(T("%@ resized to %d ppi without JPEG", two, 150),
              "أُعيد تحجيم الصور (صورتان) إلى 150 ppi دون JPEG");
    EXPECT_EQ(T("%@ untouched", two), "صورتان دون مساس");
}

// Texts that open with an application's name start right to left all the same.
TEST(Texts, ArabicTextsOpeningWithANameCarryARightToLeftMark) {
    for (const char* key : {"%@ is not installed.", "%@ — not installed"}) {
        // U+200F is the right-to-left mark, so the text's direction is set before the inserted
        // name rather than taken from it.
        EXPECT_TRUE(arabicTable().at(key).starts_with("\u200F%@")) << key;
    }
}

// Every text names what exists on this system: no program, key or place of another one.
TEST(Texts, NameNothingThatIsNotHere) {
    // Each listed name must appear in neither an English key nor its Arabic text.
    const char* foreign[] = {"Finder", "⌘", "Quartz", "macOS", "System Settings", "Dock"};
    for (const auto& [english, arabic] : arabicTable()) {
        for (const char* word : foreign) {
            EXPECT_EQ(english.find(word), std::string::npos) << english;
            EXPECT_EQ(arabic.find(word), std::string::npos) << arabic;
        }
    }
}

TEST(Texts, LooksUpOnlyInArabic) {
    test::LanguageGuard guard;
    Lang::arabic = false;
    // With Arabic off the key itself is the text; with it on only the key is translated and the
    // argument goes in as given.
    EXPECT_EQ(T("Export"), "Export");
    EXPECT_EQ(T("Export %@", "3 Files"), "Export 3 Files");
    Lang::arabic = true;
    EXPECT_EQ(T("Export"), "تصدير");
    EXPECT_EQ(T("Export %@", "3 Files"), "تصدير 3 Files");
}

TEST(Texts, MissingKeyFallsBackToEnglish) {
    test::LanguageGuard guard;
    Lang::arabic = true;
    EXPECT_EQ(T("Not in the table"), "Not in the table");
    // A missing key is still formatted, and the exact tie 0.25 comes out as 0.2, not 0.3.
    EXPECT_EQ(T("Not in the table %@ / %d / %.1f", "x", 7, 0.25), "Not in the table x / 7 / 0.2");
}

TEST(Texts, NoArgumentsLeavesPercentUntouched) {
    test::LanguageGuard guard;
    for (bool arabic : {false, true}) {
        Lang::arabic = arabic;
        // Without arguments nothing is substituted, so placeholders and a bare % stay literal,
        // though the Arabic lookup still happens.
        EXPECT_EQ(T("%.1f s"), arabic ? "%.1f ث" : "%.1f s");
        EXPECT_EQ(T("100% %@ %d"), "100% %@ %d");
    }
}

TEST(Texts, FillsPlaceholdersInOrder) {
    test::LanguageGuard guard;
    Lang::arabic = false;
    EXPECT_EQ(T("%@ exported: %@ → %@", "3 files", "10 MB", "2 MB"),
              "3 files exported: 10 MB → 2 MB");
    EXPECT_EQ(T("Rendering %@ at %d dpi…", "page 4", 200), "Rendering page 4 at 200 dpi…");
    // %d takes negative numbers and values beyond 32 bits; %.1f rounds 0.04 to 0.0, 12.96 to 13.0
    // and -1.26 to -1.3.
    EXPECT_EQ(T("page %d", -12345678), "page -12345678");
    EXPECT_EQ(T("page %d", std::int64_t{9000000000}), "page 9000000000");
    EXPECT_EQ(T("%.1f s", 0.04), "0.0 s");
    EXPECT_EQ(T("%.1f s", 12.96), "13.0 s");
    EXPECT_EQ(T("%.1f s", -1.26), "-1.3 s");
    Lang::arabic = true;
    // The arguments fill the translation's placeholders in the same order, so only the arrow turns
    // around.
    EXPECT_EQ(T("%@ exported: %@ → %@", "3 ملفات", "10 MB", "2 MB"),
              "تم تصدير 3 ملفات: 10 MB ← 2 MB");
    EXPECT_EQ(T("Rendering %@ at %d dpi…", "الصفحة 4", 200), "جارٍ رسم الصفحة 4 بدقة 200 dpi…");
}

TEST(Texts, NumbersIgnoreTheProcessLocale) {
    test::LanguageGuard guard;
    GlobalLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is not installed";
    // The probe proves the German locale is active with a decimal comma, so the points and
    // ungrouped digits below show T does not follow it.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5") << "the locale should use a decimal comma";

    Lang::arabic = false;
    EXPECT_EQ(T("%.1f s", 2.5), "2.5 s");
    EXPECT_EQ(T("%d dpi", 1200000), "1200000 dpi");
    Lang::arabic = true;
    EXPECT_EQ(T("%.1f s", 2.5), "2.5 ث");
    // 1234 likewise gets no digit grouping from the locale.
    EXPECT_EQ(pagesPhrase(1234), "1234 صفحة");
}

// One count with its expected English and Arabic phrases for pages, pictures and files.
struct PhraseCase {
    std::int64_t count;
    const char* pagesEn;
    const char* pagesAr;
    const char* picturesEn;
    const char* picturesAr;
    const char* filesEn;
    const char* filesAr;
};

TEST(Texts, CountPhrasesInBothLanguages) {
    // English uses the singular only for 1. Arabic forms change with the count: 1, 2, 3 to 10 and
    // 11 up each have their own, 0 takes the 11-and-up noun for pages and pictures but a form of
    // its own for files, negative counts take the 11-and-up form, and INT64_MIN, whose magnitude
    // has no int64 value, still prints in full.
    const PhraseCase cases[] = {
        {0, "0 pages", "0 صفحة", "0 pictures", "0 صورة", "0 files", "لا ملفات"},
        {1, "1 page", "صفحة واحدة", "1 picture", "صورة واحدة", "1 file", "ملف واحد"},
        {2, "2 pages", "صفحتين", "2 pictures", "صورتان", "2 files", "ملفان"},
        {3, "3 pages", "3 صفحات", "3 pictures", "3 صور", "3 files", "3 ملفات"},
        {10, "10 pages", "10 صفحات", "10 pictures", "10 صور", "10 files", "10 ملفات"},
        {11, "11 pages", "11 صفحة", "11 pictures", "11 صورة", "11 files", "11 ملفًا"},
        {102, "102 pages", "102 صفحة", "102 pictures", "102 صورة", "102 files", "102 ملفًا"},
        {-1, "-1 pages", "-1 صفحة", "-1 pictures", "-1 صورة", "-1 files", "-1 ملفًا"},
        {-2, "-2 pages", "-2 صفحة", "-2 pictures", "-2 صورة", "-2 files", "-2 ملفًا"},
        {INT64_MIN, "-9223372036854775808 pages", "-9223372036854775808 صفحة",
         "-9223372036854775808 pictures", "-9223372036854775808 صورة", "-9223372036854775808 files",
         "-9223372036854775808 ملفًا"},
    };
    test::LanguageGuard guard;
    for (const auto& c : cases) {
        Lang::arabic = false;
        EXPECT_EQ(pagesPhrase(c.count), c.pagesEn) << c.count;
        EXPECT_EQ(picturesPhrase(c.count), c.picturesEn) << c.count;
        EXPECT_EQ(filesPhrase(c.count), c.filesEn) << c.count;
        Lang::arabic = true;
        EXPECT_EQ(pagesPhrase(c.count), c.pagesAr) << c.count;
        EXPECT_EQ(picturesPhrase(c.count), c.picturesAr) << c.count;
        EXPECT_EQ(filesPhrase(c.count), c.filesAr) << c.count;
    }
}

TEST(Texts, ListCommaFollowsTheLanguage) {
    test::LanguageGuard guard;
    Lang::arabic = false;
    EXPECT_EQ(listComma(), ", ");
    Lang::arabic = true;
    // U+060C is the Arabic comma; the third step shows that switching back takes effect at once.
    EXPECT_EQ(listComma(), "\u060C ");
    Lang::arabic = false;
    EXPECT_EQ(listComma(), ", ");
}

// Runs in a fresh process (threadsafe death-test style re-executes this test alone), so the
// threads below race for the very first use of the table.
TEST(TextsDeathTest, ConcurrentFirstUseBuildsOneTable) {
    // The threadsafe style starts the test binary again to run only this test, so in that child
    // the table has not been built when the threads start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto race = [] {
        Lang::arabic = true;
        constexpr int kThreads = 8;
        // Sized up front so each thread writes only its own element and nothing reallocates while
        // threads run.
        std::vector<const void*> tables(kThreads);
        std::vector<std::string> texts(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                texts[i] = T("Rendering %@ at %d dpi…", "x", i);
                tables[i] = &arabicTable();
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (int i = 0; i < kThreads; ++i) {
            // Every thread must have seen the same table address, the table must hold kTableSize
            // keys, and each thread's text must carry its own number; any mismatch exits with 1.
            if (tables[i] != tables[0] || arabicTable().size() != kTableSize ||
                texts[i] != "جارٍ رسم x بدقة " + std::to_string(i) + " dpi…") {
                // Exit codes carry the verdict, since the child's outcome reaches the parent only
                // through EXPECT_EXIT below.
                std::exit(1);
            }
        }
        std::exit(0);
    };
    // Passes only when the child ends with code 0; the empty pattern accepts whatever the child
    // writes to stderr.
    EXPECT_EXIT(race(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vellora
