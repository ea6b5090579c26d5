#pragma once
// The real thumbnail makers behind the cache: images through libvips, the first
// page of a PDF through poppler, the cover of a comic book, one frame of a video
// through ffmpeg; and the freedesktop thumbnail cache that the desktop's other
// programs share, read before making and written after. Safe on any thread.

#include "ui/files/thumbnail_cache.h"

#include <QImage>

#include <optional>
#include <string>

namespace orvane {

// A comic book archive the reader opens as pages (ComicArchive::extensions()),
// its extension compared lower-cased.
bool isComicBook(const std::string& path);

// $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails; empty when no home
// folder can be found, and then no thumbnail is read or kept.
std::string defaultThumbnailFolder();

// The freedesktop thumbnail cache under one folder: PNG files named by the MD5 of
// the file's URI in a folder per size ("normal" 128, "large" 256, "x-large" 512,
// "xx-large" 1024 pixels), carrying the keys Thumb::URI and Thumb::MTime.
class FreedesktopThumbnails {
public:
    explicit FreedesktopThumbnails(std::string folder) : folder_(std::move(folder)) {}

    // The URI the standard hashes: "file://" and the path's bytes percent-encoded.
    static std::string fileURI(const std::string& path);
    // Where the thumbnail of `path` for images of `pixels` is kept.
    std::string thumbnailPath(const std::string& path, int pixels) const;
    // A stored thumbnail whose URI and modification time match the file's now.
    std::optional<QImage> read(const std::string& path, int pixels) const;
    // Writes `image` for the file as it is now (atomically, readable by the owner
    // only). False when the file is gone or the folder cannot be written.
    bool write(const std::string& path, const QImage& image, int pixels) const;

private:
    std::string folder_;
};

class FileThumbnailMaker final : public ThumbnailMaker {
public:
    // Shares thumbnails through the freedesktop cache under `thumbnailFolder`.
    explicit FileThumbnailMaker(std::string thumbnailFolder) : cache_(std::move(thumbnailFolder)) {}
    std::optional<QImage> make(const std::string& path, int maxPixel) override;

    // The makers themselves, without the shared cache.
    static std::optional<QImage> makeFresh(const std::string& path, int maxPixel);

private:
    FreedesktopThumbnails cache_;
};

}  // namespace orvane
