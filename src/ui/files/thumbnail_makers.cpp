/*
 * Turns a file into a small image, going through the thumbnail folder that desktop programs share.
 * `make` first looks for a stored PNG, then renders the file by its kind and writes the result
 * back for the next caller. Each stored PNG carries the file's URI and modification time, and
 * `read` accepts it only if both still match. A file that cannot be read or rendered yields no
 * image instead of an error.
 */
#include "ui/files/thumbnail_makers.h"

#include "base/file_name.h"
#include "base/uri.h"
#include "extract/bitmap.h"
#include "extract/comic_archive.h"
#include "extract/media_tool_runner.h"
#include "extract/text_extractor.h"
#include "platform/xdg_folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QMimeDatabase>
#include <QSaveFile>

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <vector>
#include <cstdlib>
#include <string_view>
#include <memory>

namespace orvane {

namespace {

// A frame this far in is past most fades from black; short clips fall back to the start.
constexpr double kVideoFrameSeconds = 1.0;
// Passed to each try separately, so the second frame does not depend on what the first one used
// up.
constexpr double kVideoFrameBudgetSeconds = 20;
// The frame arrives at most 1920 wide; this bounds a tall one too.
constexpr std::size_t kMaxFrameBytes = 1920u * 1920u * 3u + 64u;
// A page rendered above this resolution is a hostile page size, not a thumbnail.
constexpr double kMaxPageDPI = 600;

// The line length is given because the rows are packed, while `QImage` would assume lines padded
// to four bytes: a 5-pixel row is 15 bytes here, not 16.
QImage fromBitmap(const Bitmap& bitmap) {
    QImage image(bitmap.rgb.data(), bitmap.width, bitmap.height, bitmap.width * 3, QImage::Format_RGB888);
    return image.copy();  // own the pixels
}

// Only ever shrinks, keeping the proportions: 1000 x 500 at 256 becomes 256 x 128, and 100 x 50
// stays as it is.
QImage fitted(QImage image, int maxPixel) {
    if (image.width() <= maxPixel && image.height() <= maxPixel) return image;
    return image.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Renders the first page close to the wanted size instead of shrinking a large rendering. Locked
// and empty documents give nothing.
std::optional<QImage> pdfFirstPage(const std::string& path, int maxPixel) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked() || document->pages() < 1) return std::nullopt;
    // Declared after `document`, so the page is destroyed before the document it belongs to.
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) return std::nullopt;
    const poppler::rectf box = page->page_rect(poppler::media_box);
    const double longer = std::max(box.width(), box.height());
    // Written as a negation so that a NaN size is refused along with zero and negative ones.
    if (!(longer > 0)) return std::nullopt;
    // Page sizes are in points, 72 to the inch: a page 842 points high at 512 pixels needs about
    // 43.8 dpi. A tiny page of 36 points would need 1024 and is held at 600.
    const double dpi = std::min(kMaxPageDPI, maxPixel * 72.0 / longer);
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
    if (!rendered.is_valid() || rendered.width() <= 0 || rendered.height() <= 0) return std::nullopt;
    QImage image(reinterpret_cast<const uchar*>(rendered.const_data()), rendered.width(), rendered.height(),
                 rendered.bytes_per_row(), QImage::Format_ARGB32);
    // The image only borrows `rendered`'s buffer, which ends with this function, so it must be
    // copied before it is returned. `fitted` then trims a side that rounding left too long.
    return fitted(image.copy(), maxPixel);
}

// Moves on to the start of the video when the first try gives no data or data that does not
// decode.
std::optional<QImage> videoFrame(const std::string& path, int maxPixel) {
    for (double at : {kVideoFrameSeconds, 0.0}) {
        const std::optional<std::string> ppm =
            ExternalTools::ffmpegFrameAt(path, at, kVideoFrameBudgetSeconds, kMaxFrameBytes);
        if (!ppm) continue;
        QImage image = QImage::fromData(reinterpret_cast<const uchar*>(ppm->data()), int(ppm->size()), "PPM");
        if (!image.isNull()) return fitted(std::move(image), maxPixel);
    }
    return std::nullopt;
}

// Whole seconds only: the fraction is dropped because the stored time is written and compared as
// an integer.
std::optional<double> modificationTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return double(info.st_mtim.tv_sec);
}

// A thumbnail file above this is not one; it is not read.
constexpr qint64 kMaxThumbnailFileBytes = 16 * 1024 * 1024;
constexpr char kPNGSignature[] = "\x89PNG\r\n\x1a\n";
// Given as a number because `sizeof` the array would count the closing NUL and give 9.
constexpr std::size_t kPNGSignatureBytes = 8;

// Each byte is made unsigned before widening; a signed 0x89 would otherwise fill the upper bits
// with ones.
std::uint32_t readBigEndian(const char* p) {
    return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16) |
           (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint32_t(std::uint8_t(p[3]));
}

// Highest byte first, as PNG wants its numbers: 258 goes out as 00 00 01 02.
void appendBigEndian(QByteArray& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((value >> shift) & 0xFF));
}

// The tEXt chunks of a PNG as key and value. Qt's own writer folds "Key: value"
// pairs into one chunk and cannot write keys holding "::", which the thumbnail
// standard uses, so the chunks are read and written here.
std::map<std::string, std::string> pngText(const QByteArray& png) {
    std::map<std::string, std::string> text;
    if (png.size() < qsizetype(kPNGSignatureBytes) || !png.startsWith(QByteArray(kPNGSignature, kPNGSignatureBytes)))
        return text;
    qsizetype at = kPNGSignatureBytes;
    // Twelve bytes is the smallest chunk: four each for length, type and checksum, with no data.
    // The loop condition also keeps the subtraction below from going negative.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readBigEndian(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        // A length reaching past the end means a cut-off file; what was read so far is still
        // returned.
        if (length > std::uint32_t(png.size() - at - 12)) break;
        if (type == "IDAT" || type == "IEND") break;  // the standard's keys come first
        if (type == "tEXt") {
            const QByteArray body = png.mid(at + 8, qsizetype(length));
            const qsizetype zero = body.indexOf('\0');
            // A chunk without a separator or with an empty key is skipped. If a key comes twice,
            // the last value wins.
            if (zero > 0) text[body.left(zero).toStdString()] = body.mid(zero + 1).toStdString();
        }
        at += 12 + qsizetype(length);
    }
    return text;
}

// The PNG with tEXt chunks for `text` put in just after its header chunk.
QByteArray withPNGText(const QByteArray& png, const std::vector<std::pair<std::string, std::string>>& text) {
    // The signature takes 8 bytes and the header chunk 12 plus 13 of data, so the new chunks go in
    // at byte 33. Anything shorter returns empty, which `write` takes as failure.
    const qsizetype afterHeader = kPNGSignatureBytes + 12 + 13;
    if (png.size() < afterHeader) return {};
    QByteArray out = png.left(afterHeader);
    for (const auto& [key, value] : text) {
        QByteArray chunk = "tEXt" + QByteArray::fromStdString(key) + '\0' + QByteArray::fromStdString(value);
        // The length field counts the data without the four type bytes, but the checksum below
        // covers both. "Software" with "Orvane" is 8 + 1 + 6 = 15 bytes of data, in a chunk of 27
        // bytes altogether.
        appendBigEndian(out, std::uint32_t(chunk.size() - 4));
        out += chunk;
        appendBigEndian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size()))));
    }
    out += png.mid(afterHeader);
    return out;
}

// Picks the smallest folder that holds the size. The cache's two sides, 64 and 256 points at
// double scale, ask for 128 and 512 pixels and so land in "normal" and "x-large".
std::string_view sizeFolder(int pixels) {
    if (pixels <= 128) return "normal";
    if (pixels <= 256) return "large";
    if (pixels <= 512) return "x-large";
    return "xx-large";
}

}  // namespace

bool isComicBook(const std::string& path) { return ComicArchive::extensions().contains(lowercasedExtension(path)); }

// Without a cache folder the answer is empty, which turns both `read` and `write` into no-ops;
// thumbnails are then made but not shared.
std::string defaultThumbnailFolder() {
    const auto cache = XdgFolders::cacheHome();
    return cache ? (*cache / "thumbnails").string() : std::string();
}

std::string FreedesktopThumbnails::fileURI(const std::string& path) {
    // The reserved characters a path may hold stay as they are, as the desktop's
    // own thumbnailers write them, so that both name the same thumbnail.
    return "file://" + percentEncoded(path, [](unsigned char c) {
               const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               const bool unreserved = alnum || c == '-' || c == '.' || c == '_' || c == '~';
               return unreserved || std::string_view("!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos;
           });
}

// The name is the MD5 of the URI in hex, so any change to how `fileURI` encodes would orphan the
// thumbnails already stored.
std::string FreedesktopThumbnails::thumbnailPath(const std::string& path, int pixels) const {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(fileURI(path)), QCryptographicHash::Md5).toHex();
    return folder_ + "/" + std::string(sizeFolder(pixels)) + "/" + hash.toStdString() + ".png";
}

// Any doubt counts as a miss, and the caller then makes the image anew. A file that no longer
// exists has no time to compare, so its old thumbnail is not used.
std::optional<QImage> FreedesktopThumbnails::read(const std::string& path, int pixels) const {
    if (folder_.empty()) return std::nullopt;
    const std::optional<double> mtime = modificationTime(path);
    if (!mtime) return std::nullopt;
    QFile file(QFile::decodeName(QByteArray::fromStdString(thumbnailPath(path, pixels))));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxThumbnailFileBytes) return std::nullopt;
    const QByteArray png = file.readAll();
    const std::map<std::string, std::string> text = pngText(png);
    // A thumbnail of another file or of an older version is not ours to show.
    auto uri = text.find("Thumb::URI");
    auto stored = text.find("Thumb::MTime");
    if (uri == text.end() || uri->second != fileURI(path) || stored == text.end()) return std::nullopt;
    bool ok = false;
    // A failed parse gives 0, which would match a file dated 1970, so `ok` is tested too. It is
    // set by the call on the left and must be read after it.
    if (QByteArray::fromStdString(stored->second).toLongLong(&ok) != qlonglong(*mtime) || !ok) return std::nullopt;
    QImage image = QImage::fromData(png, "PNG");
    if (image.isNull()) return std::nullopt;
    // A folder covers a range of sizes, so a stored image may be larger than what was asked for.
    return fitted(std::move(image), pixels);
}

// Fails quietly with false at each step. The entry is stamped with the same URI and time that
// `read` checks.
bool FreedesktopThumbnails::write(const std::string& path, const QImage& image, int pixels) const {
    if (folder_.empty()) return false;
    // Thumbnails of thumbnails would feed on themselves.
    if (path.rfind(folder_ + "/", 0) == 0) return false;
    const std::optional<double> mtime = modificationTime(path);
    if (!mtime || image.isNull()) return false;
    const std::string target = thumbnailPath(path, pixels);
    const QString folder = QFile::decodeName(QByteArray::fromStdString(target.substr(0, target.rfind('/'))));
    if (!QDir().mkpath(folder)) return false;
    // The folders and files are private: thumbnails show what the user's files hold.
    QFile::setPermissions(QFile::decodeName(QByteArray::fromStdString(folder_)),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    if (!image.save(&encoded, "PNG")) return false;
    const QByteArray png = withPNGText(encoded.data(), {{"Thumb::URI", fileURI(path)},
                                                        {"Thumb::MTime", std::to_string(qlonglong(*mtime))},
                                                        {"Software", "Orvane"}});
    if (png.isEmpty()) return false;
    // Writes to a temporary file and renames it on `commit`, so another program reading the folder
    // never meets a half-written PNG.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(target)));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(png) != png.size()) {
        // Makes sure that the partial data is discarded and a thumbnail already stored under this
        // name stays.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Comic books are picked by extension before the MIME lookup, so the lookup never decides for
// them. The kind comes from the file name, not the contents; a file with a misleading extension
// simply fails in its reader and gives nothing.
std::optional<QImage> FileThumbnailMaker::makeFresh(const std::string& path, int maxPixel) {
    if (isComicBook(path)) {
        if (std::optional<Bitmap> cover = ComicArchive::cover(path, maxPixel)) return fromBitmap(*cover);
        return std::nullopt;
    }
    // Shared by all workers: a static local is initialised once even when several threads arrive
    // together, and `QMimeDatabase` may be used from many threads.
    static const QMimeDatabase mimeTypes;
    const QMimeType type =
        mimeTypes.mimeTypeForFile(QFile::decodeName(QByteArray::fromStdString(path)), QMimeDatabase::MatchExtension);
    // `inherits` also accepts types derived from PDF, which a comparison of names would miss.
    if (type.inherits("application/pdf")) return pdfFirstPage(path, maxPixel);
    if (type.name().startsWith("image/")) {
        if (std::optional<Bitmap> image = TextExtractor::downsampledImage(path, maxPixel)) return fromBitmap(*image);
        return std::nullopt;
    }
    if (type.name().startsWith("video/")) return videoFrame(path, maxPixel);
    return std::nullopt;
}

std::optional<QImage> FileThumbnailMaker::make(const std::string& path, int maxPixel) {
    if (std::optional<QImage> shared = cache_.read(path, maxPixel)) return shared;
    std::optional<QImage> made = makeFresh(path, maxPixel);
    // The result is ignored on purpose: if it cannot be stored, the image is still good and will
    // just be made again next time. Failures are not recorded in the folder.
    if (made) cache_.write(path, *made, maxPixel);
    return made;
}

}  // namespace orvane
