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

// 64 four-bit codes (32 bytes) against x interleaved as [32 even | 32 odd].
inline __m256 dot64x4(const std::uint8_t* codes, const float* x) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m128i lo0 = _mm256_castsi256_si128(lo), lo1 = _mm256_extracti128_si256(lo, 1);
    const __m128i hi0 = _mm256_castsi256_si128(hi), hi1 = _mm256_extracti128_si256(hi, 1);
    __m256 a = _mm256_mul_ps(bytesToFloats(lo0), _mm256_loadu_ps(x));
    __m256 b = _mm256_mul_ps(bytesToFloats(hi0), _mm256_loadu_ps(x + 32));
    a = _mm256_fmadd_ps(bytesToFloats(_mm_srli_si128(lo0, 8)), _mm256_loadu_ps(x + 8), a);
    b = _mm256_fmadd_ps(bytesToFloats(_mm_srli_si128(hi0, 8)), _mm256_loadu_ps(x + 40), b);
    a = _mm256_fmadd_ps(bytesToFloats(lo1), _mm256_loadu_ps(x + 16), a);
    b = _mm256_fmadd_ps(bytesToFloats(hi1), _mm256_loadu_ps(x + 48), b);
    a = _mm256_fmadd_ps(bytesToFloats(_mm_srli_si128(lo1, 8)), _mm256_loadu_ps(x + 24), a);
    b = _mm256_fmadd_ps(bytesToFloats(_mm_srli_si128(hi1, 8)), _mm256_loadu_ps(x + 56), b);
    return _mm256_add_ps(a, b);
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

inline __m256 scaleOf(const std::uint8_t* base, std::size_t index, bool bf16) {
    return _mm256_set1_ps(load16(base, index, bf16));
}

void avx2Rows(const QuantMatrix& w, std::size_t first, std::size_t last, const float* x, const float* groupSums,
              float* y) {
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
    const std::size_t groups = w.groups();
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    const std::size_t rowBytes = w.packedRowBytes();
    for (std::size_t r = first; r < last; ++r) {
        const std::uint8_t* row = w.packed + r * rowBytes;
        __m256 acc = _mm256_setzero_ps();
        float offset = 0;  // Σ bias · Σx over the row's groups
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t at = r * groups + g;
            __m256 dot = _mm256_setzero_ps();
            if (w.bits == 4) {
                for (std::size_t j = 0; j < gs; j += 64) dot = _mm256_add_ps(dot, dot64x4(row + (g * gs + j) / 2, x + g * gs + j));
            } else {
                for (std::size_t j = 0; j < gs; j += 32) dot = _mm256_add_ps(dot, dot32x8(row + g * gs + j, x + g * gs + j));
            }
            acc = _mm256_fmadd_ps(scaleOf(w.scales, at, w.bf16Scales), dot, acc);
            offset += load16(w.biases, at, w.bf16Scales) * groupSums[g];
        }
        y[r] = horizontalSum(acc) + offset;
    }
}

}  // namespace

KernelSet avx2Kernels() { return {"avx2", avx2Rows, true}; }

}  // namespace orvane::detail
