#pragma once
// A decoded picture in memory, and the two ways files and bytes become one.
// Decoding never happens at full size when a smaller one is asked for: JPEG and
// WebP shrink while they load, and the orientation tag is applied, so the result
// is upright and no larger than asked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// 8-bit sRGB, three interleaved channels, rows top to bottom without padding.
// Transparency is flattened onto white.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

namespace TextExtractor {
// The image in the file with its longest side at most `maxPixel` (never enlarged),
// orientation applied; absent when it cannot be decoded.
std::optional<Bitmap> downsampledImage(const std::string& path, int maxPixel);
}  // namespace TextExtractor

namespace ComicArchive {
// The same for an image held in memory.
std::optional<Bitmap> decode(std::string_view bytes, int maxPixel);
}  // namespace ComicArchive

namespace detail {
// Whether the bytes begin like a JPEG file (the preview embeds those as stored).
bool isJPEG(std::string_view bytes);
// Width and height of a JPEG from its frame header, without decoding it.
std::optional<std::pair<int, int>> jpegSize(std::string_view bytes);
}  // namespace detail

}  // namespace orvane
