#pragma once
// MediaRemux: turns a media file the player cannot open into an MP4 copy it
// can, once, and keeps the copy in a cache folder so the next viewing starts
// at once. Streams that MP4 holds as they are are only rewrapped; others are
// re-encoded. At most one conversion runs; a newer one cancels the others.
//
// Everything but the conversion itself runs on the main executor's thread:
// prepare, cancel, state and the observers of states. The conversion runs on a
// background thread of its own and hands its progress and result back to the
// main thread, where a result counts only while its generation is current.
// The main executor must outlive every conversion thread (the application
// waits for background threads before it closes its executor).

#include "base/executor.h"
#include "base/published.h"
#include "extract/media_tool_runner.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

class MediaRemux {
public:
    struct Working {
        std::optional<double> fraction;  // 0 to 1; absent until progress is measured
        bool operator==(const Working&) const = default;
    };
    struct Ready {
        std::string copy;  // the playable MP4
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        std::string sentence;  // for the user, shown as it is
        bool operator==(const Failed&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    using State = std::variant<Working, Ready, Failed, Idle>;

    // The media tool as the service uses it; tests give their own.
    struct Tools {
        std::function<std::optional<std::string>()> ffmpeg;
        std::function<std::optional<ExternalTools::Probe>(const std::string& file)> probe;
        std::function<std::optional<int>(const std::string& executable, const std::vector<std::string>& arguments,
                                         double timeoutSeconds, std::function<void(double)> progress,
                                         const std::atomic<bool>* shouldCancel)>
            run;
        // Whether the player's decoder makes a picture of the file's video.
        std::function<bool(const std::string& file)> decodesAFrame;
        // ffmpeg found as the indexer finds it, run as a child process.
        static Tools real();
    };

    // Each run of the tool gets this long.
    static constexpr double kRunBudgetSeconds = 1800;
    // Larger sources are not converted.
    static constexpr std::uint64_t kLargestSource = 8ull << 30;
    // The cache is trimmed to this after each conversion, newest copies kept.
    static constexpr std::uint64_t kCacheLimit = 6ull << 30;

    // `cacheFolder`: where the copies go (see defaultCacheFolder). `startThread`
    // runs a conversion off the main thread (BackgroundThreads::start by default).
    MediaRemux(MainExecutor& main, Tools tools, std::filesystem::path cacheFolder,
               std::function<void(std::function<void()>)> startThread = {});
    // Cancels every conversion; their results are dropped.
    ~MediaRemux();
    MediaRemux(const MediaRemux&) = delete;
    MediaRemux& operator=(const MediaRemux&) = delete;

    // The application's service, set by the window shell while it lives; null before.
    static MediaRemux* shared();
    static void setShared(MediaRemux* remux);
    // The shared service, or, when no window shell made one, one made now that
    // lasts as long as the process.
    static MediaRemux& sharedOr(MainExecutor& main);
    // $XDG_CACHE_HOME/Orvane/remux, else ~/.cache/Orvane/remux; without a home
    // folder, a private folder of this process.
    static std::filesystem::path defaultCacheFolder();

    // Makes sure a playable copy of `file` exists or is being made, or records
    // why it cannot be. Returns at once.
    void prepare(const std::string& file);
    // The state of `file`; Idle when nothing is known.
    State state(const std::string& file) const;
    // Stops the running conversion of `file`, if any; its state becomes Idle.
    void cancel(const std::string& file);
    // Hears every change of a file's state (the file's path, its new state).
    ObserverList<std::string, State>& changes() { return changes_; }

    // The copy's name for a source: the first 32 hex digits of the SHA-256 of
    // "path|size|mtime" with ".mp4"; absent when the file cannot be read.
    std::optional<std::filesystem::path> cachePath(const std::string& file) const;
    // A file's size and modification time (seconds), which name its cached
    // copies; absent when the file cannot be read.
    struct FileVersion {
        std::uint64_t size = 0;
        double mtime = 0;
    };
    static std::optional<FileVersion> versionOf(const std::string& file);
    // The key text behind the name: mtime in its shortest exact decimal form,
    // always with a fraction part ("1700000000.0").
    static std::string cacheKey(const std::string& path, std::uint64_t size, double mtime);
    static std::string cacheName(const std::string& key);
    // The first 32 hex digits of the key's SHA-256: a cache entry's name.
    static std::string cacheDigest(const std::string& key);

    // The tool's arguments for a source probed as `probe`: the rewrap (or the
    // re-encode when the video cannot be copied), and whether its video is copied.
    struct Plan {
        std::vector<std::string> arguments;
        std::vector<std::string> reencode;
        bool copiesVideo = false;
    };
    static Plan plan(const ExternalTools::Probe& probe, const std::string& source, const std::string& output);

    // Deletes the oldest copies (files, or folders with all they hold) until
    // the newest ones fit the limit; `keep` (the copy just made) is counted
    // first and never deleted, and entries named with `skipPrefix` are let be.
    static void trimCache(const std::filesystem::path& folder, const std::filesystem::path& keep,
                          std::uint64_t limit = kCacheLimit, std::string_view skipPrefix = {});

    // "name.mkv: codec=vp9 profile=Profile 0 pix=yuv420p audio=opus → TRANSCODE",
    // or "name.mkv: probe FAILED".
    static std::string qaProbeReport(const std::string& file, const std::optional<ExternalTools::Probe>& probe);

    // A state as text for reports: "working(0.42)", "ready(/path)", "idle".
    static std::string describe(const State& state);

private:
    struct Outcome {
        bool ok = false;
        std::string sentence;
    };
    static Outcome remux(const Tools& tools, const std::string& source, const std::string& output,
                         const std::function<void(std::optional<double>)>& progress,
                         const std::atomic<bool>& cancelled);
    void setState(const std::string& path, State state);
    void finish(const std::string& path, std::uint64_t generation, const std::string& cacheKey,
                const std::filesystem::path& cache, const Outcome& outcome);

    MainExecutor& main_;
    std::shared_ptr<const Tools> tools_;
    std::filesystem::path folder_;
    std::function<void(std::function<void()>)> startThread_;
    std::map<std::string, State> states_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
    std::map<std::string, std::uint64_t> generation_;
    // Conversions that failed this session, by cache key: a file is not
    // converted again on every visit until it changes.
    std::map<std::string, std::string> failedKeys_;
    ObserverList<std::string, State> changes_;
    // Dropped when the service goes, so late results of its threads are ignored.
    std::shared_ptr<MediaRemux*> self_;
};

}  // namespace orvane
