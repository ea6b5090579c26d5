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

// The rows of a batch as int8 codes, for the batch product of 4-bit weights:
// each row's blocks of `blockSize` values coded symmetrically (x ≈ code ·
// scale, codes within ±127). The rows lie in bands of `bandRows` (the rows the
// kernel reads at once), a last band filled up with rows of zeros, and a
// band's rows are interleaved so that the kernel reaches all of them from one
// pointer: per step of eight columns, each row's codes of the four even
// columns in turn, then each row's of the four odd ones (the order of the
// nibbles in a word of the weights); per block, each
// row's scale; per group of w, each row's exact sum of the values and its
// correction, −8 Σ code · scale over the group's blocks (the product runs on
// the nibbles q and adds 8s times this, which centres them on 8: the codes'
// error then scales with |q − 8|, not with q).
struct CodedRows {
    std::size_t blockSize = 0;
    std::size_t bandRows = 0;
    const std::int8_t* codes = nullptr;        // bands × cols/8 × 2 × bandRows × 4
    const float* codeScales = nullptr;         // bands × blocks × bandRows
    const float* groupSums = nullptr;          // bands × groups × bandRows
    const float* corrections = nullptr;        // bands × groups × bandRows
};

// Weight rows a kernel's vector holds, and activation rows (a band) it reads
// against them, at most; weight rows one call takes at most, and the rows a
// call takes unless its kernel set asks for others (4 panels of 16 rows of
// the widest set: with cols up to a few ten thousand, they and a run of
// activation rows stay in a core's cache together).
inline constexpr std::size_t kInt8MaxPanel = 16;
inline constexpr std::size_t kInt8MaxColumns = 8;
inline constexpr std::size_t kInt8TileRows = 128;
inline constexpr std::size_t kInt8NarrowTileRows = 64;
// The rows a call of the AVX2 set takes: its passes run a few thousand
// columns long, and the tile's panels of that many columns stay in the
// core's second cache.
inline constexpr std::size_t kInt8LongPassTileRows = 32;

// The buffers the int8 product works in, lent by the caller: for a w of cols
// columns, cols · kInt8TileRows bytes of codes (a nibble a byte),
// groups · kInt8TileRows floats of scales and of offsets, and kInt8TileRows
// floats of output for each row of x a call takes (its bands whole).
struct Int8Scratch {
    std::uint8_t* codes;
    float* scales;
    float* offsets;
    float* out;
};

// y[c·yStride + r] = row r of w · row c of x, for rows [first, first + count)
// of a 4-bit w and rows [from, from + rowCount) of x (`from` a band's first).
using Int8MatMulKernel = void (*)(const QuantMatrix& w, std::size_t first, std::size_t count, const CodedRows& x,
                                  std::size_t from, std::size_t rowCount, float* y, std::size_t yStride,
                                  const Int8Scratch& scratch);

// Row `in` of cols values coded into its place in a band of CodedRows (blocks
// of `block` values, groups of `groupSize`; `codes`, `scales`, `sums` and
// `corrections` point at the row's first entry, bandRows apart).
using Int8CodeKernel = void (*)(const float* in, std::size_t cols, std::size_t groupSize, std::size_t block,
                                std::size_t bandRows, std::int8_t* codes, float* scales, float* sums,
                                float* corrections);

struct KernelSet {
    const char* name;
    RowsKernel rows;
    DequantizeKernel dequantize;
    bool wantsCodes4;  // 4-bit rows read x as int8 codes
    // The batch product of 4-bit weights on int8 codes; absent: dequantised tiles through sgemm.
    Int8MatMulKernel matMul4 = nullptr;
    // Runs `iterations` rounds of the set's byte dot products and returns the
    // multiply-adds done (absent without matMul4), for the benchmarks' peak.
    std::size_t (*int8Peak)(std::size_t iterations) = nullptr;
    // The rows of a band of CodedRows that matMul4 reads, and their coder.
    std::size_t int8Rows = 0;
    Int8CodeKernel int8Code = nullptr;
    // Weight rows a call of matMul4 takes (at most kInt8TileRows); one above
    // kInt8NarrowTileRows only where the product has tasks enough for every
    // thread, and kInt8NarrowTileRows otherwise.
    std::size_t int8TileRows = kInt8NarrowTileRows;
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
// The int8 batch product, its peak probe, its band's rows and their coder, per instruction set.
Int8MatMulKernel avx2Int8MatMul();
std::size_t avx2Int8Peak(std::size_t iterations);
std::size_t avx2Int8Rows();
Int8CodeKernel avx2Int8Code();
Int8MatMulKernel avx512Int8MatMul();
std::size_t avx512Int8Peak(std::size_t iterations);
std::size_t avx512Int8Rows();
Int8CodeKernel avx512Int8Code();
Int8MatMulKernel avx512VnniInt8MatMul();
std::size_t avx512VnniInt8Peak(std::size_t iterations);
std::size_t avx512VnniInt8Rows();
Int8CodeKernel avx512VnniInt8Code();
Int8MatMulKernel wideOnAvx2Int8MatMul();
std::size_t wideOnAvx2Int8Peak(std::size_t iterations);
std::size_t wideOnAvx2Int8Rows();
Int8CodeKernel wideOnAvx2Int8Code();
#endif

}  // namespace orvane::detail
