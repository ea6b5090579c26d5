// The quantised row products for processors with AVX2, FMA and F16C. This file
// alone is compiled for those instructions; it runs only after the processor
// was asked whether it has them.

#include "ml/quant_kernels.h"

#include <immintrin.h>

namespace orvane::detail {

namespace {

inline float horizontalSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

inline __m256 bytesToFloats(__m128i eightBytes) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eightBytes)); }

// 64 four-bit codes (32 bytes), block b of the row, against its 64 int8 codes
// of x: eight partial sums of q · code as int32. maddubs multiplies the
// unsigned nibbles (0 to 15) by the signed codes; a pair sums to at most
// 2 · 15 · 128, so it cannot saturate.
inline __m256i dot64x4(const std::uint8_t* row, std::size_t b, std::size_t blocks, const std::int8_t* codes) {
    const BlockCodes at = blockCodes(b, blocks);
    const std::uint8_t* w = row + b * 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + at.even));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + at.odd));
    const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(lo, even), _mm256_maddubs_epi16(hi, odd));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// 32 eight-bit codes against x in order.
inline __m256 dot32x8(const std::uint8_t* codes, const float* x) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
    const __m128i v0 = _mm256_castsi256_si128(v), v1 = _mm256_extracti128_si256(v, 1);
    __m256 a = _mm256_mul_ps(bytesToFloats(v0), _mm256_loadu_ps(x));
    __m256 b = _mm256_mul_ps(bytesToFloats(_mm_srli_si128(v0, 8)), _mm256_loadu_ps(x + 8));
    a = _mm256_fmadd_ps(bytesToFloats(v1), _mm256_loadu_ps(x + 16), a);
    b = _mm256_fmadd_ps(bytesToFloats(_mm_srli_si128(v1, 8)), _mm256_loadu_ps(x + 24), b);
    return _mm256_add_ps(a, b);
}

// Eight BF16 values as floats (a BF16 is the top half of a float).
inline __m256 bf16x8(const std::uint8_t* p) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
}

// The layout of the hub's 4-bit models (groups of 64, BF16 scales), with the
// per-group arithmetic done eight groups at a time: the scales, biases and the
// sums of x load as vectors, so the loop over the codes is all that is left a group.
void rows4Group64(const QuantMatrix& w, std::size_t first, std::size_t last, const PreparedVector& in, float* y) {
    const std::size_t groups = w.groups();  // one block a group
    const std::size_t rowBytes = w.packedRowBytes();
    const __m256 eight = _mm256_set1_ps(8.0f);
    alignas(32) float multipliers[8];
    for (std::size_t r = first; r < last; ++r) {
        const std::uint8_t* row = w.packed + r * rowBytes;
        const std::uint8_t* scales = w.scales + r * groups * 2;
        const std::uint8_t* biases = w.biases + r * groups * 2;
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), offset = _mm256_setzero_ps();
        std::size_t g = 0;
        for (; g + 8 <= groups; g += 8) {
            const __m256 scale = bf16x8(scales + g * 2);
            offset = _mm256_fmadd_ps(bf16x8(biases + g * 2), _mm256_loadu_ps(in.groupSums + g), offset);
            offset = _mm256_fmadd_ps(_mm256_mul_ps(eight, scale), _mm256_loadu_ps(in.codeResiduals + g), offset);
            _mm256_store_ps(multipliers, _mm256_mul_ps(scale, _mm256_loadu_ps(in.codeScales + g)));
            for (std::size_t i = 0; i < 8; i += 2) {
                const std::size_t a = g + i, b = g + i + 1;
                acc0 = _mm256_fmadd_ps(_mm256_broadcast_ss(multipliers + i),
                                       _mm256_cvtepi32_ps(dot64x4(row, a, groups, in.codes)), acc0);
                acc1 = _mm256_fmadd_ps(_mm256_broadcast_ss(multipliers + i + 1),
                                       _mm256_cvtepi32_ps(dot64x4(row, b, groups, in.codes)), acc1);
            }
        }
        float tail = 0;
        for (; g < groups; ++g) {
            const float scale = load16(scales, g, true);
            acc0 = _mm256_fmadd_ps(_mm256_set1_ps(scale * in.codeScales[g]),
                                   _mm256_cvtepi32_ps(dot64x4(row, g, groups, in.codes)), acc0);
            tail += load16(biases, g, true) * in.groupSums[g] + 8.0f * scale * in.codeResiduals[g];
        }
        y[r] = horizontalSum(_mm256_add_ps(acc0, acc1)) + horizontalSum(offset) + tail;
    }
}

void avx2Rows(const QuantMatrix& w, std::size_t first, std::size_t last, const PreparedVector& in, float* y) {
    const float* x = in.values;
    if (w.bits == 0) {
        for (std::size_t r = first; r < last; ++r) {
            const float* row = w.floats + r * w.cols;
            __m256 acc = _mm256_setzero_ps();
            std::size_t c = 0;
            for (; c + 8 <= w.cols; c += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(row + c), _mm256_loadu_ps(x + c), acc);
            float tail = 0;
            for (; c < w.cols; ++c) tail += row[c] * x[c];
            y[r] = horizontalSum(acc) + tail;
        }
        return;
    }
    if (w.bits == 4 && !in.codes) {
        portableRowsFor(w, first, last, in, y);
        return;
    }
    if (w.bits == 4 && w.groupSize == 64 && w.bf16Scales) {
        rows4Group64(w, first, last, in, y);
        return;
    }
    const std::size_t groups = w.groups();
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    const std::size_t rowBytes = w.packedRowBytes();
    for (std::size_t r = first; r < last; ++r) {
        const std::uint8_t* row = w.packed + r * rowBytes;
        __m256 acc = _mm256_setzero_ps();
        float offset = 0;  // Σ bias · Σx over the row's groups
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t at = r * groups + g;
            const float scale = load16(w.scales, at, w.bf16Scales);
            if (w.bits == 4) {
                for (std::size_t j = g * gs; j < (g + 1) * gs; j += 64) {
                    const __m256 dot = _mm256_cvtepi32_ps(dot64x4(row, j / 64, w.cols / 64, in.codes));
                    acc = _mm256_fmadd_ps(_mm256_set1_ps(scale * in.codeScales[j / 64]), dot, acc);
                }
            } else {
                __m256 dot = _mm256_setzero_ps();
                for (std::size_t j = 0; j < gs; j += 32) dot = _mm256_add_ps(dot, dot32x8(row + g * gs + j, x + g * gs + j));
                acc = _mm256_fmadd_ps(_mm256_set1_ps(scale), dot, acc);
            }
            offset += load16(w.biases, at, w.bf16Scales) * in.groupSums[g];
            if (w.bits == 4) offset += 8.0f * scale * in.codeResiduals[g];
        }
        y[r] = horizontalSum(acc) + offset;
    }
}

// Columns [from, to) of row r as floats: each group of 64 nibbles is unpacked
// back into its order (low nibble first) and scaled eight at a time.
void avx2Dequantize(const QuantMatrix& w, std::size_t r, std::size_t from, std::size_t to, float* out) {
    if (w.bits != 4 || w.groupSize % 64 != 0) {
        portableDequantize(w, r, from, to, out);
        return;
    }
    const std::size_t groups = w.groups();
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    const std::uint8_t* row = w.packed + r * w.packedRowBytes();
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (std::size_t g = from / gs; g < to / gs; ++g) {
        const __m256 scale = _mm256_set1_ps(load16(w.scales, r * groups + g, w.bf16Scales));
        const __m256 bias = _mm256_set1_ps(load16(w.biases, r * groups + g, w.bf16Scales));
        for (std::size_t j = g * gs; j < (g + 1) * gs; j += 64) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j / 2));
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            // unpack interleaves within each 128-bit half: a holds values 0–15 and 32–47, b 16–31 and 48–63.
            const __m256i a = _mm256_unpacklo_epi8(lo, hi), b = _mm256_unpackhi_epi8(lo, hi);
            const __m256i first = _mm256_permute2x128_si256(a, b, 0x20);   // values 0–31
            const __m256i second = _mm256_permute2x128_si256(a, b, 0x31);  // values 32–63
            float* o = out + (j - from);
            for (const __m256i half : {first, second}) {
                const __m128i h0 = _mm256_castsi256_si128(half), h1 = _mm256_extracti128_si256(half, 1);
                _mm256_storeu_ps(o, _mm256_fmadd_ps(bytesToFloats(h0), scale, bias));
                _mm256_storeu_ps(o + 8, _mm256_fmadd_ps(bytesToFloats(_mm_srli_si128(h0, 8)), scale, bias));
                _mm256_storeu_ps(o + 16, _mm256_fmadd_ps(bytesToFloats(h1), scale, bias));
                _mm256_storeu_ps(o + 24, _mm256_fmadd_ps(bytesToFloats(_mm_srli_si128(h1, 8)), scale, bias));
                o += 32;
            }
        }
    }
}

}  // namespace

KernelSet avx2Kernels() { return {"avx2", avx2Rows, avx2Dequantize, true, avx2Int8MatMul(), avx2Int8Peak,
                                    avx2Int8Rows(), avx2Int8Code(), kInt8LongPassTileRows}; }

}  // namespace orvane::detail

#define ORVANE_INT8_ENTRY avx2Int8MatMul
#define ORVANE_INT8_PEAK avx2Int8Peak
#define ORVANE_INT8_ROWS avx2Int8Rows
#define ORVANE_INT8_CODE avx2Int8Code
#include "ml/quant_matmul_int8.inc"
