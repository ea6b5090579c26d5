/*
 * Makes an MP4 copy of a media file with ffmpeg and keeps it in a cache folder, copying streams
 * where it can and re-encoding the rest. prepare() answers from the known state, the cache or a
 * remembered failure, and otherwise starts a worker that runs remux(). The worker touches no
 * member: it posts progress and its outcome to the main executor, where finish() records the
 * result and trims the cache. The maps of states, running flags and generations are used without a
 * lock, so prepare() and cancel() belong on the thread that runs those posts. A generation number
 * per path tells current posts from stale ones.
 */
#include "library/media_remux.h"

#include "base/background_threads.h"
#include "base/log.h"
#include "base/temporary_files.h"
#include "platform/xdg_folders.h"
#include "store/fingerprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace orvane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCacheNameDigits = 32;
// The decode check looks at the picture this far in, or halfway through a shorter clip.
constexpr double kDecodeCheckSeconds = 1;
constexpr double kDecodeCheckBudgetSeconds = 60;
constexpr std::size_t kDecodeCheckFrameBytes = 64 * 1024 * 1024;

constexpr const char* kNoHelper = "The media helper is missing from this copy of Orvane.";
constexpr const char* kUnreadable = "Can't read this file.";
// The figure is written out by hand, so a change to kLargestSource needs a change here too.
constexpr const char* kTooLarge = "This file is over 8 GB \u2014 open it in a video player instead.";
// For the worker, when the helper prepare() found is gone by the time remux() asks again.
constexpr const char* kNoHelperNow = "The media helper is missing.";
constexpr const char* kDamaged = "Can't read this file \u2014 it may be damaged.";
// Also a marker: finish() compares against this text to keep a cancelled run out of failedKeys_.
constexpr const char* kCancelled = "Cancelled";
constexpr const char* kNotConverted = "Couldn't convert this file for playback.";

MediaRemux* sharedRemux = nullptr;

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Codecs whose audio stream goes into the MP4 untouched; plan() turns others, such as opus, into
// AAC.
bool isCopyableAudio(const std::string& codec) {
    static const std::set<std::string, std::less<>> copyable{"aac", "ac3", "eac3", "mp3", "alac"};
    return copyable.contains(codec);
}

}  // namespace

MediaRemux::Tools MediaRemux::Tools::real() {
    Tools tools;
    tools.ffmpeg = [] { return ExternalTools::ffmpeg(); };
    tools.probe = [](const std::string& file) { return ExternalTools::probe(file); };
    tools.run = [](const std::string& executable, const std::vector<std::string>& arguments, double timeout,
                   std::function<void(double)> progress, const std::atomic<bool>* shouldCancel) {
        return ExternalTools::run(executable, arguments, timeout, std::move(progress), shouldCancel);
    };
    tools.decodesAFrame = [](const std::string& file) {
        // ORVANE_QA_FAIL_DECODE fails the first check of the process, so the
        // re-encode road runs once.
        static std::atomic<bool> qaDecodeFailed{false};
        if (std::getenv("ORVANE_QA_FAIL_DECODE") && !qaDecodeFailed.exchange(true)) return false;
        // The player decodes with the same libraries as the tool, so a frame the
        // tool decodes is one the player shows.
        double at = kDecodeCheckSeconds;
        // A clip of 1.2 seconds is checked at 0.6, one of 5 seconds at 1. With no known duration
        // the check stays at 1.
        if (const auto probe = ExternalTools::probe(file); probe && probe->duration && *probe->duration < 2 * at) {
            at = *probe->duration / 2;
        }
        return ExternalTools::ffmpegFrameAt(file, at, kDecodeCheckBudgetSeconds, kDecodeCheckFrameBytes).has_value();
    };
    return tools;
}

MediaRemux::MediaRemux(MainExecutor& main, Tools tools, fs::path cacheFolder,
                       std::function<void(std::function<void()>)> startThread)
    : main_(main),
      tools_(std::make_shared<const Tools>(std::move(tools))),
      folder_(std::move(cacheFolder)),
      startThread_(std::move(startThread)),
      self_(std::make_shared<MediaRemux*>(this)) {
    if (!startThread_) startThread_ = [](std::function<void()> work) { BackgroundThreads::start(std::move(work)); };
}

// Asks running workers to stop but doesn't wait for them. They hold their own share of the tools
// and only a weak link to self_, so a post that arrives after this finds no object and does
// nothing. The executor, held by plain pointer, must outlive them.
MediaRemux::~MediaRemux() {
    for (auto& [path, flag] : running_) flag->store(true);
    if (sharedRemux == this) sharedRemux = nullptr;
}

MediaRemux* MediaRemux::shared() { return sharedRemux; }
void MediaRemux::setShared(MediaRemux* remux) { sharedRemux = remux; }

// Uses `main` only when it has to create the instance; an existing one keeps the executor it was
// built with.
MediaRemux& MediaRemux::sharedOr(MainExecutor& main) {
    if (!sharedRemux) sharedRemux = new MediaRemux(main, Tools::real(), defaultCacheFolder());
    return *sharedRemux;
}

fs::path MediaRemux::defaultCacheFolder() {
    if (const auto cache = XdgFolders::cacheHome()) return *cache / "Orvane" / "remux";
    // No home folder: a folder of this process's own, never a shared name that
    // another user of the machine could have made first.
    static const PrivateFolder scratch("orvane-remux-");
    return scratch.path().empty() ? fs::path() : fs::path(scratch.path());
}

// Size and modification time stand for the file's content, so a changed file gets a new cache name
// without being read. Symbolic links are followed.
std::optional<MediaRemux::FileVersion> MediaRemux::versionOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileVersion{static_cast<std::uint64_t>(info.st_size),
                       static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9};
}

// Gives, for example, "/a/b.mkv|1024|1700000000.0". to_chars ignores the locale and writes the
// shortest exact digits, so the same time always yields the same text; whole seconds come out
// without a point, hence the added ".0". Changing this format orphans the copies already cached.
std::string MediaRemux::cacheKey(const std::string& path, std::uint64_t size, double mtime) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, mtime, std::chars_format::fixed);
    std::string time(buffer, ec == std::errc() ? end : buffer);
    if (time.find('.') == std::string::npos) time += ".0";
    return path + "|" + std::to_string(size) + "|" + time;
}

// Drops everything up to and including the first dash, then keeps at most 32 characters: "ab-cdef"
// becomes "cdef".
std::string MediaRemux::cacheDigest(const std::string& key) {
    const auto fingerprint = Fingerprint::ofBytes(key).value_or("");
    const auto dash = fingerprint.find('-');
    return fingerprint.substr(dash == std::string::npos ? 0 : dash + 1, kCacheNameDigits);
}

std::string MediaRemux::cacheName(const std::string& key) { return cacheDigest(key) + ".mp4"; }

// Says where the copy of the file's present version belongs, not that it exists. Nothing when the
// file can't be examined.
std::optional<fs::path> MediaRemux::cachePath(const std::string& file) const {
    const auto attributes = versionOf(file);
    if (!attributes) return std::nullopt;
    return folder_ / cacheName(cacheKey(file, attributes->size, attributes->mtime));
}

// Chooses copy or re-encode for each stream separately. HEVC with opus, for instance, keeps its
// video, retagged hvc1 because Apple's players expect that tag, and gets 160k AAC audio. The
// second argument list differs only in the video part and serves remux() when a copied stream
// turns out not to decode.
MediaRemux::Plan MediaRemux::plan(const ExternalTools::Probe& probe, const std::string& source,
                                  const std::string& output) {
    const std::vector<std::string> head{"-nostdin", "-v", "error", "-i", source};
    // Software H.264, which every build of the tool carries and every player decodes.
    const std::vector<std::string> reencodeVideo{"-c:v", "libx264", "-preset", "veryfast", "-b:v", "3000k",
                                                 "-pix_fmt", "yuv420p"};
    std::vector<std::string> video;
    bool copies = false;
    if (!probe.videoCodec) {
        video = {"-vn"};
    } else if (*probe.videoCodec == "h264") {
        video = {"-c:v", "copy"};
        copies = true;
    } else if (*probe.videoCodec == "hevc") {
        video = {"-c:v", "copy", "-tag:v", "hvc1"};
        copies = true;
    } else {
        video = reencodeVideo;
    }
    std::vector<std::string> audio;
    if (!probe.audioCodec) {
        audio = {"-an"};
    } else if (isCopyableAudio(*probe.audioCodec)) {
        audio = {"-c:a", "copy"};
    } else {
        audio = {"-c:a", "aac", "-b:a", "160k"};
    }
    // The "?" makes each mapping optional; without it ffmpeg would fail on a file that lacks video
    // or audio. faststart moves the index to the front so playback can begin before the whole file
    // is read, and -y overwrites without asking.
    const std::vector<std::string> tail{"-sn", "-dn", "-map", "0:v:0?", "-map", "0:a:0?",
                                        "-movflags", "+faststart", "-y", output};
    // Order matters to ffmpeg: options apply to the file named after them, so the codec choices
    // must stand between the input and the output.
    auto join = [&](const std::vector<std::string>& v) {
        std::vector<std::string> all = head;
        all.insert(all.end(), v.begin(), v.end());
        all.insert(all.end(), audio.begin(), audio.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    return Plan{join(video), join(reencodeVideo), copies};
}

// Keeps the newest entries that fit in `limit` and removes the older ones. `keep` is counted first
// and never removed, even when it exceeds the limit alone. It is matched by path as spelled, so it
// must be built from the same `folder`.
void MediaRemux::trimCache(const fs::path& folder, const fs::path& keep, std::uint64_t limit,
                           std::string_view skipPrefix) {
    struct Entry {
        fs::path path;
        std::uint64_t size;
        fs::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!skipPrefix.empty() && it->path().filename().string().starts_with(skipPrefix)) continue;
        std::error_code entryError;
        std::uint64_t size = 0;
        if (it->is_regular_file(entryError)) {
            size = it->file_size(entryError);
        } else if (it->is_directory(entryError)) {
            // A folder counts as one entry, with the summed size of the files below it, and is
            // later removed whole.
            for (fs::recursive_directory_iterator inner(it->path(), entryError), last; !entryError && inner != last;
                 inner.increment(entryError)) {
                std::error_code fileError;
                if (inner->is_regular_file(fileError)) size += inner->file_size(fileError);
            }
        }
        // An entry that can't be examined is neither counted nor removed.
        if (entryError) continue;
        const auto modified = it->last_write_time(entryError);
        if (entryError) continue;
        if (it->path() == keep) {
            total += size;
            continue;
        }
        entries.push_back({it->path(), size, modified});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    for (const auto& entry : entries) {
        // The total isn't lowered after a removal, so once it passes the limit everything older
        // goes too. With a limit of 10, `keep` at 4 and others of 3, 5 and 1 from newest to
        // oldest, it runs 7, 12, 13: the 3 stays, the 5 and the 1 go.
        total += entry.size;
        if (total <= limit) continue;
        std::error_code removeError;
        fs::remove_all(entry.path, removeError);
    }
}

std::string MediaRemux::qaProbeReport(const std::string& file, const std::optional<ExternalTools::Probe>& probe) {
    const std::string name = fs::path(file).filename().string();
    if (!probe) return name + ": probe FAILED";
    auto value = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    // Repeats the codec test in plan(); change both together.
    const bool copies = probe->videoCodec && (*probe->videoCodec == "h264" || *probe->videoCodec == "hevc");
    return name + ": codec=" + value(probe->videoCodec) + " profile=" + value(probe->videoProfile) +
           " pix=" + value(probe->pixelFormat) + " audio=" + value(probe->audioCodec) + " \u2192 " +
           (copies ? "COPY" : "TRANSCODE");
}

std::string MediaRemux::describe(const State& state) {
    if (const auto* working = std::get_if<Working>(&state)) {
        if (!working->fraction) return "working(nil)";
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "working(%.2f)", *working->fraction);
        return buffer;
    }
    if (const auto* ready = std::get_if<Ready>(&state)) return "ready(" + ready->copy + ")";
    if (const auto* failed = std::get_if<Failed>(&state)) return "failed(" + failed->sentence + ")";
    return "idle";
}

MediaRemux::State MediaRemux::state(const std::string& file) const {
    const auto it = states_.find(file);
    return it == states_.end() ? State{Idle{}} : it->second;
}

// Setting an equal state notifies nobody, so repeated prepare() calls stay quiet. The state is
// stored before listeners run, so one that calls state() sees the new value.
void MediaRemux::setState(const std::string& path, State state) {
    const auto it = states_.find(path);
    if (it != states_.end() && it->second == state) return;
    states_[path] = state;
    changes_.notify(path, state);
}

void MediaRemux::prepare(const std::string& path) {
    if (const auto it = states_.find(path); it != states_.end()) {
        // Ready holds only while the copy is still on disk; trimCache() may have removed it, and
        // then the work starts over.
        if (const auto* ready = std::get_if<Ready>(&it->second); ready && isFile(ready->copy)) return;
    }
    if (running_.contains(path)) return;
    const auto ffmpeg = tools_->ffmpeg();
    if (!ffmpeg) return setState(path, Failed{kNoHelper});
    const auto attributes = versionOf(path);
    if (!attributes) return setState(path, Failed{kUnreadable});
    const std::string key = cacheKey(path, attributes->size, attributes->mtime);
    const fs::path cache = folder_ / cacheName(key);
    if (isFile(cache)) return setState(path, Ready{cache.string()});
    if (attributes->size > kLargestSource) return setState(path, Failed{kTooLarge});
    // The key includes size and modification time, so a file that failed is tried again once it
    // changes.
    if (const auto failed = failedKeys_.find(key); failed != failedKeys_.end()) {
        return setState(path, Failed{failed->second});
    }

    // The names are gathered first because cancel() erases from running_, which would invalidate a
    // loop over it.
    std::vector<std::string> others;
    for (const auto& [other, flag] : running_) {
        if (other != path) others.push_back(other);
    }
    for (const auto& other : others) cancel(other);

    setState(path, Working{});
    auto flag = std::make_shared<std::atomic<bool>>(false);
    running_[path] = flag;
    const std::uint64_t generation = ++generation_[path];
    fs::path tmp = cache;
    // "abc.mp4" becomes "abc.part1.mp4". After a cancel the next run is generation 3, so it never
    // writes to the part file an old worker may still hold. The .mp4 ending lets ffmpeg pick the
    // container.
    tmp.replace_extension("part" + std::to_string(generation) + ".mp4");

    std::weak_ptr<MediaRemux*> weak = self_;
    MainExecutor* main = &main_;
    auto progress = [weak, main, path, generation](std::optional<double> fraction) {
        main->post([weak, path, generation, fraction] {
            const auto self = weak.lock();
            if (!self) return;
            MediaRemux& remux = **self;
            // Progress posted before a cancel can arrive after it, or during a newer run; the
            // number tells them apart.
            if (remux.generation_[path] != generation) return;
            if (!std::holds_alternative<Working>(remux.state(path))) return;
            remux.setState(path, Working{fraction});
        });
    };
    startThread_([tools = tools_, main, weak, path, cache, tmp, generation, flag, key, progress] {
        Outcome outcome = remux(*tools, path, tmp.string(), progress, *flag);
        if (outcome.ok) {
            std::error_code ec;
            fs::remove(cache, ec);
            // prepare() takes any file under the cache name as complete, so the copy gets that
            // name only once finished. Only the rename's error counts, as it overwrites the one
            // from remove().
            fs::rename(tmp, cache, ec);
            // A copy that cannot be kept cannot be played: say so rather than
            // hand the player a file that is not there.
            if (ec || !isFile(cache)) outcome = {false, kNotConverted};
        }
        removeQuietly(tmp);
        main->post([weak, path, generation, key, cache, outcome] {
            if (const auto self = weak.lock()) (*self)->finish(path, generation, key, cache, outcome);
        });
    });
}

void MediaRemux::finish(const std::string& path, std::uint64_t generation, const std::string& key,
                        const fs::path& cache, const Outcome& outcome) {
    if (generation_[path] != generation) return;
    running_.erase(path);
    if (!outcome.ok) {
        // A cancelled run says nothing about the file, and remembering it would block the next
        // prepare().
        if (outcome.sentence != kCancelled) failedKeys_[key] = outcome.sentence;
        setState(path, Failed{outcome.sentence});
        return;
    }
    setState(path, Ready{cache.string()});
    trimCache(folder_, cache);
}

// Raises the worker's flag and forgets the run at once, without waiting. The new generation makes
// the worker's later posts stale, and the erased entry lets prepare() start again straight away.
// Ready and Failed states are left as they are.
void MediaRemux::cancel(const std::string& path) {
    const auto it = running_.find(path);
    if (it == running_.end()) return;
    it->second->store(true);
    running_.erase(it);
    ++generation_[path];
    if (std::holds_alternative<Working>(state(path))) setState(path, Idle{});
}

MediaRemux::Outcome MediaRemux::remux(const Tools& tools, const std::string& source, const std::string& output,
                                      const std::function<void(std::optional<double>)>& progress,
                                      const std::atomic<bool>& cancelled) {
    const auto ffmpeg = tools.ffmpeg();
    if (!ffmpeg) return {false, kNoHelperNow};
    std::error_code ec;
    fs::create_directories(fs::path(output).parent_path(), ec);
    const auto probe = tools.probe(source);
    if (!probe) return {false, kDamaged};
    const Plan plan = MediaRemux::plan(*probe, source, output);
    // A duration of zero counts as unknown, which avoids dividing by it. Otherwise 30 seconds done
    // of 120 report 0.25, capped at 1 when the tool runs past the stated length.
    const std::optional<double> duration =
        probe->duration && *probe->duration > 0 ? probe->duration : std::optional<double>();
    auto runOnce = [&](const std::vector<std::string>& arguments) {
        const auto status = tools.run(*ffmpeg, arguments, kRunBudgetSeconds,
                                      [&](double seconds) {
                                          progress(duration ? std::optional<double>(std::min(seconds / *duration, 1.0))
                                                            : std::nullopt);
                                      },
                                      &cancelled);
        return status == 0 && isFile(output);
    };
    bool done = runOnce(plan.arguments);
    // Only copied video is checked at first, since a stream can be copied intact and still not
    // decode here. The re-encoded replacement must pass the same check. Each run has its own time
    // budget.
    if (done && plan.copiesVideo && !tools.decodesAFrame(output)) {
        log("Orvane: copied ", probe->videoCodec.value_or("video"), " stream doesn't decode here \u2014 re-encoding");
        removeQuietly(output);
        done = runOnce(plan.reencode) && tools.decodesAFrame(output);
    }
    if (done) return {true, {}};
    removeQuietly(output);
    // A cancelled run ends like a failed one, so the flag decides which sentence to give.
    return {false, cancelled.load() ? kCancelled : kNotConverted};
}

}  // namespace orvane
