// The global image descriptor of ImageFeatures.

#include "extract/image_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace orvane::ImageFeatures {
namespace {

// The descriptor looks at coarse structure only; decoding at this size (JPEG
// shrinks while it loads) bounds time and memory for any photograph.
constexpr int kAnalysisMaxPixel = 256;
constexpr int kLayoutGrid = 8;
constexpr int kHistogramLevels = 4;
constexpr int kEdgeGrid = 4;
constexpr int kEdgeBins = 8;
// The edge part is measured on a square grey image of this side.
constexpr int kEdgeSide = 64;
constexpr float kLayoutWeight = 0.70710678f;  // sqrt(0.5)
constexpr float kHistogramWeight = 0.5f;      // sqrt(0.25)
constexpr float kEdgeWeight = 0.5f;           // sqrt(0.25)
// Keeps a nearly empty part (a flat grey picture has no layout contrast and no
// edges) from being blown up into a random direction by its normalisation.
constexpr float kPartFloor = 0.05f;

constexpr std::size_t kLayoutValues = kLayoutGrid * kLayoutGrid * 3;
constexpr std::size_t kHistogramValues = kHistogramLevels * kHistogramLevels * kHistogramLevels;
constexpr std::size_t kEdgeValues = kEdgeGrid * kEdgeGrid * kEdgeBins;
static_assert(kLayoutValues + kHistogramValues + kEdgeValues == kDimension);

// Area averages of the image over a grid of `cols` × `rows` cells, per channel.
std::vector<float> gridMeans(const Bitmap& image, int cols, int rows, int channels,
                             float (*value)(const std::uint8_t* rgb, int channel)) {
    std::vector<double> sums(static_cast<std::size_t>(cols) * rows * channels, 0.0);
    std::vector<double> counts(static_cast<std::size_t>(cols) * rows, 0.0);
    for (int y = 0; y < image.height; ++y) {
        const int cy = static_cast<int>(static_cast<long long>(y) * rows / image.height);
        const std::uint8_t* row = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
        for (int x = 0; x < image.width; ++x) {
            const int cx = static_cast<int>(static_cast<long long>(x) * cols / image.width);
            const std::size_t cell = static_cast<std::size_t>(cy) * cols + cx;
            for (int c = 0; c < channels; ++c) sums[cell * channels + c] += value(row + x * 3, c);
            counts[cell] += 1;
        }
    }
    std::vector<float> means(sums.size(), 0.0f);
    for (std::size_t cell = 0; cell < counts.size(); ++cell) {
        if (counts[cell] == 0) continue;
        for (int c = 0; c < channels; ++c) {
            means[cell * channels + c] = static_cast<float>(sums[cell * channels + c] / counts[cell]);
        }
    }
    return means;
}

// Centred luma and chroma in about [-0.5, 0.5].
float lumaChroma(const std::uint8_t* p, int channel) {
    const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
    switch (channel) {
        case 0: return 0.299f * r + 0.587f * g + 0.114f * b - 0.5f;
        case 1: return -0.168736f * r - 0.331264f * g + 0.5f * b;
        default: return 0.5f * r - 0.418688f * g - 0.081312f * b;
    }
}

float grey(const std::uint8_t* p, int) { return (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f; }

void appendPart(std::vector<float>& out, std::vector<float> part, float weight) {
    double sum = 0;
    for (const float v : part) sum += static_cast<double>(v) * v;
    const float scale = weight / static_cast<float>(std::sqrt(sum + kPartFloor * kPartFloor));
    for (const float v : part) out.push_back(v * scale);
}

std::vector<float> histogram(const Bitmap& image) {
    std::vector<float> bins(kHistogramValues, 0.0f);
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = image.rgb.data() + i * 3;
        const int r = p[0] * kHistogramLevels / 256, g = p[1] * kHistogramLevels / 256, b = p[2] * kHistogramLevels / 256;
        bins[static_cast<std::size_t>((r * kHistogramLevels + g) * kHistogramLevels + b)] += 1;
    }
    for (float& v : bins) v = std::sqrt(v / static_cast<float>(pixels));
    return bins;
}

std::vector<float> edgeOrientations(const Bitmap& image) {
    const std::vector<float> g = gridMeans(image, kEdgeSide, kEdgeSide, 1, grey);
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, kEdgeSide - 1);
        y = std::clamp(y, 0, kEdgeSide - 1);
        return g[static_cast<std::size_t>(y) * kEdgeSide + x];
    };
    std::vector<float> bins(kEdgeValues, 0.0f);
    constexpr int kCell = kEdgeSide / kEdgeGrid;
    for (int y = 0; y < kEdgeSide; ++y) {
        for (int x = 0; x < kEdgeSide; ++x) {
            // Sobel gradients.
            const float gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const float gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const float magnitude = std::sqrt(gx * gx + gy * gy);
            if (magnitude <= 0) continue;
            float angle = std::atan2(gy, gx);
            if (angle < 0) angle += 2 * std::numbers::pi_v<float>;
            const int bin = std::min(kEdgeBins - 1, static_cast<int>(angle / (2 * std::numbers::pi_v<float>) * kEdgeBins));
            const int cell = (y / kCell) * kEdgeGrid + (x / kCell);
            bins[static_cast<std::size_t>(cell * kEdgeBins + bin)] += magnitude;
        }
    }
    const float pixels = static_cast<float>(kEdgeSide * kEdgeSide);
    for (float& v : bins) v = std::sqrt(v / pixels);
    return bins;
}

}  // namespace

std::optional<std::vector<float>> vector(const Bitmap& image) {
    if (image.width < 1 || image.height < 1 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        return std::nullopt;
    }
    std::vector<float> out;
    out.reserve(kDimension);
    appendPart(out, gridMeans(image, kLayoutGrid, kLayoutGrid, 3, lumaChroma), kLayoutWeight);
    appendPart(out, histogram(image), kHistogramWeight);
    appendPart(out, edgeOrientations(image), kEdgeWeight);
    // The parts' floors make the length a little under 1; the index compares by
    // distance, so every vector is brought to exactly unit length.
    double sum = 0;
    for (const float v : out) sum += static_cast<double>(v) * v;
    if (sum <= 0) return std::nullopt;
    const float scale = static_cast<float>(1.0 / std::sqrt(sum));
    for (float& v : out) v *= scale;
    return out;
}

std::optional<std::vector<float>> vector(const std::string& path) {
    const auto image = TextExtractor::downsampledImage(path, kAnalysisMaxPixel);
    if (!image) return std::nullopt;
    return vector(*image);
}

}  // namespace orvane::ImageFeatures
