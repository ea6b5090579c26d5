#pragma once
// Weight matrices in the affine quantised layout of MLX model files, and the
// products over them that a decoder's forward pass needs.
//
// A quantised rows × cols matrix is stored as three tensors: the weight as
// packed little-endian 32-bit words (32 / bits values a word, the first value in
// the lowest bits), and one scale and one bias a group of `groupSize`
// consecutive values of a row, both 16-bit floats (BF16 or F16). A value is
// scale · q + bias for its unsigned code q. The matrix views the model file's
// mapping; nothing is copied. A matrix with bits == 0 holds plain floats.
//
// The kernels pick the widest instruction set the processor has when first
// used (AVX-512, with VNNI where it has that, else AVX2 with FMA and F16C,
// else a portable loop); every path gives the same products up to float
// rounding (the vector sets also read x as int8 codes for 4-bit rows, a few
// tenths of a percent off).

#include "ml/tensor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace orvane {

struct QuantMatrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    int bits = 0;          // 4 or 8; 0 for plain floats
    int groupSize = 0;     // values a scale and bias cover
    bool bf16Scales = true;  // scales and biases are BF16 (else F16)
    const std::uint8_t* packed = nullptr;  // rows × cols·bits/32 words
    const std::uint8_t* scales = nullptr;  // rows × cols/groupSize 16-bit floats
    const std::uint8_t* biases = nullptr;
    const float* floats = nullptr;         // rows × cols, when bits == 0
    std::shared_ptr<const void> owner;     // keeps the data alive

    std::size_t groups() const { return groupSize ? cols / static_cast<std::size_t>(groupSize) : 0; }
    std::size_t packedRowBytes() const { return cols * static_cast<std::size_t>(bits) / 8; }
    // Bytes a product with one vector reads from memory.
    std::size_t bytesRead() const;
    // The r-th slice of `count` equal slices along the rows (one expert of a stack).
    QuantMatrix slice(std::size_t r, std::size_t count) const;
};

// Row r as floats, into out[0, cols).
void dequantizeRow(const QuantMatrix& w, std::size_t r, float* out);

// One matrix-vector product y = W · x (x has cols entries, y rows).
struct MatVec {
    const QuantMatrix* w;
    const float* x;
    float* y;
};

// Runs all the products together, spread over the worker pool.
void quantMatVec(std::span<const MatVec> products);

// SiLU, the gate's activation of a gated feed-forward layer (its exponential
// the branch-free one, so a prompt's gating loops run in vector lanes).
inline float silu(float v) { return v / (1.0f + fastExp(-v)); }

// One gated pair of a feed-forward layer: y = silu(gate · x) ⊙ (up · x), with
// gate and up of the same shape (x has cols entries, y rows).
struct GatedMatVec {
    const QuantMatrix* gate;
    const QuantMatrix* up;
    const float* x;
    float* y;
};

// Runs all the pairs together, spread over the worker pool: a task takes the
// same rows of a pair's gate and up, and gates them while they are at hand.
void quantGatedMatVec(std::span<const GatedMatVec> products);

// y = x · Wᵀ for a batch of rows of x (x is n × cols); y is resized to n × rows.
void quantMatMul(const QuantMatrix& w, const Matrix& x, Matrix& y);

// One matrix product y = x · Wᵀ of a batch.
struct MatMul {
    const QuantMatrix* w;
    const Matrix* x;
    Matrix* y;
};

// Runs all the products together, spread over the worker pool (y resized as above).
void quantMatMul(std::span<const MatMul> products);

// True when the set in use multiplies a batch by 4-bit weights on int8 codes
// of the batch (else it dequantises tiles of the weights for sgemm).
bool quantMatMulUsesInt8();
// Runs `iterations` rounds of the set's byte dot products on this thread and
// returns the multiply-adds done (0 for a set without them): the processor's
// integer peak, for benchmarks.
std::size_t int8PeakProbe(std::size_t iterations);

// The name of the kernel set in use ("avx512-vnni", "avx512", "avx2" or "portable").
const char* quantKernelName();
// Switches to the named kernel set when this processor can run it ("portable"
// always can; "wide-on-avx2" is the AVX-512 set's code built for AVX2); for
// comparing the sets in tests and benchmarks, before any product runs.
bool setQuantKernels(std::string_view name);

// Our own affine quantiser, for test and benchmark models: `values` is
// rows × cols, cols a multiple of groupSize. Each group maps its range
// [min, max] onto the codes 0 … 2^bits − 1.
struct QuantizedTensor {
    std::vector<std::uint32_t> words;
    std::vector<float> scales;  // rows × groups, already rounded to the 16-bit type's precision
    std::vector<float> biases;
};
QuantizedTensor quantizeAffine(std::span<const float> values, std::size_t rows, std::size_t cols, int bits,
                               int groupSize, bool bf16Scales = true);

}  // namespace orvane
