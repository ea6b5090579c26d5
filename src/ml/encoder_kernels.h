#pragma once
// Inner loops of the encoder's products on processors with AVX2 and FMA.
// Private to tensor.cpp and the file that is compiled for those instructions;
// nothing here runs until the processor has said it has them.
//
// Products read their right-hand side as panels: a panel is 16 columns of the
// result, stored k after k, 16 floats a step (k · 16 floats in all). A weight
// of out × in becomes ⌈out / 16⌉ panels, its missing columns zero.

#include <cstddef>
#include <cstdlib>

namespace orvane::detail {

constexpr std::size_t kPanelWidth = 16;

#if defined(__x86_64__)
// c[r][j] = bias[j] + Σ_p a[r·lda + p] · panel(j)[p] for r < m and the first
// `n` columns, over `panels` panels of k steps laid `panelStride` floats apart
// (each step 16 floats). c has row stride ldc; bias may be null.
void avx2PanelProduct(const float* a, std::size_t lda, std::size_t m, const float* panels, std::size_t panelStride,
                      std::size_t k, std::size_t n, const float* bias, float* c, std::size_t ldc);

// row[j] = exp(scale · (row[j] − max)) / Σ over the first n entries.
void avx2Softmax(float* row, std::size_t n, float scale);

// GELU with the error function, in place.
void avx2Gelu(float* values, std::size_t n);

#else
// Other processors never pass the check that picks these kernels; the callers
// still build, and reaching one would be a fault in that check.
[[noreturn]] inline void wideKernelMissing() { std::abort(); }
inline void avx2PanelProduct(const float*, std::size_t, std::size_t, const float*, std::size_t, std::size_t,
                             std::size_t, const float*, float*, std::size_t) { wideKernelMissing(); }
inline void avx2Softmax(float*, std::size_t, float) { wideKernelMissing(); }
inline void avx2Gelu(float*, std::size_t) { wideKernelMissing(); }
#endif

}  // namespace orvane::detail
