/*
 * Compresses and inflates raw deflate data with libdeflate in one call each, and builds a zlib
 * stream piece by piece with ZlibWriter. The writer gathers input into 256 KiB pieces. Each full
 * piece is deflated by zlib on its own async thread, with the 32 KiB before it as dictionary.
 * Finished pieces are drained in the order they were started, so the sink gets the header, the
 * pieces and then the Adler-32 trailer in stream order. The checksum is kept over the uncompressed
 * input as it is written, and finish flushes the last piece with Z_FINISH before appending the
 * trailer.
 */
#include "platform/Deflate.h"

#include <algorithm>
#include <deque>
#include <future>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <zlib.h>

namespace vellora::Deflate {

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

// The level is clamped to libdeflate's 0 to 12, so 20 becomes 12; a failed allocation of the
// compressor or of the output gives none rather than an exception.
std::optional<Bytes> compress(std::span<const std::uint8_t> data, int level) {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(std::clamp(level, 0, 12)));
    if (!compressor)
        return std::nullopt;
    try {
        Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
        const std::size_t written = libdeflate_deflate_compress(
            compressor.get(), data.data(), data.size(), out.data(), out.size());
        // libdeflate returns 0 when the output did not fit, which the bound from the line above is
        // sized to prevent.
        if (written == 0)
            return std::nullopt;
        out.resize(written);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Bytes> decompress(std::span<const std::uint8_t> data, std::size_t maxOutput) {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return std::nullopt;
    // libdeflate needs the whole output buffer up front: grow it until the stream fits.
    std::size_t capacity = std::min(maxOutput, std::max<std::size_t>(data.size() * 4, 1 << 16));
    // The first try holds the smaller of maxOutput and four times the input, but at least 64 KiB.
    // For 100 KiB of input and a 1 MiB maxOutput, the tries hold 400 KiB, then 800 KiB, then 1
    // MiB, and a further shortfall gives none.
    try {
        for (;;) {
            Bytes out(capacity);
            std::size_t consumed = 0;
            std::size_t produced = 0;
            const libdeflate_result result =
                libdeflate_deflate_decompress_ex(decompressor.get(), data.data(), data.size(),
                                                 out.data(), out.size(), &consumed, &produced);
            if (result == LIBDEFLATE_SUCCESS) {
                out.resize(produced);
                return out;
            }
            if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= maxOutput)
                return std::nullopt;
            // Comparing with maxOutput / 2 caps the doubling at maxOutput without computing
            // capacity * 2 past it.
            capacity = capacity > maxOutput / 2 ? maxOutput : capacity * 2;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
    // 1 is Adler-32's starting value, the same one ZlibWriter's running checksum starts from.
    return libdeflate_adler32(1, data.data(), data.size());
}

namespace {

// Input compressed as one piece: large enough that the pieces' seams cost nothing noticeable.
constexpr std::size_t pieceBytes = std::size_t{256} << 10;
// Deflate refers back at most 32 KiB, so a longer dictionary would not help a piece.
constexpr std::size_t windowBytes = 32 * 1024;

struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

// One piece of a raw deflate stream: `data` compressed with the bytes before it as dictionary,
// ending on a byte boundary so that the next piece follows it, or ending the stream when `last`.
std::optional<Bytes> deflatePiece(const Bytes& data, const Bytes& dictionary, bool last) {
    z_stream stream{};
    // Window bits of -15 make a raw stream with a 32 KiB window and no zlib header or trailer,
    // since ZlibWriter writes those itself.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return std::nullopt;
    // Calls deflateEnd on every return after a successful init.
    const std::unique_ptr<z_stream, DeflateEnd> end(&stream);
    if (!dictionary.empty() && deflateSetDictionary(&stream, dictionary.data(),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK)
        return std::nullopt;
    try {
        // The whole piece goes through one deflate call, so output that does not fit, or input
        // left over, counts as failure rather than being retried.
        Bytes out(deflateBound(&stream, data.size()) + 64);
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        // Z_SYNC_FLUSH ends a piece on a byte boundary so the next piece's bytes can follow it
        // directly; Z_FINISH marks the final block.
        const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (result != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
            return std::nullopt;
        out.resize(out.size() - stream.avail_out);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Pieces compressed at once besides the one being gathered.
std::size_t workers() {
    // hardware_concurrency may give 0, so the clamp keeps at least one worker and at most four.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

} // namespace

// The input is cut into pieces that are compressed side by side, each with the 32 KiB before it
// as dictionary, and handed to the sink in order: one deflate stream, as fast as libdeflate's
// whole-buffer compression or faster.
struct ZlibWriter::State {
    Sink sink;
    Bytes gathering;
    Bytes dictionary; // the last bytes before `gathering`
    // Futures are kept in the order pieces were started; drain takes from the front, so output
    // stays in order whichever piece finishes first.
    std::deque<std::future<std::optional<Bytes>>> compressing;
    std::uint32_t adler = 1;
    bool started = false;
    bool failed = false;

    // Once the sink has returned false it is not called again.
    bool emit(std::span<const std::uint8_t> bytes) {
        if (!failed && !sink(bytes))
            failed = true;
        return !failed;
    }

    // Hands finished pieces to the sink until at most `left` are being compressed.
    bool drain(std::size_t left) {
        while (compressing.size() > left) {
            // get() blocks until the oldest piece is done, even when later ones already are.
            const auto piece = compressing.front().get();
            compressing.pop_front();
            if (!piece)
                failed = true;
            // The header is written just before the first piece, so the sink hears nothing until a
            // piece is ready.
            if (!started) {
                static constexpr std::uint8_t header[] = {0x78, 0x9C};
                started = emit(header);
            }
            if (failed || !emit(*piece))
                return false;
        }
        return !failed;
    }

    bool compress(bool last) {
        if (failed)
            return false;
        Bytes piece = std::exchange(gathering, Bytes());
        gathering.reserve(pieceBytes);
        // `before` is this piece's dictionary, and `dictionary` then moves on to the newest 32
        // KiB. For example, a 10 KiB piece after a full 32 KiB dictionary makes 42 KiB, which is
        // trimmed back to 32 KiB.
        Bytes before = dictionary;
        dictionary.insert(dictionary.end(),
                          piece.end() - static_cast<long>(std::min(piece.size(), windowBytes)),
                          piece.end());
        if (dictionary.size() > windowBytes)
            dictionary.erase(dictionary.begin(), dictionary.end() - static_cast<long>(windowBytes));
        try {
            compressing.push_back(std::async(std::launch::async,
                                             [piece = std::move(piece), before = std::move(before),
                                              last] { return deflatePiece(piece, before, last); }));
        } catch (const std::system_error&) { // no thread to be had
            // std::async with launch::async throws system_error when it cannot start a thread.
            failed = true;
        }
        // An ordinary piece waits only while more than workers() pieces are in flight; the last
        // piece waits for all of them.
        return drain(last ? 0 : workers());
    }
};

std::optional<ZlibWriter> ZlibWriter::create(Sink sink) {
    try {
        auto state = std::make_unique<State>();
        state->sink = std::move(sink);
        state->gathering.reserve(pieceBytes);
        return ZlibWriter(std::move(state));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// These are defaulted here, where State is complete, because destroying the unique_ptr needs
// State's full type.
ZlibWriter::ZlibWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZlibWriter::ZlibWriter(ZlibWriter&&) noexcept = default;
ZlibWriter& ZlibWriter::operator=(ZlibWriter&&) noexcept = default;
ZlibWriter::~ZlibWriter() = default;

bool ZlibWriter::write(std::span<const std::uint8_t> data) {
    State& s = *state_;
    s.adler = libdeflate_adler32(s.adler, data.data(), data.size());
    while (!data.empty() && !s.failed) {
        // Tops gathering up to exactly pieceBytes. With 100 KiB held and 300 KiB written, 156 KiB
        // completes a piece and is compressed, and the other 144 KiB starts the next piece.
        const std::size_t taken = std::min(data.size(), pieceBytes - s.gathering.size());
        s.gathering.insert(s.gathering.end(), data.begin(), data.begin() + long(taken));
        data = data.subspan(taken);
        if (s.gathering.size() == pieceBytes)
            s.compress(false);
    }
    return !s.failed;
}

bool ZlibWriter::finish() {
    State& s = *state_;
    // The last piece may be empty, after nothing or an exact multiple of 256 KiB was written;
    // Z_FINISH still emits a final block for it.
    if (!s.compress(true))
        return false;
    // The Adler-32 trailer is written most significant byte first, as the zlib format lays it out.
    const std::uint8_t trailer[] = {
        static_cast<std::uint8_t>(s.adler >> 24), static_cast<std::uint8_t>(s.adler >> 16),
        static_cast<std::uint8_t>(s.adler >> 8), static_cast<std::uint8_t>(s.adler)};
    return s.emit(trailer);
}

} // namespace vellora::Deflate
