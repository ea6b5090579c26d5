/*
 * Turns float vectors into stored bytes and back with one bulk memcpy each way, then reverses
 * every word in place on hosts that are not little-endian, so a blob reads the same on either
 * kind.
 */
#include "store/vector_blob.h"

#include <bit>
#include <cstring>

namespace orvane {

namespace {

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// Reverses the four bytes: 0x11223344 becomes 0x44332211. It is its own inverse, so writing and
// reading share it.
std::uint32_t swapped(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

std::vector<std::uint8_t> vectorBlob(std::span<const float> vector) {
    std::vector<std::uint8_t> blob(vector.size() * 4);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (blob.empty()) return blob;
    std::memcpy(blob.data(), vector.data(), blob.size());
    if constexpr (!kLittleEndianHost) {
        for (std::size_t i = 0; i < blob.size(); i += 4) {
            std::uint32_t word;
            std::memcpy(&word, blob.data() + i, 4);
            word = swapped(word);
            std::memcpy(blob.data() + i, &word, 4);
        }
    }
    return blob;
}

void appendFloatsFromBlob(std::span<const std::uint8_t> blob, std::vector<float>& out) {
    const std::size_t count = vectorBlobDimension(blob);
    if (count == 0) return;
    const std::size_t start = out.size();
    out.resize(start + count);
    // Not blob.size(): a 10-byte blob makes room for 2 floats, and copying all 10 bytes would
    // overrun them.
    std::memcpy(out.data() + start, blob.data(), count * 4);
    if constexpr (!kLittleEndianHost) {
        // Begins at `start` because the floats already in `out` are in host order.
        for (std::size_t i = start; i < out.size(); ++i) {
            std::uint32_t word;
            std::memcpy(&word, &out[i], 4);
            word = swapped(word);
            std::memcpy(&out[i], &word, 4);
        }
    }
}

std::vector<float> floatsFromBlob(std::span<const std::uint8_t> blob) {
    std::vector<float> out;
    appendFloatsFromBlob(blob, out);
    return out;
}

}  // namespace orvane
