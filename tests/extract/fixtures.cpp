/*
 * Makes the files the extraction tests read, at run time: archives through libarchive, PDFs and
 * pictures through cairo, and other picture formats through libvips. The drawing functions return
 * encoded bytes in a string, while the members of TempFolder put files on disk and return their
 * full path. Those files last as long as the TempFolder object, so it has to outlive every use of
 * a path. Cairo hands its output over in parts, which one shared callback appends to the string.
 */
#include "extract/fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <vips/vips.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orvane::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-extract-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the path is taken from the pattern only
    // after the call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code the removal does not throw on a failure, which would end the program from
    // inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(std::string_view name, std::string_view bytes) const {
    const std::string full = path_ + "/" + std::string(name);
    // The name may contain folders, such as "a/b.txt"; they are made first, because opening a
    // stream creates none.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string TempFolder::zip(std::string_view name,
                            const std::vector<std::pair<std::string, std::string>>& members) const {
    return archive(name, "zip", members);
}

// Works on code units, so a surrogate pair passes as two. The character U+00E9 gives the bytes E9
// 00 in little-endian order and 00 E9 otherwise. No byte order mark is added.
std::string utf16(std::u16string_view text, bool littleEndian) {
    std::string out;
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

// ---------------------------------------------------------------------------
// Pictures and PDFs drawn with cairo, re-encoded with libvips.

namespace {

// The closure is the std::string given when the surface or stream was set up; it has to stay alive
// until cairo has finished writing.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string pngOf(cairo_surface_t* surface) {
    std::string out;
    cairo_surface_write_to_png_stream(surface, appendTo, &out);
    return out;
}

// The caller owns the surface returned and must destroy it.
cairo_surface_t* wordsSurface(const std::string& words, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // A new image surface is black, so without this the black words could not be seen.
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 64);
    cairo_move_to(cr, 40, height / 2.0 + 24);
    cairo_show_text(cr, words.c_str());
    cairo_destroy(cr);
    return surface;
}

}  // namespace

// Unlike write, this makes no folders for the name; slashes in member names are fine.
std::string TempFolder::archive(std::string_view name, const char* format,
                                const std::vector<std::pair<std::string, std::string>>& members) const {
    const std::string full = path_ + "/" + std::string(name);
    ::archive* a = archive_write_new();
    archive_write_set_format_by_name(a, format);
    archive_write_open_filename(a, full.c_str());
    for (const auto& [member, data] : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size goes into the header and limits how much data the entry accepts, so it is set
        // before either is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, entry);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return full;
}

// One inner list is one page of 612 by 792 points, and an empty list gives a blank page. Lines are
// not wrapped and stand 20 points apart from 72 down, so about 36 fit.
std::string textPDF(const std::vector<std::vector<std::string>>& pages) {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &out, 612, 792);
    cairo_t* cr = cairo_create(surface);
    for (const auto& lines : pages) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        double y = 72;
        for (const std::string& line : lines) {
            cairo_move_to(cr, 72, y);
            cairo_show_text(cr, line.c_str());
            y += 20;
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF into the string; before it the document is incomplete.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

// The page holds nothing but a picture of the words, so there is no text in it to extract
// directly.
std::string scannedPDF(const std::string& words) {
    cairo_surface_t* picture = wordsSurface(words, 1200, 300);
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendTo, &out, 600, 150);
    cairo_t* cr = cairo_create(surface);
    // Halves 1200 by 300 pixels to the page's 600 by 150 points. The scale has to be set before
    // the source, which is fixed to the scale in force at that moment.
    cairo_scale(cr, 0.5, 0.5);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    cairo_surface_destroy(picture);
    return out;
}

std::string wordsPNG(const std::string& words, int width, int height) {
    cairo_surface_t* surface = wordsSurface(words, width, height);
    std::string png = pngOf(surface);
    cairo_surface_destroy(surface);
    return png;
}

std::string qrPNG(const std::string& text, int size) {
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, size, size);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, matrix.width(), matrix.height());
    // Cairo wants a flush before its pixels are touched directly and mark_dirty afterwards, or it
    // may work from stale data.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < matrix.height(); ++y) {
        // The stride is in bytes and may exceed four times the width, so the row is found before
        // the cast to pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < matrix.width(); ++x) row[x] = matrix.get(x, y) ? 0x000000u : 0xFFFFFFu;
    }
    cairo_surface_mark_dirty(surface);
    std::string png = pngOf(surface);
    cairo_surface_destroy(surface);
    return png;
}

std::string picturePNG(int seed, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    // The seed alone starts the sequence, so different seeds give different pictures without a
    // clock or a global random source.
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, so the result is at least 0 and stays below 1.
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, next() * width, height);
    cairo_pattern_add_color_stop_rgb(sky, 0, next(), next(), next());
    cairo_pattern_add_color_stop_rgb(sky, 1, next(), next(), next());
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    for (int i = 0; i < 12; ++i) {
        cairo_set_source_rgb(cr, next(), next(), next());
        if (i % 2) {
            cairo_arc(cr, next() * width, next() * height, 10 + next() * height / 3, 0, 6.2832);
        } else {
            cairo_rectangle(cr, next() * width, next() * height, 20 + next() * width / 3, 20 + next() * height / 3);
        }
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    std::string png = pngOf(surface);
    cairo_surface_destroy(surface);
    return png;
}

std::string reencoded(const std::string& image, const char* format, int quality, double scale) {
    // A static, so libvips is started once per process, at the first call.
    static const bool ready = VIPS_INIT("orvane-tests") == 0;
    if (!ready) throw std::runtime_error("libvips failed to start");
    VipsImage* in = vips_image_new_from_buffer(image.data(), image.size(), "", nullptr);
    if (!in) throw std::runtime_error("cannot decode fixture image");
    VipsImage* scaled = nullptr;
    vips_resize(in, &scaled, scale, nullptr);
    // The scaled image holds its own reference to its input, so this one can go before the pixels
    // are computed.
    g_object_unref(in);
    void* buffer = nullptr;
    size_t length = 0;
    const std::string kind(format);
    if (kind == "jpeg") {
        // The quality counts for JPEG only; the other branches ignore it.
        vips_jpegsave_buffer(scaled, &buffer, &length, "Q", quality, nullptr);
    } else if (kind == "png") {
        vips_pngsave_buffer(scaled, &buffer, &length, nullptr);
    } else {
        // The application's first decode blocks the operations the library
        // marks untrusted, the JPEG XL saver among them (the application saves
        // none); a fixture made after it in the same process still needs it.
        if (kind == "jxl") vips_operation_block_set("VipsForeignSaveJxl", FALSE);
        // Any other format by its file suffix (".tif", ".avif", ".jxl").
        vips_image_write_to_buffer(scaled, ("." + kind).c_str(), &buffer, &length, nullptr);
    }
    g_object_unref(scaled);
    // Copies the bytes out before the buffer, which belongs to GLib's allocator, is freed.
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

}  // namespace orvane::test
