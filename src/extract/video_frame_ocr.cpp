/*
 * Samples still frames of a video through ffmpeg, reads each with OCR and joins the texts that
 * differ from the one kept before. Containers that need the media tool are sampled in one run into
 * a private folder; other videos are probed for their duration and then decoded one frame at a
 * time. Both paths feed a Retainer, which records where each kept text starts and the second it
 * belongs to. Joining speech and screen text for the index is a separate step that touches no
 * file.
 */
#include "extract/video_frame_ocr.h"

#include "base/file_name.h"
#include "base/log.h"
#include "base/temporary_files.h"
#include "base/text.h"
#include "extract/media_tool_runner.h"
#include "extract/ocr.h"
#include "extract/text_extractor.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

namespace orvane {

std::string MediaText::combined() const {
    std::string result;
    for (const std::string_view part : {trimmedWhitespace(transcript), trimmedWhitespace(frameText)}) {
        if (part.empty()) continue;
        if (!result.empty()) result += "\n\n";
        result += part;
    }
    // A text never has more grapheme clusters than bytes, so the cheap byte test spares most texts
    // the full count.
    if (result.size() > kMediaTextLimit && graphemeCount(result) > kMediaTextLimit) {
        result = graphemePrefix(result, kMediaTextLimit);
    }
    return result;
}

namespace VideoFrameOcr {
namespace {

namespace fs = std::filesystem;

// The whole run of an ffmpeg sampler, and of each single-frame decode.
constexpr double kSamplingBudgetSeconds = 600;
constexpr double kSingleFrameBudgetSeconds = 60;
// Frames are at most 1920 wide; this leaves room for any sane height while a
// hostile frame size is refused before it is decoded.
constexpr std::size_t kMaxFrameBytes = 64 * 1024 * 1024;
constexpr int kMaxFramePixel = 1920;
// The first frame is taken a second in, past fades from black.
constexpr double kFirstFrameSeconds = 1.0;
constexpr double kDuplicateShare = 0.9;

bool isSpaceOrBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> words(std::string_view text) {
    const std::string lower = lowercased(text);
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && isSpaceOrBreak(lower[i])) ++i;
        const std::size_t start = i;
        while (i < lower.size() && !isSpaceOrBreak(lower[i])) ++i;
        if (i > start) result.push_back(lower.substr(start, i - start));
    }
    return result;
}

// Keeps frame texts that are not empty and do not repeat the last one kept.
class Retainer {
public:
    bool full() const { return count_ >= kMaxFrames; }

    // Frames must be offered in time order, since each is compared only with the last one kept.
    void offer(const std::optional<std::string>& text, double seconds) {
        if (!text || text->empty() || full() || isNearDuplicate(*text, last_)) return;
        // The line break counts as a character, so the mark below points past it: after a first
        // text of 5 characters the second mark's offset is 6.
        if (!result_.text.empty()) {
            result_.text.push_back('\n');
            ++characters_;
        }
        result_.marks.push_back({characters_, seconds});
        result_.text += *text;
        characters_ += graphemeCount(*text);
        // Updated only for kept texts, so a text that changes slowly is measured against the last
        // kept one, not against the dropped frame just before it.
        last_ = *text;
        ++count_;
    }

    FrameText take() { return std::move(result_); }

private:
    FrameText result_;
    std::string last_;
    std::size_t characters_ = 0;
    int count_ = 0;
};

FrameText ocrFramesViaFfmpeg(const std::string& path) {
    if (!ExternalTools::ffmpeg()) return {};
    // Removed with everything in it however the sampler leaves.
    const PrivateFolder folder("orvane-frames-");
    if (folder.path().empty()) return {};
    const auto frames =
        ExternalTools::ffmpegSampleFrames(path, folder.path(), kFrameInterval, kMaxFrames, kSamplingBudgetSeconds);
    if (frames.empty()) return {};
    Ocr ocr;
    Retainer retainer;
    // The time is derived from the position in the list, so the frames must come in time order:
    // index 2 stands for second 12.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // One frame per interval from the very start of the video.
        retainer.offer(ocr.textOfFile(frames[i], kMaxFramePixel), static_cast<double>(i) * kFrameInterval);
    }
    return retainer.take();
}

}  // namespace

bool isUndecodableContainer(std::string_view path) {
    return TextExtractor::containersNeedingMediaTool().contains(lowercasedExtension(path));
}

bool isVideoFile(std::string_view path) {
    return TextExtractor::videoExtensions().contains(lowercasedExtension(path));
}

bool isNearDuplicate(std::string_view text, std::string_view lastRetained) {
    if (lastRetained.empty()) return false;
    const auto a = words(text);
    const auto b = words(lastRetained);
    // Compares the word sequences, order and repeats included; two texts without any word are
    // equal here, so at most one set below can be empty.
    if (a == b) return true;
    const std::set<std::string> setA(a.begin(), a.end());
    const std::set<std::string> setB(b.begin(), b.end());
    if (setA.empty() || setB.empty()) return false;
    std::size_t shared = 0;
    for (const auto& word : setA) shared += setB.count(word);
    // Dividing by the larger set keeps a short text from passing as a repeat of a long one
    // containing it: 9 shared words of 10 and 9 reach 0.9, while 5 shared of 10 and 5 give only
    // 0.5.
    const double larger = static_cast<double>(std::max(setA.size(), setB.size()));
    return static_cast<double>(shared) / larger >= kDuplicateShare;
}

FrameText ocrFrames(const std::string& path) {
    if (isUndecodableContainer(path)) return ocrFramesViaFfmpeg(path);
    if (!ExternalTools::ffmpeg()) return {};
    const auto probe = ExternalTools::probe(path);
    if (!probe || !probe->videoCodec || !probe->duration) return {};
    const double duration = *probe->duration;
    if (!std::isfinite(duration) || duration <= 0) return {};

    double interval = kFrameInterval;
    // The limit is 200 * 6 = 1200 seconds. A video of 3600 seconds gets an interval of 18, so the
    // loop visits seconds 1, 19 and so on to 3583, exactly 200 frames.
    if (duration / kFrameInterval > kMaxFrames) {
        interval = duration / kMaxFrames;
        char line[64];
        std::snprintf(line, sizeof line, " is long (%.0fs) — sampling every %.0fs", duration, interval);
        log("Orvane: video ", fs::path(path).filename().string(), line, " to cap frame OCR at ", kMaxFrames,
            " frames");
    }
    Ocr ocr;
    if (!ocr.isAvailable()) return {};
    Retainer retainer;
    // A video of one second or less yields no frame, because the first sample would lie at or past
    // its end.
    for (double t = kFirstFrameSeconds; t < duration && !retainer.full(); t += interval) {
        const auto frame = ExternalTools::ffmpegFrameAt(path, t, kSingleFrameBudgetSeconds, kMaxFrameBytes);
        // A frame that cannot be decoded costs only its own text; sampling goes on at the next
        // interval.
        if (!frame) continue;
        retainer.offer(ocr.textOfEncoded(*frame, kMaxFramePixel), t);
    }
    return retainer.take();
}

}  // namespace VideoFrameOcr
}  // namespace orvane
