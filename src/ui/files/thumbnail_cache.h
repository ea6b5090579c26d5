#pragma once
// The small preview images the file views draw, made in the background and kept
// in memory by path. Views ask while they draw and get what is stored at once
// (maybe a smaller image, maybe nothing); the making runs on worker threads and
// `imageStored` tells every view to ask again. Made images are shared with the
// desktop through the freedesktop thumbnail cache. Main thread only, except the
// maker, which runs on the workers.

#include <QImage>
#include <QObject>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

class QThreadPool;

namespace orvane {

// Makes one file's thumbnail. Called on worker threads, several at once.
class ThumbnailMaker {
public:
    virtual ~ThumbnailMaker() = default;
    // An image no larger than `maxPixel` on its longer edge, or nothing when the
    // file cannot be thumbnailed (the cache then keeps the file's type icon).
    virtual std::optional<QImage> make(const std::string& path, int maxPixel) = 0;
};

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // The two sides the cache knows (points); images are made at twice that in pixels.
    static constexpr double kSmallSide = 64;
    static constexpr double kLargeSide = 256;
    static constexpr int kScale = 2;
    // At this count a store first drops the older half.
    static constexpr std::size_t kMaxImages = 400;
    // Comic covers unpack through libarchive; at most this many at once.
    static constexpr int kMaxCoverJobs = 3;

    // `maker` makes the images; `workers` runs it (a pool of the cache's own when
    // null).
    explicit ThumbnailCache(std::shared_ptr<ThumbnailMaker> maker, QThreadPool* workers = nullptr,
                            QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The process's cache, with the real makers and the desktop's thumbnail folder.
    static ThumbnailCache& shared();

    // The stored image for the path when it was made at least at `side` (normalised
    // to 64 or 256); otherwise starts making one and answers what is stored (a
    // smaller image, or a null image). Never blocks and touches no file.
    QImage thumbnail(const std::string& path, double side);

    // Sides 64 or less count as 64, anything larger as 256.
    static double normalisedSide(double side);
    // The type icon stored when a file cannot be thumbnailed.
    static QImage iconImage(const std::string& path, int pixels);

    // Drops the images still waiting to be made (a view that asks again starts
    // them anew) and waits at most `limit` for those being made; false when one
    // still is. Making reads the desktop's file types and image readers, which
    // go with the process's static objects: the program ends after it.
    bool finishMaking(std::chrono::milliseconds limit);

    std::size_t count() const { return images_.size(); }
    bool isPending(const std::string& path, double side) const;
    std::size_t pendingCount() const { return pending_.size(); }
    // For tests and the stores of the workers: puts a finished image in.
    void store(const std::string& path, QImage image, double side);

signals:
    void imageStored(const QString& path);

private:
    static std::string requestKey(const std::string& path, double side);
    void request(const std::string& path, double side);

    std::shared_ptr<ThumbnailMaker> maker_;
    std::unique_ptr<QThreadPool> ownWorkers_;
    QThreadPool* workers_ = nullptr;
    std::unique_ptr<QThreadPool> coverWorkers_;
    std::unordered_map<std::string, QImage> images_;
    std::unordered_map<std::string, double> generatedAt_;
    std::deque<std::string> order_;  // first entered first
    std::unordered_set<std::string> pending_;
};

}  // namespace orvane
