#pragma once
// Inner loops of the quantised products, one set a processor family. Private to
// quantized.cpp and the files of its instruction-set variants.

#include "ml/quantized.h"
#include "ml/safetensors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::detail {

inline float load16(const std::uint8_t* base, std::size_t index, bool bf16) {
    std::uint16_t u;
    std::memcpy(&u, base + index * 2, sizeof u);
    if (!bf16) return halfToFloat(u);
    const std::uint32_t bits = static_cast<std::uint32_t>(u) << 16;  // BF16 is the top half of a float
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// y[r] = row r of w · x for r in [first, last). `x` is the vector prepared for
// this kernel set (see wantsInterleaved4), `groupSums` the sum of x over each
// group (unused for plain floats).
using RowsKernel = void (*)(const QuantMatrix& w, std::size_t first, std::size_t last, const float* x,
                            const float* groupSums, float* y);

struct KernelSet {
    const char* name;
    RowsKernel rows;
    // 4-bit rows want x of each group of 64 reordered as its 32 even-indexed
    // values, then its 32 odd-indexed ones (the order the nibbles unpack in).
    bool wantsInterleaved4;
};

KernelSet portableKernels();
#if defined(__x86_64__)
KernelSet avx2Kernels();
#endif

}  // namespace orvane::detail
