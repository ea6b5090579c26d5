/*
 * Checks the service that turns media files into MP4 copies and keeps them in a cache folder.
 * Static helpers for names, arguments, probe reports and trimming are tested by plain calls. The
 * FakeRemux tests drive the whole service: prepare hands a conversion to a spawn function that
 * only stores it, runConversions runs it on the test's thread, and what it posted to the main
 * executor then changes the state. No thread or timing is involved, so a test can look at the
 * state before, between and after these steps. The last test does the same with the real ffmpeg.
 */
#include "library/media_remux.h"

#include "base/child_process.h"
#include "base/manual_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

fs::path scratchFolder(const char* name) {
    // The process id keeps test processes that run side by side out of each other's folders; the
    // removal below clears what an earlier process with the same id left behind.
    const fs::path folder = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A file of `size` bytes that takes no room (a hole).
fs::path sparseFile(const fs::path& path, std::uint64_t size) {
    // resize_file needs an existing file, so one byte is written first. The temporary stream
    // closes at the end of this statement, before the resize.
    std::ofstream(path).put('x');
    fs::resize_file(path, size);
    return path;
}

// A service whose tool is a script of the test: conversions are held until the
// test runs them, and each "run" writes its output and reports progress.
class FakeRemux : public ::testing::Test {
protected:
    void SetUp() override {
        folder = scratchFolder("orvane-remux");
        cache = folder / "cache";
        MediaRemux::Tools tools;
        // The fakes read the fixture's fields at each call, so a test can change ffmpegPresent,
        // probe, decodes or exitStatus after the service was built.
        tools.ffmpeg = [this] { return ffmpegPresent ? std::optional<std::string>("/opt/ffmpeg") : std::nullopt; };
        tools.probe = [this](const std::string&) {
            ++probes;
            return probe;
        };
        tools.run = [this](const std::string&, const std::vector<std::string>& arguments, double,
                           std::function<void(double)> progress, const std::atomic<bool>* cancelled) {
            runs.push_back(arguments);
            // Progress is given in seconds of media: 0.5 against the probed length of 4 makes the
            // fraction 0.125. It is reported before the cancel flag is read, so a cancelled run
            // that gets this far still sends a late progress.
            if (progress) progress(0.5);
            // No exit status stands for a cancelled run, and no output is written then.
            if (cancelled && cancelled->load()) return std::optional<int>();
            // The output path is the last argument. The file is written even when exitStatus is a
            // failure, so a failing run leaves something that must not become the copy.
            std::ofstream(arguments.back()) << "mp4";
            return std::optional<int>(exitStatus);
        };
        tools.decodesAFrame = [this](const std::string&) { return decodes; };
        remux = std::make_unique<MediaRemux>(main, std::move(tools), cache,
                                             [this](std::function<void()> work) { held.push_back(std::move(work)); });
    }
    void TearDown() override {
        // The service goes first, while the executor, the fixture fields its tools point to and
        // the folder still exist.
        remux.reset();
        fs::remove_all(folder);
    }
    std::string source(const std::string& name, std::uint64_t size = 100) {
        return sparseFile(folder / name, size).string();
    }
    // Runs the held conversions on this thread, then what they posted.
    void runConversions() {
        // The list is taken out before anything runs, so a conversion started by a running one
        // would wait in held for the next call instead of changing the vector under the loop.
        // clear gives the moved-from vector a known empty state.
        auto works = std::move(held);
        held.clear();
        for (auto& work : works) work();
        main.runUntilIdle();
    }

    // Declared before remux, which is given this executor by reference, so it is also destroyed
    // after it.
    ManualExecutor main;
    fs::path folder, cache;
    bool ffmpegPresent = true;
    // H.264 with AAC is the case where both streams are copied, so by default a conversion takes
    // one run followed by the decode check.
    std::optional<ExternalTools::Probe> probe = ExternalTools::Probe{"h264", "High", "yuv420p", "aac", 4.0};
    int exitStatus = 0;
    bool decodes = true;
    int probes = 0;
    std::vector<std::vector<std::string>> runs;
    std::vector<std::function<void()>> held;
    std::unique_ptr<MediaRemux> remux;
};

}  // namespace

TEST(MediaRemuxCache, NamesCopiesByPathSizeAndWholeOrFractionalTime) {
    struct Case {
        const char* path;
        std::uint64_t size;
        double mtime;
        const char* key;
        const char* name;
    };
    // A whole time keeps one decimal, 1700000000.0, and a fraction is written without padding, as
    // in .25. Key and name are pinned as literal text because copies from earlier runs are found
    // by name: a changed format would miss them and convert again.
    const Case cases[] = {
        {"/home/ada/Videos/Trip.mkv", 1234, 1700000000.0, "/home/ada/Videos/Trip.mkv|1234|1700000000.0",
         "5adf6d118abe942ec2f300f6d3153de3.mp4"},
        {"/home/ada/Videos/Trip.mkv", 1234, 1700000000.25, "/home/ada/Videos/Trip.mkv|1234|1700000000.25",
         "d621cda6e8b508645fddd167399c65c4.mp4"},
        {"/home/ada/Videos/Trip.mkv", 1234, 1700000000.123456, "/home/ada/Videos/Trip.mkv|1234|1700000000.123456",
         "86ccd6be7e0d38da76ac78ecd5d7e21a.mp4"},
        {"/v/a b.webm", 0, 0, "/v/a b.webm|0|0.0", "0165d63d982347d5cd645fd90084e4c4.mp4"},
    };
    for (const auto& c : cases) {
        const auto key = MediaRemux::cacheKey(c.path, c.size, c.mtime);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(MediaRemux::cacheName(key), c.name) << key;
    }
}

TEST(MediaRemuxArguments, CopyWhatMp4HoldsAndReencodeTheRest) {
    const std::vector<std::string> head{"-nostdin", "-v", "error", "-i", "/in.mkv"};
    // The question marks make each stream optional, so a file without sound or without picture
    // still converts. -y lets ffmpeg overwrite an existing output without asking.
    const std::vector<std::string> tail{"-sn", "-dn", "-map", "0:v:0?", "-map", "0:a:0?",
                                        "-movflags", "+faststart", "-y", "/out.mp4"};
    const std::vector<std::string> x264{"-c:v", "libx264", "-preset", "veryfast", "-b:v", "3000k", "-pix_fmt", "yuv420p"};
    // Head and tail are the same for each plan; only the video and audio arguments between them
    // vary. The head has five entries, so the video arguments start at index 5, which later tests
    // use to look into a recorded run.
    auto list = [&](std::vector<std::string> video, std::vector<std::string> audio) {
        std::vector<std::string> all = head;
        all.insert(all.end(), video.begin(), video.end());
        all.insert(all.end(), audio.begin(), audio.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct Case {
        ExternalTools::Probe probe;
        std::vector<std::string> video, audio;
        bool copies;
    };
    const std::vector<std::string> aac160{"-c:a", "aac", "-b:a", "160k"};
    // Video and audio are decided apart: HEVC is copied while its FLAC sound becomes AAC, and
    // MPEG-4 is re-encoded while its E-AC-3 sound is copied. A missing profile or pixel format
    // does not stop H.264 from being copied.
    const Case cases[] = {
        {{"h264", "High", "yuv420p", "aac", 1}, {"-c:v", "copy"}, {"-c:a", "copy"}, true},
        {{"hevc", "Main", "yuv420p", "flac", 1}, {"-c:v", "copy", "-tag:v", "hvc1"}, aac160, true},
        {{"vp9", "Profile 0", "yuv420p", "opus", 1}, x264, aac160, false},
        {{std::nullopt, std::nullopt, std::nullopt, "flac", 1}, {"-vn"}, aac160, false},
        {{"h264", std::nullopt, std::nullopt, std::nullopt, 1}, {"-c:v", "copy"}, {"-an"}, true},
        {{"mpeg4", std::nullopt, std::nullopt, "eac3", 1}, x264, {"-c:a", "copy"}, false},
    };
    for (const auto& c : cases) {
        const auto plan = MediaRemux::plan(c.probe, "/in.mkv", "/out.mp4");
        EXPECT_EQ(plan.arguments, list(c.video, c.audio)) << c.probe.videoCodec.value_or("none");
        // The fallback plan uses x264 whatever the codec, with the same audio choice as the first
        // plan. For VP9 both plans are therefore equal.
        EXPECT_EQ(plan.reencode, list(x264, c.audio));
        EXPECT_EQ(plan.copiesVideo, c.copies);
    }
}

TEST(MediaRemuxProbe, ReportsThePlanOrTheFailure) {
    EXPECT_EQ(MediaRemux::qaProbeReport("/v/Trip.mkv", ExternalTools::Probe{"vp9", "Profile 0", "yuv420p", "opus", 2}),
              "Trip.mkv: codec=vp9 profile=Profile 0 pix=yuv420p audio=opus \u2192 TRANSCODE");
    EXPECT_EQ(MediaRemux::qaProbeReport("/v/a.mkv", ExternalTools::Probe{"hevc", std::nullopt, "yuv420p", std::nullopt, {}}),
              "a.mkv: codec=hevc profile=- pix=yuv420p audio=- \u2192 COPY");
    // Without video there is nothing to copy, so a sound-only file reads TRANSCODE, in line with
    // copiesVideo being false for it in the plan.
    EXPECT_EQ(MediaRemux::qaProbeReport("/v/s.webm", ExternalTools::Probe{std::nullopt, {}, {}, "opus", {}}),
              "s.webm: codec=- profile=- pix=- audio=opus \u2192 TRANSCODE");
    EXPECT_EQ(MediaRemux::qaProbeReport("/v/bad.mkv", std::nullopt), "bad.mkv: probe FAILED");
}

// Files of 3, 2, 2 and 1 GiB, newest first, against the 6 GiB limit.
TEST(MediaRemuxTrim, KeepsTheNewestThatFitAndNeverTheCopyJustMade) {
    const fs::path folder = scratchFolder("orvane-remux-trim");
    const auto now = fs::file_time_type::clock::now();
    auto make = [&](const char* name, std::uint64_t gib, int hoursAgo) {
        const auto path = sparseFile(folder / name, gib * kGiB);
        // The trim goes by modification time, so the ages are set by hand; files made in one go
        // would have nearly equal times.
        fs::last_write_time(path, now - std::chrono::hours(hoursAgo));
        return path;
    };
    const auto a = make("a.mp4", 3, 1), b = make("b.mp4", 2, 2), c = make("c.mp4", 2, 3), d = make("d.mp4", 1, 4);
    // The second argument names the copy to spare. This one does not exist, so age and size alone
    // decide.
    MediaRemux::trimCache(folder, folder / "none.mp4");
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));  // 7 GiB by then
    // With a and b at 5 GiB, this 1 GiB file would bring the total to just 6. It goes all the
    // same, because c before it already passed the limit.
    EXPECT_FALSE(fs::exists(d));  // older than one that did not fit

    // A copy just made counts first and stays even when it alone passes the limit,
    // although an older date would sort it last.
    const auto fresh = make("fresh.mp4", 7, 10);
    // The 7 GiB of the spared copy use up the limit before a is looked at, so both older files go.
    MediaRemux::trimCache(folder, fresh);
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    fs::remove_all(folder);
}

TEST_F(FakeRemux, ConvertsOnceWithProgressAndThenServesTheCopy) {
    const auto clip = source("clip.mkv");
    std::vector<MediaRemux::State> seen;
    // The listener is added before prepare so that it also catches the first Working state.
    remux->changes().add([&](const std::string&, const MediaRemux::State& state) { seen.push_back(state); });
    remux->prepare(clip);
    remux->prepare(clip);
    EXPECT_EQ(held.size(), 1u) << "a second prepare starts no second conversion";
    EXPECT_EQ(remux->state(clip), MediaRemux::State(MediaRemux::Working{}));
    runConversions();
    const auto copy = remux->cachePath(clip)->string();
    ASSERT_EQ(seen.size(), 3u);
    // The three changes are Working without a fraction, Working at 0.125 and Ready.
    EXPECT_EQ(seen[1], MediaRemux::State(MediaRemux::Working{0.125}));  // 0.5 s of 4
    EXPECT_EQ(remux->state(clip), MediaRemux::State(MediaRemux::Ready{copy}));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][5], "-c:v");
    // The tool writes to a temporary name beside the copy, and the result is moved to its final
    // name afterwards. A half-written file thus never sits under the name that counts as a
    // finished copy.
    EXPECT_EQ(runs[0].back(), (cache / (fs::path(copy).stem().string() + ".part1.mp4")).string());
    EXPECT_EQ(fs::directory_iterator(cache)->path(), fs::path(copy)) << "the temporary output is gone";

    // Ready with its copy: nothing to do. The copy deleted: converted again.
    remux->prepare(clip);
    EXPECT_TRUE(held.empty());
    // The remembered Ready state is not enough: prepare also looks whether the copy is still on
    // disk.
    fs::remove(copy);
    remux->prepare(clip);
    EXPECT_EQ(held.size(), 1u);
}

TEST_F(FakeRemux, ACopyMadeInAnEarlierRunIsReadyAtOnce) {
    const auto clip = source("clip.webm");
    fs::create_directories(cache);
    // The content is no real video. A file under the right name is enough for prepare to report
    // Ready without a conversion.
    std::ofstream(*remux->cachePath(clip)) << "mp4";
    remux->prepare(clip);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(remux->state(clip), MediaRemux::State(MediaRemux::Ready{remux->cachePath(clip)->string()}));
}

TEST_F(FakeRemux, PreparingAnotherFileCancelsTheFirstAndDropsItsLateResult) {
    const auto a = source("a.mkv"), b = source("b.mkv");
    remux->prepare(a);
    // Both conversions are now held, and a's cancel flag is set before its work has begun.
    remux->prepare(b);
    EXPECT_EQ(remux->state(a), MediaRemux::State(MediaRemux::Idle{}));
    EXPECT_EQ(remux->state(b), MediaRemux::State(MediaRemux::Working{}));
    runConversions();  // a's thread still ran: its tool saw the cancel and its result is dropped
    EXPECT_EQ(remux->state(a), MediaRemux::State(MediaRemux::Idle{}));
    EXPECT_TRUE(std::holds_alternative<MediaRemux::Ready>(remux->state(b)));
    EXPECT_FALSE(fs::exists(*remux->cachePath(a)));

    // Cancelling what does not run changes nothing.
    remux->cancel(b);
    EXPECT_TRUE(std::holds_alternative<MediaRemux::Ready>(remux->state(b)));
}

TEST_F(FakeRemux, RefusesWhatItCannotConvertWithItsSentence) {
    // The limit includes its own value: exactly 8 GiB is accepted, one byte more is refused.
    const auto exact = source("exact.mkv", 8 * kGiB);
    const auto over = source("over.mkv", 8 * kGiB + 1);
    remux->prepare(exact);
    EXPECT_EQ(remux->state(exact), MediaRemux::State(MediaRemux::Working{}));
    remux->prepare(over);
    // The refusal is there before any held work runs, so it comes from prepare itself and not from
    // the conversion.
    EXPECT_EQ(remux->state(over),
              MediaRemux::State(MediaRemux::Failed{"This file is over 8 GB \u2014 open it in a video player instead."}));
    remux->prepare((folder / "gone.mkv").string());
    EXPECT_EQ(remux->state((folder / "gone.mkv").string()), MediaRemux::State(MediaRemux::Failed{"Can't read this file."}));
    ffmpegPresent = false;
    const auto clip = source("clip.mkv");
    remux->prepare(clip);
    EXPECT_EQ(remux->state(clip),
              MediaRemux::State(MediaRemux::Failed{"The media helper is missing from this copy of Orvane."}));
}

TEST_F(FakeRemux, AProbeWithoutLengthShowsNoFraction) {
    probe->duration.reset();
    const auto clip = source("clip.mkv");
    std::vector<MediaRemux::State> seen;
    remux->changes().add([&](const std::string&, const MediaRemux::State& state) { seen.push_back(state); });
    remux->prepare(clip);
    runConversions();
    // The tool still reports 0.5 s, but without a length there is no fraction to show, and an
    // unchanged Working state is not announced again.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], MediaRemux::State(MediaRemux::Working{}));
    EXPECT_TRUE(std::holds_alternative<MediaRemux::Ready>(seen[1]));
}

TEST_F(FakeRemux, OnlyACopiedVideoThatDoesNotDecodeIsReencodedOnce) {
    decodes = false;
    const auto clip = source("clip.mkv");
    remux->prepare(clip);
    runConversions();
    // The first run copies the H.264 stream and exits with 0, but the decode check fails, which
    // leads to the second run with x264.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1][6], "libx264");
    // The second run exits with 0 as well, so the failure comes from the decode check on its
    // output. There is no third attempt.
    EXPECT_EQ(remux->state(clip), MediaRemux::State(MediaRemux::Failed{"Couldn't convert this file for playback."}));

    // VP9 is re-encoded from the start: no check, one run.
    runs.clear();
    probe = ExternalTools::Probe{"vp9", {}, "yuv420p", "opus", 1};
    const auto webm = source("clip.webm");
    remux->prepare(webm);
    runConversions();
    EXPECT_EQ(runs.size(), 1u);
    // Ready although decodes is still false: a video that was re-encoded from the start is not
    // checked.
    EXPECT_TRUE(std::holds_alternative<MediaRemux::Ready>(remux->state(webm)));
}

TEST_F(FakeRemux, AFailureIsRememberedUntilTheFileChanges) {
    exitStatus = 1;
    const auto clip = source("clip.mkv");
    remux->prepare(clip);
    runConversions();
    EXPECT_EQ(remux->state(clip), MediaRemux::State(MediaRemux::Failed{"Couldn't convert this file for playback."}));
    EXPECT_FALSE(fs::exists(*remux->cachePath(clip)));
    remux->prepare(clip);
    EXPECT_TRUE(held.empty()) << "a failed file is not converted again on the next visit";
    // The second prepare did not even probe the file again.
    EXPECT_EQ(probes, 1);

    exitStatus = 0;
    // Path and size stay the same, so the new time alone makes the file count as changed.
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
    remux->prepare(clip);
    EXPECT_EQ(held.size(), 1u) << "a changed file is tried again";
}

TEST_F(FakeRemux, ACopyThatCannotBeKeptEndsFailed) {
    const auto clip = source("clip.mkv");
    remux->prepare(clip);
    // Something the move cannot replace comes to sit where the copy goes.
    held.front() = [work = std::move(held.front()), where = *remux->cachePath(clip)] {
        // A file cannot be renamed over a directory, so the move fails. The directory is made only
        // when the work starts, because prepare takes a copy already found at this path as ready.
        fs::create_directories(where / "occupied");
        work();
    };
    runConversions();
    EXPECT_EQ(remux->state(clip), MediaRemux::State(MediaRemux::Failed{"Couldn't convert this file for playback."}));
}

TEST_F(FakeRemux, ThePlayedCopySurvivesTheTrimAfterItsConversion) {
    const auto clip = source("clip.mkv");
    fs::create_directories(cache);
    const auto old = sparseFile(cache / "old.mp4", 5 * kGiB);
    remux->prepare(clip);
    // The new copy alone passes the limit: the old one has to go, the new one stays.
    held.front() = [work = std::move(held.front()), where = *remux->cachePath(clip)] {
        work();
        // The resize works only because the work has already moved the copy to its final place. It
        // also shows that the trim comes later, in the part posted to the main executor: a trim
        // inside the work would have seen little more than 5 GiB and kept the old file.
        fs::resize_file(where, 7 * kGiB);
    };
    runConversions();
    EXPECT_TRUE(fs::exists(*remux->cachePath(clip)));
    EXPECT_FALSE(fs::exists(old));
}

// The real tool on a one-second clip it made itself.
TEST(MediaRemuxWithFfmpeg, ConvertsAMatroskaClipIntoAPlayableCopy) {
    const auto tools = MediaRemux::Tools::real();
    const auto ffmpeg = tools.ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg on this machine";
    const fs::path folder = scratchFolder("orvane-remux-real");
    const auto clip = (folder / "clip.mkv").string();
    ChildProcessRequest make;
    make.executable = *ffmpeg;
    // ffmpeg generates both picture and sound, so no sample file is needed. The H.264 video can be
    // copied, while Vorbis sound has to become AAC.
    make.arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                      "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                      "libvorbis", "-y", clip};
    make.timeoutSeconds = 60;
    ASSERT_TRUE(runChildProcess(make).succeeded());

    // The plain pass comes first because the variable, once set, stays set until after the loop.
    for (const bool failFirstDecode : {false, true}) {
        if (failFirstDecode) ::setenv("ORVANE_QA_FAIL_DECODE", "1", 1);
        int runCount = 0;
        // Each pass wraps a fresh copy of the real tools, so the counters do not stack and each
        // refers to its own pass's runCount.
        auto counted = tools;
        counted.run = [&runCount, run = tools.run](const std::string& e, const std::vector<std::string>& a, double t,
                                                   std::function<void(double)> p, const std::atomic<bool>* c) {
            ++runCount;
            return run(e, a, t, std::move(p), c);
        };
        ManualExecutor main;
        std::vector<std::function<void()>> held;
        // With a shared cache the second pass would find the first pass's copy ready and start no
        // conversion.
        const fs::path cache = folder / (failFirstDecode ? "cache-b" : "cache-a");
        MediaRemux remux(main, counted, cache, [&held](std::function<void()> work) { held.push_back(std::move(work)); });
        remux.prepare(clip);
        ASSERT_EQ(held.size(), 1u);
        held.front()();
        main.runUntilIdle();
        // The state is kept in a local because ready points into it.
        const auto state = remux.state(clip);
        const auto* ready = std::get_if<MediaRemux::Ready>(&state);
        ASSERT_NE(ready, nullptr) << MediaRemux::describe(state);
        // When the first decode check fails, the copied video is followed by one re-encoding,
        // hence two runs.
        EXPECT_EQ(runCount, failFirstDecode ? 2 : 1);
        const auto copy = ExternalTools::probe(ready->copy);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->videoCodec, "h264");
        EXPECT_EQ(copy->audioCodec, "aac");
        // The variable is still set in the second pass, yet this check is expected to succeed: it
        // spoils the first check, not later ones.
        EXPECT_TRUE(tools.decodesAFrame(ready->copy));
    }
    ::unsetenv("ORVANE_QA_FAIL_DECODE");
    fs::remove_all(folder);
}
