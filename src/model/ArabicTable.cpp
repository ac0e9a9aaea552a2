/*
 * Maps English interface and error text to Arabic. A constant array of pairs is copied once into a
 * hash table of string views, and arabicTable hands every caller that same table. Keys are whole
 * English strings compared byte for byte. So the curly quotes, em dashes, the single-character
 * ellipsis and the %@, %d and %.1f placeholders must match the text at its point of use exactly.
 * Both views of each entry point into the string literals of the array, which live for the whole
 * program, so the table never owns or copies text.
 */
#include "model/Texts.h"

#include <iterator>
#include <utility>

namespace vellora {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// English text as written at its point of use, then its Arabic text with the same placeholders
// in the same order.
constexpr Pair kPairs[] = {
    {"Text", "نص"},
    {"Image", "صورة"},
    {"Original — Untouched", "الأصل — دون مساس"},
    {"Print — Lossless", "طباعة — دون فقدان"},
    {"High Quality — Lossless", "جودة عالية — دون فقدان"},
    {"Balanced", "متوازن"},
    {"Screen", "شاشة"},
    {"Smallest File", "أصغر ملف"},
    {"Custom", "مخصص"},
    {"Target File Size", "حجم ملف مستهدف"},
    {"Nothing re-encoded, resized or repacked", "لا إعادة ترميز ولا إعادة تحجيم ولا إعادة حزم"},
    {"Every pixel kept · lossless packing", "كل بكسل محفوظ · حزم دون فقدان"},
    {"Pictures above 300 ppi resized · never JPEG",
     "الصور فوق 300 ppi يُعاد تحجيمها · دون JPEG أبدًا"},
    {"Your own resolution and JPEG quality", "الدقة وجودة JPEG التي تختارها"},
    {"Best quality under a size limit", "أفضل جودة ضمن حد للحجم"},
    {"Keep Both", "الاحتفاظ بالاثنين"},
    {"Replace (old file to Trash)", "استبدال (القديم إلى سلة المهملات)"},
    {"Unsupported file type “.%@”.", "نوع ملف غير مدعوم “.%@”."},
    {"%@ files can’t be exported as %@.", "لا يمكن تصدير ملفات %@ بصيغة %@."},
    {"The PDF could not be read.", "تعذّرت قراءة ملف PDF."},
    {"The PDF is password-protected.", "ملف PDF محمي بكلمة سر."},
    {"Could not write %@.", "تعذّرت كتابة %@."},
    {"the PDF", "ملف PDF"},
    {"page %d", "الصفحة %d"},
    {"the grayscale filter", "مرشّح التدرج الرمادي"},
    {"Page %d took too long to draw.", "استغرق رسم الصفحة %d وقتًا طويلًا جدًا."},
    {"Invalid page range “%@”. Use a form like 1-3, 5, 8-",
     "نطاق صفحات غير صالح “%@”. استخدم صيغة مثل 1-3, 5, 8-"},
    {"The page range doesn’t include any pages in this document.",
     "لا يتضمن نطاق الصفحات أي صفحة من هذا المستند."},
    {"Choose an output folder first.", "اختر مجلد الإخراج أولًا."},
    {"PDF engine: %@", "محرك PDF: %@"},
    {"The temporary folder %@ can’t be used: no folder private to you could be made in it.",
     "لا يمكن استخدام المجلد المؤقت %@: تعذّر إنشاء مجلد خاص بك فيه."},
    {"The temporary folder %@ is full. Free some space there, then export again.",
     "المجلد المؤقت %@ ممتلئ. أفرِغ فيه بعض المساحة، ثم صدِّر من جديد."},
    {"The picture is too large to convert: %@ pixels.", "الصورة أكبر من أن تُحوَّل: %@ بكسل."},
    {"The text is too large to typeset: it is longer than %@ MB.",
     "النص أكبر من أن يُصَفّ: طوله أكثر من %@ ميغابايت."},
    {"The PDF engine (qpdf) is missing. Install %@ again.",
     "محرك PDF \u200F(qpdf) غير موجود. ثبّت %@ من جديد."},
    {"%@ isn’t allowed to control %@. Allow it, then export again.",
     "لا يُسمح لـ %@ بالتحكم في %@. اسمح بذلك، ثم صدِّر من جديد."},
    {"%@ is not installed.", "\u200F%@ غير مثبّت."},
    {"%@ stopped responding. It may be showing a dialog that needs attention.",
     "توقف %@ عن الاستجابة. ربما يعرض نافذة حوار تحتاج إلى انتباهك."},
    {"The export failed.", "فشل التصدير."},
    {"No file was produced.", "لم يُنتَج أي ملف."},
    {"Preparing…", "جارٍ التحضير…"},
    {"Converting with %@…", "جارٍ التحويل باستخدام %@…"},
    {"Placing images…", "جارٍ وضع الصور…"},
    {"Typesetting text…", "جارٍ تنضيد النص…"},
    {"Exporting with %@…", "جارٍ التصدير باستخدام %@…"},
    {"Saving…", "جارٍ الحفظ…"},
    {"The old %@ was deleted for good: its volume has no Trash.",
     "حُذف الملف القديم %@ نهائيًا لأن وحدة التخزين هذه ليس فيها سلة المهملات."},
    {"Rendering %@ at %d dpi…", "جارٍ رسم %@ بدقة %d dpi…"},
    {"Extracting text…", "جارٍ استخراج النص…"},
    {"Restoring original pictures…", "جارٍ استعادة الصور الأصلية…"},
    {"Converting to grayscale…", "جارٍ التحويل إلى التدرج الرمادي…"},
    {"Checking lossless size…", "جارٍ فحص الحجم دون فقدان…"},
    {"Searching: %@…", "جارٍ البحث: %@…"},
    {"Finalizing without changes…", "جارٍ الإنهاء دون تغييرات…"},
    {"Optimizing losslessly…", "جارٍ التحسين دون فقدان…"},
    {"Compressing pictures (%@)…", "جارٍ ضغط الصور (%@)…"},
    {"Restored 1 original picture that %@ had re-encoded as JPEG.",
     "استُعيدت صورة أصلية واحدة كان %@ قد أعاد ترميزها بصيغة JPEG."},
    {"Restored %d original pictures that %@ had re-encoded as JPEG.",
     "استُعيدت صور أصلية (%d) كان %@ قد أعاد ترميزها بصيغة JPEG."},
    {"1 picture couldn’t be matched to an original (cropped or edited in %@) and keeps %@’s "
     "encoding.",
     "صورة واحدة لم تُطابَق مع أصلها (قُصّت أو عُدّلت في %@) فبقي ترميز %@ لها."},
    {"%d pictures couldn’t be matched to an original (cropped or edited in %@) and keep %@’s "
     "encoding.",
     "صور (%d) لم تُطابَق مع أصولها (قُصّت أو عُدّلت في %@) فبقي ترميز %@ لها."},
    {"Original pictures couldn’t be restored: %@", "تعذّرت استعادة الصور الأصلية: %@"},
    {"Grayscale is rendered by Ghostscript, which re-encodes the content.",
     "يُنتج Ghostscript التدرج الرمادي، وهو يعيد ترميز المحتوى."},
    {"Fits the target losslessly — no JPEG compression was needed.",
     "يلائم الحجم المستهدف دون فقدان — لم تكن هناك حاجة إلى ضغط JPEG."},
    {"Best fit: %@. Vectors untouched.", "أفضل ملاءمة: %@. لم تُمَس الرسوم المتجهة."},
    {"Target not reachable; smallest possible is %@. The rest is text, fonts and vector content.",
     "لا يمكن بلوغ الحجم المستهدف؛ أصغر حجم ممكن هو %@. والباقي نصوص وخطوط ومحتوى متجه."},
    {"Kept the unmodified file — optimizing wouldn’t make it smaller.",
     "أُبقي الملف دون تعديل — لن يجعله التحسين أصغر."},
    {"%@’s own pictures were used: smaller at this setting than the originals.",
     "استُخدمت صور %@ نفسه: فهي أصغر بهذا الإعداد من الأصلية."},
    {"1 page with heavy drawings became one picture; its text can no longer be selected.",
     "أصبحت صفحة واحدة ذات رسوم ثقيلة صورةً واحدة؛ لم يعد نصها قابلًا للتحديد."},
    {"%@ with heavy drawings became one picture each; their text can no longer be selected.",
     "رُسمت الصفحات ذات الرسوم الثقيلة صورةً واحدة لكل منها (%@)؛ لم يعد نصها قابلًا للتحديد."},
    {"Pictures and vector content left untouched.", "تُركت الصور والمحتوى المتجه دون مساس."},
    {"No pictures; vector content untouched.", "لا صور؛ المحتوى المتجه دون مساس."},
    {"The picture is pixel-identical; lossless packing only.",
     "الصورة مطابقة بكسلًا ببكسل؛ حزم دون فقدان فقط."},
    {"All %d pictures pixel-identical; lossless packing only.",
     "جميع الصور (%d) مطابقة بكسلًا ببكسل؛ حزم دون فقدان فقط."},
    {"%@ resized to %d ppi without JPEG", "أُعيد تحجيم الصور (%@) إلى %d ppi دون JPEG"},
    {"%@ above %d ppi kept as-is (lossless resizing would be larger)",
     "أُبقيت %@ فوق %d ppi كما هي (إعادة التحجيم دون فقدان ستكون أكبر)"},
    {"%@ untouched", "%@ دون مساس"},
    {"%@ downsampled", "خُفّضت دقة الصور (%@)"},
    {"%@ re-encoded", "أُعيد ترميز الصور (%@)"},
    {"%@ left as-is", "تُركت %@ كما هي"},
    {"No pictures", "لا صور"},
    {"%@. Vectors untouched.", "%@. لم تُمَس الرسوم المتجهة."},
    {"Open Settings", "فتح الإعدادات"},
    {"Add Files", "إضافة ملفات"},
    {"Add files or folders (Ctrl+O)", "إضافة ملفات أو مجلدات (Ctrl+O)"},
    {"Settings", "الإعدادات"},
    {"Show or hide export settings", "إظهار إعدادات التصدير أو إخفاؤها"},
    {"PDF · under %@ MB", "PDF · أقل من %@ MB"},
    {"Drop files to export", "أفلِت الملفات هنا لتصديرها"},
    {"Presentations, documents, spreadsheets, PDFs and images — exported to PDF or images with "
     "precise control over quality and file size.",
     "العروض التقديمية والمستندات وجداول البيانات وملفات PDF والصور — تُصدَّر إلى PDF أو إلى صور مع "
     "تحكم دقيق في الجودة وحجم الملف."},
    {"Choose Files…", "اختيار ملفات…"},
    {"Show in Folder", "إظهار في المجلد"},
    {"No file manager was found to show the files.", "لم يُعثر على مدير ملفات لإظهار الملفات."},
    {"Remove from list", "إزالة من القائمة"},
    {"Show Original in Folder", "إظهار الأصل في المجلد"},
    {"Show Export in Folder", "إظهار الملف المُصدَّر في المجلد"},
    {"Open Export", "فتح الملف المُصدَّر"},
    {"Remove", "إزالة"},
    {"Ready", "جاهز"},
    {"Queued", "في الانتظار"},
    {"Skipped", "تم التخطي"},
    {"%.1f s", "%.1f ث"},
    {"Stop", "إيقاف"},
    {"Finish the files in progress and skip the rest", "إنهاء الملفات الجارية وتخطي الباقي"},
    {"Clear", "مسح"},
    {"Remove Finished", "إزالة المكتملة"},
    {"Remove All", "إزالة الكل"},
    {"Exporting…", "جارٍ التصدير…"},
    {"Export", "تصدير"},
    {"Export %@", "تصدير %@"},
    {"Export %@ Again", "تصدير %@ مجددًا"},
    {"%@ exported: %@ → %@", "تم تصدير %@: %@ ← %@"},
    {"%@ unsupported were skipped.", "تم تخطي غير المدعوم: %@."},
    {"Choose presentations, documents, PDFs, images — or whole folders",
     "اختر عروضًا تقديمية أو مستندات أو ملفات PDF أو صورًا — أو مجلدات كاملة"},
    {"Add", "إضافة"},
    {"Choose", "اختيار"},
    {"Choose where exported files are saved", "اختر مكان حفظ الملفات المُصدَّرة"},
    {"Supported files", "الملفات المدعومة"},
    {"Add Files…", "إضافة ملفات…"},
    {"Stop After Current Files", "الإيقاف بعد الملفات الحالية"},
    {"File", "ملف"},
    {"Quit", "إنهاء"},
    {"Language", "اللغة"},
    {"Export As", "التصدير بصيغة"},
    {"Quality & File Size", "الجودة وحجم الملف"},
    {"Restore original pictures from Office files", "استعادة الصور الأصلية من ملفات Office"},
    {"Never larger than the original", "لا يتجاوز حجم الأصل أبدًا"},
    {"Heavy pages to picture", "تحويل الصفحات الثقيلة إلى صورة"},
    {"Pages whose vector drawings are very heavy (maps, detailed charts) become one sharp picture "
     "when that is much smaller. Their text can no longer be selected.",
     "الصفحات ذات الرسوم المتجهة الثقيلة جدًا (الخرائط والمخططات المفصلة) تصبح صورة واحدة واضحة "
     "عندما يكون ذلك أصغر بكثير. ولا يعود نصها قابلًا للتحديد."},
    {"Convert to grayscale", "التحويل إلى التدرج الرمادي"},
    {"Remove document metadata", "إزالة البيانات الوصفية للمستند"},
    {"Optimization", "التحسين"},
    {"LibreOffice re-encodes the pictures of PowerPoint, Word and Excel files as JPEG when it "
     "makes a PDF. Restoring puts the untouched originals from your file back. Grayscale is "
     "rendered by Ghostscript and is not lossless.",
     "يعيد LibreOffice ترميز صور ملفات PowerPoint وWord وExcel بصيغة JPEG عند إنشاء ملف PDF. وتُرجع "
     "الاستعادة الصور الأصلية غير المعدّلة من ملفك. أما التدرج الرمادي فيُنتجه Ghostscript وليس دون "
     "فقدان."},
    {"Open password", "كلمة سر الفتح"},
    {"None", "بلا"},
    {"Security", "الأمان"},
    {"Adds a password to open the PDF. Passwords are never stored.",
     "يضيف كلمة سر لفتح ملف PDF. لا تُخزَّن كلمات السر أبدًا."},
    {"Image Output", "إخراج الصور"},
    {"Resolution", "الدقة"},
    {"%d dpi", "%d dpi"},
    {"Quality", "الجودة"},
    {"Transparent background", "خلفية شفافة"},
    {"Grayscale", "تدرج رمادي"},
    {"Converts PPT, PPS, POT, ODP and Keynote files to modern PowerPoint (.pptx).",
     "يحوّل ملفات PPT وPPS وPOT وODP وKeynote إلى صيغة PowerPoint الحديثة (.pptx)."},
    {"Pages", "الصفحات"},
    {"All", "الكل"},
    {"Page Range", "نطاق الصفحات"},
    {"For example 1-3, 5, 8-  (slides count as pages)", "مثلًا 1-3, 5, 8-  (الشرائح تُحسب صفحات)"},
    {"Handle Office files as", "معاملة ملفات Office مثل"},
    {"Conversion Engine", "محرك التحويل"},
    {"Destination", "الوجهة"},
    {"Save to", "الحفظ في"},
    {"Next to the original", "بجوار الأصل"},
    {"Custom folder", "مجلد مخصص"},
    {"Folder", "المجلد"},
    {"Choose…", "اختيار…"},
    {"Name suffix", "لاحقة الاسم"},
    {"If a file exists", "إذا كان الملف موجودًا"},
    {"Reveal in the file manager when done", "الإظهار في مدير الملفات عند الانتهاء"},
    {"Max image resolution", "أقصى دقة للصور"},
    {"JPEG quality", "جودة JPEG"},
    {"Maximum size", "الحجم الأقصى"},
    {"Not chosen", "لم يتم الاختيار"},
    {"%@ — not installed", "\u200F%@ — غير مثبّت"},
    {"LibreOffice exports Office, Keynote, Pages and Numbers files here. With this choice, the "
     "original pictures of Office files can be restored (see Optimization).",
     "يصدّر LibreOffice هنا ملفات Office وKeynote وPages وNumbers. ومع هذا الاختيار يمكن استعادة "
     "الصور الأصلية لملفات Office (انظر التحسين)."},
    {"LibreOffice exports Office, Keynote, Pages and Numbers files here. With this choice, the "
     "pictures of Office files stay as LibreOffice made them.",
     "يصدّر LibreOffice هنا ملفات Office وKeynote وPages وNumbers. ومع هذا الاختيار تبقى صور ملفات "
     "Office كما أنشأها LibreOffice."},
    {"Pictures, text and vector shapes are left exactly as they are. Only original Office pictures "
     "are restored (see Optimization).",
     "تُترك الصور والنصوص والأشكال المتجهة كما هي تمامًا. لا تُستعاد إلا صور Office الأصلية (انظر "
     "التحسين)."},
    {"Lossless. Every picture keeps every pixel and vector content is never re-encoded; the file "
     "is only repacked with lossless compression.",
     "دون فقدان. تحتفظ كل صورة بكل بكسل فيها ولا يُعاد ترميز المحتوى المتجه أبدًا؛ يُعاد حزم الملف "
     "فقط بضغط دون فقدان."},
    {"Lossless. Pictures placed above 300 ppi are resized to 300 ppi and stored without JPEG; "
     "everything else stays untouched.",
     "دون فقدان. الصور الموضوعة بدقة أعلى من 300 ppi يُعاد تحجيمها إلى 300 ppi وتُخزَّن دون JPEG؛ "
     "ويبقى كل ما عداها دون مساس."},
    {"Tries High Quality first; JPEG compression is used only if the lossless file can’t fit. "
     "Vector content is never touched.",
     "يجرّب الجودة العالية أولًا؛ ولا يُستخدم ضغط JPEG إلا إذا تجاوز الملف دون فقدان الحد المطلوب. لا "
     "يُمَس المحتوى المتجه أبدًا."},
    {"Lossy. Photos above the resolution are downsampled and JPEG-encoded; flat artwork stays "
     "lossless, and text, shapes and charts are never touched.",
     "مع فقدان. تُخفَّض دقة الصور الفوتوغرافية التي تتجاوز الدقة المحددة وتُرمَّز بصيغة JPEG؛ وتبقى "
     "الرسوم المسطحة دون فقدان، ولا تُمَس النصوص والأشكال والمخططات أبدًا."},
    // The engine's own refusals and failures (qpdf's messages stay as qpdf wrote them).
    {"The open password can’t contain a line break or a NUL character.",
     "لا يمكن أن تحتوي كلمة سر الفتح على فاصل أسطر أو على المحرف NUL."},
    {"This qpdf version (older than 11.7) can’t take an open password that begins with “-”.",
     "لا يقبل إصدار qpdf هذا (الأقدم من 11.7) كلمة سر فتح تبدأ بـ “-”."},
    {"The open password is too long: a PDF password holds at most 127 bytes (an Arabic letter "
     "takes 2).",
     "كلمة سر الفتح طويلة جدًا: لا تتسع كلمة سر PDF لأكثر من 127 بايت (يأخذ الحرف العربي 2)."},
    {"A file name or option for qpdf contains a line break.",
     "يحتوي اسم ملف أو خيار مُمرَّر إلى qpdf على فاصل أسطر."},
    {"The output file is the input file.", "ملف الناتج هو ملف الإدخال نفسه."},
    {"Unexpected PDF structure.", "بنية PDF غير متوقعة."},
    {"The PDF is damaged: reading it took far too long.",
     "ملف PDF تالف: استغرقت قراءته وقتًا طويلًا جدًا."},
    {"The PDF is damaged: reading it took far too much memory.",
     "ملف PDF تالف: استهلكت قراءته ذاكرة كبيرة جدًا."},
    {"The written PDF could not be read back; the source PDF may be damaged.",
     "تعذّرت قراءة ملف PDF المكتوب؛ قد يكون ملف PDF المصدر تالفًا."},
    {"%@ stopped responding.", "توقف %@ عن الاستجابة."},
    {"The file could not be opened.", "تعذّر فتح الملف."},
    {"Not enough memory to export the document.", "لا تتوفر ذاكرة كافية لتصدير المستند."},
    {"The export is not a regular file.", "ليس الملف المُصدَّر ملفًا عاديًا."},
    {"Exporting the document took too much processing time.",
     "استغرق تصدير المستند وقت معالجة أطول من المسموح."},
    {"LibreOffice cannot be confined on this system (it allows no namespaces), so the document "
     "was not opened.",
     "لا يمكن عزل LibreOffice على هذا النظام (لا يسمح بفضاءات الأسماء)، لذلك لم يُفتح المستند."},
};

// Builds the lookup from kPairs in array order. emplace leaves an existing key in place, so an
// English string listed twice keeps its first Arabic text and the table ends up smaller than the
// array. A new pair added to the array is picked up here with no other change, but its English
// side must be the exact text that is looked up. For example, "The PDF is damaged: reading it took
// far too long." is also the text QPDFTool::run throws, so rewording only one of the two leaves
// that message untranslated.
std::unordered_map<std::string_view, std::string_view> buildTable() {
    // std::string_view keys hash and compare the viewed bytes, not the pointer. So a std::string
    // or literal with equal text finds its entry even though it lives elsewhere in memory.
    std::unordered_map<std::string_view, std::string_view> table;
    // Reserving room for every pair sizes the buckets before the first insertion, so the loop
    // below never rehashes. With all pairs distinct, the final size equals std::size(kPairs).
    table.reserve(std::size(kPairs));
    for (const auto& [english, arabic] : kPairs) {
        // Only two views are stored per entry, and no characters are copied. Singular and plural
        // wordings are separate keys, as with "Restored 1 original picture…" and "Restored %d
        // original pictures…", and each is translated whole. The Arabic plural puts the %d count
        // in parentheses.
        table.emplace(english, arabic);
    }
    // Returned by value. arabicTable keeps this one result for the rest of the program.
    return table;
}

} // namespace

// Returns the single table of the process. The function-local static is initialized on the first
// call, and the language makes concurrent first calls wait for that one initialization; later
// calls only return the reference. A key that is not listed is simply absent: find returns end()
// and count returns 0, and this function supplies no fallback text of its own.
const std::unordered_map<std::string_view, std::string_view>& arabicTable() {
    // Built at most once. The const map is never changed afterwards, so lookups from several
    // threads through the returned reference need no locking.
    static const std::unordered_map<std::string_view, std::string_view> table = buildTable();
    return table;
}

} // namespace vellora
