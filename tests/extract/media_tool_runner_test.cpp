/*
 * Checks ExternalTools at three depths: pure functions fed literal text, short shell scripts run
 * in place of the real tool, and ffmpeg itself on the media fixtures. The parsing cases travel
 * from a table through one parameterized test, while the script cases write an executable into the
 * temporary folder, run it and remove it again. Outcomes are compared as values, an empty optional
 * or a DecodeEnd, so that a run that was cut off stays distinct from one that failed. The tests on
 * real media start with the fixture macro, before they touch any file.
 */
#include "extract/media_tool_runner.h"

#include "base/log.h"
#include "base/temporary_files.h"
#include "extract/media_fixtures.h"
#include "logged_lines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace orvane;
using ExternalTools::Probe;

namespace {

namespace fs = std::filesystem;

struct ProbeCase {
    const char* name;
    std::string diagnostics;
    // Empty when the text must give no Probe at all, which is not the same as a Probe with some
    // empty fields.
    std::optional<Probe> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ProbeParsing : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeParsing, ReadsStreamsAndDuration) { EXPECT_EQ(ExternalTools::parseProbe(GetParam().diagnostics), GetParam().expected); }

// Arguments go into Probe by position. Four neighbours share one type, so swapping two of them
// still compiles and only shows as a failed comparison. Audio-only cases use it too, with the
// first three left empty.
Probe videoProbe(std::optional<std::string> codec, std::optional<std::string> profile,
                 std::optional<std::string> pixels, std::optional<std::string> audio, std::optional<double> duration) {
    return Probe{std::move(codec), std::move(profile), std::move(pixels), std::move(audio), duration};
}

// Durations are folded into seconds: 00:01:30.25 is 60 + 30.25 = 90.25, and 01:02:03.50 is 3600 +
// 120 + 3.5 = 3723.5. A duration alone gives no Probe, whereas a stream without a duration does.
// The first video stream supplies codec, profile and pixel format; a later one doesn't overwrite
// them. Bytes that are not valid UTF-8 reject the whole text, even though an audio codec stands
// before them.
INSTANTIATE_TEST_SUITE_P(
    Diagnostics, ProbeParsing,
    ::testing::Values(
        ProbeCase{"h264WithProfileAndAudio",
                  "Input #0, mov,mp4, from 'a.mp4':\n"
                  "  Duration: 00:01:30.25, start: 0.000000, bitrate: 900 kb/s\n"
                  "  Stream #0:0[0x1](und): Video: h264 (High) (avc1), yuv420p(tv, bt709, progressive), "
                  "1920x1080, 30 fps\n"
                  "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo\n",
                  videoProbe("h264", "High", "yuv420p", "aac", 90.25)},
        ProbeCase{"profileIsTheFirstParenthesesWhereverTheyStand",
                  "\tStream #0:0: Video: mjpeg, yuvj420p(pc, bt470bg), 640x480\n",
                  videoProbe("mjpeg", "pc, bt470bg", "yuvj420p", std::nullopt, std::nullopt)},
        ProbeCase{"audioOnly", "  Duration: 01:02:03.50, start: 0\n  Stream #0:0: Audio: mp3, 44100 Hz, mono\n",
                  videoProbe(std::nullopt, std::nullopt, std::nullopt, "mp3", 3723.5)},
        ProbeCase{"durationWithoutStreamsIsNoProbe", "  Duration: 00:00:05.00, start: 0\n", std::nullopt},
        ProbeCase{"durationNotAvailable", "  Duration: N/A, bitrate: N/A\n  Stream #0:0: Audio: opus, 48000 Hz\n",
                  videoProbe(std::nullopt, std::nullopt, std::nullopt, "opus", std::nullopt)},
        ProbeCase{"secondVideoStreamOnlyTestedForAudio",
                  "  Stream #0:0: Video: hevc (Main 10), yuv420p10le, 3840x2160\n"
                  "  Stream #0:1: Video: mjpeg, yuvj444p, 320x240 (attached pic)\n",
                  videoProbe("hevc", "Main 10", "yuv420p10le", std::nullopt, std::nullopt)},
        ProbeCase{"noParenthesesNoProfileOneFieldNoPixelFormat", "  Stream #0:0: Video: vp9\n",
                  videoProbe("vp9", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
        ProbeCase{"markerWithoutCodecNameIsSkippedForALaterOne",
                  "  Stream #0:0: Title: Video: X: Video: theora, yuv420p\n",
                  videoProbe("theora", std::nullopt, "yuv420p", std::nullopt, std::nullopt)},
        ProbeCase{"invalidUtf8", "  Stream #0:0: Audio: aac\xff\xfe\n", std::nullopt},
        ProbeCase{"nothingKnown", "a.txt: Invalid data found when processing input\n", std::nullopt}));

// An interval of 0.2 is raised to 0.5, and a whole number keeps one decimal, so 6 becomes 1/6.0,
// one frame every six seconds. The quotes keep the comma inside min() from ending the filter, and
// -2 lets ffmpeg choose an even height that keeps the proportions.
TEST(ExternalTools, FrameFilterKeepsIntervalsAboveHalfASecond) {
    EXPECT_EQ(ExternalTools::frameSamplingFilter(6), "fps=1/6.0,scale='min(1920,iw)':-2");
    EXPECT_EQ(ExternalTools::frameSamplingFilter(0.2), "fps=1/0.5,scale='min(1920,iw)':-2");
    EXPECT_EQ(ExternalTools::frameSamplingFilter(2.25), "fps=1/2.25,scale='min(1920,iw)':-2");
}

// A stand-in tool: a shell script that ignores its arguments.
std::string script(const std::string& name, const std::string& body) {
    // The process id keeps test processes running side by side from overwriting each other's
    // script.
    const auto path = (fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement. A
    // script still open for writing could not be executed on Linux.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ExternalTools, RunReportsProgressLinesAndExitStatus) {
    // The doubled backslashes leave \n for the shell's printf to expand. Microseconds become
    // seconds, so 2500000 is reported as 2.5.
    const auto tool = script("orvane-progress",
                             "printf 'frame=1\\nout_time_us=N/A\\nout_time_us=2500000\\nout_time_us=3000000'; exit 3");
    std::vector<double> seen;
    const auto status = ExternalTools::run(tool, {"-i", "x"}, 10, [&](double seconds) { seen.push_back(seconds); });
    fs::remove(tool);
    // A non-zero exit is still a status; the empty optional is kept for runs that were given up or
    // never started.
    EXPECT_EQ(status, 3);
    // N/A is skipped; the last line never ended, so it is dropped.
    EXPECT_EQ(seen, std::vector<double>{2.5});
}

TEST(ExternalTools, RunGivesUpOnOverrunAndCancel) {
    const auto tool = script("orvane-sleeper", "sleep 5");
    setLogToStderr(false);
    // The script sleeps for 5 seconds against a budget of 0.2, so the budget must end the run.
    EXPECT_EQ(ExternalTools::run(tool, {}, 0.2), std::nullopt);
    const auto lines = loggedLines("Orvane: ffmpeg overran");
    ASSERT_FALSE(lines.empty());
    // The budget is printed without decimals, so 0.2 shows as 0s, and with no arguments nothing
    // stands between "on" and the dash, hence the two spaces.
    EXPECT_EQ(lines.back(), "Orvane: ffmpeg overran its 0s budget on  — giving up");

    const std::atomic<bool> cancel{true};
    // The flag is already set and the budget is longer than the script's sleep, so only the cancel
    // can explain an empty result here.
    EXPECT_EQ(ExternalTools::run(tool, {"out.jpg"}, 10, {}, &cancel), std::nullopt);
    // An unchanged count shows that a cancelled run isn't logged as an overrun.
    EXPECT_EQ(loggedLines("Orvane: ffmpeg overran").size(), lines.size());
    EXPECT_EQ(ExternalTools::run("/nonexistent/tool", {}, 1), std::nullopt);
    fs::remove(tool);
}

TEST(ExternalTools, ProbesAndSamplesRealFiles) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const auto& media = fixtures::mediaFixtures();
    ASSERT_TRUE(ExternalTools::ffmpeg());

    const auto video = ExternalTools::probe(media.talkMkv);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->videoCodec, "h264");
    EXPECT_EQ(video->pixelFormat, "yuv420p");
    EXPECT_EQ(video->audioCodec, "opus");
    ASSERT_TRUE(video->duration);
    EXPECT_NEAR(*video->duration, 15, 0.6);
    EXPECT_EQ(ExternalTools::probe(media.slideA + ".missing"), std::nullopt);

    const PrivateFolder scratch("orvane-frames-");
    const auto& folder = scratch.path();
    const auto frames = ExternalTools::ffmpegSampleFrames(media.slidesMp4, folder, 6, 2, 60);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(fs::path(frames[0]).filename(), "frame-00001.jpg");
    EXPECT_EQ(fs::path(frames[1]).filename(), "frame-00002.jpg");
    // Only lower-case "jpg" files count as frames.
    std::ofstream(fs::path(folder) / "stray.JPG") << "x";
    std::ofstream(fs::path(folder) / "stray.jpeg") << "x";
    // The folder already holds the two frames of the first call, so sampling again must neither
    // add to them nor count the stray files.
    EXPECT_EQ(ExternalTools::ffmpegSampleFrames(media.slidesMp4, folder, 6, 2, 60).size(), 2u);
    // A failed run returns nothing, even though earlier calls wrote frames to this same folder.
    EXPECT_TRUE(ExternalTools::ffmpegSampleFrames(media.slideA + ".missing", folder, 6, 2, 60).empty());
    fs::remove_all(folder);

    using End = ExternalTools::DecodeEnd;
    const auto audio = temporaryFile("orvane-audio-", ".m4a");
    ASSERT_EQ(ExternalTools::ffmpegExtractAudio(media.talkMkv, audio, 60), End::whole);
    const auto extracted = ExternalTools::probe(audio);
    // Removed before the checks below, so that a failing ASSERT, which leaves the test at once,
    // can't strand the file.
    fs::remove(audio);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->audioCodec, "aac");
    EXPECT_EQ(extracted->videoCodec, std::nullopt);
    EXPECT_EQ(ExternalTools::ffmpegExtractAudio(media.slidesMp4, audio, 60), End::failed);  // no audio track
    // Stopped before the end, an unpacking says so, and not that the file has no sound.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(ExternalTools::ffmpegExtractAudio(media.talkMkv, audio, 60, &stop), End::cut);
    // A budget of one millisecond runs out before the unpacking can finish and must end the same
    // way as the stop flag.
    EXPECT_EQ(ExternalTools::ffmpegExtractAudio(media.talkMkv, audio, 1e-3), End::cut);
    // Removing a path that doesn't exist is no error for std::filesystem, so this holds whether or
    // not a cut run left a file.
    fs::remove(audio);
}

TEST(ExternalTools, ADecodeTellsTheWholeStreamFromAFailureAndFromOneCutOff) {
    ORVANE_REQUIRE_MEDIA_FIXTURES();
    const auto& media = fixtures::mediaFixtures();
    using End = ExternalTools::DecodeEnd;
    std::size_t samples = 0;
    // Adds to the same total on each call, so the check on the amount has to follow the first
    // decode directly, before the later ones could raise it.
    const auto count = [&](const std::int16_t*, std::size_t n) { samples += n; };
    EXPECT_EQ(ExternalTools::ffmpegDecodeAudio(media.spokenM4a, count, 60), End::whole);
    // At 16 kHz this is more than one second of sound.
    EXPECT_GT(samples, 16'000u);
    EXPECT_EQ(ExternalTools::ffmpegDecodeAudio(media.spokenM4a + ".missing", count, 60), End::failed);
    // Stopped before the end, what it gave is no whole recording.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(ExternalTools::ffmpegDecodeAudio(media.spokenM4a, count, 60, &stop), End::cut);
}

}  // namespace
