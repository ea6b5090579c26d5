#pragma once
// The few tensor shapes and kernels the encoders need: row-major float matrices,
// a linear layer on OpenBLAS sgemm, layer normalisation, GELU and scaled
// dot-product attention over one sequence. Shapes are checked by the callers;
// the kernels trust the sizes they are given.
//
// The kernels spread their work over one process-wide pool of worker threads,
// each running sgemm single-threaded on its own block. On first use the pool
// sets OpenBLAS to one thread for the whole process: OpenBLAS's own threads
// spin between products and would take the workers' cores.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace orvane {

// A read-only run of floats, either borrowed from a mapped model file (kept
// alive through `owner`) or owned by `owner` itself.
struct FloatBlock {
    const float* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const void> owner;

    static FloatBlock owning(std::vector<float> values);
};

// A row-major rows × cols matrix that owns its values.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> values;

    Matrix() = default;
    Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0f) {}
    float* row(std::size_t r) { return values.data() + r * cols; }
    const float* row(std::size_t r) const { return values.data() + r * cols; }
};

// y = x · Wᵀ + b, where x is rows × in, W is out × in (the layout model files
// store) and b has `out` entries (or is null). y is resized to rows × out.
void linear(const Matrix& x, const float* weight, const float* bias, std::size_t out, Matrix& y);

// x = LayerNorm(x + residual) row by row, with gain and bias of x.cols entries.
// `residual` may be null.
void addLayerNorm(Matrix& x, const Matrix* residual, const float* gain, const float* bias, float eps);

// GELU with the exact error function, in place.
void gelu(Matrix& x);

// Multi-head self-attention of one sequence held in rows [first, first + length)
// of the packed query, key and value matrices (each hidden wide, heads side by
// side); writes the context into the same rows of `context`. Only the sequence's
// own positions are attended to, so no padding ever enters the result.
void selfAttention(const Matrix& q, const Matrix& k, const Matrix& v, std::size_t first, std::size_t length,
                   std::size_t heads, Matrix& context);

// Runs body(i) for every i in [0, count), spread over the process-wide worker
// pool and the calling thread; returns when all are done. A call made while the
// pool is busy (from inside a body, or from another thread) runs alone.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

// Scales `v` to unit Euclidean length; a zero vector stays zero. Returns false for a zero vector.
bool normalize(std::vector<float>& v);

}  // namespace orvane
