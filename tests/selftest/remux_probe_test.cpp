// The remux probe on the real application: the probe's plan and the
// conversion's result for each file of the list, then the end marker and exit 0.
#include "base/child_process.h"
#include "extract/media_tool_runner.h"
#include "selftest/remux_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// Makes a new private folder under the temporary directory. mkdtemp replaces the six X's inside
// the string's own buffer, so the same string then holds the real path. An empty path means it
// failed, and the caller must check for that.
fs::path scratch() {
    std::string pattern = (fs::temp_directory_path() / "orvane-remux-probe-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Starts the real application with the colon-separated file list in value. Home, settings, data,
// cache and index all point into the given folder, so a run neither reads nor changes the user's
// own, and the offscreen platform needs no display.
ChildProcessResult probeRun(const fs::path& home, const std::string& value) {
    ChildProcessRequest request;
    request.executable = ORVANE_BINARY;
    request.extraEnvironment = {{"ORVANE_QA_REMUX_PROBE", value},      {"ORVANE_QA_INDEX_DIR", (home / "index").string()},
                                {"QT_QPA_PLATFORM", "offscreen"},      {"HOME", home.string()},
                                {"XDG_CONFIG_HOME", home.string()},    {"XDG_DATA_HOME", home.string()},
                                {"XDG_CACHE_HOME", (home / "cache").string()}};
    request.timeoutSeconds = 180;
    return runChildProcess(request);
}

}  // namespace

TEST(RemuxProbe, SplitsThePathsOnColonsDroppingEmptyPieces) {
    EXPECT_EQ(RemuxProbe::paths(""), std::vector<std::string>{});
    // Five colons make six pieces, four of them empty. The two paths stay in order, and the space
    // in the second does not split it.
    EXPECT_EQ(RemuxProbe::paths("::/a.mkv::/b c.webm:"), (std::vector<std::string>{"/a.mkv", "/b c.webm"}));
}

TEST(RemuxProbe, ReportsThePlanAndTheResultOfEachFileThenEnds) {
    const auto& ffmpeg = ExternalTools::ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg on this machine";
    const fs::path home = scratch();
    ASSERT_FALSE(home.empty());
    const auto clip = (home / "clip.mkv").string();
    ChildProcessRequest make;
    make.executable = *ffmpeg;
    // These arguments fix the values expected from the probe further down: H.264 in yuv420p,
    // 160x120, and no audio stream, which is shown as "audio=-".
    make.arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip};
    make.timeoutSeconds = 60;
    ASSERT_TRUE(runChildProcess(make).succeeded());

    // An empty value still counts as asking for the probe: it runs, has no file to report on,
    // prints the end marker and exits with 0.
    const auto empty = probeRun(home, "");
    EXPECT_EQ(empty.exitCode, 0) << empty.standardError;
    EXPECT_NE(empty.standardOutput.find("===ORVANE REMUX DONE==="), std::string::npos);
    EXPECT_EQ(empty.standardOutput.find("PROBE "), std::string::npos);

    // gone.mkv is never created. Its failure must be reported in its turn without changing the
    // exit code.
    const auto run = probeRun(home, clip + ":" + (home / "gone.mkv").string());
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    const std::string& out = run.standardOutput;
    const auto probe = out.find("PROBE clip.mkv: codec=h264 profile=High pix=yuv420p audio=- \u2192 COPY\n");
    const auto ready = out.find("RESULT clip.mkv: ready, playable=true videoTracks=1 frameDecoded=yes (160x120)\n");
    const auto failedProbe = out.find("PROBE gone.mkv: probe FAILED\n");
    const auto failed = out.find("RESULT gone.mkv: failed \u2014 Can't read this file.\n");
    const auto done = out.find("===ORVANE REMUX DONE===");
    ASSERT_NE(probe, std::string::npos) << out;
    ASSERT_NE(ready, std::string::npos) << out;
    ASSERT_NE(failedProbe, std::string::npos) << out;
    ASSERT_NE(failed, std::string::npos) << out;
    EXPECT_TRUE(probe < ready && ready < failedProbe && failedProbe < failed && failed < done);
    // This is the cache folder set through XDG_CACHE_HOME. One entry means the clip's conversion
    // was kept and the failed file left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "cache" / "Orvane" / "remux"), fs::directory_iterator()), 1);
    fs::remove_all(home);
}
