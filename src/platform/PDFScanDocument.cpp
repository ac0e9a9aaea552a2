/*
 * Wraps a qpdf document so that page dictionaries, content streams and resources can be read
 * without any qpdf exception escaping. Each access runs in a try block and turns a failure into an
 * empty object, none, zero or an empty list. open and inspect read the file through
 * TimedInputSource, whose reads throw once a deadline set from the file's size has passed; open
 * then lifts the deadline so that reading page content later is not timed. Objects, contents and
 * pages hold the QPDF document through a shared_ptr, and content nodes chain to their parent so
 * resource lookups fall back outward.
 */
#include "platform/PDFScanDocument.h"
#include "platform/PDFScanHandles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <qpdf/Constants.h>
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vellora {

namespace {

// Parent chains of damaged page trees may loop; inherited entries stop after this many nodes.
constexpr int maxInheritanceDepth = 32;

PDFScanObject wrap(const std::shared_ptr<QPDF>& document, QPDFObjectHandle object);

// qpdf keys and names carry their leading slash; callers pass bare keys, and name() and keys()
// strip the slash on the way out.
std::string slashed(std::string_view key) {
    std::string result = "/";
    result.append(key);
    return result;
}

// Resolving an object in a damaged file may throw; such an object counts as neither a stream nor a
// dictionary.
bool isStream(QPDFObjectHandle object) {
    try {
        return object.isStream();
    } catch (const std::exception&) {
        return false;
    }
}

bool isDictionary(QPDFObjectHandle object) {
    try {
        return object.isDictionary();
    } catch (const std::exception&) {
        return false;
    }
}

// A dictionary's member, or a stream dictionary's member; null when absent.
QPDFObjectHandle member(QPDFObjectHandle object, std::string_view key) {
    // A stream is looked through to its dictionary, so callers need not care which they hold; an
    // absent key comes back as qpdf's null object.
    try {
        if (object.isStream()) {
            object = object.getDict();
        }
        if (object.isDictionary()) {
            return object.getKey(slashed(key));
        }
    } catch (const std::exception&) {
    }
    return QPDFObjectHandle::newNull();
}

// The member `key` of a page or of the nearest ancestor that has it.
QPDFObjectHandle inherited(QPDFObjectHandle node, std::string_view key) {
    // Walks up Parent links and stops at the first non-null value, at a node that is not a
    // dictionary, or after 32 nodes. Example: a page without MediaBox whose parent Pages node has
    // one gets the parent's.
    for (int i = 0; i < maxInheritanceDepth && isDictionary(node); ++i) {
        QPDFObjectHandle value = member(node, key);
        try {
            if (!value.isNull()) {
                return value;
            }
        } catch (const std::exception&) {
        }
        node = member(node, "Parent");
    }
    return QPDFObjectHandle::newNull();
}

// Integers convert to double, and reals count only when finite, so NaN or infinity gives none, as
// does any other type.
std::optional<double> numberOf(QPDFObjectHandle object) {
    try {
        if (object.isInteger()) {
            return static_cast<double>(object.getIntValue());
        }
        if (object.isReal()) {
            double value = object.getNumericValue();
            if (std::isfinite(value)) {
                return value;
            }
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

PDFScanObject wrap(const std::shared_ptr<QPDF>& document, QPDFObjectHandle object) {
    try {
        // A missing or null object becomes the empty PDFScanObject, so callers test a single
        // condition for an absent member.
        if (!object.isInitialized() || object.isNull()) {
            return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return PDFScanObject(
        std::make_shared<const PDFScanObject::Handle>(PDFScanObject::Handle{document, object}));
}

} // namespace

// ---- PDFScanObject

bool PDFScanObject::isDictionary() const {
    // Qualified with vellora:: to reach the free helper rather than this member of the same name.
    return handle_ && vellora::isDictionary(handle_->object);
}

bool PDFScanObject::isStream() const {
    return handle_ && vellora::isStream(handle_->object);
}

bool PDFScanObject::isArray() const {
    try {
        return handle_ && QPDFObjectHandle(handle_->object).isArray();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<double> PDFScanObject::number() const {
    if (!handle_) {
        return std::nullopt;
    }
    return numberOf(handle_->object);
}

std::optional<std::string> PDFScanObject::name() const {
    try {
        // The leading slash is dropped, so /DeviceRGB gives DeviceRGB; an empty name string comes
        // back as it is.
        QPDFObjectHandle object = handle_ ? handle_->object : QPDFObjectHandle();
        if (handle_ && object.isName()) {
            std::string value = object.getName();
            return value.empty() ? value : value.substr(1);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

PDFScanObject PDFScanObject::get(std::string_view key) const {
    if (!handle_) {
        return {};
    }
    // The child shares this object's document, so it stays valid after this object is gone.
    return wrap(handle_->document, member(handle_->object, key));
}

PDFScanObject PDFScanObject::streamDictionary() const {
    if (!isStream()) {
        return {};
    }
    try {
        return wrap(handle_->document, QPDFObjectHandle(handle_->object).getDict());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> PDFScanObject::keys() const {
    std::vector<std::string> result;
    if (!handle_) {
        return result;
    }
    try {
        QPDFObjectHandle object = handle_->object;
        if (object.isStream()) {
            object = object.getDict();
        }
        if (object.isDictionary()) {
            for (const std::string& key : object.getKeys()) {
                result.push_back(key.empty() ? key : key.substr(1));
            }
        }
    } catch (const std::exception&) {
        // A failure part-way clears the list, so callers get every key or none.
        result.clear();
    }
    return result;
}

std::size_t PDFScanObject::size() const {
    try {
        QPDFObjectHandle object = handle_ ? handle_->object : QPDFObjectHandle();
        if (handle_ && object.isArray()) {
            // std::max keeps a negative count from wrapping to a huge size_t.
            return static_cast<std::size_t>(std::max(0, object.getArrayNItems()));
        }
    } catch (const std::exception&) {
    }
    return 0;
}

PDFScanObject PDFScanObject::at(std::size_t index) const {
    // size() is 0 for anything but an array, so at on a non-array or empty handle returns empty;
    // the int cast fits because index is below a count that came from an int.
    if (index >= size()) {
        return {};
    }
    try {
        return wrap(handle_->document,
                    QPDFObjectHandle(handle_->object).getArrayItem(static_cast<int>(index)));
    } catch (const std::exception&) {
        return {};
    }
}

// ---- PDFScanContent

std::optional<PDFScanContent> PDFScanContent::ofStream(const PDFScanObject& stream,
                                                       const PDFScanContent* parent) {
    // Builds a node for one stream with its own Resources when it has them; without them, lookups
    // fall through to the parent node, which the new node holds on to.
    if (!stream.isStream()) {
        return std::nullopt;
    }
    auto node = std::make_shared<Node>();
    node->document = stream.handle_->document;
    node->streams.push_back(stream.handle_->object);
    QPDFObjectHandle resources = member(stream.handle_->object, "Resources");
    if (isDictionary(resources)) {
        node->resources = resources;
    }
    if (parent) {
        node->parent = parent->node_;
    }
    return PDFScanContent(std::move(node));
}

PDFScanObject PDFScanContent::resource(std::string_view category, std::string_view name) const {
    // Chains are as deep as the forms the caller has entered; the bound guards a damaged caller.
    int level = 0;
    // Starts at this node and walks outward. Nodes without a Resources dictionary are skipped, and
    // the first non-null category/name hit wins; for example, XObject then Im1.
    for (const Node* node = node_.get(); node && level < 64; node = node->parent.get(), ++level) {
        if (!isDictionary(node->resources)) {
            continue;
        }
        QPDFObjectHandle found = member(member(node->resources, category), name);
        PDFScanObject object = wrap(node->document, found);
        if (object) {
            return object;
        }
    }
    return {};
}

// ---- PDFScanPage

PDFScanContent PDFScanPage::content() const {
    // Without a page dictionary the node has no streams, resources or document.
    auto node = std::make_shared<PDFScanContent::Node>();
    if (!dictionary_.handle_) {
        return PDFScanContent(std::move(node));
    }
    node->document = dictionary_.handle_->document;
    QPDFObjectHandle page = dictionary_.handle_->object;
    QPDFObjectHandle contents = member(page, "Contents");
    try {
        if (contents.isStream()) {
            node->streams.push_back(contents);
        } else if (contents.isArray()) {
            // Array items that are not streams are skipped, and a failure part-way keeps the
            // streams found so far.
            for (int i = 0, n = contents.getArrayNItems(); i < n; ++i) {
                QPDFObjectHandle item = contents.getArrayItem(i);
                if (item.isStream()) {
                    node->streams.push_back(item);
                }
            }
        }
    } catch (const std::exception&) {
    }
    // Resources may sit on an ancestor Pages node, hence the inherited lookup.
    QPDFObjectHandle resources = inherited(page, "Resources");
    if (isDictionary(resources)) {
        node->resources = resources;
    }
    return PDFScanContent(std::move(node));
}

std::optional<PDFRect> PDFScanPage::mediaBox() const {
    if (!dictionary_.handle_) {
        return std::nullopt;
    }
    QPDFObjectHandle box = inherited(dictionary_.handle_->object, "MediaBox");
    try {
        // Anything but an array of four finite numbers gives none.
        if (!box.isArray() || box.getArrayNItems() != 4) {
            return std::nullopt;
        }
        double v[4];
        for (int i = 0; i < 4; ++i) {
            std::optional<double> number = numberOf(box.getArrayItem(i));
            if (!number) {
                return std::nullopt;
            }
            v[i] = *number;
        }
        // The corners are normalised so width and height are never negative: [612 792 0 0] gives x
        // 0, y 0, width 612 and height 792.
        return PDFRect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::abs(v[2] - v[0]),
                       std::abs(v[3] - v[1])};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- PDFScanDocument

PDFReadingTime PDFReadingTime::standard() {
    PDFReadingTime time;
    const char* text = std::getenv("VELLORA_PDF_READING_TIME_SCALE");
    char* end = nullptr;
    const double scale = text ? std::strtod(text, &end) : 1.0;
    // The variable applies only when the whole text parses as a finite positive number; trailing
    // text such as "2x" leaves the times unscaled. A scale of 2.5 would make a base of 1000 ms
    // into 2500 ms.
    if (text && end != text && *end == '\0' && std::isfinite(scale) && scale > 0) {
        const auto scaled = [scale](std::chrono::milliseconds value) {
            return std::chrono::milliseconds(
                std::llround(static_cast<double>(value.count()) * scale));
        };
        time.base = scaled(time.base);
        time.perMegabyte = scaled(time.perMegabyte);
    }
    return time;
}

std::chrono::milliseconds PDFReadingTime::forBytes(std::uintmax_t bytes) const {
    // Megabytes are decimal: 25,000,000 bytes at 400 ms per megabyte add 10,000 ms to the base.
    const double megabytes = static_cast<double>(bytes) / 1e6;
    return base + std::chrono::milliseconds(
                      std::llround(megabytes * static_cast<double>(perMegabyte.count())));
}

namespace {

using Clock = std::chrono::steady_clock;

struct ReadingTimeExceeded : std::runtime_error {
    ReadingTimeExceeded() : std::runtime_error("reading the PDF took too long") {}
};

// The file as qpdf reads it, failing every read once the deadline has passed: whatever qpdf
// does while reading then ends soon after it.
class TimedInputSource final : public InputSource {
public:
    TimedInputSource(const std::filesystem::path& file, Clock::time_point deadline)
        : file_(std::make_shared<FileInputSource>(file.c_str())), deadline_(deadline) {}

    // Opened: reading the pages' content later takes as long as it takes.
    void lift() { deadline_ = Clock::time_point::max(); }
    // Whether a read failed for the time (qpdf passes over some failures on its way).
    bool exceeded() const { return exceeded_; }

    qpdf_offset_t findAndSkipNextEOL() override {
        // Each operation that reads or moves calls check first, while tell, rewind, unreadCh and
        // getName do not, so a timed-out source still answers those.
        check();
        return file_->findAndSkipNextEOL();
    }
    std::string const& getName() const override { return file_->getName(); }
    qpdf_offset_t tell() override { return file_->tell(); }
    void seek(qpdf_offset_t offset, int whence) override {
        check();
        file_->seek(offset, whence);
    }
    void rewind() override { file_->rewind(); }
    size_t read(char* buffer, size_t length) override {
        check();
        const size_t count = file_->read(buffer, length);
        // The wrapped source's last offset is copied into this object's own last_offset, which is
        // where qpdf reads it from through this source.
        last_offset = file_->getLastOffset();
        return count;
    }
    void unreadCh(char ch) override { file_->unreadCh(ch); }

private:
    void check() {
        if (Clock::now() >= deadline_) {
            // Set before throwing because qpdf may catch the exception and carry on; exceeded()
            // still tells the caller afterwards.
            exceeded_ = true;
            throw ReadingTimeExceeded();
        }
    }

    std::shared_ptr<InputSource> file_;
    Clock::time_point deadline_;
    bool exceeded_ = false;
};

std::shared_ptr<TimedInputSource> timedSource(const std::filesystem::path& file,
                                              const PDFReadingTime& time) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(file, error);
    // The deadline is now plus the allowance for the file's size; when the size cannot be read,
    // only the base is allowed.
    return std::make_shared<TimedInputSource>(file,
                                              Clock::now() + time.forBytes(error ? 0 : bytes));
}

std::shared_ptr<QPDF> quietQPDF() {
    auto document = std::make_shared<QPDF>();
    document->setSuppressWarnings(true);
    document->setAttemptRecovery(true);
    return document;
}

} // namespace

std::optional<PDFScanDocument> PDFScanDocument::open(const std::filesystem::path& file,
                                                     std::string_view password,
                                                     const PDFReadingTime& time) {
    auto state = std::make_shared<State>();
    std::shared_ptr<TimedInputSource> source;
    try {
        source = timedSource(file, time);
        state->document = quietQPDF();
        // Copied into a std::string because a string_view need not end in a null byte and c_str()
        // does.
        std::string pass(password);
        state->document->processInputSource(source, pass.c_str());
        state->encrypted = state->document->isEncrypted();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        state->pages = state->document->getAllPages();
    } catch (const std::exception&) {
        state->pages.clear(); // an unreadable page tree: a document without pages
    }
    // Even when qpdf swallowed the timeout and the page tree read came out empty, a read past the
    // deadline refuses the document.
    if (source->exceeded()) {
        return std::nullopt;
    }
    // Lifted only after the check, so the page tree is read under the deadline while later page
    // content is not.
    source->lift();
    return PDFScanDocument(std::move(state));
}

PDFFileStatus PDFScanDocument::inspect(const std::filesystem::path& file,
                                       const PDFReadingTime& time) {
    PDFFileStatus status;
    try {
        const auto source = timedSource(file, time);
        auto document = quietQPDF();
        // Read with the empty password; a password error lands in the QPDFExc handler with
        // readable still false.
        document->processInputSource(source, "");
        status.readable = true;
        status.encrypted = document->isEncrypted();
        try {
            status.pageCount = static_cast<std::int64_t>(document->getAllPages().size());
        } catch (const std::exception&) {
            status.pageCount = 0;
        }
        if (source->exceeded()) {
            // Past the deadline the status is a default-constructed one, even though the reading
            // appeared to succeed.
            return PDFFileStatus{};
        }
    } catch (const QPDFExc& error) {
        if (error.getErrorCode() == qpdf_e_password) {
            status.encrypted = true;
            status.needsPassword = true;
        }
    } catch (const std::exception&) {
    }
    return status;
}

std::int64_t PDFScanDocument::pageCount() const {
    return static_cast<std::int64_t>(state_->pages.size());
}

bool PDFScanDocument::isEncrypted() const {
    return state_->encrypted;
}

std::optional<PDFScanPage> PDFScanDocument::page(std::int64_t number) const {
    // Pages are numbered from 1 here, unlike in PDFRaster; number - 1 indexes the list taken when
    // the document was opened.
    if (number < 1 || number > pageCount()) {
        return std::nullopt;
    }
    PDFScanObject dictionary = wrap(state_->document, state_->pages[number - 1]);
    // An entry in the page list that is not a dictionary gives none.
    if (!dictionary.isDictionary()) {
        return std::nullopt;
    }
    return PDFScanPage(std::move(dictionary));
}

} // namespace vellora
