/*
 * Reads a page's content streams through qpdf into one bounded buffer, splits it into tokens, and
 * replays them on an operand stack. Each operator found in a PDFOperatorTable is handed to its
 * callback. scan joins the decoded streams, tokenize walks ContentLexer's tokens, and push keeps
 * the stack bounded; callbacks take their operands with popNumber and popName from the stack
 * tokenize filled. Arrays, dictionaries, strings and keywords become kind-only placeholders, so an
 * operator still sees how many operands came before it. The stack is cleared after every word and
 * after each scan, so operands never carry over to the next operator or scan.
 */
#include "platform/PDFScanner.h"
#include "platform/PDFScanHandles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <utility>

namespace vellora {

namespace {

// Collects decoded stream data and stops the decoding once the limit is reached.
class LimitedBuffer final : public Pipeline {
public:
    struct Full final : std::exception {
        const char* what() const noexcept override { return "content limit reached"; }
    };

    LimitedBuffer(std::string& out, std::uint64_t limit)
        : Pipeline("content", nullptr), out_(out), limit_(limit) {}

    void write(unsigned char const* data, size_t len) override {
        // Room is what the shared string may still take, so the limit counts the whole string,
        // earlier streams and separators included; e.g. limit 10, 8 bytes held and a write of 5
        // keeps 2 bytes and then throws.
        std::uint64_t room = limit_ > out_.size() ? limit_ - out_.size() : 0;
        out_.append(reinterpret_cast<const char*>(data),
                    static_cast<std::size_t>(std::min<std::uint64_t>(len, room)));
        if (len > room) {
            // full_ lets appendStreamData learn through full() that the limit was reached,
            // whatever became of the exception.
            full_ = true;
            throw Full();
        }
    }
    void finish() override {}
    bool full() const { return full_; }

private:
    std::string& out_;
    std::uint64_t limit_;
    bool full_ = false;
};

// Appends the decoded data of one stream; false when nothing could be decoded.
bool appendStreamData(QPDFObjectHandle stream, std::string& out, std::uint64_t limit, bool& full) {
    std::size_t before = out.size();
    LimitedBuffer buffer(out, limit);
    bool ok = false;
    bool attempted = false;
    try {
        // Decodes at generalized level with warnings suppressed and without marking the call for
        // retry; an exception reaching here counts as a failed call, and the data already appended
        // stays.
        ok = stream.pipeStreamData(&buffer, &attempted, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    full = buffer.full();
    if (!attempted && !full) {
        // Filters that cannot be applied would hand over the encoded bytes as content.
        out.resize(before);
        return false;
    }
    // Partly decoded data still counts: a stream that failed midway but appended bytes returns
    // true, so scan tokenises what came before the damage.
    return ok || out.size() > before;
}

// PDF's white-space characters, NUL included.
bool isWhite(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// PDF's delimiter characters; each one ends a run of regular characters.
bool isDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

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
    // -1 marks a character that is not a hex digit, which decodeName checks for.
    return -1;
}

// A name's text without the slash, with its #xx escapes decoded.
std::string decodeName(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after '#': "a#20b" gives "a b", while "a#2" or "a#zz"
        // keep the '#' and what follows as they are.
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
    // Examples: "-3." gives -3 and "+.5" gives 0.5, while "-", "1.2.3" and "1e5" give none; empty
    // text gives none before text[0] is read.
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
    // plain is never empty here, because at least one digit was counted.
    if (plain.back() == '.') {
        plain.pop_back();
    }
    double value = 0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // A token with too many digits to represent makes from_chars report an error, so it is no
    // number.
    if (error != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Splits content into tokens in one pass; unterminated strings and damaged syntax end or skip
// quietly, never looking back.
class ContentLexer {
public:
    // open and close stand for '[' or '<<' and ']' or '>>'; other covers strings, hex strings and
    // true/false/null; bad marks a stray ')', '{', '}' or '>'; end is the default, returned once
    // the data runs out.
    enum class Kind { end, number, name, word, open, close, other, bad };
    struct Token {
        Kind kind = Kind::end;
        std::string_view text;
        double number = 0;
    };

    explicit ContentLexer(std::string_view data) : data_(data) {}

    Token next() {
        while (pos_ < data_.size()) {
            const char c = data_[pos_];
            if (isWhite(c)) {
                ++pos_;
            } else if (c == '%') {
                // A comment runs to the line end; the newline is then skipped as white space.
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
        // Steps over the single white-space character that follows ID.
        ++pos_;
        while (pos_ + 1 < data_.size()) {
            // EI counts only with white space before it and white space, a delimiter or the end
            // after it, so an "EI" embedded in other bytes does not end the data; without such an
            // EI the rest of the content is skipped.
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
        const std::size_t start = pos_;
        // pos_ now points past the first character; the default case restarts the run from start.
        const char c = data_[pos_++];
        switch (c) {
        case '(':
            skipLiteralString();
            return {Kind::other, {}, 0};
        case '<':
            if (pos_ < data_.size() && data_[pos_] == '<') {
                ++pos_;
                return {Kind::open, {}, 0};
            }
            // A hex string is skipped through its '>'; unterminated, it takes the rest of the
            // data.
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
            // The name's text starts after the slash; a lone slash gives an empty name.
            return {Kind::name, regularRun(pos_), 0};
        case ')':
        case '{':
        case '}':
            return {Kind::bad, {}, 0};
        default:
            break;
        }
        // c is a regular character here, since white space and '%' were consumed in next and every
        // delimiter is handled above, so the run holds at least one character.
        std::string_view text = regularRun(start);
        if (std::optional<double> number = numberToken(text)) {
            return {Kind::number, text, *number};
        }
        // These keywords become other operands, so they are never looked up as operators.
        if (text == "true" || text == "false" || text == "null") {
            return {Kind::other, text, 0};
        }
        return {Kind::word, text, 0};
    }

    std::string_view regularRun(std::size_t start) {
        pos_ = start;
        while (pos_ < data_.size() && !isWhite(data_[pos_]) && !isDelimiter(data_[pos_])) {
            ++pos_;
        }
        return data_.substr(start, pos_ - start);
    }

    void skipLiteralString() {
        // Depth counts balanced parentheses: "(a(b)c)" ends at its last ')'.
        int depth = 1;
        while (pos_ < data_.size() && depth > 0) {
            const char c = data_[pos_++];
            if (c == '\\') {
                // A backslash skips the next character, so escaped parentheses leave depth alone;
                // this can step past the end, which the clamp below undoes.
                ++pos_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        }
        pos_ = std::min(pos_, data_.size());
    }

    std::string_view data_;
    std::size_t pos_ = 0;
};

} // namespace

// ---- PDFOperatorTable

void PDFOperatorTable::set(std::string op, PDFOperatorCallback callback) {
    // A second set for the same operator replaces its callback.
    callbacks_[std::move(op)] = std::move(callback);
}

const PDFOperatorCallback* PDFOperatorTable::find(std::string_view op) const {
    // std::less<> lets a string_view be looked up without building a string; the pointer returned
    // points into the table's map.
    auto found = callbacks_.find(op);
    return found == callbacks_.end() ? nullptr : &found->second;
}

// ---- PDFScanner

PDFScanner::PDFScanner(PDFScanContent content, const PDFOperatorTable& table)
    : content_(std::move(content)), table_(table) {}

std::optional<double> PDFScanner::popNumber() {
    if (operands_.empty()) {
        return std::nullopt;
    }
    // Popped before the type check, so an operand of the wrong type is still consumed.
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
    // Reset first, so a repeated scan starts from an empty stack and bytesRead_ covers only this
    // scan.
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
        anyRead |= appendStreamData(stream, data, byteLimit, full);
        if (full) {
            break;
        }
        // The separator is added only while under the limit, so data never exceeds byteLimit; e.g.
        // with limit 10 and a first stream of 10 bytes, no newline follows.
        if (data.size() < byteLimit) {
            data.push_back('\n');
        }
    }
    // Separators are counted too, and the count is set even when nothing could be read.
    bytesRead_ = data.size();
    if (!anyRead) {
        return false;
    }

    tokenize(data);
    // Operands left after the last operator are dropped.
    operands_.clear();
    return true;
}

void PDFScanner::push(Operand operand) {
    // Operators take a few dozen operands at most; a long run without one must not grow the stack
    // with the content, so the oldest half goes.
    if (operands_.size() >= maxOperands) {
        // At 1024 operands the oldest 512 go, leaving 513 after this push.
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
            // Only the outermost '[' or '<<' pushes an operand: "[1 [2] 3] 4" leaves one other
            // operand and the number 4.
            if (nesting++ == 0) {
                push(Operand{});
            }
            continue;
        case Kind::close:
            // Clamped at 0, so a stray ']' or '>>' at the top level is ignored.
            nesting = std::max(0, nesting - 1);
            continue;
        default:
            break;
        }
        // Everything inside an array or dictionary is skipped, words included, so no operator is
        // called from inside one.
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
            // The inline image's binary data is stepped over instead of being tokenised.
            if (token.text == "ID") {
                lexer.skipInlineImageData();
            } else if (const PDFOperatorCallback* callback = table_.find(token.text)) {
                (*callback)(*this);
            }
            // Cleared after every word, known or not, so an unknown operator takes its operands
            // with it and operands a callback left do not reach the next operator.
            operands_.clear();
            break;
        case Kind::bad:
            // Damaged syntax drops the operands gathered so far.
            operands_.clear();
            break;
        default:
            // Strings and true/false/null push a placeholder so operand counts stay right.
            push(Operand{});
            break;
        }
    }
}

} // namespace vellora
