#pragma once
// The products of attention for a decoded token, read straight from the
// 16-bit cache, one set a processor family. Private to attention.cpp and the
// files of its instruction-set variants.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::detail {

// For the query rows of one group of heads (a decoded token's few, or a
// prompt block's many) and a head size that is a multiple of `lanes` and at
// most kMaxDirectHeadDim:
//   scores: scores[r·kb + j] = scale · (queries row r) · (key j), for kb keys
//           of headDim 16-bit values each, with `scratch` of scratchFloats()
//           floats lent by the caller;
//   values: out[r] += Σ_j weights[r·kb + j] · (value j), for kb values, with
//           the same scratch;
// and the conversions of the cache's values (floatsToHalves, halvesToFloats).
// The portable set has no products (its blocks are converted to floats for
// the float products).
struct HalfAttentionKernels {
    const char* name;
    std::size_t lanes;
    void (*scores)(const float* queries, std::size_t rows, const std::uint16_t* keys, std::size_t kb,
                   std::size_t headDim, float scale, float* scores, float* scratch);
    void (*values)(const float* weights, std::size_t rows, const std::uint16_t* values, std::size_t kb,
                   std::size_t headDim, float* out, float* scratch);
    void (*toHalves)(const float* in, std::size_t n, std::uint16_t* out);
    void (*toFloats)(const std::uint16_t* in, std::size_t n, float* out);
};

inline constexpr std::size_t kMaxDirectHeadDim = 256;

// The scratch the products of kb keys or values of headDim values need: the
// keys transposed, kb rounded up to a whole number of tiles, or the values as
// floats.
inline std::size_t scratchFloats(std::size_t kb, std::size_t headDim) { return (kb + 32) * headDim; }

// The largest finite 16-bit float, where the conversion clamps what lies beyond.
inline constexpr float kHalfMax = 65504.0f;

// One value each way, for the tails of the vector loops and the portable set;
// inline, as the compiler's _Float16 conversions, so each file builds its own
// for its own instructions (and no copy of a library function built for one
// set is ever shared with another). The clamp keeps NaN.
[[gnu::always_inline]] inline std::uint16_t halfOf(float v) {
    const _Float16 h = static_cast<_Float16>(v > kHalfMax ? kHalfMax : v < -kHalfMax ? -kHalfMax : v);
    std::uint16_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    return bits;
}
[[gnu::always_inline]] inline float floatOf(std::uint16_t bits) {
    _Float16 h;
    std::memcpy(&h, &bits, sizeof h);
    return static_cast<float>(h);
}

#if defined(__x86_64__)
HalfAttentionKernels avx512HalfAttention();
HalfAttentionKernels avx2HalfAttention();
#endif

}  // namespace orvane::detail
