// Image decoding through libvips.

#include "extract/bitmap.h"

#include <vips/vips.h>

#include <memory>
#include <mutex>

namespace orvane {
namespace {

// The library's start writes its prefix into the environment as VIPSHOME. A
// variable added to the environment may move the whole of it while another
// thread reads it (every getenv of the window's thread), and the start runs on
// whichever worker decodes first. So the variable is made here, while the
// program has one thread; the start then only replaces its value in place.
[[maybe_unused]] const char* const kPrefixBeforeAnyThread = vips_guess_prefix("orvane", "VIPSHOME");

// Loaders libvips itself marks untrusted (ImageMagick, MATLAB and other
// general-purpose parsers) never see the user's files. Two are let through:
// SVG, whose loader is the desktop's own SVG library (librsvg, the one the
// desktop's thumbnailers use), which reads no file outside the drawing's own
// folder, and JPEG XL, whose loader is the format's reference decoder (libjxl)
// reading one picture from its own bytes; blocked, neither had a preview or a
// thumbnail.
void initialiseVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("orvane") != 0) return;
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoadSvg", FALSE);
        vips_operation_block_set("VipsForeignLoadJxl", FALSE);
        // Each decode is a one-off; a cache of operations would only hold memory.
        vips_cache_set_max(0);
    });
}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// Any loaded image to 8-bit sRGB with three bands, alpha flattened onto white.
std::optional<Bitmap> toBitmap(VipsImage* loaded) {
    ImagePtr image(loaded);
    VipsImage* step = nullptr;
    if (vips_colourspace(image.get(), &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return std::nullopt;
    image.reset(step);
    if (vips_image_hasalpha(image.get())) {
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        const int failed = vips_flatten(image.get(), &step, "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (failed) return std::nullopt;
        image.reset(step);
    }
    if (image->Bands > 3) {
        if (vips_extract_band(image.get(), &step, 0, "n", 3, nullptr) != 0) return std::nullopt;
        image.reset(step);
    }
    if (vips_cast_uchar(image.get(), &step, nullptr) != 0) return std::nullopt;
    image.reset(step);
    if (image->Bands != 3) return std::nullopt;

    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory) return std::nullopt;
    Bitmap bitmap;
    bitmap.width = image->Xsize;
    bitmap.height = image->Ysize;
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    bitmap.rgb.assign(bytes, bytes + size);
    g_free(memory);
    if (bitmap.rgb.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * 3) return std::nullopt;
    return bitmap;
}

std::optional<Bitmap> finish(int status, VipsImage* out) {
    if (status != 0 || !out) {
        vips_error_clear();
        return std::nullopt;
    }
    auto bitmap = toBitmap(out);
    if (!bitmap) vips_error_clear();
    return bitmap;
}

}  // namespace

std::optional<Bitmap> TextExtractor::downsampledImage(const std::string& path, int maxPixel) {
    if (maxPixel < 1) return std::nullopt;
    initialiseVips();
    VipsImage* out = nullptr;
    // "fail-on" error: a truncated or damaged file is no image rather than a half-grey one.
    const int status = vips_thumbnail(path.c_str(), &out, maxPixel, "height", maxPixel, "size", VIPS_SIZE_DOWN,
                                      "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    return finish(status, out);
}

std::optional<Bitmap> ComicArchive::decode(std::string_view bytes, int maxPixel) {
    if (maxPixel < 1 || bytes.empty()) return std::nullopt;
    initialiseVips();
    VipsImage* out = nullptr;
    const int status = vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, maxPixel, "height",
                                             maxPixel, "size", VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    return finish(status, out);
}

bool detail::isJPEG(std::string_view bytes) {
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::optional<std::pair<int, int>> detail::jpegSize(std::string_view bytes) {
    if (!isJPEG(bytes)) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 2;
    while (i + 9 < bytes.size()) {
        if (byte(i) != 0xFF) return std::nullopt;
        const unsigned marker = byte(i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
        // Start-of-frame markers (baseline, progressive, …), not DHT, JPG or DAC.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            const int height = static_cast<int>((byte(i + 5) << 8) | byte(i + 6));
            const int width = static_cast<int>((byte(i + 7) << 8) | byte(i + 8));
            if (width < 1 || height < 1) return std::nullopt;
            return std::pair{width, height};
        }
        if (length < 2) return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace orvane
