#pragma once

#include "platform/PDFScanDocument.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Content streams tokenised for a small table of operators. Nothing here throws: damaged content
// is read up to the damage.

namespace vellora {

class PDFScanner;
using PDFOperatorCallback = std::function<void(PDFScanner&)>;

// The operators a scan reports; every other operator is skipped with its operands.
class PDFOperatorTable {
public:
    void set(std::string op, PDFOperatorCallback callback);
    const PDFOperatorCallback* find(std::string_view op) const;

private:
    std::map<std::string, PDFOperatorCallback, std::less<>> callbacks_;
};

// Walks one content in order and calls the table's callbacks, each with the operands that came
// before its operator. Callbacks may start nested scanners of their own.
class PDFScanner final {
public:
    // Largest amount of decoded content data one scan reads; the rest is left unread.
    static constexpr std::uint64_t defaultByteLimit = 256ull << 20;

    PDFScanner(PDFScanContent content, const PDFOperatorTable& table);

    // Scans the content, reading at most `byteLimit` decoded bytes. False when no data at all
    // could be read; operators before a damaged or truncated spot are still reported.
    bool scan(std::uint64_t byteLimit = defaultByteLimit);

    const PDFScanContent& content() const { return content_; }
    std::uint64_t bytesRead() const { return bytesRead_; }

    // Operands kept between two operators; of a longer run only the most recent (at least half
    // as many) stay.
    static constexpr std::size_t maxOperands = 1024;

    // Operand pops, last operand first. None when the stack is empty or the operand has another
    // type; the operand is consumed either way.
    std::optional<double> popNumber();
    std::optional<std::string> popName(); // without the slash

    // One operand on the stack; strings, arrays, dictionaries and the like are kept only by kind.
    struct Operand {
        enum class Kind { number, name, other };
        Kind kind = Kind::other;
        double number = 0;
        std::string name;
    };

private:
    void push(Operand operand);
    void tokenize(std::string_view data);

    PDFScanContent content_;
    const PDFOperatorTable& table_;
    std::vector<Operand> operands_;
    std::uint64_t bytesRead_ = 0;
};

} // namespace vellora
