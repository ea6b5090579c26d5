// The encoder's products, softmax and GELU for processors with AVX2 and FMA.
// This file alone is compiled for those instructions; it runs only after the
// processor was asked whether it has them.

#include "ml/encoder_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace orvane::detail {

namespace {

// exp(x) by the same range reduction and polynomial as the portable kernels'.
inline __m256 exp8(__m256 x) {
    x = _mm256_min_ps(_mm256_set1_ps(88.3762626647949f), _mm256_max_ps(_mm256_set1_ps(-87.3365447505531f), x));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i bits =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// 0.5 · x · (1 + erf(x / √2)), erf by Abramowitz and Stegun 7.1.26 as in the portable kernels.
inline __m256 gelu8(__m256 x) {
    const __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752440f));
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_andnot_ps(signBit, z);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), a, one));
    __m256 poly = _mm256_set1_ps(1.061405429f);
    poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-1.453152027f));
    poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(1.421413741f));
    poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-0.284496736f));
    poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(0.254829592f));
    poly = _mm256_mul_ps(poly, t);
    const __m256 negSquare = _mm256_xor_ps(signBit, _mm256_mul_ps(a, a));
    const __m256 e = _mm256_fnmadd_ps(poly, exp8(negSquare), one);
    const __m256 erf = _mm256_or_ps(e, _mm256_and_ps(signBit, z));
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_add_ps(one, erf));
}

// One row of a block's result, with the bias added, into its first n columns.
inline void storeRow(float* row, __m256 lo, __m256 hi, __m256 bias0, __m256 bias1, std::size_t n) {
    if (n == kPanelWidth) {
        _mm256_storeu_ps(row, _mm256_add_ps(lo, bias0));
        _mm256_storeu_ps(row + 8, _mm256_add_ps(hi, bias1));
        return;
    }
    alignas(32) float out[kPanelWidth];
    _mm256_store_ps(out, _mm256_add_ps(lo, bias0));
    _mm256_store_ps(out + 8, _mm256_add_ps(hi, bias1));
    std::memcpy(row, out, n * sizeof(float));
}

// One row's step of a block: its value at this step times the panel's 16.
inline void accumulate(const float* a, __m256 b0, __m256 b1, __m256& lo, __m256& hi) {
    const __m256 x = _mm256_broadcast_ss(a);
    lo = _mm256_fmadd_ps(x, b0, lo);
    hi = _mm256_fmadd_ps(x, b1, hi);
}

// One block of M rows (up to six) against one panel: M × 16 results in 2·M
// accumulators. Six rows use twelve of the sixteen registers; the rest hold the
// panel's step and the broadcast value. The accumulators are named one by one
// so the compiler keeps every one of them in a register.
template <int M>
void panelBlock(const float* a, std::size_t lda, const float* b, std::size_t k, const float* bias, float* c,
                std::size_t ldc, std::size_t n) {
    static_assert(M >= 1 && M <= 6);
    const __m256 zero = _mm256_setzero_ps();
    __m256 c0l = zero, c0h = zero, c1l = zero, c1h = zero, c2l = zero, c2h = zero;
    __m256 c3l = zero, c3h = zero, c4l = zero, c4h = zero, c5l = zero, c5h = zero;
    const float* a0 = a;
    const float* a1 = a + (M > 1 ? lda : 0);
    const float* a2 = a + (M > 2 ? 2 * lda : 0);
    const float* a3 = a + (M > 3 ? 3 * lda : 0);
    const float* a4 = a + (M > 4 ? 4 * lda : 0);
    const float* a5 = a + (M > 5 ? 5 * lda : 0);
    for (std::size_t p = 0; p < k; ++p) {
        const __m256 b0 = _mm256_loadu_ps(b + p * kPanelWidth);
        const __m256 b1 = _mm256_loadu_ps(b + p * kPanelWidth + 8);
        accumulate(a0 + p, b0, b1, c0l, c0h);
        if constexpr (M > 1) accumulate(a1 + p, b0, b1, c1l, c1h);
        if constexpr (M > 2) accumulate(a2 + p, b0, b1, c2l, c2h);
        if constexpr (M > 3) accumulate(a3 + p, b0, b1, c3l, c3h);
        if constexpr (M > 4) accumulate(a4 + p, b0, b1, c4l, c4h);
        if constexpr (M > 5) accumulate(a5 + p, b0, b1, c5l, c5h);
    }
    alignas(32) float edge[kPanelWidth] = {};
    if (bias) std::memcpy(edge, bias, n * sizeof(float));
    const __m256 bias0 = _mm256_load_ps(edge), bias1 = _mm256_load_ps(edge + 8);
    storeRow(c, c0l, c0h, bias0, bias1, n);
    if constexpr (M > 1) storeRow(c + ldc, c1l, c1h, bias0, bias1, n);
    if constexpr (M > 2) storeRow(c + 2 * ldc, c2l, c2h, bias0, bias1, n);
    if constexpr (M > 3) storeRow(c + 3 * ldc, c3l, c3h, bias0, bias1, n);
    if constexpr (M > 4) storeRow(c + 4 * ldc, c4l, c4h, bias0, bias1, n);
    if constexpr (M > 5) storeRow(c + 5 * ldc, c5l, c5h, bias0, bias1, n);
}

}  // namespace

void avx2PanelProduct(const float* a, std::size_t lda, std::size_t m, const float* panels, std::size_t panelStride,
                      std::size_t k, std::size_t n, const float* bias, float* c, std::size_t ldc) {
    // Panel after panel, each over every row block: the panel stays in the
    // core's cache while the rows stream past it.
    for (std::size_t col = 0; col < n; col += kPanelWidth) {
        const std::size_t width = std::min(kPanelWidth, n - col);
        const float* b = panels + (col / kPanelWidth) * panelStride;
        const float* bj = bias ? bias + col : nullptr;
        std::size_t r = 0;
        for (; r + 6 <= m; r += 6) panelBlock<6>(a + r * lda, lda, b, k, bj, c + r * ldc + col, ldc, width);
        const float* ar = a + r * lda;
        float* cr = c + r * ldc + col;
        switch (m - r) {
            case 5: panelBlock<5>(ar, lda, b, k, bj, cr, ldc, width); break;
            case 4: panelBlock<4>(ar, lda, b, k, bj, cr, ldc, width); break;
            case 3: panelBlock<3>(ar, lda, b, k, bj, cr, ldc, width); break;
            case 2: panelBlock<2>(ar, lda, b, k, bj, cr, ldc, width); break;
            case 1: panelBlock<1>(ar, lda, b, k, bj, cr, ldc, width); break;
            default: break;
        }
    }
}

void avx2Softmax(float* row, std::size_t n, float scale) {
    if (n == 0) return;
    std::size_t j = 0;
    __m256 peak8 = _mm256_set1_ps(row[0]);
    for (; j + 8 <= n; j += 8) peak8 = _mm256_max_ps(peak8, _mm256_loadu_ps(row + j));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, peak8);
    float peak = *std::max_element(lanes, lanes + 8);
    for (; j < n; ++j) peak = std::max(peak, row[j]);

    const __m256 shift = _mm256_set1_ps(-peak * scale), scale8 = _mm256_set1_ps(scale);
    __m256 sum8 = _mm256_setzero_ps();
    for (j = 0; j + 8 <= n; j += 8) {
        const __m256 e = exp8(_mm256_fmadd_ps(_mm256_loadu_ps(row + j), scale8, shift));
        _mm256_storeu_ps(row + j, e);
        sum8 = _mm256_add_ps(sum8, e);
    }
    _mm256_store_ps(lanes, sum8);
    float sum = 0;
    for (float v : lanes) sum += v;
    if (j < n) {
        alignas(32) float tail[8] = {};
        std::memcpy(tail, row + j, (n - j) * sizeof(float));
        _mm256_store_ps(tail, exp8(_mm256_fmadd_ps(_mm256_load_ps(tail), scale8, shift)));
        for (std::size_t t = 0; t < n - j; ++t) sum += tail[t];
        std::memcpy(row + j, tail, (n - j) * sizeof(float));
    }
    const __m256 inv = _mm256_set1_ps(1.0f / sum);
    for (j = 0; j + 8 <= n; j += 8) _mm256_storeu_ps(row + j, _mm256_mul_ps(_mm256_loadu_ps(row + j), inv));
    for (; j < n; ++j) row[j] *= 1.0f / sum;
}

void avx2Gelu(float* values, std::size_t n) {
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) _mm256_storeu_ps(values + j, gelu8(_mm256_loadu_ps(values + j)));
    if (j < n) {
        alignas(32) float tail[8] = {};
        std::memcpy(tail, values + j, (n - j) * sizeof(float));
        _mm256_store_ps(tail, gelu8(_mm256_load_ps(tail)));
        std::memcpy(values + j, tail, (n - j) * sizeof(float));
    }
}

}  // namespace orvane::detail
