/*
 * Finds an ffmpeg executable once, then serves each request by building an argument list, running
 * it as a child process and reading its diagnostics, its piped output or the files it leaves. A
 * probe sends the captured error text through parseProbe, whose small hand-written scanners pick
 * out the duration, codecs and pixel format. Audio samples are handed on while the child still
 * runs, whereas sampled frames are collected from disk after it ends. Functions that need ffmpeg
 * ask ffmpeg() first and return their absent, empty or failed result when it has no path. A
 * finished child is summed up by statusOf as an optional exit status or by endOf as a DecodeEnd;
 * only the latter tells a cut-off child from one that could not start.
 */
#include "extract/media_tool_runner.h"

#include "base/child_process.h"
#include "base/log.h"
#include "base/text.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace orvane::ExternalTools {
namespace {

namespace fs = std::filesystem;

// A file probe reads only the container's header, so a child still busy after
// this long is stuck on a strange file; what it printed by then is still used.
constexpr double kProbeBudgetSeconds = 30;
// ffmpeg prints a few lines per stream and per metadata tag; this is far more
// than any real file needs and keeps a hostile one from growing our memory.
constexpr std::size_t kProbeOutputLimit = 4 * 1024 * 1024;
// Frames are never wider than this, whatever the video's size.
constexpr const char* kFrameScale = "scale='min(1920,iw)':-2";
// Frames closer together than this would only repeat each other.
constexpr double kMinimumFrameInterval = 0.5;

// Where the application may carry its own ffmpeg, relative to its executable.
constexpr const char* kBundledHelper = "helpers/ffmpeg";
// Tried from top to bottom, so the order is the priority: a copy under /opt/homebrew wins over the
// one in /usr/bin.
constexpr std::array<const char*, 4> kInstallPlaces = {
    "/opt/homebrew/bin/ffmpeg",
    "/usr/local/bin/ffmpeg",
    "/opt/local/bin/ffmpeg",
    "/usr/bin/ffmpeg",
};

bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    // The file-type test is needed because X_OK also succeeds on a directory that may be searched.
    // With an error code passed, a missing path gives false instead of throwing.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> locateFfmpeg() {
    std::error_code ec;
    // Where this link cannot be read, as on systems without /proc, the bundled copy is skipped and
    // only the install places are tried.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path bundled = self.parent_path() / kBundledHelper;
        if (isExecutableFile(bundled)) return bundled.string();
    }
    for (const char* place : kInstallPlaces) {
        if (isExecutableFile(place)) return std::string(place);
    }
    return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Upper-case letters, spaces and parentheses end a codec name, so "h264 (High)" yields "h264".
bool isCodecChar(char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '_'; }

// Length of the run of digits at `at`.
std::size_t digitRun(std::string_view s, std::size_t at) {
    // An `at` at or beyond the end gives 0, so callers need no bounds check of their own before
    // calling.
    std::size_t n = 0;
    while (at + n < s.size() && isDigit(s[at + n])) ++n;
    return n;
}

// The first match of "\d+:\d+:\d+(\.\d+)?" in `line`.
std::optional<std::string_view> findClockTime(std::string_view line) {
    for (std::size_t start = 0; start < line.size(); ++start) {
        // Tries only the first digit of a run. Starting in the middle would meet the same
        // characters after the run and fail the same way.
        if (!isDigit(line[start]) || (start > 0 && isDigit(line[start - 1]))) continue;
        std::size_t at = start;
        bool matched = true;
        for (int field = 0; field < 3 && matched; ++field) {
            if (field > 0) {
                if (at >= line.size() || line[at] != ':') { matched = false; break; }
                ++at;
            }
            const std::size_t n = digitRun(line, at);
            if (n == 0) matched = false;
            at += n;
        }
        if (!matched) continue;
        // The fraction is taken only when a digit follows the dot, so "00:01:02." matches as
        // "00:01:02" and the full stop stays out.
        if (at + 1 < line.size() && line[at] == '.' && isDigit(line[at + 1])) at += 1 + digitRun(line, at + 1);
        return line.substr(start, at - start);
    }
    return std::nullopt;
}

// Splits at the colons and needs exactly three numbers: "00:01:02.50" gives 0, 1 and 2.5, hence 0
// * 3600 + 1 * 60 + 2.5 = 62.5 seconds. A piece that is empty or not a number is left out of the
// count.
std::optional<double> parseDuration(std::string_view clock) {
    std::vector<double> numbers;
    std::size_t from = 0;
    while (from <= clock.size()) {
        const auto colon = clock.find(':', from);
        const std::string_view piece = clock.substr(from, colon == std::string_view::npos ? colon : colon - from);
        if (!piece.empty()) {
            double value = 0;
            // The whole piece must be consumed, or "12abc" would pass as 12. from_chars ignores
            // the locale, so the decimal separator is a dot on every system.
            const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (ec == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
        }
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (numbers.size() != 3) return std::nullopt;
    return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

// The codec captured by "Stream #\d+:\d+.*?: <Kind>: ([a-z0-9_]+)" anywhere in
// `line`, searched without a regular-expression engine so that a very long
// line (ffmpeg prints metadata tags verbatim) costs linear time and no stack.
std::optional<std::string> streamCodec(std::string_view line, std::string_view kind) {
    const std::string marker = ": " + std::string(kind) + ": ";
    for (auto stream = line.find("Stream #"); stream != std::string_view::npos;
         stream = line.find("Stream #", stream + 1)) {
        // 8 is the length of "Stream #". For "Stream #0:0(und): Video: h264 (High)" the scan
        // passes "0:0", finds the marker after "(und)" and returns "h264".
        std::size_t at = stream + 8;
        const std::size_t major = digitRun(line, at);
        if (major == 0) continue;
        at += major;
        if (at >= line.size() || line[at] != ':') continue;
        ++at;
        const std::size_t minor = digitRun(line, at);
        if (minor == 0) continue;
        at += minor;
        // A marker with no codec character after it is passed over, and the search goes on to the
        // next one in the same line.
        for (auto hit = line.find(marker, at); hit != std::string_view::npos; hit = line.find(marker, hit + 1)) {
            std::size_t end = hit + marker.size();
            const std::size_t begin = end;
            while (end < line.size() && isCodecChar(line[end])) ++end;
            if (end > begin) return std::string(line.substr(begin, end - begin));
        }
    }
    return std::nullopt;
}

// Works on what follows "Video: ". From "h264 (High), yuv420p(tv, bt709), 1920x1080" it takes
// "High" from the first parentheses. The text between the first two commas is " yuv420p(tv", which
// is trimmed and cut at the parenthesis to "yuv420p". A part that is not found leaves its field as
// it was.
void readVideoDetails(std::string_view line, Probe& probe) {
    const auto video = line.find("Video: ");
    if (video == std::string_view::npos) return;
    const std::string_view rest = line.substr(video + 7);
    const auto open = rest.find('(');
    if (open != std::string_view::npos) {
        const auto close = rest.find(')', open + 1);
        if (close != std::string_view::npos) probe.videoProfile = std::string(rest.substr(open + 1, close - open - 1));
    }
    const auto firstComma = rest.find(',');
    if (firstComma != std::string_view::npos) {
        std::string_view second = rest.substr(firstComma + 1);
        second = second.substr(0, second.find(','));
        second = trimmedSpacesAndTabs(second);
        probe.pixelFormat = std::string(second.substr(0, second.find_first_of(" (")));
    }
}

// Gives the shortest text that reads back as the same number, with a dot whatever the locale,
// because it goes into ffmpeg arguments: 6 becomes "6.0" and 0.5 stays "0.5".
std::string formatShortest(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // The "e" and "n" keep ".0" from being added to an exponent form such as "1e+20" or to "inf"
    // and "nan".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string formatSeconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", seconds);
    return buffer;
}

// The time limit and cancel are tested first, so a child ended for either reason has no status
// even if a signal ended it. Any other death by signal follows the shell convention: signal 9
// gives 137.
std::optional<int> statusOf(const ChildProcessResult& result) {
    if (!result.started || result.timedOut || result.cancelled) return std::nullopt;
    if (result.signal != 0) return 128 + result.signal;
    return result.exitCode;
}

// Cut off by the time limit or the caller's cancel, a child's work says nothing of the file.
DecodeEnd endOf(const ChildProcessResult& result) {
    if (result.timedOut || result.cancelled) return DecodeEnd::cut;
    return result.succeeded() ? DecodeEnd::whole : DecodeEnd::failed;
}

}  // namespace

// The outcome is kept in a function-local static, "not found" included, so the returned reference
// stays valid until the process exits.
const std::optional<std::string>& ffmpeg() {
    static const std::optional<std::string> location = locateFfmpeg();
    return location;
}

// Goes through the text once, line by line. The first video and first audio stream win, while a
// later readable duration replaces an earlier one. A duration alone is not enough for a result.
std::optional<Probe> parseProbe(std::string_view diagnostics) {
    if (!isValidUTF8(diagnostics)) return std::nullopt;
    Probe probe;
    std::size_t from = 0;
    while (from <= diagnostics.size()) {
        const auto newline = diagnostics.find('\n', from);
        const std::string_view line = trimmedSpacesAndTabs(
            diagnostics.substr(from, newline == std::string_view::npos ? newline : newline - from));
        // After a last line without a newline, `from` moves past the end, which is what stops the
        // loop.
        from = newline == std::string_view::npos ? diagnostics.size() + 1 : newline + 1;

        if (line.starts_with("Duration:")) {
            // "Duration: N/A" holds no clock time, so the duration stays absent and the line goes
            // on to the stream checks.
            if (const auto clock = findClockTime(line)) {
                if (const auto seconds = parseDuration(*clock)) probe.duration = seconds;
                continue;
            }
        }
        // Profile and pixel format are read from the same line as the codec, so the three describe
        // one stream; later video streams are ignored.
        if (!probe.videoCodec) {
            if (auto codec = streamCodec(line, "Video")) {
                probe.videoCodec = std::move(codec);
                readVideoDetails(line, probe);
                continue;
            }
        }
        if (!probe.audioCodec) {
            if (auto codec = streamCodec(line, "Audio")) probe.audioCodec = std::move(codec);
        }
    }
    if (!probe.videoCodec && !probe.audioCodec) return std::nullopt;
    return probe;
}

std::optional<Probe> probe(const std::string& file) {
    const auto& tool = ffmpeg();
    if (!tool) return std::nullopt;
    ChildProcessRequest request;
    request.executable = *tool;
    request.arguments = {"-nostdin", "-hide_banner", "-i", file};
    request.timeoutSeconds = kProbeBudgetSeconds;
    request.outputLimit = kProbeOutputLimit;
    const ChildProcessResult result = runChildProcess(request);
    if (!result.started) return std::nullopt;
    // ffmpeg exits with an error here (no output was named); its diagnostics
    // are what counts, whatever the status.
    return parseProbe(result.standardError);
}

std::optional<int> run(const std::string& executable, const std::vector<std::string>& arguments,
                       double timeoutSeconds, std::function<void(double)> progress,
                       const std::atomic<bool>* shouldCancel) {
    ChildProcessRequest request;
    request.executable = executable;
    if (progress) request.arguments = {"-progress", "pipe:1", "-nostats"};
    // The caller's arguments go last, so their final one, usually the output, stays at the end;
    // the log line below quotes it.
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    // A budget that is zero, negative or NaN becomes one millisecond, so the child always gets a
    // positive limit.
    request.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 1e-3;
    request.cancel = shouldCancel;
    // Nothing is kept of either stream: diagnostics are not read, and progress
    // is read line by line as it arrives.
    request.outputLimit = 0;
    // Holds an unfinished line between calls. Pieces "out_time_" and "us=2500000\n" are joined
    // here and report 2.5 seconds. The callback captures it by reference, so it must outlive
    // runChildProcess.
    std::string pending;
    if (progress) {
        request.onStandardOutput = [&](std::string_view piece) {
            pending.append(piece);
            std::size_t start = 0;
            for (auto newline = pending.find('\n'); newline != std::string::npos;
                 newline = pending.find('\n', start)) {
                const std::string_view line(pending.data() + start, newline - start);
                start = newline + 1;
                constexpr std::string_view key = "out_time_us=";
                if (!line.starts_with(key) || !isValidUTF8(line)) continue;
                const std::string_view value = line.substr(key.size());
                double micros = 0;
                const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), micros);
                // A value that is not wholly a number, such as "N/A", is skipped without a report.
                if (ec == std::errc() && end == value.data() + value.size()) progress(micros / 1'000'000);
            }
            // Erased once after all complete lines are handled, since `line` points into this
            // buffer; only the unfinished tail remains.
            pending.erase(0, start);
        };
    }
    const ChildProcessResult result = runChildProcess(request);
    if (result.timedOut) {
        log("Orvane: ffmpeg overran its ", formatSeconds(timeoutSeconds), "s budget on ",
            arguments.empty() ? std::string() : arguments.back(), " — giving up");
    }
    return statusOf(result);
}

DecodeEnd ffmpegExtractAudio(const std::string& from, const std::string& to, double timeoutSeconds,
                             const std::atomic<bool>* shouldCancel) {
    const auto& tool = ffmpeg();
    if (!tool) return DecodeEnd::failed;
    ChildProcessRequest request;
    request.executable = *tool;
    // "-y" matters because `to` may already exist, and with "-nostdin" ffmpeg would refuse to
    // overwrite it. No format is named, so the extension of `to` selects the container.
    request.arguments = {"-nostdin", "-v",  "error", "-i",   from, "-vn", "-ac", "1",
                         "-ar",      "16000", "-c:a", "aac", "-b:a", "48k", "-y",  to};
    request.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 1e-3;
    request.cancel = shouldCancel;
    request.outputLimit = 0;
    const auto result = runChildProcess(request);
    if (result.timedOut) {
        log("Orvane: ffmpeg overran its ", formatSeconds(timeoutSeconds), "s budget unpacking the audio of ", from);
    }
    return endOf(result);
}

// An interval of 6 gives "fps=1/6.0", one frame every six seconds; 0.1 is raised to 0.5, two
// frames per second. In the scale part, the quotes keep the comma inside min() from ending the
// filter, and -2 keeps the proportions with an even height.
std::string frameSamplingFilter(double interval) {
    return "fps=1/" + formatShortest(std::max(interval, kMinimumFrameInterval)) + "," + kFrameScale;
}

std::vector<std::string> ffmpegSampleFrames(const std::string& from, const std::string& folder, double interval,
                                            int maxFrames, double timeoutSeconds) {
    const auto& tool = ffmpeg();
    if (!tool) return {};
    std::error_code ec;
    // The error is not examined here: without a folder ffmpeg cannot write its frames, and the
    // status check below returns an empty list.
    fs::create_directories(folder, ec);
    const std::string pattern = (fs::path(folder) / "frame-%05d.jpg").string();
    const auto status = run(*tool,
                            {"-nostdin", "-v", "error", "-i", from, "-vf", frameSamplingFilter(interval), "-frames:v",
                             std::to_string(maxFrames), "-q:v", "4", "-y", pattern},
                            timeoutSeconds);
    // An absent status also compares unequal to 0, so a child that never started or ran out of
    // time ends here too.
    if (status != 0) return {};
    std::vector<std::string> frames;
    // Lists every .jpg in the folder, including those from before this run, so the caller should
    // pass an empty one. An error ends the loop, and the check after it discards the partial list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".jpg") frames.push_back(it->path().string());
    }
    if (ec) return {};
    // Directory order is unspecified. The zero-padded numbers make name order equal time order,
    // with frame-00002 before frame-00010, up to 99999 frames.
    std::sort(frames.begin(), frames.end(), [](const std::string& a, const std::string& b) {
        return fs::path(a).filename() < fs::path(b).filename();
    });
    return frames;
}

std::optional<std::string> ffmpegFrameAt(const std::string& from, double seconds, double timeoutSeconds,
                                         std::size_t maxBytes) {
    const auto& tool = ffmpeg();
    if (!tool) return std::nullopt;
    ChildProcessRequest request;
    request.executable = *tool;
    // Seeking before the input jumps to the nearest key frame and decodes on to
    // the requested time: one short decode per frame, however long the video.
    request.arguments = {"-nostdin", "-v",   "error",        "-ss", formatShortest(std::max(seconds, 0.0)),
                         "-i",       from,   "-frames:v",    "1",   "-vf",
                         kFrameScale, "-f",  "image2pipe",   "-c:v", "ppm",
                         "pipe:1"};
    request.timeoutSeconds = timeoutSeconds;
    // At 8 bits per channel, a 1920x1080 image needs 1920 * 1080 * 3 = 6,220,800 bytes plus a
    // short header, so a smaller limit rejects it.
    request.outputLimit = maxBytes;
    ChildProcessResult result = runChildProcess(request);
    // Success alone is not enough: a seek past the end can exit with status 0 and no image, and
    // truncated output is only part of one.
    if (!result.succeeded() || result.outputTruncated || result.standardOutput.empty()) return std::nullopt;
    // A member of a local is not moved implicitly; without std::move the whole image would be
    // copied.
    return std::move(result.standardOutput);
}

DecodeEnd ffmpegDecodeAudio(const std::string& from, const std::function<void(const std::int16_t*, std::size_t)>& onSamples,
                       double timeoutSeconds, const std::atomic<bool>* shouldCancel) {
    const auto& tool = ffmpeg();
    if (!tool) return DecodeEnd::failed;
    ChildProcessRequest request;
    request.executable = *tool;
    request.arguments = {"-nostdin", "-v", "error", "-i", from, "-vn", "-ac", "1", "-ar", "16000", "-f", "s16le",
                         "pipe:1"};
    request.timeoutSeconds = timeoutSeconds;
    request.cancel = shouldCancel;
    request.outputLimit = 0;
    // Pieces arrive at arbitrary byte boundaries; an odd byte waits for its pair.
    std::string carry;
    // Reused for every piece to save allocations, so the pointer given to `onSamples` is valid
    // only during that call.
    std::vector<std::int16_t> samples;
    request.onStandardOutput = [&](std::string_view piece) {
        carry.append(piece);
        const std::size_t count = carry.size() / 2;
        samples.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Low byte first: 0x34 0x12 becomes 0x1234, or 4660, and 0xFF 0xFF becomes -1. Without
            // the unsigned casts a byte above 0x7F could be sign-extended and spoil the other
            // half.
            const auto lo = static_cast<unsigned char>(carry[2 * i]);
            const auto hi = static_cast<unsigned char>(carry[2 * i + 1]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
        // At most one byte stays behind: a first piece of three bytes delivers one sample and
        // keeps the third byte for the next call.
        carry.erase(0, count * 2);
        if (count > 0) onSamples(samples.data(), count);
    };
    const auto result = runChildProcess(request);
    // Samples were handed over before the outcome was known, so the caller must decide from this
    // value whether to keep what it received.
    return endOf(result);
}

}  // namespace orvane::ExternalTools
