/*
 * Exercises the thumbnail cache against fake makers, and the real file makers against files
 * written to a temporary folder. A cache test typically asks for an image, gets a null one while
 * the work is queued, waits for imageStored and asks again. The fakes record their calls under a
 * mutex because make runs on a pool thread while the test thread reads the record. The maker tests
 * either call makeFresh directly or hand a maker a thumbnails folder of their own, so that a
 * second object can read what the first one wrote.
 */
#include "ui/files/thumbnail_cache.h"
#include "ui/files/thumbnail_makers.h"

#include "extract/fixtures.h"
#include "extract/media_tool_runner.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <utime.h>

namespace orvane {
namespace {

class FakeMaker final : public ThumbnailMaker {
public:
    std::optional<QImage> make(const std::string& path, int maxPixel) override {
        std::lock_guard lock(mutex);
        // Recorded before the failure check, so that a failed make counts as a call too.
        calls.emplace_back(path, maxPixel);
        if (path.find("broken") != std::string::npos) return std::nullopt;
        // The width equals the requested pixel size, so a test can tell from the width which size
        // was made: 512 gives 512 by 256.
        QImage image(maxPixel, maxPixel / 2, QImage::Format_RGB32);
        image.fill(Qt::blue);
        return image;
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> calls;
};

QImage solid(int side, QColor colour) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

struct CacheFixture : ::testing::Test {
    // Declared before the cache, which is initialised from it.
    std::shared_ptr<FakeMaker> maker = std::make_shared<FakeMaker>();
    ThumbnailCache cache{maker};

    // Waits on the cache's own signal, never on the clock.
    void waitForStore() {
        // The spy counts signals only from here on, so call this after a request and before
        // anything else runs the event loop. A failed assertion leaves only this helper, and the
        // test carries on.
        QSignalSpy stored(&cache, &ThumbnailCache::imageStored);
        ASSERT_TRUE(stored.wait(30'000));
    }
};

TEST_F(CacheFixture, SidesNormaliseToTheTwoSizesAndPendingRequestsAreNotRepeated) {
    // Sides 65 and 200 both round up to the 256 size, so the second ask finds the first still
    // pending and adds nothing. The maker is then asked for 512 pixels, twice the side.
    EXPECT_TRUE(cache.thumbnail("/a.png", 65).isNull());
    EXPECT_TRUE(cache.isPending("/a.png", 256));
    EXPECT_TRUE(cache.thumbnail("/a.png", 200).isNull());
    EXPECT_EQ(cache.pendingCount(), 1u);
    waitForStore();
    EXPECT_EQ(maker->calls, (std::vector<std::pair<std::string, int>>{{"/a.png", 512}}));
    // 16, 36 and 64 belong to the smaller size, yet the larger image already stored answers them,
    // which is why nothing becomes pending and the call count stays at 1.
    for (double side : {16.0, 36.0, 64.0, 256.0}) EXPECT_FALSE(cache.thumbnail("/a.png", side).isNull()) << side;
    EXPECT_EQ(cache.pendingCount(), 0u);
    EXPECT_EQ(maker->callCount(), 1u);
}

TEST_F(CacheFixture, ASmallImageAnswersALargerAskWhileTheLargerIsMade) {
    // A 128 pixel image filed under side 64. The ask for side 128 belongs to the 256 size, so it
    // gets this one back as a stopgap and queues the larger.
    cache.store("/b.png", solid(128, Qt::red), 64);
    EXPECT_EQ(cache.thumbnail("/b.png", 128).width(), 128);
    EXPECT_TRUE(cache.isPending("/b.png", 256));
    cache.thumbnail("/b.png", 128);
    EXPECT_EQ(cache.pendingCount(), 1u);
    waitForStore();
    // 512 rather than 128 shows that the larger image has taken over from the stopgap.
    EXPECT_EQ(cache.thumbnail("/b.png", 128).width(), 512);
}

TEST_F(CacheFixture, AFullTableDropsItsOlderHalfFirstInFirstOut) {
    // 400 entries fill the table. The next store first drops the oldest 200, /f0 to /f199, and
    // then adds its own, leaving 200 + 1 = 201.
    for (int i = 0; i < 400; ++i) cache.store("/f" + std::to_string(i), solid(4, Qt::white), 256);
    cache.thumbnail("/f0", 64);  // reading does not renew
    cache.store("/new", solid(4, Qt::white), 256);
    EXPECT_EQ(cache.count(), 201u);
    EXPECT_TRUE(cache.thumbnail("/f199", 256).isNull());
    EXPECT_FALSE(cache.thumbnail("/f200", 256).isNull());
    EXPECT_FALSE(cache.thumbnail("/new", 256).isNull());
}

TEST_F(CacheFixture, AFailureStoresTheTypeIconAndIsNotRetried) {
    cache.thumbnail("/x/broken.txt", 64);
    waitForStore();
    // The maker returned nothing, so a non-null image here can only be the substitute stored under
    // the same path. Being stored, it also keeps this second ask from calling the maker again.
    EXPECT_FALSE(cache.thumbnail("/x/broken.txt", 64).isNull());
    EXPECT_EQ(cache.pendingCount(), 0u);
    EXPECT_EQ(maker->callCount(), 1u);
}

// Makes each image only once let go, and says which it has begun.
class HeldMaker final : public ThumbnailMaker {
public:
    std::optional<QImage> make(const std::string& path, int maxPixel) override {
        std::unique_lock lock(mutex);
        // Noted before blocking, so that waitUntilBegun can return while the image is still held.
        begun.push_back(path);
        changed.notify_all();
        // The predicate is checked before sleeping, so a release that comes first is not lost, and
        // later makes pass straight through.
        changed.wait(lock, [&] { return released; });
        return solid(maxPixel, Qt::green);
    }
    void waitUntilBegun() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !begun.empty(); });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> begun;
    bool released = false;
};

TEST(ThumbnailCacheEnd, FinishingDropsTheWaitingImagesAndWaitsForTheOneBeingMade) {
    auto maker = std::make_shared<HeldMaker>();
    QThreadPool one;
    // With a single thread, /a.png occupies the pool while /b.png and /c.png have to queue.
    one.setMaxThreadCount(1);
    ThumbnailCache cache(maker, &one);
    for (const char* path : {"/a.png", "/b.png", "/c.png"}) cache.thumbnail(path, 256);
    // Without this wait /a.png might still be queued when finishMaking drops the queue, and there
    // would be nothing left to hold the end up.
    maker->waitUntilBegun();
    // The image being made holds the end up for as long as it is; the two waiting are dropped.
    EXPECT_FALSE(cache.finishMaking(std::chrono::milliseconds(20)));
    EXPECT_EQ(cache.pendingCount(), 0u);
    maker->release();
    EXPECT_TRUE(cache.finishMaking(std::chrono::minutes(2)));
    std::lock_guard lock(maker->mutex);
    // The dropped paths must not reach the maker even after the release.
    EXPECT_EQ(maker->begun, std::vector<std::string>{"/a.png"});
}

TEST(ThumbnailMakersTest, ImagesPDFsAndComicCoversFitTheirSize) {
    test::TempFolder folder;
    const std::string png = folder.write("picture.png", test::picturePNG(3, 900, 600));
    const std::string pdf = folder.write("one page.pdf", test::textPDF({{"Hello thumbnails"}}));
    // The upper-case extension checks that comic books are recognised whatever the case.
    const std::string cbz = folder.zip("Comic.CBZ", {{"p1.png", test::picturePNG(1, 800, 1200)},
                                                     {"p2.png", test::picturePNG(2)},
                                                     {"p3.png", test::picturePNG(4)}});
    for (int pixels : {128, 512}) {
        for (const std::string& path : {png, pdf, cbz}) {
            SCOPED_TRACE(path + " at " + std::to_string(pixels));
            const std::optional<QImage> image = FileThumbnailMaker::makeFresh(path, pixels);
            ASSERT_TRUE(image);
            // The longer side takes the full size: at 512 the 900 by 600 picture is 512 wide,
            // while the 800 by 1200 cover is 512 high.
            EXPECT_EQ(std::max(image->width(), image->height()), pixels);
        }
    }
    EXPECT_TRUE(isComicBook(cbz));
    // Every archive the reader opens as pages gets its cover.
    for (const char* name : {"a.cbr", "a.cb7", "a.CB7"}) EXPECT_TRUE(isComicBook(name)) << name;
    EXPECT_FALSE(isComicBook("a.zip"));
    EXPECT_EQ(FileThumbnailMaker::makeFresh(folder.write("notes.txt", "plain"), 128), std::nullopt);
}

TEST(ThumbnailMakersTest, AVideoGivesOneFrame) {
    const auto& ffmpeg = ExternalTools::ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    test::TempFolder folder;
    const std::string video = folder.path() + "/clip.mp4";
    // Generates a two-second 320 by 240 clip from ffmpeg's built-in test source, so no sample
    // video is needed.
    ASSERT_EQ(ExternalTools::run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=320x240:rate=5:duration=2", "-pix_fmt", "yuv420p", video},
                                 60),
              0);
    const std::optional<QImage> frame = FileThumbnailMaker::makeFresh(video, 128);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 128);
    // The frame keeps its proportions: 128 * 240 / 320 = 96.
    EXPECT_EQ(frame->height(), 96);
}

TEST(ThumbnailMakersTest, TheDesktopCacheIsWrittenWithItsKeysAndReadBackUntilTheFileChanges) {
    test::TempFolder folder;
    const std::string thumbs = folder.path() + "/thumbnails";
    const std::string png = folder.write("a b#c.png", test::picturePNG(5));
    EXPECT_EQ(FreedesktopThumbnails::fileURI(png).substr(0, 7), "file://");
    // The space and the # must be escaped, as a bare # would begin a URI fragment.
    EXPECT_THAT(FreedesktopThumbnails::fileURI(png), ::testing::HasSubstr("a%20b%23c.png"));
    {
        // This maker is gone before the checks below, so what they find has come from disk.
        FileThumbnailMaker maker(thumbs);
        ASSERT_TRUE(maker.make(png, 128));
    }
    FreedesktopThumbnails cache(thumbs);
    const std::string stored = cache.thumbnailPath(png, 128);
    EXPECT_THAT(stored, ::testing::HasSubstr("/normal/"));
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(stored))) << stored;
    QFile file(QString::fromStdString(stored));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string bytes = file.readAll().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(png.c_str(), &info), 0);
    // A PNG text chunk holds its type, the keyword, a zero byte and then the value. The zero is
    // added as a one-character string because a C literal would end at it.
    EXPECT_THAT(bytes, ::testing::HasSubstr("tEXtThumb::URI" + std::string(1, '\0') + FreedesktopThumbnails::fileURI(png)));
    EXPECT_THAT(bytes, ::testing::HasSubstr("tEXtThumb::MTime" + std::string(1, '\0') + std::to_string(info.st_mtim.tv_sec)));
    EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(bytes)).isNull());
    EXPECT_EQ(QFileInfo(QString::fromStdString(stored)).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // The next start reads what is there rather than making it again.
    ASSERT_TRUE(cache.write(png, solid(20, Qt::green), 128));
    FileThumbnailMaker restarted(thumbs);
    const std::optional<QImage> read = restarted.make(png, 128);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width(), 20);

    // A changed file makes the stored thumbnail stale.
    struct utimbuf times {1'000'000'000, 1'000'000'000};
    // Moves the file's modification time away from the one recorded in the thumbnail, without
    // touching its content.
    ASSERT_EQ(::utime(png.c_str(), &times), 0);
    EXPECT_EQ(cache.read(png, 128), std::nullopt);
}

}  // namespace
}  // namespace orvane
