/*
 * Takes media files one after another through the remux service and prints what became of each.
 * step() prints the probe line, asks for the conversion and starts poll(), which posts itself
 * again until the state settles or the tries run out, prints the result and returns to step(). A
 * shared Walk holds the position in the list and is kept alive by the posted callbacks. It holds
 * the executor and the service by reference, so both must outlive the run.
 */
#include "selftest/remux_probe.h"

#include "base/executor.h"
#include "extract/media_tool_runner.h"
#include "library/media_remux.h"
#include "selftest/verification_runs.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace orvane::RemuxProbe {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 200ms;
// 300 polls of 200 ms give each file about 60 seconds.
constexpr int kMostPolls = 300;
constexpr double kFrameAt = 1;
constexpr double kFrameBudgetSeconds = 60;
constexpr std::size_t kFrameBytes = 64 * 1024 * 1024;

std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The width and height of a binary PPM image ("P6 <w> <h> <max>").
std::string ppmSize(const std::string& image) {
    int width = 0, height = 0;
    // Both numbers must be read for a size to be given: "P6 640 360 255" becomes "640x360", and
    // anything without that start becomes "?x?". The failure stays visible in the result line and
    // does not stop the run.
    if (std::sscanf(image.c_str(), "P6 %d %d", &width, &height) != 2) return "?x?";
    return std::to_string(width) + "x" + std::to_string(height);
}

struct Walk {
    MainExecutor& main;
    MediaRemux& remux;
    std::vector<std::string> paths;
    std::size_t next = 0;
    std::function<void()> done;
};

// Declared ahead because poll() and step() call each other.
void step(const std::shared_ptr<Walk>& walk);

void poll(const std::shared_ptr<Walk>& walk, const std::string& path, int count) {
    walk->main.postAfter(kPollInterval, [walk, path, count] {
        const auto state = walk->remux.state(path);
        const bool settled = std::holds_alternative<MediaRemux::Ready>(state) ||
                             std::holds_alternative<MediaRemux::Failed>(state);
        // count starts at 0, so the last look is made with count 299. A file still unsettled then
        // falls through to the "still" line, and the walk goes on to the next one.
        if (!settled && count < kMostPolls - 1) return poll(walk, path, count + 1);
        if (const auto* failed = std::get_if<MediaRemux::Failed>(&state)) {
            VerificationRuns::print("RESULT " + nameOf(path) + ": failed \u2014 " + failed->sentence);
        } else if (const auto* ready = std::get_if<MediaRemux::Ready>(&state)) {
            VerificationRuns::print(readyLine(path, ready->copy));
        } else {
            VerificationRuns::print("RESULT " + nameOf(path) + ": still " + MediaRemux::describe(state));
        }
        step(walk);
    });
}

void step(const std::shared_ptr<Walk>& walk) {
    if (walk->next == walk->paths.size()) {
        VerificationRuns::print("===ORVANE REMUX DONE===");
        walk->done();
        return;
    }
    // The position moves on before anything is posted, so when poll() calls step() again it gets
    // the following file. The path is copied for the callbacks.
    const std::string path = walk->paths[walk->next++];
    VerificationRuns::print("PROBE " + MediaRemux::qaProbeReport(path, ExternalTools::probe(path)));
    walk->remux.prepare(path);
    poll(walk, path, 0);
}

}  // namespace

// "a::b:" gives "a" and "b": the empty pieces between the two colons and after the last one are
// dropped. A path that itself contains a colon cannot be passed, as it would be split.
std::vector<std::string> paths(const std::string& value) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (from <= value.size()) {
        const auto colon = value.find(':', from);
        const auto piece = value.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        if (!piece.empty()) pieces.push_back(piece);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return pieces;
}

std::string readyLine(const std::string& source, const std::string& copy) {
    const auto probe = ExternalTools::probe(copy);
    double at = kFrameAt;
    // Short copies are sampled at their middle, so the time lies inside the video: 1.2 s gives 0.6
    // s. Copies of 2 s or more, or of unknown length, keep the 1 s mark.
    if (probe && probe->duration && *probe->duration < 2 * at) at = *probe->duration / 2;
    // Without a video codec no decoding is tried, so a sound-only copy reads videoTracks=0 and "no
    // frame could be decoded". The 0 or 1 tells whether there is video and does not count tracks.
    const auto frame = probe && probe->videoCodec
                           ? ExternalTools::ffmpegFrameAt(copy, at, kFrameBudgetSeconds, kFrameBytes)
                           : std::nullopt;
    return "RESULT " + nameOf(source) + ": ready, playable=" + (probe ? "true" : "false") +
           " videoTracks=" + (probe && probe->videoCodec ? "1" : "0") + " frameDecoded=" +
           (frame ? "yes (" + ppmSize(*frame) + ")"
                  : std::string("NO \u2014 ") + (probe ? "no frame could be decoded" : "the copy cannot be read"));
}

void run(MainExecutor& main, MediaRemux& remux, const std::string& value, std::function<void()> done) {
    auto walk = std::make_shared<Walk>(Walk{main, remux, paths(value), 0, std::move(done)});
    // The first step is posted, so run() returns before any file is probed, and even an empty list
    // calls `done` from the executor.
    main.post([walk] { step(walk); });
}

}  // namespace orvane::RemuxProbe
