#pragma once
// The decoder's causal attention over a cache of keys and values held as
// 16-bit floats, spread over the worker pool, and the conversions of the
// cache's values. Blocked: a block of queries meets a block of keys at a
// time, with the softmax taken online, so no score matrix larger than a
// block is ever built however long the context.

#include "ml/tensor.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

// Floats to 16-bit floats (IEEE half precision), a value beyond the format's
// range held at its largest finite value; and back.
void floatsToHalves(const float* in, std::size_t n, std::uint16_t* out);
void halvesToFloats(const std::uint16_t* in, std::size_t n, float* out);

// One layer's cached keys and values: key-value head h's position p lies at
// h · headStride + p · headDim, headDim values a position.
struct AttentionCache {
    const std::uint16_t* keys;
    const std::uint16_t* values;
    std::size_t headStride;
};

struct AttentionHeads {
    std::size_t heads, kvHeads, headDim;  // heads a multiple of kvHeads; a group of heads shares a key-value head
};

// For each of the n rows of `queries` (the positions start … start + n − 1,
// heads × headDim values a row), every head's softmax over the cached
// positions up to its own of its query's products with their keys, divided
// by √headDim, weighing their values. The cache holds the keys and values of
// every position up to start + n − 1. `context` is resized to n × (heads ×
// headDim).
void causalAttention(const Matrix& queries, std::size_t start, const AttentionCache& cache,
                     const AttentionHeads& shape, Matrix& context);

// The kernels attention runs on: "avx512" or "avx2" (the 16-bit cache read
// in place, a vector of values converted as it is read), or "portable"
// (blocks converted to floats first), the widest this processor runs chosen
// at load; and a switch between them, false when this processor cannot run
// the named set. For tests and benchmarks.
const char* attentionKernelName();
bool setAttentionKernels(std::string_view name);

}  // namespace orvane
