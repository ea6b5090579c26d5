#pragma once
// The stored form of every vector (chunk, image feature, summary): its 32-bit
// floats, little-endian, element 0 first, no header, 4 × d bytes for dimension d.
// A trailing remainder of 1 to 3 bytes is ignored when reading.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane {

std::vector<std::uint8_t> vectorBlob(std::span<const float> vector);

// Number of whole floats a blob holds.
inline std::size_t vectorBlobDimension(std::span<const std::uint8_t> blob) { return blob.size() / 4; }

std::vector<float> floatsFromBlob(std::span<const std::uint8_t> blob);

// Appends the blob's floats to `out` in one copy (the bulk loaders fill one
// contiguous array this way, with no per-element conversion on little-endian hosts).
void appendFloatsFromBlob(std::span<const std::uint8_t> blob, std::vector<float>& out);

}  // namespace orvane
