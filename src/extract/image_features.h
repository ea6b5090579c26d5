#pragma once
// ImageFeatures: the visual fingerprint of an image file, a fixed-length unit
// vector whose Euclidean distance to another image's vector says how alike the
// two look. The descriptor is global and our own:
//
//   colour layout      the mean luma and chroma of an 8 × 8 grid (192 values),
//                      centred, so a dark picture points away from a light one;
//   colour histogram   4 × 4 × 4 RGB bins, square-rooted (64 values);
//   edge orientations  8 gradient directions in each cell of a 4 × 4 grid,
//                      weighted by strength and square-rooted (128 values).
//
// Each part is scaled to unit length and weighted (squared weights 0.5, 0.25,
// 0.25), so the whole vector has unit length and a distance lies in [0, 2].
//
// Calibration, against the "Find Similar Images" limit of 0.85: re-encodings
// (JPEG at another quality, PNG), resized copies and small brightness changes
// stay well below 0.3; unrelated pictures land around 1.0 to 1.4, because
// their layouts are nearly orthogonal. The feature test checks both sides.

#include <optional>
#include <string>
#include <vector>

#include "extract/bitmap.h"

namespace orvane::ImageFeatures {

// Floats per vector; every stored vector comes from this descriptor.
inline constexpr std::size_t kDimension = 384;

// The vector of the image in the file; absent when it cannot be decoded.
std::optional<std::vector<float>> vector(const std::string& path);

// The vector of an image already decoded (any size of at least one pixel).
std::optional<std::vector<float>> vector(const Bitmap& image);

}  // namespace orvane::ImageFeatures
