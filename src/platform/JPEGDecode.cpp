/*
 * Decodes JPEG data held in memory with libjpeg, either whole (`decode`) or a row at a time into a
 * ring of rows (`RowReader`). Every path first calls `prepare`, which points a source manager at
 * the caller's bytes and installs the jumping error manager, then reads the header before any
 * samples. Each libjpeg call that can fail sits in a small function with its own `setjmp`, so an
 * error returns false from the frame that is still live. The helpers that jump on an error also
 * destroy the decompressor, so their callers must not destroy it again.
 */
#include "platform/JPEGDecode.h"

#include "platform/JPEGErrors.h"
#include "platform/LargeBuffer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <limits>

namespace vellora::JPEGDecode {

namespace {

void initSource(j_decompress_ptr) {}

// The whole JPEG is in memory: a request for more data is an error, not a padded end.
boolean fillInput(j_decompress_ptr info) {
    ERREXIT(info, JERR_INPUT_EOF);
    return FALSE;
}

// Skipping past the end empties the buffer, so the next read calls `fillInput` and fails rather
// than reading beyond `data`.
void skipInput(j_decompress_ptr info, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    const auto skip = static_cast<std::size_t>(count);
    if (skip <= source->bytes_in_buffer) {
        source->next_input_byte += skip;
        source->bytes_in_buffer -= skip;
    } else {
        source->next_input_byte += source->bytes_in_buffer;
        source->bytes_in_buffer = 0;
    }
}

void termSource(j_decompress_ptr) {}

// libjpeg state that only trivially destructible objects share with setjmp.
struct Decompressor {
    jpeg_decompress_struct info;
    JPEGErrors errors;
    jpeg_source_mgr source;
};

// The source reads `data` in place, so the bytes must outlive the decompressor.
void prepare(Decompressor& d, std::span<const std::uint8_t> data) {
    d.errors.install(d.info);
    jpeg_create_decompress(&d.info);
    d.source.init_source = initSource;
    d.source.fill_input_buffer = fillInput;
    d.source.skip_input_data = skipInput;
    d.source.resync_to_restart = jpeg_resync_to_restart;
    d.source.term_source = termSource;
    d.source.next_input_byte = data.data();
    d.source.bytes_in_buffer = data.size();
    d.info.src = &d.source;
}

// On failure the decompressor is already destroyed, which is why `readHeader` destroys it only on
// success and `RowReader::open` clears `created`.
bool readHeaderInto(Decompressor& d, Header& header) {
    if (setjmp(d.errors.jump)) {
        jpeg_destroy_decompress(&d.info);
        return false;
    }
    jpeg_read_header(&d.info, TRUE);
    jpeg_calc_output_dimensions(&d.info);
    header = {d.info.output_width, d.info.output_height, d.info.output_components};
    return true;
}

// Decodes, appending row after row to `out` (its capacity reserved from the header, so that no
// byte is written twice); the decompressor is destroyed.
bool decodeInto(Decompressor& d, Bytes& out, std::size_t rowBytes) {
    if (setjmp(d.errors.jump)) {
        jpeg_destroy_decompress(&d.info);
        return false;
    }
    // The row buffer is taken from libjpeg's image pool, so it is freed with the decompressor and
    // needs no release here.
    JSAMPARRAY row = (*d.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.info),
                                                 JPOOL_IMAGE, JDIMENSION(rowBytes), 1);
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        jpeg_read_scanlines(&d.info, row, 1);
        out.insert(out.end(), row[0], row[0] + rowBytes);
    }
    jpeg_finish_decompress(&d.info);
    jpeg_destroy_decompress(&d.info);
    return true;
}

} // namespace

std::optional<std::uint64_t> Header::sampleBytes() const {
    if (width < 1 || height < 1 || components < 1)
        return std::nullopt;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto n = static_cast<std::uint64_t>(components);
    // Dividing the maximum by `h` and `n` tests the product without overflowing; for example
    // 100000 × 100000 × 3 gives 30,000,000,000 bytes and passes.
    if (w > std::numeric_limits<std::uint64_t>::max() / h / n)
        return std::nullopt;
    return w * h * n;
}

std::optional<Header> readHeader(std::span<const std::uint8_t> data) {
    Decompressor d{};
    prepare(d, data);
    Header header;
    if (!readHeaderInto(d, header))
        return std::nullopt;
    jpeg_destroy_decompress(&d.info);
    return header;
}

std::optional<Bytes> decode(std::span<const std::uint8_t> data, std::uint64_t maxBytes) {
    Decompressor d{};
    prepare(d, data);
    Header header;
    if (!readHeaderInto(d, header))
        return std::nullopt;
    const auto size = header.sampleBytes();
    Bytes samples;
    bool allocated = false;
    // A size that overflows or exceeds `maxBytes`, or a failed allocation, refuses the picture
    // before any row is decoded.
    if (size && *size <= maxBytes) {
        try {
            samples = largeBuffer(static_cast<std::size_t>(*size));
            allocated = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!allocated) {
        // The header was read successfully, so the decompressor is still alive and must be
        // destroyed here.
        jpeg_destroy_decompress(&d.info);
        return std::nullopt;
    }
    // Bytes per output row; for example 640 pixels × 3 components gives 1920.
    const auto rowBytes = static_cast<std::size_t>(header.width) * std::size_t(header.components);
    if (!decodeInto(d, samples, rowBytes))
        return std::nullopt;
    return samples;
}

struct RowReader::State {
    Decompressor d{};
    Header header;
    // Number of rows the ring keeps; it is at least 1 once `open` succeeds.
    std::int64_t window = 0;
    std::size_t rowBytes = 0;
    Bytes ring;
    // Count of rows decoded so far, which is also the index of the next row libjpeg will return.
    std::int64_t decoded = 0;
    // False only when `readHeaderInto` has already destroyed the decompressor, so the destructor
    // must not destroy it twice.
    bool created = true;
    bool failed = false;
    bool finished = false;

    ~State() {
        if (created)
            jpeg_destroy_decompress(&d.info);
    }

    bool start() {
        if (setjmp(d.errors.jump))
            return false;
        jpeg_start_decompress(&d.info);
        return true;
    }

    // Decodes the next row into its place in the ring.
    bool decodeNext() {
        if (setjmp(d.errors.jump))
            return false;
        // Row i lives in slot i % window; with a window of 4, row 9 goes to slot 1 and overwrites
        // row 5.
        JSAMPROW target = ring.data() + static_cast<std::size_t>(decoded % window) * rowBytes;
        if (jpeg_read_scanlines(&d.info, &target, 1) != 1)
            return false;
        ++decoded;
        return true;
    }

    bool finishDecompress() {
        if (setjmp(d.errors.jump))
            return false;
        jpeg_finish_decompress(&d.info);
        return true;
    }
};

RowReader::RowReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;
RowReader::~RowReader() = default;

std::optional<RowReader> RowReader::open(std::span<const std::uint8_t> data,
                                         std::uint64_t maxBytes, std::int64_t window) {
    auto state = std::make_unique<State>();
    prepare(state->d, data);
    if (!readHeaderInto(state->d, state->header)) {
        state->created = false; // destroyed on the error
        return std::nullopt;
    }
    const auto size = state->header.sampleBytes();
    // Returning here still destroys the decompressor, through the destructor, because `created` is
    // still true.
    if (!size || *size > maxBytes || window < 1)
        return std::nullopt;
    // Clamped to the height, so the ring is never larger than the whole picture.
    state->window = std::min(window, state->header.height);
    state->rowBytes =
        static_cast<std::size_t>(state->header.width) * std::size_t(state->header.components);
    try {
        state->ring.resize(state->rowBytes * static_cast<std::size_t>(state->window));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!state->start())
        return std::nullopt;
    return RowReader(std::move(state));
}

const Header& RowReader::header() const {
    return state_->header;
}

const std::uint8_t* RowReader::row(std::int64_t index) {
    State& s = *state_;
    // Only the last `window` decoded rows survive; with 10 decoded and a window of 4, rows 6 to 9
    // are returned and row 5 gives null. Once a decode has failed, every later call returns null.
    if (s.failed || index < 0 || index >= s.header.height || index < s.decoded - s.window)
        return nullptr;
    // Decoding only moves forward, so asking for a later row decodes every row up to it.
    while (s.decoded <= index) {
        if (!s.decodeNext()) {
            s.failed = true;
            return nullptr;
        }
    }
    return s.ring.data() + static_cast<std::size_t>(index % s.window) * s.rowBytes;
}

bool RowReader::finish() {
    State& s = *state_;
    // Asking for the last row decodes any rows left; that row is never outside the window.
    // `finishDecompress` then reads the data to its end, and `finished` keeps a second call from
    // doing that again.
    if (s.header.height > 0 && !row(s.header.height - 1))
        return false;
    if (!s.finished && !s.finishDecompress()) {
        s.failed = true;
        return false;
    }
    s.finished = true;
    return true;
}

} // namespace vellora::JPEGDecode
