/*
 * Wraps libqpdf behind the scanning layer's types and turns every libqpdf error into none, false,
 * zero or empty. Object wrappers, content nodes and document state each hold a shared pointer to
 * the QPDF, so any value handed out keeps the parsed file alive. A caller opens a document, takes
 * a page, and builds its content, where page resources are found through inherited entries.
 * PDFScanner::scan then decodes that content's streams into one buffer under a byte limit and
 * lexes it. Numbers and names are pushed as operands; each operator word calls its registered
 * callback, which pops what it needs before the operands are cleared.
 */
#include "platform/PDFScanSource.h"

// libqpdf 11 without its deprecated PointerHolder.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <utility>

namespace vellora {

// Each wrapper shares ownership of its QPDF, so a PDFScanObject taken from a page stays usable
// after the PDFScanDocument that produced it is gone.
struct PDFScanObject::Handle {
    std::shared_ptr<QPDF> document; // keeps the objects valid
    QPDFObjectHandle object;
};

// A link in a content chain: PDFScanContent::resource walks parent links outward, and streams
// holds more than one entry only for a page's content.
struct PDFScanContent::Node {
    std::shared_ptr<QPDF> document;
    std::vector<QPDFObjectHandle> streams;
    QPDFObjectHandle resources; // null when the content has none of its own
    std::shared_ptr<const Node> parent;
};

// Shared by copies of one PDFScanDocument; pages is filled once in open and is indexed by page
// number minus one.
struct PDFScanDocument::State {
    std::shared_ptr<QPDF> document;
    std::vector<QPDFObjectHandle> pages;
    bool encrypted = false;
};

namespace {

// Parent chains of damaged page trees may loop; inherited entries stop after this many nodes.
constexpr int maxInheritanceDepth = 32;

PDFScanObject wrap(const std::shared_ptr<QPDF>& document, QPDFObjectHandle object);

// libqpdf stores dictionary keys with their leading slash, so "Annots" becomes "/Annots" before a
// lookup.
std::string slashed(std::string_view key) {
    std::string result = "/";
    result.append(key);
    return result;
}

// libqpdf may throw on damaged or unresolvable objects; these helpers turn any std::exception into
// false.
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
    try {
        // A stream's keys live in its dictionary, so a stream is replaced by that dictionary
        // before the lookup.
        if (object.isStream()) {
            object = object.getDict();
        }
        if (object.isDictionary()) {
            return object.getKey(slashed(key));
        }
    } catch (const std::exception&) {
    }
    // Absent keys, non-containers and thrown errors all end here; callers test with isNull or go
    // through wrap, which maps null to none.
    return QPDFObjectHandle::newNull();
}

// The member `key` of a page or of the nearest ancestor that has it.
QPDFObjectHandle inherited(QPDFObjectHandle node, std::string_view key) {
    // The counter bounds the walk when Parent links form a cycle, so an entry held only by a node
    // 32 or more steps up is not found; the walk also stops at the first node that is not a
    // dictionary, such as a missing Parent.
    for (int i = 0; i < maxInheritanceDepth && isDictionary(node); ++i) {
        QPDFObjectHandle value = member(node, key);
        try {
            // An error in the null test counts as absent, so the walk goes on to Parent.
            if (!value.isNull()) {
                return value;
            }
        } catch (const std::exception&) {
        }
        node = member(node, "Parent");
    }
    return QPDFObjectHandle::newNull();
}

// Integers are converted to double; infinite or NaN reals yield none, so callers such as mediaBox
// see finite values only.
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
        // Uninitialized and null handles both become an empty PDFScanObject, so a PDF null member
        // reads as absent.
        if (!object.isInitialized() || object.isNull()) {
            return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return PDFScanObject(
        std::make_shared<const PDFScanObject::Handle>(PDFScanObject::Handle{document, object}));
}

// Collects decoded stream data and stops the decoding once the limit is reached.
class LimitedBuffer final : public Pipeline {
public:
    // Thrown from write to abort decoding inside pipeStreamData; appendStreamData catches it as a
    // std::exception and reads full() afterwards.
    struct Full final : std::exception {
        const char* what() const noexcept override { return "content limit reached"; }
    };

    // A terminal pipeline with no next stage: every accepted byte goes into out_.
    LimitedBuffer(std::string& out, std::uint64_t limit)
        : Pipeline("content", nullptr), out_(out), limit_(limit) {}

    void write(unsigned char const* data, size_t len) override {
        // Room is measured against the whole string, which may already hold earlier streams, so
        // the limit bounds the joined content. Example: limit 100, 90 bytes held, a 25-byte chunk:
        // 10 bytes are appended, full_ is set and Full is thrown.
        std::uint64_t room = limit_ > out_.size() ? limit_ - out_.size() : 0;
        out_.append(reinterpret_cast<const char*>(data),
                    static_cast<std::size_t>(std::min<std::uint64_t>(len, room)));
        if (len > room) {
            full_ = true;
            throw Full();
        }
    }
    // Nothing to flush, since write appends directly.
    void finish() override {}
    bool full() const { return full_; }

private:
    std::string& out_;
    std::uint64_t limit_;
    bool full_ = false;
};

// Appends the decoded data of one stream; false when nothing could be decoded.
bool appendStreamData(QPDFObjectHandle stream, std::string& out, std::uint64_t limit, bool& full) {
    // The size before piping lets unfiltered output be rolled back below.
    std::size_t before = out.size();
    LimitedBuffer buffer(out, limit);
    bool ok = false;
    bool attempted = false;
    try {
        // Decoding is asked for at the generalized level; attempted reports whether libqpdf tried
        // to apply the filters, and ok is false when decoding failed.
        ok = stream.pipeStreamData(&buffer, &attempted, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    full = buffer.full();
    // Unless the limit was hit, output from a stream whose filters were not attempted is cut off
    // and the stream counts as unread.
    if (!attempted && !full) {
        // Filters that cannot be applied would hand over the encoded bytes as content.
        out.resize(before);
        return false;
    }
    // A decode error partway still counts as read when it produced bytes, so a truncated stream is
    // scanned as far as it decoded.
    return ok || out.size() > before;
}

// PDF white space, NUL included.
bool isWhite(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// PDF delimiters; together with white space they end a regular token.
bool isDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// -1 marks a non-hex character; callers check it before combining two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A name's text without the slash, with its #xx escapes decoded.
std::string decodeName(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a complete #xx with two hex digits is decoded, otherwise the '#' is kept as it is.
        // Example: "A#20B" becomes "A B", while "A#2" stays "A#2".
        if (text[i] == '#' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            name.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            name.push_back(text[i]);
        }
    }
    return name;
}

// PDF's number syntax: an optional sign, digits with at most one period, at least one digit.
std::optional<double> numberToken(std::string_view text) {
    // A leading sign is skipped before validation; "-.5" passes with one digit, while "+", "." and
    // "1.2.3" yield none.
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    int digits = 0;
    int periods = 0;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] >= '0' && text[j] <= '9') {
            ++digits;
        } else if (text[j] == '.' && periods == 0) {
            ++periods;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    // from_chars takes neither a leading '+' nor a bare trailing period everywhere.
    std::string plain(text.substr(text[0] == '+' ? 1 : 0));
    // digits is at least 1 here, so plain is never empty and back() is safe. Example: "+12."
    // becomes "12" and parses as 12.
    if (plain.back() == '.') {
        plain.pop_back();
    }
    double value = 0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // An overflowing run of digits gives an error or infinity and yields none.
    if (error != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Splits content into tokens in one pass; unterminated strings and damaged syntax end or skip
// quietly, never looking back.
class ContentLexer {
public:
    // open and close stand for both arrays and dictionaries; other is an operand with no value for
    // callers (strings, booleans, null); bad is a stray delimiter such as ')' or a single '>'.
    enum class Kind { end, number, name, word, open, close, other, bad };
    struct Token {
        Kind kind = Kind::end;
        std::string_view text;
        double number = 0;
    };

    explicit ContentLexer(std::string_view data) : data_(data) {}

    // Skips white space and comments, each comment running to the end of its line; Kind::end comes
    // only when the data is exhausted.
    Token next() {
        while (pos_ < data_.size()) {
            const char c = data_[pos_];
            if (isWhite(c)) {
                ++pos_;
            } else if (c == '%') {
                while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') {
                    ++pos_;
                }
            } else {
                return token();
            }
        }
        return {};
    }

    // After "ID": one white-space character, then the data up to "EI" standing on its own.
    void skipInlineImageData() {
        // Steps over the one white-space byte after ID. EI counts only with white space before it
        // and white space, a delimiter or the end after it, so most EI bytes inside image data are
        // passed over; with no such EI the rest of the content is skipped.
        ++pos_;
        while (pos_ + 1 < data_.size()) {
            if (data_[pos_] == 'E' && data_[pos_ + 1] == 'I' && pos_ > 0 &&
                isWhite(data_[pos_ - 1]) &&
                (pos_ + 2 == data_.size() || isWhite(data_[pos_ + 2]) ||
                 isDelimiter(data_[pos_ + 2]))) {
                pos_ += 2;
                return;
            }
            ++pos_;
        }
        pos_ = data_.size();
    }

private:
    Token token() {
        // start is kept so that a regular token is read again from its first character.
        const std::size_t start = pos_;
        const char c = data_[pos_++];
        switch (c) {
        case '(':
            skipLiteralString();
            return {Kind::other, {}, 0};
        case '<':
            // "<<" opens a dictionary; a single '<' starts a hex string, which is skipped through
            // its closing '>' or the end and reported as other.
            if (pos_ < data_.size() && data_[pos_] == '<') {
                ++pos_;
                return {Kind::open, {}, 0};
            }
            while (pos_ < data_.size() && data_[pos_++] != '>') {
            }
            return {Kind::other, {}, 0};
        case '>':
            if (pos_ < data_.size() && data_[pos_] == '>') {
                ++pos_;
                return {Kind::close, {}, 0};
            }
            return {Kind::bad, {}, 0};
        case '[':
            return {Kind::open, {}, 0};
        case ']':
            return {Kind::close, {}, 0};
        case '/':
            // The name's text starts after the slash and keeps its #xx escapes for decodeName; a
            // slash followed directly by a delimiter gives an empty name.
            return {Kind::name, regularRun(pos_), 0};
        case ')':
        case '{':
        case '}':
            return {Kind::bad, {}, 0};
        default:
            break;
        }
        // Any other character begins a regular run; a run that is neither a number nor true, false
        // or null is a word, an operator candidate.
        std::string_view text = regularRun(start);
        if (std::optional<double> number = numberToken(text)) {
            return {Kind::number, text, *number};
        }
        if (text == "true" || text == "false" || text == "null") {
            return {Kind::other, text, 0};
        }
        return {Kind::word, text, 0};
    }

    // From token()'s default case the first character is never white space or a delimiter ('%' is
    // eaten by next), so the run holds at least one character and the lexer always advances.
    std::string_view regularRun(std::size_t start) {
        pos_ = start;
        while (pos_ < data_.size() && !isWhite(data_[pos_]) && !isDelimiter(data_[pos_])) {
            ++pos_;
        }
        return data_.substr(start, pos_ - start);
    }

    void skipLiteralString() {
        // Balanced parentheses nest and a backslash skips the next byte. Example: "(a\)(b)c)" ends
        // after its last ')'; an unterminated string runs to the end.
        int depth = 1;
        while (pos_ < data_.size() && depth > 0) {
            const char c = data_[pos_++];
            if (c == '\\') {
                ++pos_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        }
        // A backslash as the last byte moves pos_ one past the end; this clamps it back.
        pos_ = std::min(pos_, data_.size());
    }

    std::string_view data_;
    std::size_t pos_ = 0;
};

} // namespace

// ---- PDFScanObject

bool PDFScanObject::isDictionary() const {
    // Qualified so that the free helper, not this member, is called.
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
        QPDFObjectHandle object = handle_ ? handle_->object : QPDFObjectHandle();
        if (handle_ && object.isName()) {
            std::string value = object.getName();
            // getName includes the slash, so "/Im1" yields "Im1".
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
    // member maps absent and failing lookups to null, and wrap turns null into none.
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
                // Keys carry their slash in libqpdf and lose it here.
                result.push_back(key.empty() ? key : key.substr(1));
            }
        }
    } catch (const std::exception&) {
        // A failure partway returns no keys rather than a partial list.
        result.clear();
    }
    return result;
}

std::size_t PDFScanObject::size() const {
    try {
        QPDFObjectHandle object = handle_ ? handle_->object : QPDFObjectHandle();
        if (handle_ && object.isArray()) {
            // getArrayNItems returns an int; a negative count is clamped to 0.
            return static_cast<std::size_t>(std::max(0, object.getArrayNItems()));
        }
    } catch (const std::exception&) {
    }
    return 0;
}

PDFScanObject PDFScanObject::at(std::size_t index) const {
    // size() is 0 for non-arrays and empty handles, so this bound covers those as well, and an
    // index below it fits in an int.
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
    if (!stream.isStream()) {
        return std::nullopt;
    }
    auto node = std::make_shared<Node>();
    // stream.isStream() held, so handle_ is non-null here.
    node->document = stream.handle_->document;
    node->streams.push_back(stream.handle_->object);
    QPDFObjectHandle resources = member(stream.handle_->object, "Resources");
    // A Resources entry that is not a dictionary is taken as absent, leaving every lookup to the
    // parent.
    if (isDictionary(resources)) {
        node->resources = resources;
    }
    if (parent) {
        // The parent's node is shared, so the chain stays valid after the parent PDFScanContent is
        // gone.
        node->parent = parent->node_;
    }
    return PDFScanContent(std::move(node));
}

PDFScanObject PDFScanContent::resource(std::string_view category, std::string_view name) const {
    // Chains are as deep as the forms the caller has entered; the bound guards a damaged caller.
    int level = 0;
    // Nodes without a dictionary of their own are passed over. Example: a form with no Resources
    // inside a page whose XObject holds Im1: the form's node is skipped and Im1 comes from the
    // page.
    for (const Node* node = node_.get(); node && level < 64; node = node->parent.get(), ++level) {
        if (!isDictionary(node->resources)) {
            continue;
        }
        // member on null or a non-dictionary gives null, so a missing category and a missing name
        // both fall through to the next level.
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
    auto node = std::make_shared<PDFScanContent::Node>();
    // An empty page gives a content with no streams; scan then returns false, since nothing is
    // read.
    if (!dictionary_.handle_) {
        return PDFScanContent(std::move(node));
    }
    node->document = dictionary_.handle_->document;
    QPDFObjectHandle page = dictionary_.handle_->object;
    // Contents may be one stream or an array; array entries that are not streams are dropped, and
    // any other value leaves no streams.
    QPDFObjectHandle contents = member(page, "Contents");
    try {
        if (contents.isStream()) {
            node->streams.push_back(contents);
        } else if (contents.isArray()) {
            for (int i = 0, n = contents.getArrayNItems(); i < n; ++i) {
                QPDFObjectHandle item = contents.getArrayItem(i);
                if (item.isStream()) {
                    node->streams.push_back(item);
                }
            }
        }
    } catch (const std::exception&) {
    }
    // Resources are inherited, so a page without its own takes the nearest ancestor's.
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
        // The corners may come in either order. Example: [612 792 0 0] gives x 0, y 0, width 612,
        // height 792.
        return PDFRect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::abs(v[2] - v[0]),
                       std::abs(v[3] - v[1])};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- PDFScanDocument

namespace {

std::shared_ptr<QPDF> quietQPDF() {
    auto document = std::make_shared<QPDF>();
    // Warnings are silenced and recovery is enabled, so libqpdf repairs damaged files where it can
    // instead of rejecting them.
    document->setSuppressWarnings(true);
    document->setAttemptRecovery(true);
    return document;
}

} // namespace

std::optional<PDFScanDocument> PDFScanDocument::open(const std::filesystem::path& file,
                                                     std::string_view password) {
    auto state = std::make_shared<State>();
    try {
        state->document = quietQPDF();
        std::string pass(password);
        // processFile throws on unreadable input and on a wrong password; both end in none.
        state->document->processFile(file.c_str(), pass.c_str());
        state->encrypted = state->document->isEncrypted();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        // The page tree is read apart from opening, so a file whose structure parses but whose
        // page tree fails still opens with zero pages.
        state->pages = state->document->getAllPages();
    } catch (const std::exception&) {
        state->pages.clear(); // an unreadable page tree: a document without pages
    }
    return PDFScanDocument(std::move(state));
}

PDFFileStatus PDFScanDocument::inspect(const std::filesystem::path& file) {
    PDFFileStatus status;
    try {
        auto document = quietQPDF();
        // Only the empty password is tried; a password error below marks the file as encrypted and
        // needing a password.
        document->processFile(file.c_str(), "");
        status.readable = true;
        status.encrypted = document->isEncrypted();
        try {
            status.pageCount = static_cast<int>(document->getAllPages().size());
        } catch (const std::exception&) {
            status.pageCount = 0;
        }
    } catch (const QPDFExc& error) {
        // Any other failure leaves every flag false and the count at 0.
        if (error.getErrorCode() == qpdf_e_password) {
            status.encrypted = true;
            status.needsPassword = true;
        }
    } catch (const std::exception&) {
    }
    return status;
}

int PDFScanDocument::pageCount() const {
    return static_cast<int>(state_->pages.size());
}

bool PDFScanDocument::isEncrypted() const {
    return state_->encrypted;
}

std::optional<PDFScanPage> PDFScanDocument::page(int number) const {
    // Page numbers are 1-based; page n is at index n - 1.
    if (number < 1 || number > pageCount()) {
        return std::nullopt;
    }
    PDFScanObject dictionary = wrap(state_->document, state_->pages[number - 1]);
    // A page tree entry that is not a dictionary yields none even within the range.
    if (!dictionary.isDictionary()) {
        return std::nullopt;
    }
    return PDFScanPage(std::move(dictionary));
}

// ---- PDFOperatorTable

void PDFOperatorTable::set(std::string op, PDFOperatorCallback callback) {
    // Setting an operator again replaces its callback.
    callbacks_[std::move(op)] = std::move(callback);
}

const PDFOperatorCallback* PDFOperatorTable::find(std::string_view op) const {
    // nullptr when no callback is registered, so tokenize passes over unknown operators.
    auto found = callbacks_.find(op);
    return found == callbacks_.end() ? nullptr : &found->second;
}

// ---- PDFScanner

PDFScanner::PDFScanner(PDFScanContent content, const PDFOperatorTable& table)
    : content_(std::move(content)), table_(table) {}

// Operands are popped from the top, last pushed first, and one of the wrong kind is still removed.
// Example: after 10 20, popNumber gives 20 and then 10.
std::optional<double> PDFScanner::popNumber() {
    if (operands_.empty()) {
        return std::nullopt;
    }
    Operand operand = std::move(operands_.back());
    operands_.pop_back();
    if (operand.kind != Operand::Kind::number) {
        return std::nullopt;
    }
    return operand.number;
}

std::optional<std::string> PDFScanner::popName() {
    if (operands_.empty()) {
        return std::nullopt;
    }
    Operand operand = std::move(operands_.back());
    operands_.pop_back();
    if (operand.kind != Operand::Kind::name) {
        return std::nullopt;
    }
    return std::move(operand.name);
}

bool PDFScanner::scan(std::uint64_t byteLimit) {
    // State from an earlier scan is reset, so one scanner can scan more than once.
    operands_.clear();
    bytesRead_ = 0;
    const PDFScanContent::Node* node = content_.node_.get();
    if (!node) {
        return false;
    }
    // The streams of a page are one content: joined with a separator, as tokens never span them.
    std::string data;
    bool anyRead = false;
    for (const QPDFObjectHandle& stream : node->streams) {
        bool full = false;
        // The limit applies to the joined buffer, and a stream counts as read when
        // appendStreamData reports data.
        anyRead |= appendStreamData(stream, data, byteLimit, full);
        if (full) {
            break;
        }
        // The separator is added only below the limit, so data never exceeds byteLimit. Example:
        // limit 10 and a first stream of 10 bytes: no newline, and the next stream finds no room.
        if (data.size() < byteLimit) {
            data.push_back('\n');
        }
    }
    bytesRead_ = data.size();
    if (!anyRead) {
        return false;
    }

    // Operands left at the end of the content have no operator and are dropped.
    tokenize(data);
    operands_.clear();
    return true;
}

void PDFScanner::push(Operand operand) {
    // Operators take a few dozen operands at most; a long run without one must not grow the stack
    // with the content, so the oldest half goes.
    if (operands_.size() >= maxOperands) {
        // Example: at maxOperands entries, the first maxOperands / 2 are erased before the new
        // operand goes on.
        operands_.erase(operands_.begin(),
                        operands_.begin() + static_cast<std::ptrdiff_t>(maxOperands / 2));
    }
    operands_.push_back(std::move(operand));
}

void PDFScanner::tokenize(std::string_view data) {
    ContentLexer lexer(data);
    int nesting = 0; // inside arrays and dictionaries, which count as one operand
    for (ContentLexer::Token token = lexer.next(); token.kind != ContentLexer::Kind::end;
         token = lexer.next()) {
        using Kind = ContentLexer::Kind;
        switch (token.kind) {
        case Kind::open:
            // Only the outermost open pushes a placeholder; everything inside it is skipped by the
            // nesting test below. Example: "[1 2 [3]] TJ" leaves one operand for TJ.
            if (nesting++ == 0) {
                push(Operand{});
            }
            continue;
        case Kind::close:
            // A stray close never drives nesting below zero.
            nesting = std::max(0, nesting - 1);
            continue;
        default:
            break;
        }
        if (nesting > 0) {
            continue;
        }
        switch (token.kind) {
        case Kind::number:
            push(Operand{Operand::Kind::number, token.number, {}});
            break;
        case Kind::name:
            push(Operand{Operand::Kind::name, 0, decodeName(token.text)});
            break;
        case Kind::word:
            // Inline image data is binary and would be lexed as garbage, so it is skipped; the
            // image dictionary's keys and values, pushed as operands, are cleared below.
            if (token.text == "ID") {
                lexer.skipInlineImageData();
            } else if (const PDFOperatorCallback* callback = table_.find(token.text)) {
                (*callback)(*this);
            }
            // Operands are cleared after every word, known operator or not, so leftovers never
            // reach the next operator.
            operands_.clear();
            break;
        case Kind::bad:
            // A stray delimiter discards the pending operands.
            operands_.clear();
            break;
        default:
            // Strings, booleans and null keep their place on the stack as valueless operands, so a
            // pop of the wrong kind yields none.
            push(Operand{});
            break;
        }
    }
}

} // namespace vellora
