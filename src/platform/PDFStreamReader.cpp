/*
 * Opens a PDF with qpdf and reads single stream objects into memory under byte limits. open loads
 * the file into a State, which copies of a reader share through a shared_ptr. read looks an object
 * up there and pipes its data through BoundedSink. It falls back to the stored bytes when decoding
 * at the requested level fails.
 */
#include "platform/PDFStreamReader.h"

#include <algorithm>
#include <limits>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

namespace vellora {

struct PDFStreamReader::State {
    QPDF document;
};

namespace {

// Keeps the first `keep` bytes of stream data and stops the decoding once it passes `limit`.
class BoundedSink final : public Pipeline {
public:
    struct Full final : std::exception {
        const char* what() const noexcept override { return "stream data limit reached"; }
    };

    BoundedSink(Bytes& out, std::uint64_t keep, std::uint64_t limit)
        : Pipeline("stream", nullptr), out_(out), keep_(keep), limit_(limit) {}

    void write(unsigned char const* data, size_t len) override {
        // seen_ never exceeds limit_, so the subtraction cannot wrap; data that would pass limit_
        // throws instead of being counted.
        if (len > limit_ - seen_) {
            full_ = true;
            throw Full();
        }
        seen_ += len;
        // Bytes past keep_ are counted in seen_ but dropped; e.g. keep 4 with writes of 3 and 3
        // keeps 4 and sees 6, so cut() is true.
        const auto room = keep_ - std::min<std::uint64_t>(keep_, out_.size());
        out_.insert(out_.end(), data, data + std::min<std::uint64_t>(len, room));
    }
    void finish() override {}
    bool full() const { return full_; }
    bool cut() const { return seen_ > out_.size(); }

private:
    Bytes& out_;
    std::uint64_t keep_;
    std::uint64_t limit_;
    std::uint64_t seen_ = 0;
    bool full_ = false;
};

qpdf_stream_decode_level_e qpdfLevel(PDFStreamReader::DecodeLevel level) {
    switch (level) {
    case PDFStreamReader::DecodeLevel::none:
        return qpdf_dl_none;
    case PDFStreamReader::DecodeLevel::generalized:
        return qpdf_dl_generalized;
    case PDFStreamReader::DecodeLevel::specialized:
        return qpdf_dl_specialized;
    case PDFStreamReader::DecodeLevel::all:
        break;
    }
    // all, and any value outside the enum, map to qpdf_dl_all.
    return qpdf_dl_all;
}

} // namespace

std::optional<PDFStreamReader> PDFStreamReader::open(const std::filesystem::path& pdf) {
    auto state = std::make_shared<State>();
    try {
        state->document.setSuppressWarnings(true);
        state->document.setAttemptRecovery(true);
        // Recovery lets qpdf read damaged files; processFile tries the empty password on an
        // encrypted one.
        state->document.processFile(pdf.c_str(), "");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return PDFStreamReader(std::move(state));
}

std::optional<PDFStreamReader::Data> PDFStreamReader::read(std::int64_t number,
                                                           std::int64_t generation,
                                                           DecodeLevel level,
                                                           std::uint64_t keepDecoded,
                                                           std::uint64_t maxBytes) const {
    // getObjectByID takes int, so larger numbers are rejected instead of narrowed.
    constexpr std::int64_t largest = std::numeric_limits<int>::max();
    if (number < 1 || number > largest || generation < 0 || generation > largest)
        return std::nullopt;
    try {
        QPDFObjectHandle stream =
            state_->document.getObjectByID(static_cast<int>(number), static_cast<int>(generation));
        if (!stream.isStream())
            return std::nullopt;
        // The stored length, when it is plausible, saves growing the buffer for stored data.
        std::uint64_t stored = 0;
        if (auto length = stream.getDict().getKey("/Length"); length.isInteger())
            stored = std::uint64_t(std::max<long long>(0, length.getIntValue()));
        // A first pass decodes at level and a second reads the stored data; with level none both
        // passes are stored reads, and the first always ends the loop.
        for (const bool decode : {level != DecodeLevel::none, false}) {
            Data data;
            if (!decode && stored <= maxBytes)
                data.bytes.reserve(std::size_t(stored));
            // A stored read keeps up to maxBytes, equal to the limit, so it is never cut; a
            // decoded read keeps only keepDecoded.
            BoundedSink sink(data.bytes, decode ? keepDecoded : maxBytes, maxBytes);
            bool attempted = false;
            // will_retry is set on the decode pass because a failure there is followed by the
            // stored read.
            const bool ok = stream.pipeStreamData(
                &sink, &attempted, 0, decode ? qpdfLevel(level) : qpdf_dl_none, true, decode);
            if (sink.full())
                return std::nullopt;
            // Data piped as stored is never cut: it is read again whole below.
            if (ok && (attempted || !sink.cut())) {
                data.filtered = decode && attempted;
                return data;
            }
            if (!decode)
                break;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace vellora
