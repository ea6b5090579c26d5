/*
 * Keeps one image per path in memory and fills the gaps from worker threads. A request that the
 * stored image cannot meet is marked pending and queued; the finished image returns to the main
 * thread as a queued call, where it is stored and announced. Because the maps are touched only on
 * the main thread, they need no lock. Comic books run in a pool of their own, so slow unpacking
 * does not hold up the other files.
 */
#include "ui/files/thumbnail_cache.h"

#include "ui/files/thumbnail_makers.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Background making must not crowd the machine; the main thread never makes.
constexpr int kMaxThumbnailJobs = 2;
// Used only when the desktop names no fallback of its own, or just "hicolor".
constexpr const char* kFallbackIconTheme = "Adwaita";

}  // namespace

// A pool passed in stays the caller's: its thread count is left alone and the destructor does not
// wait for it.
ThumbnailCache::ThumbnailCache(std::shared_ptr<ThumbnailMaker> maker, QThreadPool* workers, QObject* parent)
    : QObject(parent), maker_(std::move(maker)), workers_(workers), coverWorkers_(std::make_unique<QThreadPool>()) {
    if (!workers_) {
        ownWorkers_ = std::make_unique<QThreadPool>();
        ownWorkers_->setMaxThreadCount(kMaxThumbnailJobs);
        workers_ = ownWorkers_.get();
    }
    coverWorkers_->setMaxThreadCount(kMaxCoverJobs);
}

ThumbnailCache::~ThumbnailCache() {
    // Jobs hold the cache weakly and drop their results; wait so none outlives the maker.
    coverWorkers_->waitForDone();
    if (ownWorkers_) ownWorkers_->waitForDone();
}

// Clearing the queues first leaves only running jobs to wait for. Both pools share one deadline:
// with a limit of 500 ms and 300 spent on covers, 200 remain for the rest. A pool passed in by the
// caller loses all its queued work here.
bool ThumbnailCache::finishMaking(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    coverWorkers_->clear();
    workers_->clear();
    // A dropped job never reaches `store`, so its key would stay pending and block any later
    // request for that path.
    pending_.clear();
    for (QThreadPool* pool : {coverWorkers_.get(), workers_}) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Clamped at zero because a negative time makes `waitForDone` wait without limit.
        if (!pool->waitForDone(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)))) return false;
    }
    return true;
}

ThumbnailCache& ThumbnailCache::shared() {
    // Never deleted, so its destructor does not run during static teardown.
    static ThumbnailCache* cache = new ThumbnailCache(std::make_shared<FileThumbnailMaker>(defaultThumbnailFolder()));
    return *cache;
}

double ThumbnailCache::normalisedSide(double side) { return side <= kSmallSide ? kSmallSide : kLargeSide; }

std::string ThumbnailCache::requestKey(const std::string& path, double side) {
    return path + "|" + std::to_string(std::llround(side));
}

bool ThumbnailCache::isPending(const std::string& path, double side) const {
    return pending_.count(requestKey(path, normalisedSide(side))) > 0;
}

// An image made at 256 also serves a request for 64. The other way round, a request for 200 counts
// as 256, so the stored 64 image is returned for now while the larger one is made.
QImage ThumbnailCache::thumbnail(const std::string& path, double side) {
    const double s = normalisedSide(side);
    auto found = images_.find(path);
    if (found != images_.end() && generatedAt_[path] >= s) return found->second;
    request(path, s);
    found = images_.find(path);
    return found == images_.end() ? QImage() : found->second;
}

void ThumbnailCache::request(const std::string& path, double side) {
    const std::string key = requestKey(path, side);
    // A view may ask on every repaint; the second request for the same path and side stops here.
    if (!pending_.insert(key).second) return;
    const int pixels = int(side) * kScale;
    QPointer<ThumbnailCache> self(this);
    std::shared_ptr<ThumbnailMaker> maker = maker_;
    QThreadPool* pool = isComicBook(path) ? coverWorkers_.get() : workers_;
    pool->start([self, maker, path, side, pixels] {
        std::optional<QImage> made = maker->make(path, pixels);
        // Posted to the application object because the cache may be gone by now; `self` is tested
        // only on the main thread, where the cache lives.
        QMetaObject::invokeMethod(
            qApp,
            [self, path, side, pixels, made = std::move(made)]() mutable {
                if (!self) return;
                // The type icon goes through a pixmap, which belongs on the main thread, so it is
                // made here and not in the worker. Storing it also stops a file without a
                // thumbnail from being tried again at this side.
                QImage image = made && !made->isNull() ? std::move(*made) : iconImage(path, pixels);
                image.setDevicePixelRatio(kScale);
                self->store(path, std::move(image), side);
            },
            Qt::QueuedConnection);
    });
}

// At 400 images the 200 that entered first go, and the new one makes 201. `order_` lists each
// stored path once, so the three containers must change together.
void ThumbnailCache::store(const std::string& path, QImage image, double side) {
    if (images_.size() >= kMaxImages) {
        // Halve at once so eviction runs rarely; reading does not renew an entry.
        const std::size_t victims = images_.size() / 2;
        for (std::size_t i = 0; i < victims; ++i) {
            images_.erase(order_[i]);
            generatedAt_.erase(order_[i]);
        }
        order_.erase(order_.begin(), order_.begin() + std::ptrdiff_t(victims));
    }
    // A path stored again, say at the larger side, keeps its old place in the order.
    if (!images_.count(path)) order_.push_back(path);
    images_[path] = std::move(image);
    generatedAt_[path] = side;
    // Cleared before the signal, so a listener that checks `isPending` sees the request as done.
    pending_.erase(requestKey(path, side));
    emit imageStored(QString::fromStdString(path));
}

// Goes by the file name's extension alone, so the file is not opened and need not exist.
QImage ThumbnailCache::iconImage(const std::string& path, int pixels) {
    // Rows ask for the same few type icons over and over while they draw.
    static QMimeDatabase mimeTypes;
    static std::unordered_map<std::string, QImage> icons;
    const QMimeType type =
        mimeTypes.mimeTypeForFile(QFile::decodeName(QByteArray::fromStdString(path)), QMimeDatabase::MatchExtension);
    const std::string key = type.name().toStdString() + "|" + std::to_string(pixels);
    auto found = icons.find(key);
    if (found != icons.end()) return found->second;
    // Desktops without a theme of their own (and bare X servers) get Debian's.
    static const bool fallbackSet = [] {
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor")
            QIcon::setFallbackThemeName(kFallbackIconTheme);
        return true;
    }();
    (void)fallbackSet;
    // The exact type's icon comes first, then its generic one, then the style's plain file icon.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icons[key] = icon.pixmap(QSize(pixels, pixels)).toImage();
}

}  // namespace orvane
