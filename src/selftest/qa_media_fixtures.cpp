/*
 * Builds the media suite's input folder by running flite and ffmpeg and by writing some files byte
 * by byte, and notes beside each file what the index should find in it. generate drives it all:
 * each recording is spoken to an AIFF, the other containers are converted from that AIFF, the
 * slide videos are drawn, and the hostile files come last because two of them reuse bytes of the
 * recordings. Tool failures are not passed on as errors; they show as files absent from the folder
 * or from the expectation maps. Everything runs on the calling thread, which blocks while the
 * tools work.
 */
#include "selftest/qa_media_fixtures.h"

#include "base/atomic_file.h"
#include "extract/media_tool_runner.h"
#include "selftest/self_test.h"

#include <cstdint>
#include <system_error>

namespace orvane::QAMediaFixtures {

namespace fs = std::filesystem;

namespace {

// A tool that takes longer than this on a few seconds of media is stuck.
constexpr double kToolSeconds = 120;
// The recorder's voice: of flite's voices, the one whose words the speech
// recogniser here gets right most often (8 of the 12 spoken words; "slt",
// "awb" and "rms" give 4, "kal" 2).
constexpr std::string_view kVoice = "kal16";
// Writing a prefix this long counts as cutting only when the recording is longer, which
// writeHostile checks.
constexpr std::size_t kHalfFileBytes = 400;
constexpr std::size_t kGarbageBytes = 4096;
constexpr std::string_view kPoem = "bees in the lavender, and none of them are audio";

// An explicit path wins, then the application's own ffmpeg, then the usual Debian path, so the
// runner is given a program name in every case.
std::string ffmpegOf(const Tools& tools) {
    if (!tools.ffmpeg.empty()) return tools.ffmpeg;
    return ExternalTools::ffmpeg().value_or("/usr/bin/ffmpeg");
}

bool runQuietly(const std::string& tool, std::vector<std::string> arguments) {
    return SelfTest::runTool(tool, std::move(arguments), kToolSeconds).succeeded();
}

// The common options go in front because ffmpeg applies options to the file that follows them and
// the caller's list ends with the output path. -nostdin keeps it from reading the terminal, and -y
// overwrites without asking.
bool ffmpeg(const Tools& tools, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
    return runQuietly(ffmpegOf(tools), std::move(arguments));
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The codec arguments that make each container of the recordings.
std::vector<std::string> audioCodec(std::string_view extension) {
    if (extension == "m4a") return {"-c:a", "aac", "-b:a", "64k"};
    // AIFF stores its samples big-endian, WAV little-endian, hence the two PCM codecs.
    if (extension == "aiff") return {"-c:a", "pcm_s16be"};
    return {"-c:a", "pcm_s16le"};  // WAV and CAF
}

// The recording's AIFF: flite writes WAV, which ffmpeg makes AIFF. The
// intermediate file is removed before the folder is ever imported.
void speak(const Recording& recording, const fs::path& root, const Tools& tools) {
    const auto voice = root / (".voice-" + std::string(recording.base) + ".wav");
    const auto aiff = root / (std::string(recording.base) + ".aiff");
    // ffmpeg runs only after flite succeeded; otherwise no AIFF appears and later steps find
    // nothing to read.
    if (runQuietly(tools.flite, {"-voice", std::string(kVoice), "-t", std::string(recording.sentence), "-o",
                                 voice.string()})) {
        auto arguments = std::vector<std::string>{"-i", voice.string()};
        for (auto& argument : audioCodec("aiff")) arguments.push_back(std::move(argument));
        arguments.push_back(aiff.string());
        ffmpeg(tools, std::move(arguments));
    }
    // Removal is tried after a failure too, and the error_code overload keeps a file that was
    // never written from throwing.
    std::error_code ignored;
    fs::remove(voice, ignored);
}

// Reads the AIFF that speak left in the folder, so it must run after it. The name joins
// made.spoken only if the output exists: when voice-memo.caf cannot be made, nobody expects
// "tango" from it.
void convert(const Recording& recording, std::string_view extension, Fixtures& made, const Tools& tools) {
    const auto from = made.root / (std::string(recording.base) + ".aiff");
    const auto name = std::string(recording.base) + "." + std::string(extension);
    auto arguments = std::vector<std::string>{"-i", from.string(), "-vn"};
    for (auto& argument : audioCodec(extension)) arguments.push_back(std::move(argument));
    arguments.push_back((made.root / name).string());
    ffmpeg(tools, std::move(arguments));
    if (isFile(made.root / name)) made.spoken[name] = std::string(recording.word);
}

bool write(const fs::path& path, std::string_view bytes) { return writeFileAtomically(path.string(), bytes); }

std::optional<std::string> contents(const fs::path& path) {
    std::string bytes;
    if (!readWholeFile(path.string(), bytes, 64 * 1024 * 1024)) return std::nullopt;
    return bytes;
}

// Needs the AIFF recordings in place. The first four names are expected whatever the writes
// return; mislabelled.mp4 and silence.wav are added on a condition.
void writeHostile(Fixtures& made) {
    const auto& root = made.root;
    write(root / "empty.mp3", "");
    write(root / "a-poem-not-audio.m4a", kPoem);
    // The first 400 bytes keep a genuine AIFF start whose header announces far more audio than
    // follows. If the recording is unreadable or no longer than that, 400 bytes of value 7 stand
    // in.
    const auto lease = contents(root / "lease-recording.aiff");
    write(root / "half-a-file.aiff", lease && lease->size() > kHalfFileBytes ? lease->substr(0, kHalfFileBytes)
                                                                               : std::string(kHalfFileBytes, '\x07'));
    std::string garbage(kGarbageBytes, '\0');
    // The bytes count 0 to 250 and start again, so 4096 bytes hold 16 full rounds (4016 bytes) and
    // 80 bytes of a seventeenth.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i % 251);
    write(root / "garbage.mp4", garbage);
    made.hostile = {"empty.mp3", "a-poem-not-audio.m4a", "half-a-file.aiff", "garbage.mp4"};
    // An AIFF under an MP4 name. The quick set never speaks this recording, so the read gives
    // nothing and the file is neither written nor expected.
    if (const auto memo = contents(root / "voice-memo.aiff")) {
        write(root / "mislabelled.mp4", *memo);
        made.hostile.insert("mislabelled.mp4");
    }
    if (writeSilence(root / "silence.wav")) made.hostile.insert("silence.wav");
}

// One drawtext filter per word, each shown on its own run of frames.
std::string slideFilter(const std::vector<std::string_view>& words) {
    std::string filter;
    int first = 0;
    for (const auto word : words) {
        // The words are plain capitals: nothing in them needs escaping in a filter graph.
        if (!filter.empty()) filter += ",";
        // between() includes both ends, hence the minus one: three words get frames 0–95, 96–191
        // and 192–287, with no frame showing two. The single quotes keep the commas inside
        // between() from being read as filter separators.
        filter += "drawtext=fontfile=" + std::string(kSlideFont) + ":fontsize=" + std::to_string(kSlideFontSize) +
                  ":fontcolor=black:x=(w-text_w)/2:y=(h-text_h)/2:text=" + std::string(word) + ":enable='between(n," +
                  std::to_string(first) + "," + std::to_string(first + kFramesPerWord - 1) + ")'";
        first += kFramesPerWord;
    }
    return filter;
}

}  // namespace

const std::vector<Slides>& slideVideos() {
    // Built on the first call and kept for the whole run, so references and views into it stay
    // valid.
    static const std::vector<Slides> videos = {
        {"slides.mp4", {"ESCROW", "SIERRA", "FOUR"}, "sierra"},
        {"screen-capture.mov", {"INVOICE", "DELTA", "EIGHT"}, "delta"},
    };
    return videos;
}

// Within the two maps and the set the names come out in alphabetical order, not in the order they
// were made.
std::vector<std::string> Fixtures::names() const {
    std::vector<std::string> all;
    for (const auto& [name, word] : spoken) all.push_back(name);
    for (const auto& [name, word] : onScreen) all.push_back(name);
    all.insert(all.end(), hostile.begin(), hostile.end());
    return all;
}

bool writeSilence(const fs::path& destination) {
    // 264,644 less the 44-byte header leaves 264,600 data bytes, which is 44,100 samples × 2 bytes
    // × 3 seconds.
    constexpr std::uint32_t kRate = 44'100, kDataBytes = kSilenceBytes - 44;
    std::string bytes;
    // Shifts write the low byte first whatever the host's byte order: 44,100 (0xAC44) becomes 44
    // AC 00 00.
    auto u32 = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    };
    auto u16 = [&](std::uint16_t value) {
        bytes.push_back(static_cast<char>(value & 0xff));
        bytes.push_back(static_cast<char>(value >> 8));
    };
    bytes += "RIFF";
    // RIFF counts what follows its own eight bytes: 264,636 for a file of 264,644.
    u32(kDataBytes + 36);
    bytes += "WAVEfmt ";
    u32(16);          // the format chunk's size
    u16(1);           // PCM
    u16(1);           // one channel
    u32(kRate);
    u32(kRate * 2);   // bytes a second
    u16(2);           // block alignment
    u16(16);          // bits a sample
    bytes += "data";
    u32(kDataBytes);
    bytes.append(kDataBytes, '\0');
    return write(destination, bytes);
}

bool writeSlides(const fs::path& destination, const std::vector<std::string_view>& words, const Tools& tools) {
    std::error_code ignored;
    // An older file must go first, or the existence check below could take it for the new one.
    fs::remove(destination, ignored);
    // Three words make 288 frames, 24 seconds at 12 a second. An empty list makes 0, which skips
    // ffmpeg and returns false.
    const int frames = kFramesPerWord * static_cast<int>(words.size());
    const std::string source = "color=c=white:s=" + std::to_string(kSlideWidth) + "x" + std::to_string(kSlideHeight) +
                               ":r=" + std::to_string(kSlideFramesPerSecond);
    // The colour source has no end of its own; -frames:v is what stops the encoder.
    const bool written =
        frames > 0 && ffmpeg(tools, {"-f", "lavfi", "-i", source, "-frames:v", std::to_string(frames), "-vf",
                                     slideFilter(words), "-an", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                     "yuv420p", "-f", destination.extension() == ".mov" ? "mov" : "mp4",
                                     destination.string()});
    if (written && isFile(destination)) return true;
    fs::remove(destination, ignored);
    return false;
}

Fixtures generate(Set set, const Tools& tools) {
    Fixtures made;
    const auto root = SelfTest::freshFixtureFolder(kFixtureWord);
    // The caller sees the default root "/" and empty expectations.
    if (!root) return made;
    made.root = *root;
    const bool quick = set == Set::quick;
    for (const auto& recording : kRecordings) {
        if (quick && recording.base != kRecordings[0].base) continue;
        speak(recording, made.root, tools);
        // Expected whether or not it could be made: the checks report it missing.
        made.spoken[std::string(recording.base) + ".aiff"] = std::string(recording.word);
    }
    // Runs once the AIFFs exist. The quick set gets through here with a single file,
    // lease-recording.m4a.
    for (const auto& recording : kRecordings) {
        for (const auto extension : kConversions) {
            if (quick && (recording.base != kRecordings[0].base || extension != kConversions[0])) continue;
            convert(recording, extension, made, tools);
        }
    }
    for (const auto& video : slideVideos()) {
        if (quick && video.file != slideVideos().front().file) continue;
        if (writeSlides(made.root / video.file, video.words, tools)) {
            made.onScreen[std::string(video.file)] = std::string(video.expected);
        }
    }
    // Must stay after the speaking loop, since it cuts and copies the AIFF files.
    writeHostile(made);
    return made;
}

}  // namespace orvane::QAMediaFixtures
