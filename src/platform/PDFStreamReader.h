#pragma once

#include "platform/Deflate.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vellora {

// The data of single streams of a PDF, read in process with libqpdf straight into memory: what
// qpdf's JSON stream dump would write to a file, without the file. Not for concurrent use; one
// reader per thread.
class PDFStreamReader final {
public:
    enum class DecodeLevel { none, generalized, specialized, all };

    struct Data {
        Bytes bytes;
        bool filtered = false; // every filter of the stream was applied
    };

    // None when libqpdf cannot open the file (with no password or the empty one).
    static std::optional<PDFStreamReader> open(const std::filesystem::path& pdf);

    // The data of the stream object `number` `generation`, decoded at `level` when qpdf can apply
    // every one of its filters at that level and stored as it is otherwise, as qpdf's dump does
    // (a decoding that fails is read again without decoding). Of decoded data only the first
    // `keepDecoded` bytes are kept; the rest is decoded and dropped. None for an object that is
    // not a stream, data that cannot be read, or data above `maxBytes`.
    std::optional<Data> read(std::int64_t number, std::int64_t generation, DecodeLevel level,
                             std::uint64_t keepDecoded, std::uint64_t maxBytes) const;

    struct State;

private:
    explicit PDFStreamReader(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace vellora
