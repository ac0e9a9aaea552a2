#include "platform/LanczosReduction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vellora::LanczosReduction {

namespace {

constexpr int phases = 64;
constexpr int fixedShift = 12;
constexpr int fixedOne = 1 << fixedShift;
constexpr int lobes = 3;
constexpr int maxPoints = 2000;
// Output rows whose positions are counted from one start. Positions advance by repeated addition,
// so where they restart decides the last bit of some of them: libvips restarts at each strip of
// the 64-row strips it was computed in.
constexpr std::int64_t stripHeight = 64;
constexpr double pi = 3.14159265358979323846;

// The Lanczos-3 weights of the `points` input samples around sub-pixel position `x`, normalised to
// a sum of 1. The order of the operations is libvips's, so the weights are the same doubles.
std::vector<double> weights(double shrink, double x, int points) {
    const double half = x + points / 2.0 - 1;
    std::vector<double> c(static_cast<std::size_t>(points));
    double sum = 0;
    for (int i = 0; i < points; ++i) {
        const double xp = (i - half) / shrink;
        double l;
        if (xp == 0.0)
            l = 1.0;
        else if (xp < -lobes || xp > lobes)
            l = 0.0;
        else
            l = static_cast<double>(lobes) * std::sin(pi * xp) *
                std::sin(pi * xp / static_cast<double>(lobes)) / (pi * pi * xp * xp);
        c[static_cast<std::size_t>(i)] = l;
        sum += l;
    }
    for (double& v : c)
        v /= sum;
    return c;
}

// Where an output sample starts in the edge-padded input, and which weights it takes.
struct Position {
    std::int64_t first = 0;
    int phase = 0;
};

// One direction of a reduction.
struct Axis {
    std::int64_t inLength = 0;
    std::int64_t outLength = 0;
    int points = 0;
    int pad = 0; // copies of the first sample in front of it
    std::vector<int> table; // (phases + 1) x points fixed-point weights
    std::vector<Position> positions;

    const int* taps(int phase) const {
        return table.data() + static_cast<std::size_t>(phase) * std::size_t(points);
    }
    // The input sample that padded index `index` copies.
    std::int64_t source(std::int64_t index) const {
        return std::clamp<std::int64_t>(index - pad, 0, inLength - 1);
    }
};

std::vector<Position> positions(double shrink, double offset, std::int64_t count,
                                std::int64_t restartEvery) {
    std::vector<Position> result(static_cast<std::size_t>(count));
    double p = 0;
    for (std::int64_t o = 0; o < count; ++o) {
        if (o % restartEvery == 0)
            p = (static_cast<double>(o) + 0.5) * shrink - 0.5 - offset;
        const int scaled = static_cast<int>(p * phases * 2);
        result[static_cast<std::size_t>(o)] = {static_cast<int>(p),
                                               ((scaled & (phases * 2 - 1)) + 1) >> 1};
        p += shrink;
    }
    return result;
}

// The axis that takes `inLength` samples to `outLength`; none when libvips's rounding of the
// reduction factor does not give `outLength` or the filter would be too wide.
std::optional<Axis> makeAxis(std::int64_t inLength, std::int64_t outLength,
                             std::int64_t restartEvery) {
    const double shrink = 1.0 / (static_cast<double>(outLength) / static_cast<double>(inLength));
    Axis axis;
    axis.inLength = inLength;
    axis.outLength = static_cast<int>(static_cast<double>(inLength) / shrink + 0.5);
    axis.points = static_cast<int>(2 * std::rint(lobes * shrink) + 1);
    if (axis.outLength != outLength || axis.points > maxPoints)
        return std::nullopt;
    axis.pad = static_cast<int>(std::ceil(axis.points / 2.0)) - 1;
    const double extra = static_cast<double>(outLength) * shrink - static_cast<double>(inLength);
    const double offset = (1 + extra) / 2.0 - 1;
    axis.table.reserve(static_cast<std::size_t>(phases + 1) * std::size_t(axis.points));
    for (int phase = 0; phase <= phases; ++phase) {
        const double x = static_cast<float>(phase) / phases;
        for (const double w : weights(shrink, x, axis.points))
            axis.table.push_back(static_cast<int>(w * fixedOne));
    }
    axis.positions = positions(shrink, offset, outLength, restartEvery);
    return axis;
}

std::uint8_t rounded(int sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + (fixedOne >> 1)) >> fixedShift, 0, 255));
}

#if defined(__x86_64__)
// The weight pair (taps[i], taps[i + 1]) as one 32-bit lane for a 16-bit multiply-add; the
// missing partner of an odd last tap weighs 0.
int weightPair(const int* taps, int i, int points) {
    const int upper = i + 1 < points ? taps[i + 1] : 0;
    return static_cast<int>((static_cast<unsigned>(upper) << 16) |
                            (static_cast<unsigned>(taps[i]) & 0xFFFFu));
}

// The vector loop of `weightedRows` on 32 samples at a time from `z`; where it stopped.
__attribute__((target("avx2"))) std::size_t weightedRowsAVX2(const std::uint8_t* const* rows,
                                                             const int* taps, int points,
                                                             std::size_t z, std::size_t length,
                                                             std::uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(fixedOne >> 1);
    // Unpacking and packing both work within 128-bit lanes, so the samples come back in order.
    for (; z + 32 <= length; z += 32) {
        __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int i = 0; i < points; i += 2) {
            const __m256i w = _mm256_set1_epi32(weightPair(taps, i, points));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + z));
            const __m256i b =
                i + 1 < points
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i + 1] + z))
                    : zero;
            const __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
            const __m256i blo = _mm256_unpacklo_epi8(b, zero), bhi = _mm256_unpackhi_epi8(b, zero);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(alo, blo), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(alo, blo), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(ahi, bhi), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(ahi, bhi), w));
        }
        acc0 = _mm256_srai_epi32(_mm256_add_epi32(acc0, half), fixedShift);
        acc1 = _mm256_srai_epi32(_mm256_add_epi32(acc1, half), fixedShift);
        acc2 = _mm256_srai_epi32(_mm256_add_epi32(acc2, half), fixedShift);
        acc3 = _mm256_srai_epi32(_mm256_add_epi32(acc3, half), fixedShift);
        const __m256i low = _mm256_packs_epi32(acc0, acc1);
        const __m256i high = _mm256_packs_epi32(acc2, acc3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + z), _mm256_packus_epi16(low, high));
    }
    return z;
}

// The same on 16 samples at a time, with the instructions every x86-64 processor has.
std::size_t weightedRowsSSE2(const std::uint8_t* const* rows, const int* taps, int points,
                             std::size_t z, std::size_t length, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(fixedOne >> 1);
    for (; z + 16 <= length; z += 16) {
        __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int i = 0; i < points; i += 2) {
            const __m128i w = _mm_set1_epi32(weightPair(taps, i, points));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + z));
            const __m128i b =
                i + 1 < points ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i + 1] + z))
                               : zero;
            const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
            const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), w));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), w));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), w));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), w));
        }
        const auto shifted = [&half](__m128i acc) {
            return _mm_srai_epi32(_mm_add_epi32(acc, half), fixedShift);
        };
        const __m128i low = _mm_packs_epi32(shifted(acc0), shifted(acc1));
        const __m128i high = _mm_packs_epi32(shifted(acc2), shifted(acc3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + z), _mm_packus_epi16(low, high));
    }
    return z;
}
#endif

// out[z] = the weighted sum of rows[i][z] with weights taps[i], for z below `length`. The vector
// loops take two rows at a time: their samples interleaved as 16-bit pairs meet a pair of weights
// in one multiply-add. Every weight fits 16 bits (|w| <= 1 in 12-bit fixed point).
void weightedRows(const std::uint8_t* const* rows, const int* taps, int points,
                  std::size_t length, std::uint8_t* out) {
    std::size_t z = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        z = weightedRowsAVX2(rows, taps, points, z, length, out);
    z = weightedRowsSSE2(rows, taps, points, z, length, out);
#endif
    for (; z < length; ++z) {
        int sum = 0;
        for (int i = 0; i < points; ++i)
            sum += taps[i] * rows[i][z];
        out[z] = rounded(sum);
    }
}

// The weighted sum of `count` samples (a multiple of 8) with 16-bit weights.
int dot(const std::uint8_t* samples, const std::int16_t* weights, int count) {
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int k = 0; k < count; k += 8) {
        const __m128i s = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + k)), zero);
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k))));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
#else
    int sum = 0;
    for (int k = 0; k < count; ++k)
        sum += weights[k] * samples[k];
    return sum;
#endif
}

// Along one row: the row is split into one plane per channel, padded with copies of its edge
// pixels, and every output sample is the weighted sum of `points` neighbours in its plane.
class RowReducer {
public:
    RowReducer(const Axis& axis, int channels)
        : axis_(axis), channels_(static_cast<std::size_t>(channels)),
          stride_((axis.points + 7) / 8 * 8),
          planeLength_(static_cast<std::size_t>(axis.inLength + axis.points + stride_)),
          planes_(planeLength_ * channels_), weights_(std::size_t(phases + 1) * std::size_t(stride_)) {
        // The weights again, as 16 bits (they fit: |w| <= 1 in 12-bit fixed point), each phase
        // padded with zeros to whole vectors.
        for (int phase = 0; phase <= phases; ++phase)
            std::copy_n(axis.taps(phase), axis.points,
                        weights_.begin() + std::ptrdiff_t(phase) * stride_);
    }

    void reduce(const std::uint8_t* row, std::uint8_t* out) {
        const std::size_t ch = channels_;
        for (std::int64_t j = 0; j < axis_.inLength + axis_.points; ++j) {
            const std::uint8_t* pixel = row + static_cast<std::size_t>(axis_.source(j)) * ch;
            for (std::size_t c = 0; c < ch; ++c)
                planes_[c * planeLength_ + std::size_t(j)] = pixel[c];
        }
        for (const Position& at : axis_.positions) {
            const std::int16_t* weights = weights_.data() + std::size_t(at.phase) * std::size_t(stride_);
            for (std::size_t c = 0; c < ch; ++c)
                *out++ = rounded(dot(planes_.data() + c * planeLength_ + std::size_t(at.first),
                                     weights, stride_));
        }
    }

private:
    const Axis& axis_;
    std::size_t channels_;
    int stride_;
    std::size_t planeLength_;
    std::vector<std::uint8_t> planes_;
    std::vector<std::int16_t> weights_;
};

std::optional<Bytes> sized(std::size_t bytes) {
    try {
        return Bytes(bytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool fits(std::int64_t width, std::int64_t height, int channels, std::int64_t newWidth,
          std::int64_t newHeight) {
    constexpr std::int64_t maxSide = std::numeric_limits<int>::max() / 4;
    return width >= 1 && height >= 1 && channels >= 1 && newWidth >= 1 && newHeight >= 1 &&
           newWidth <= width && newHeight <= height && width <= maxSide && height <= maxSide;
}

} // namespace

std::int64_t window(std::int64_t height, std::int64_t newHeight) {
    if (height < 1 || newHeight < 1)
        return 1;
    const double shrink = static_cast<double>(height) / static_cast<double>(newHeight);
    return 2 * static_cast<std::int64_t>(std::ceil(lobes * shrink)) +
           static_cast<std::int64_t>(std::ceil(shrink)) + 4;
}

std::optional<Bytes> reduce(const RowSource& rows, std::int64_t width, std::int64_t height,
                            int channels, std::int64_t newWidth, std::int64_t newHeight) {
    if (!fits(width, height, channels, newWidth, newHeight))
        return std::nullopt;
    const auto rowBytes = static_cast<std::size_t>(width) * std::size_t(channels);
    const auto outRow = static_cast<std::size_t>(newWidth) * std::size_t(channels);
    // A direction that keeps its size is left alone, as libvips leaves it.
    const bool reducesColumns = newHeight < height, reducesRows = newWidth < width;
    const auto vertical = reducesColumns ? makeAxis(height, newHeight, stripHeight) : std::nullopt;
    const auto horizontal = reducesRows ? makeAxis(width, newWidth, newWidth) : std::nullopt;
    if ((reducesColumns && !vertical) || (reducesRows && !horizontal))
        return std::nullopt;
    auto result = sized(outRow * std::size_t(newHeight));
    std::optional<Bytes> column = result ? sized(rowBytes) : std::nullopt;
    if (!column)
        return std::nullopt;
    std::optional<RowReducer> along;
    if (reducesRows)
        along.emplace(*horizontal, channels);
    std::vector<const std::uint8_t*> inputs(vertical ? std::size_t(vertical->points) : 1);
    for (std::int64_t o = 0; o < newHeight; ++o) {
        std::uint8_t* out = result->data() + static_cast<std::size_t>(o) * outRow;
        std::uint8_t* target = reducesRows ? column->data() : out;
        if (vertical) {
            const Position& at = vertical->positions[static_cast<std::size_t>(o)];
            for (int i = 0; i < vertical->points; ++i)
                if (!(inputs[std::size_t(i)] = rows(vertical->source(at.first + i))))
                    return std::nullopt;
            weightedRows(inputs.data(), vertical->taps(at.phase), vertical->points, rowBytes,
                         target);
        } else {
            const std::uint8_t* row = rows(o);
            if (!row)
                return std::nullopt;
            std::copy_n(row, rowBytes, target);
        }
        if (along)
            along->reduce(column->data(), out);
    }
    return result;
}

std::optional<Bytes> reduce(std::span<const std::uint8_t> samples, std::int64_t width,
                            std::int64_t height, int channels, std::int64_t newWidth,
                            std::int64_t newHeight) {
    if (!fits(width, height, channels, newWidth, newHeight) ||
        static_cast<std::uint64_t>(width) * std::uint64_t(height) * std::uint64_t(channels) !=
            samples.size())
        return std::nullopt;
    const auto rowBytes = static_cast<std::size_t>(width) * std::size_t(channels);
    return reduce([&](std::int64_t index) { return samples.data() + std::size_t(index) * rowBytes; },
                  width, height, channels, newWidth, newHeight);
}

} // namespace vellora::LanczosReduction
