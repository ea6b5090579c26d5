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

// The input vector of a matrix-vector product, in the forms the kernels read.
struct PreparedVector {
    const float* values = nullptr;     // x itself
    const float* groupSums = nullptr;  // Σx over each group of w (quantised w only)
    // For 4-bit rows in groups of a multiple of 64, when the kernel set asks:
    // x a block of 64 as int8 codes, laid out as blockCodes says, with the
    // scale of each block (x ≈ code · scale).
    const std::int8_t* codes = nullptr;
    const float* codeScales = nullptr;
    // Per group: Σx minus Σ code · scale, the part of the sum the codes lose.
    // A product over codes adds 8s times it, which is the same as centring the
    // nibbles on 8 (w = s·(q − 8) + b + 8s): the codes' error then scales with
    // |q − 8| instead of q, about half as much.
    const float* codeResiduals = nullptr;
};

// Where the 32 even-indexed and the 32 odd-indexed int8 codes of block b (of
// `blocks` blocks of 64) lie in PreparedVector::codes: the nibbles of a block
// unpack as its even values (low nibbles) and its odd ones (high nibbles).
// Blocks go in pairs, and a pair's 128 codes are both blocks' evens and then
// both blocks' odds, so that the 64 bytes of a pair's nibbles meet them in two
// products; a last block without a partner has its evens, then its odds.
struct BlockCodes {
    std::size_t even, odd;
};
inline BlockCodes blockCodes(std::size_t b, std::size_t blocks) {
    const std::size_t pair = b / 2 * 128;
    if (b % 2 == 0 && b + 1 == blocks) return {pair, pair + 32};
    return {pair + b % 2 * 32, pair + 64 + b % 2 * 32};
}

// y[r] = row r of w · x for r in [first, last).
using RowsKernel = void (*)(const QuantMatrix& w, std::size_t first, std::size_t last, const PreparedVector& x,
                            float* y);

// Columns [from, to) of row r of w as floats into out[0, to − from) (a
// quantised w only; from and to are multiples of the group size).
using DequantizeKernel = void (*)(const QuantMatrix& w, std::size_t r, std::size_t from, std::size_t to, float* out);

struct KernelSet {
    const char* name;
    RowsKernel rows;
    DequantizeKernel dequantize;
    bool wantsCodes4;  // 4-bit rows read x as int8 codes
};

KernelSet portableKernels();
// The portable loop, for the rows a faster set does not cover.
void portableRowsFor(const QuantMatrix& w, std::size_t first, std::size_t last, const PreparedVector& x, float* y);
void portableDequantize(const QuantMatrix& w, std::size_t r, std::size_t from, std::size_t to, float* out);
#if defined(__x86_64__)
KernelSet avx2Kernels();
// The wide set (64-byte vectors) built for AVX-512, for AVX-512 with VNNI, and
// for AVX2, which only tests and benchmarks choose.
KernelSet avx512Kernels();
KernelSet avx512VnniKernels();
KernelSet wideOnAvx2Kernels();
#endif

}  // namespace orvane::detail
