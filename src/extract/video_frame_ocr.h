#pragma once
// The text shown on screen in a video: still frames are sampled, read by OCR,
// and a frame whose text repeats the frame retained before it is dropped.
// Also the record that carries a media file's text, speech and screen together.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Where in a text the words from a moment of the recording start.
struct TimeMark {
    std::size_t offset = 0;  // in user-perceived characters of the text it belongs to
    double seconds = 0;      // from the start of the recording

    bool operator==(const TimeMark&) const = default;
};

// The text of one audio or video file.
struct MediaText {
    std::string transcript;                // the speech; may be empty
    std::string frameText;                 // retained frame texts in time order, "\n"-joined; empty for audio
    std::vector<TimeMark> transcriptMarks;  // one per recognised utterance, into `transcript`
    std::vector<TimeMark> frameMarks;       // one per retained frame, into `frameText`

    // What gets indexed: the trimmed transcript and frame text that are not
    // empty, transcript first, joined by a blank line, cut to kMediaTextLimit
    // characters.
    std::string combined() const;
};

// Characters (grapheme clusters) of `MediaText::combined` at most.
inline constexpr std::size_t kMediaTextLimit = 2'000'000;

namespace VideoFrameOcr {

// At most this many frame texts are kept, and (for the containers sampled in
// one ffmpeg run) at most this many frames are read, whatever the video's length.
inline constexpr int kMaxFrames = 200;
// Seconds between sampled frames, widened for long videos to keep kMaxFrames.
inline constexpr double kFrameInterval = 6;

struct FrameText {
    std::string text;             // "\n"-joined; empty when nothing was read
    std::vector<TimeMark> marks;  // one per retained frame
};

// The on-screen text of a video. Never fails: a missing ffmpeg, an unreadable
// file or frames without text give fewer texts, down to the empty text. Leaves
// no file behind.
FrameText ocrFrames(const std::string& path);

// True when `text` repeats `lastRetained`: equal once lower-cased with white
// space collapsed, or sharing at least 90 % of the larger set of distinct words.
bool isNearDuplicate(std::string_view text, std::string_view lastRetained);

// The video containers whose frames are sampled in one ffmpeg run from the
// start rather than seeked frame by frame: "mkv", "webm", "avi".
bool isUndecodableContainer(std::string_view path);
// Whether the file's extension names a video ("mp4", "mov", "mkv"…).
bool isVideoFile(std::string_view path);

}  // namespace VideoFrameOcr
}  // namespace orvane
