#pragma once
// Media files made for the tests, once per build, in the build tree: each test
// runs in a process of its own, and making them again for each would cost
// seconds. The ctest fixture "media" (make_media_fixtures) makes them before the
// first test that uses them; a test run by itself makes them when they are
// missing, in a private folder that is renamed into place, so processes
// starting side by side never see half of them.
// The files:
// a spoken recording (flite's "slt" voice, which the recognizer understands)
// as WAV and AAC, a silent WAV, slide images and slide videos with words on
// screen, and a truncated file.

#include "base/child_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace orvane::fixtures {

// What is said, and the same words as a transcript writes them.
inline const char* kSpokenScript =
    "The quick brown fox jumps over the lazy dog. Please remember to buy milk and bread on the way home.";
inline const char* kSpokenText =
    "the quick brown fox jumps over the lazy dog please remember to buy milk and bread on the way home";

inline const char* kSlideA = "QUARTERLY REVENUE GREW";
inline const char* kSlideB = "HIRING PLAN FOR AUTUMN";

struct MediaFixtures {
    std::string folder;
    std::string spokenWav, spokenM4a, silentWav;
    std::string slideA, slideB;       // PNG images
    std::string slidesMp4;            // A 0–6 s, B 6–12 s, A 12–15 s, no audio
    std::string talkMkv;              // the same slides with the spoken recording
    std::string oneSecondMp4;         // slide A for one second
    std::string truncatedM4a;         // the first third of spokenM4a
    bool ready = false;
    std::string problem;
};

inline bool runTool(const std::string& tool, std::vector<std::string> arguments, std::string& problem) {
    ChildProcessRequest request;
    request.executable = tool;
    request.arguments = std::move(arguments);
    request.timeoutSeconds = 60;
    const auto result = runChildProcess(request);
    if (result.succeeded()) return true;
    problem = tool + " failed: " + result.error + result.standardError;
    return false;
}

inline void writeSilentWav(const std::string& path, int seconds) {
    const std::uint32_t rate = 16000, samples = rate * static_cast<std::uint32_t>(seconds), bytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    const std::vector<char> zeros(bytes, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// The build folder: the nearest folder above this program that holds the
// build's cache file (the tests' programs live under it). Found when the
// program runs, so that no object depends on where the checkout is and the
// compiler cache can reuse the tests' objects in any checkout.
inline std::filesystem::path buildFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    for (fs::path at = program.parent_path(); !at.empty(); at = at.parent_path()) {
        if (fs::exists(at / "CMakeCache.txt", error)) return at;
        if (at == at.root_path()) break;
    }
    return program.parent_path();
}

inline const MediaFixtures& mediaFixtures() {
    static const MediaFixtures fixtures = [] {
        MediaFixtures f;
        namespace fs = std::filesystem;
        // Bump when the files below change.
        const fs::path base = buildFolder() / "tests";
        const fs::path finished = base / "media-fixtures-2";
        const fs::path making = base / ("media-fixtures-making-" + std::to_string(::getpid()));
        const bool made = fs::is_directory(finished);
        f.folder = (made ? finished : making).string();
        const auto at = [&](const char* name) { return (fs::path(f.folder) / name).string(); };
        f.spokenWav = at("spoken.wav");
        f.spokenM4a = at("spoken.m4a");
        f.silentWav = at("silent.wav");
        f.slideA = at("slide-a.png");
        f.slideB = at("slide-b.png");
        f.slidesMp4 = at("slides.mp4");
        f.talkMkv = at("talk.mkv");
        f.oneSecondMp4 = at("short.mp4");
        f.truncatedM4a = at("truncated.m4a");

        if (made) {
            f.ready = true;
            return f;
        }
        fs::remove_all(making);
        fs::create_directories(making);

        const std::vector<std::string> quiet = {"-nostdin", "-v", "error", "-y"};
        const auto ffmpeg = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), quiet.begin(), quiet.end());
            return runTool("ffmpeg", std::move(arguments), f.problem);
        };
        const auto slide = [&](const std::string& out, const char* words) {
            return ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=640x360", "-frames:v", "1", "-vf",
                           std::string("drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:") +
                               "fontsize=40:fontcolor=black:x=(w-text_w)/2:y=(h-text_h)/2:text='" + words + "'",
                           out});
        };
        const std::vector<std::string> slideVideo = {
            "-loop", "1", "-framerate", "2", "-t", "6", "-i", f.slideA, "-loop", "1", "-framerate", "2", "-t", "6",
            "-i", f.slideB, "-loop", "1", "-framerate", "2", "-t", "3", "-i", f.slideA};
        const std::string concat = "[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p[v]";
        f.ready = runTool("flite", {"-voice", "slt", "-t", kSpokenScript, "-o", f.spokenWav}, f.problem) &&
                  ffmpeg({"-i", f.spokenWav, "-c:a", "aac", "-b:a", "64k", f.spokenM4a}) && slide(f.slideA, kSlideA) &&
                  slide(f.slideB, kSlideB);
        if (f.ready) {
            std::vector<std::string> mp4 = slideVideo;
            mp4.insert(mp4.end(), {"-filter_complex", concat, "-map", "[v]", "-c:v", "libx264", "-preset",
                                   "ultrafast", f.slidesMp4});
            std::vector<std::string> mkv = slideVideo;
            mkv.insert(mkv.end(), {"-i", f.spokenWav, "-filter_complex", concat, "-map", "[v]", "-map", "3:a",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libopus", f.talkMkv});
            f.ready = ffmpeg(mp4) && ffmpeg(mkv) &&
                      ffmpeg({"-loop", "1", "-framerate", "2", "-t", "1", "-i", f.slideA, "-vf", "format=yuv420p",
                              "-c:v", "libx264", "-preset", "ultrafast", f.oneSecondMp4});
        }
        if (f.ready) {
            writeSilentWav(f.silentWav, 2);
            std::ifstream in(f.spokenM4a, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(f.truncatedM4a, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
        }
        if (!f.ready) return f;
        // Whoever renames first wins; the others use that folder and drop theirs.
        std::error_code ec;
        fs::rename(making, finished, ec);
        if (ec) fs::remove_all(making, ec);
        MediaFixtures placed = f;
        placed.folder = finished.string();
        for (std::string* path : {&placed.spokenWav, &placed.spokenM4a, &placed.silentWav, &placed.slideA,
                                  &placed.slideB, &placed.slidesMp4, &placed.talkMkv, &placed.oneSecondMp4,
                                  &placed.truncatedM4a}) {
            *path = (finished / fs::path(*path).filename()).string();
        }
        return placed;
    }();
    return fixtures;
}

// Points the system temporary folder at a fresh folder of its own while it
// lives, so that a test can see what was left behind by the code it runs alone
// (tests run side by side and share the real one).
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() {
        namespace fs = std::filesystem;
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        path_ = (fs::temp_directory_path() / ("orvane-test-tmp-" + std::to_string(::getpid()))).string();
        fs::remove_all(path_);
        fs::create_directories(path_);
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~PrivateTemporaryFolder() {
        if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // The names of what is in the folder now.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

#define ORVANE_REQUIRE_MEDIA_FIXTURES()                                            \
    do {                                                                           \
        const auto& fixturesForCheck = ::orvane::fixtures::mediaFixtures();        \
        ASSERT_TRUE(fixturesForCheck.ready) << fixturesForCheck.problem;          \
    } while (0)

}  // namespace orvane::fixtures
