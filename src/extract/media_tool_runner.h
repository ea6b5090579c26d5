#pragma once
// ExternalTools: an optional ffmpeg, found on disk and run as a child process
// with fixed argument lists; never linked, never required. Every operation
// blocks its caller until the child ends or its budget runs out, and degrades
// to an absent result (no location, no probe, no status, false, an empty list)
// instead of failing loudly; the only diagnostic is one log line when `run`
// overruns its budget.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ExternalTools {

// What ffmpeg's diagnostics say about a media file. Only produced when at least
// one of the two codecs is known; every other field may be absent on its own.
struct Probe {
    std::optional<std::string> videoCodec;    // first video stream, e.g. "h264"
    std::optional<std::string> videoProfile;  // first parentheses after that codec, e.g. "High"
    std::optional<std::string> pixelFormat;   // e.g. "yuv420p"
    std::optional<std::string> audioCodec;    // first audio stream, e.g. "aac"
    std::optional<double> duration;           // seconds

    bool operator==(const Probe&) const = default;
};

// The ffmpeg executable: the one shipped beside the application, else the first
// executable of the usual install places. Looked up once per process (safe under
// concurrent first use); a later install or removal is seen at the next launch.
const std::optional<std::string>& ffmpeg();

// Probes `file` with "ffmpeg -i" (30 s budget; a child still running then is
// killed and what it printed is still read). Absent without ffmpeg, when the
// child cannot start, when its diagnostics are not UTF-8 or name no stream.
std::optional<Probe> probe(const std::string& file);

// Reads the diagnostics of "ffmpeg -i" as `probe` does.
std::optional<Probe> parseProbe(std::string_view diagnostics);

// Runs `executable` with `arguments` under `timeoutSeconds`. With `progress`,
// "-progress pipe:1 -nostats" go first and each out_time_us line reports the
// seconds written so far (called on the reading thread, always before `run`
// returns). Returns the exit status; absent when the child could not start,
// ended by a signal, was cancelled through `shouldCancel` (nothing logged) or
// overran its budget (logged once).
std::optional<int> run(const std::string& executable, const std::vector<std::string>& arguments,
                       double timeoutSeconds, std::function<void(double)> progress = {},
                       const std::atomic<bool>* shouldCancel = nullptr);


// Writes one JPEG per `interval` seconds (at least 0.5), at most `maxFrames`,
// at most 1920 pixels wide, into `folder` as frame-00001.jpg, frame-00002.jpg…
// Returns the full paths of the "jpg" files there, sorted by name (so by time);
// empty on any failure. The folder is the caller's to remove.
std::vector<std::string> ffmpegSampleFrames(const std::string& from, const std::string& folder, double interval,
                                            int maxFrames, double timeoutSeconds);

// The video filter of `ffmpegSampleFrames`, e.g. "fps=1/6.0,scale='min(1920,iw)':-2".
std::string frameSamplingFilter(double interval);

// One frame of `from` at `seconds`, at most 1920 pixels wide, as a binary PPM
// image held in memory (no file is written); absent when none can be decoded
// there or the image would pass `maxBytes`.
std::optional<std::string> ffmpegFrameAt(const std::string& from, double seconds, double timeoutSeconds,
                                         std::size_t maxBytes);

// How a decode ended: ffmpeg read the whole stream (exited with status 0),
// failed, or was cut off by the time limit or the caller's cancel.
enum class DecodeEnd { whole, failed, cut };

// Writes the audio of `from` to `to` as mono 16 kHz AAC at 48 kb/s, overwriting
// it. Whole only when ffmpeg ran and exited with status 0; cut when the time
// limit or the caller's cancel ended it first, which says nothing of the file.
DecodeEnd ffmpegExtractAudio(const std::string& from, const std::string& to, double timeoutSeconds,
                             const std::atomic<bool>* shouldCancel = nullptr);

// Decodes the audio of `from` to 16 kHz mono signed 16-bit samples and hands
// them to `onSamples` piece by piece as ffmpeg produces them, so that memory
// stays flat whatever the length.
DecodeEnd ffmpegDecodeAudio(const std::string& from, const std::function<void(const std::int16_t*, std::size_t)>& onSamples,
                       double timeoutSeconds, const std::atomic<bool>* shouldCancel = nullptr);

}  // namespace orvane::ExternalTools
