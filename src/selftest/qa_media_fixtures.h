#pragma once
// The media suite's fixture files, made at every run with Debian's tools and
// never shipped: three spoken recordings (by flite, in the voice the speech
// recogniser here understands best, made AIFF by ffmpeg) each converted to
// M4A (AAC), WAV and CAF; two slide videos whose frames carry large words
// (640 × 360, H.264, 12 frames a second, each word held for 96 frames, drawn
// by ffmpeg); and six hostile files that are not what their names promise.
// Generation records, for each file, what the index should make of it. It
// never stops on a failure and never reports one: a file that could not be
// made is left out of the expectations (the recordings' .aiff files and four
// hostile files excepted, which are always expected), and the suite's checks
// then say what is missing.

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::QAMediaFixtures {

inline constexpr std::string_view kFixtureWord = "media";

// One spoken recording: its base name, the word a transcript must hold, the sentence.
struct Recording {
    std::string_view base, word, sentence;
};
inline constexpr Recording kRecordings[] = {
    {"lease-recording", "quebec", "The escrow reference for this lease is quebec seven."},
    {"meeting-notes", "foxtrot", "Action item. The deposit is held under foxtrot two."},
    {"voice-memo", "tango", "Reminder to renew the insurance under tango nine."},
};
// The containers every recording is converted to, in this order.
inline constexpr std::string_view kConversions[] = {"m4a", "wav", "caf"};

struct Slides {
    std::string_view file;
    std::vector<std::string_view> words;  // in order on the frames
    std::string_view expected;            // lower case, a word the frame text must hold
};
const std::vector<Slides>& slideVideos();

inline constexpr int kSlideWidth = 640, kSlideHeight = 360;
inline constexpr int kSlideFramesPerSecond = 12;
inline constexpr int kFramesPerWord = 96;  // eight seconds
// The bold face the words are drawn in (Debian's fonts-dejavu-core), at this size.
inline constexpr std::string_view kSlideFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr int kSlideFontSize = 96;

// Three seconds of digital silence: 16-bit mono PCM at 44.1 kHz behind a 44-byte header.
inline constexpr std::size_t kSilenceBytes = 264'644;

// The programs the makers start; tests point them at something that fails.
struct Tools {
    std::string flite = "/usr/bin/flite";
    std::string ffmpeg;  // empty: the ffmpeg the application itself uses
};

// Which files are made. The quick set, for a run of a few seconds, keeps the
// first recording as AIFF and M4A, the first slide video and the hostile
// files (without "mislabelled.mp4", a copy of a recording it does not make).
enum class Set { full, quick };

// What generation made, and what each file should yield.
struct Fixtures {
    std::filesystem::path root = "/";
    std::map<std::string, std::string> spoken;    // file name → the word spoken in it
    std::map<std::string, std::string> onScreen;  // file name → a word shown on its frames
    std::set<std::string> hostile;                // files that can yield no text
    // Every fixture name: the spoken, then the on-screen, then the hostile ones.
    std::vector<std::string> names() const;
};

// Rebuilds "orvane-qa-media" in the temporary folder and writes every file of
// `set` into it. Blocks for the few seconds the tools take: call it off the
// main thread. A folder that cannot be made gives root "/" and no files.
Fixtures generate(Set set, const Tools& tools = {});

// The slide video at `destination` (a QuickTime movie for ".mov", MPEG-4
// otherwise), `words` one after another, each for kFramesPerWord frames. False,
// with nothing left at `destination`, when it could not be written completely.
bool writeSlides(const std::filesystem::path& destination, const std::vector<std::string_view>& words,
                 const Tools& tools = {});

// The silent WAV file of kSilenceBytes bytes; true when it was written.
bool writeSilence(const std::filesystem::path& destination);

}  // namespace orvane::QAMediaFixtures
