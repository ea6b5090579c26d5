#include "ml/tensor.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

FloatBlock FloatBlock::owning(std::vector<float> values) {
    auto held = std::make_shared<std::vector<float>>(std::move(values));
    FloatBlock block;
    block.data = held->data();
    block.size = held->size();
    block.owner = std::move(held);
    return block;
}

void linear(const Matrix& x, const float* weight, const float* bias, std::size_t out, Matrix& y) {
    y.rows = x.rows;
    y.cols = out;
    y.values.resize(x.rows * out);
    if (x.rows == 0) return;
    // Start from the bias so sgemm adds the product onto it (beta = 1).
    float beta = 0.0f;
    if (bias) {
        for (std::size_t r = 0; r < x.rows; ++r) std::memcpy(y.row(r), bias, out * sizeof(float));
        beta = 1.0f;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(x.rows), static_cast<int>(out),
                static_cast<int>(x.cols), 1.0f, x.values.data(), static_cast<int>(x.cols), weight,
                static_cast<int>(x.cols), beta, y.values.data(), static_cast<int>(out));
}

void addLayerNorm(Matrix& x, const Matrix* residual, const float* gain, const float* bias, float eps) {
    const std::size_t n = x.cols;
    for (std::size_t r = 0; r < x.rows; ++r) {
        float* row = x.row(r);
        if (residual) {
            const float* add = residual->row(r);
            for (std::size_t i = 0; i < n; ++i) row[i] += add[i];
        }
        double mean = 0;
        for (std::size_t i = 0; i < n; ++i) mean += row[i];
        mean /= static_cast<double>(n);
        double var = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = row[i] - mean;
            var += d * d;
        }
        var /= static_cast<double>(n);
        const float inv = static_cast<float>(1.0 / std::sqrt(var + eps));
        const float m = static_cast<float>(mean);
        for (std::size_t i = 0; i < n; ++i) row[i] = (row[i] - m) * inv * gain[i] + bias[i];
    }
}

void gelu(Matrix& x) {
    constexpr float kInvSqrt2 = 0.70710678118654752440f;
    for (float& value : x.values) value = 0.5f * value * (1.0f + std::erf(value * kInvSqrt2));
}

void selfAttention(const Matrix& q, const Matrix& k, const Matrix& v, std::size_t first, std::size_t length,
                   std::size_t heads, Matrix& context, std::vector<float>& scratch) {
    if (length == 0) return;
    const std::size_t hidden = q.cols;
    const std::size_t headDim = hidden / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    const int ld = static_cast<int>(hidden);
    const int len = static_cast<int>(length);
    scratch.resize(length * length);
    for (std::size_t h = 0; h < heads; ++h) {
        const std::size_t offset = first * hidden + h * headDim;
        // scores = scale · Q_h · K_hᵀ  (length × length)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, len, len, static_cast<int>(headDim), scale,
                    q.values.data() + offset, ld, k.values.data() + offset, ld, 0.0f, scratch.data(), len);
        for (std::size_t i = 0; i < length; ++i) {
            float* row = scratch.data() + i * length;
            const float peak = *std::max_element(row, row + length);
            float sum = 0;
            for (std::size_t j = 0; j < length; ++j) {
                row[j] = std::exp(row[j] - peak);
                sum += row[j];
            }
            const float inv = 1.0f / sum;
            for (std::size_t j = 0; j < length; ++j) row[j] *= inv;
        }
        // context_h = softmax · V_h  (length × headDim)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, len, static_cast<int>(headDim), len, 1.0f,
                    scratch.data(), len, v.values.data() + offset, ld, 0.0f, context.values.data() + offset, ld);
    }
}

bool normalize(std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    if (!(sum > 0)) return false;
    const float inv = static_cast<float>(1.0 / std::sqrt(sum));
    for (float& x : v) x *= inv;
    return true;
}

}  // namespace orvane
