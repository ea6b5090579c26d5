// The video-scroll probe: its closing lines from the roads' movements, and the
// probe on the real program, headless, over a clip and over a file that is
// not there.
#include "selftest/video_scroll_probe.h"

#include "base/child_process.h"
#include "base/temporary_files.h"
#include "extract/media_tool_runner.h"
#include "selftest/suite_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvane {
namespace {

using Lines = std::vector<std::string>;

TEST(VideoScrollProbe, TheRoadsPrintInNameOrderAndMoreThanFiftyMillisecondsIsAScrub) {
    struct Case {
        std::map<std::string, double> moved;
        int swallowed;
        double after;
        Lines lines;
    };
    // The first two cases sit on either side of the limit: a worst move of exactly 0.05 still
    // holds, while 1.2345 is a scrub. A time of -1 is printed like any other number, and an empty
    // map leaves out the road lines and gives a worst move of zero.
    const Case cases[] = {
        {{{"direct-to-hit", 0}, {"window.sendEvent", 0.05}, {"postToPid", 0.01}},
         44,
         2.5,
         {"  direct-to-hit    moved 0.000s", "  postToPid        moved 0.010s", "  window.sendEvent moved 0.050s",
          "swallowed by the monitor: 44", "time after: 2.500  worst move: 0.050s", "RESULT: STABLE (playhead held)",
          "===ORVANE VIDEO SCROLL DONE==="}},
        {{{"direct-to-hit", 1.2345}, {"window.sendEvent", 0.0501}, {"postToPid", 0}},
         0,
         -1,
         {"  direct-to-hit    moved 1.234s", "  postToPid        moved 0.000s", "  window.sendEvent moved 0.050s",
          "swallowed by the monitor: 0", "time after: -1.000  worst move: 1.234s", "RESULT: SCRUBBED (bug present)",
          "===ORVANE VIDEO SCROLL DONE==="}},
        {{}, 3, 0, {"swallowed by the monitor: 3", "time after: 0.000  worst move: 0.000s",
                    "RESULT: STABLE (playhead held)", "===ORVANE VIDEO SCROLL DONE==="}},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoScrollProbe::closingLines(c.moved, c.swallowed, c.after), c.lines);
    // The verdict rests on the unrounded move: 0.0500001 would print as 0.050s, just as the stable
    // case does, yet it is a scrub. With one road the lines are road, swallowed, time and result,
    // hence index 3.
    EXPECT_EQ(VideoScrollProbe::closingLines({{"postToPid", 0.0500001}}, 0, 0)[3], "RESULT: SCRUBBED (bug present)");
}

TEST(VideoScrollProbe, TheChainNamesTheWidgetUnderTheMiddleFirst) {
    EXPECT_EQ(VideoScrollProbe::chainLine({"VideoSurface", "QWidget"}),
              "hit chain: VideoSurface \u2192 QWidget  [target = VideoSurface]");
    // An empty chain keeps the line's shape: the space after the colon is followed by the two
    // before the bracket, and the target reads nil.
    EXPECT_EQ(VideoScrollProbe::chainLine({}), "hit chain:   [target = nil]");
}

// Keeps only text that a newline ends: "a\nb" gives just "a", and an empty line stays as an empty
// string. A closing line printed without its newline would therefore be missing from the
// comparison.
Lines outputLines(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

ChildProcessResult probe(const std::string& scratch, const std::string& video) {
    // A probe writes no report: the path is only part of the usual setting.
    ChildProcessRequest run = test::suiteProcess(scratch, scratch + "/report.txt");
    // The variable carries the video's path to the child process, so the same call serves both the
    // clip and the missing file.
    run.extraEnvironment.emplace_back("ORVANE_QA_VIDEO_SCROLL", video);
    run.timeoutSeconds = 180;  // a hang is a failure, never a pass
    return runChildProcess(run);
}

TEST(VideoScrollProbe, OnTheRealProgramTheGuardSwallowsTheWindowsRoadsAndThePlayheadHolds) {
    const auto& ffmpeg = ExternalTools::ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg on this machine to make a clip";
    PrivateFolder scratch("orvane-video-scroll-");
    const std::string clip = scratch.path() + "/clip.mp4";
    ChildProcessRequest make;
    make.executable = *ffmpeg;
    // The picture comes from ffmpeg's own test source, so no sample file is needed: four seconds
    // at 25 frames a second make 100 frames.
    make.arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip};
    make.timeoutSeconds = 60;
    if (!runChildProcess(make).succeeded()) GTEST_SKIP() << "this ffmpeg cannot write H.264";

    const auto played = probe(scratch.path(), clip);
    ASSERT_TRUE(played.started) << played.error;
    EXPECT_FALSE(played.timedOut);
    EXPECT_EQ(played.exitCode, 0) << played.standardError.substr(0, 4000);
    // The whole output is compared, so an extra line, a missing one or a changed order fails as
    // surely as a wrong number.
    EXPECT_EQ(outputLines(played.standardOutput),
              (Lines{"===ORVANE VIDEO SCROLL===", "time before: 0.000", "hit chain: VideoSurface  [target = VideoSurface]",
                     "  direct-to-hit    moved 0.000s", "  postToPid        moved 0.000s",
                     "  window.sendEvent moved 0.000s", "swallowed by the monitor: 44",
                     "time after: 0.000  worst move: 0.000s", "RESULT: STABLE (playhead held)",
                     "===ORVANE VIDEO SCROLL DONE==="}));

    // A file the player cannot open: the probe waits its five seconds for it,
    // goes on, and every time it reads is minus one.
    const auto missing = probe(scratch.path(), scratch.path() + "/gone.mp4");
    EXPECT_EQ(missing.exitCode, 0) << missing.standardError.substr(0, 4000);
    const Lines lines = outputLines(missing.standardOutput);
    ASSERT_EQ(lines.size(), 10u) << missing.standardOutput;
    EXPECT_EQ(lines[1], "time before: -1.000");
    // Two equal readings of minus one differ by nothing, so a file that did not open still ends as
    // STABLE with exit code 0. Only the -1.000 times tell this run from a clip that held.
    EXPECT_EQ(lines[7], "time after: -1.000  worst move: 0.000s");
    EXPECT_EQ(lines[8], "RESULT: STABLE (playhead held)");
}

}  // namespace
}  // namespace orvane
