// The media suite's fixtures as they land on disk, the wait for the
// transcription queue, and the suite and its probe on the real program.

#include "base/child_process.h"
#include "base/temporary_files.h"
#include "extract/media_tool_runner.h"
#include "extract/media_transcriber.h"
#include "extract/ocr.h"
#include "selftest/qa_media.h"
#include "selftest/suite_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes the media fixtures into private temporary folders and reads them back as raw bytes,
// through ffprobe or through OCR of single frames, so each expectation rests on what reached the
// disk. A table of polls then drives the queue watch with made-up clock and work figures, so no
// case waits for real time. The last two tests start child processes and judge them by exit code,
// output and report. Tests that need outside programs or a speech model first ask toolsPresent or
// suiteCanRun and skip when one is missing.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// Reads little-endian by taking the highest byte first: 10 00 00 00 in hex gives 16. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the upper bits. The
// caller must have checked that four bytes exist from the offset on.
std::uint32_t u32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
// Both bytes are widened to int before the shift, so the high byte is not lost; the result is
// narrowed back at the end. Needs two bytes from the offset on.
std::uint16_t u16At(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Two programs are looked for at fixed paths, the same kind of path the ffprobe request below
// uses, so a copy elsewhere on the PATH does not count.
bool toolsPresent() {
    return fs::exists("/usr/bin/flite") && ExternalTools::ffmpeg() && fs::exists("/usr/bin/ffprobe");
}
// Has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a helper it
// would leave only the helper and the test would run on.
#define REQUIRE_MEDIA_TOOLS() \
    if (!toolsPresent()) GTEST_SKIP() << "flite, ffmpeg or ffprobe is missing (scripts/install-deps installs them)"

TEST(MediaFixturesTest, TheSilentWavIsThreeSecondsOfZeroSamplesBehindAPlainPcmHeader) {
    PrivateFolder folder("orvane-media-silence-");
    const auto path = fs::path(folder.path()) / "silence.wav";
    ASSERT_TRUE(QAMediaFixtures::writeSilence(path));
    const auto bytes = contents(path);
    // Three seconds of 44,100 two-byte samples are 264,600 bytes, and the header adds 44. The
    // assertion also guards the fixed offsets read below, which would run past the end of a
    // shorter file.
    ASSERT_EQ(bytes.size(), 264'644u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // A RIFF size leaves out its own eight leading bytes: 264,644 - 8 = 264,636.
    EXPECT_EQ(u32At(bytes, 4), 264'636u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32At(bytes, 16), 16u);
    EXPECT_EQ(u16At(bytes, 20), 1);  // PCM
    EXPECT_EQ(u16At(bytes, 22), 1);  // mono
    EXPECT_EQ(u32At(bytes, 24), 44'100u);
    // Bytes per second follow from the other fields: 44,100 samples of 2 bytes make 88,200, and
    // the 2-byte frame and 16 bits per sample below must agree with that.
    EXPECT_EQ(u32At(bytes, 28), 88'200u);
    EXPECT_EQ(u16At(bytes, 32), 2);
    EXPECT_EQ(u16At(bytes, 34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32At(bytes, 40), 264'600u);
    EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos);
}

TEST(MediaFixturesTest, SlideVideosAre640By360H264At12FramesASecondFor24SecondsWithoutSound) {
    REQUIRE_MEDIA_TOOLS();
    PrivateFolder folder("orvane-media-slides-");
    // The brand is a four-character code, so the two spaces after "qt" belong to it and must stay.
    for (const auto& [file, brand] : {std::pair{"slides.mp4", "isom"}, std::pair{"screen-capture.mov", "qt  "}}) {
        SCOPED_TRACE(file);
        const auto path = fs::path(folder.path()) / file;
        ASSERT_TRUE(QAMediaFixtures::writeSlides(path, {"ESCROW", "SIERRA", "FOUR"}));
        ChildProcessRequest probe;
        probe.executable = "/usr/bin/ffprobe";
        probe.arguments = {"-v", "error", "-show_entries",
                           "stream=codec_type,codec_name,width,height,r_frame_rate,nb_frames:format=duration:"
                           "format_tags=major_brand",
                           "-of", "default=noprint_wrappers=1", path.string()};
        probe.timeoutSeconds = 60;
        const auto probed = runChildProcess(probe);
        ASSERT_TRUE(probed.succeeded()) << probed.standardError;
        // The whole output is compared, so a sound stream would show up as extra lines and fail.
        // The 288 frames are 24 seconds at 12 a second. Fields come in ffprobe's own order, not in
        // the order they were asked for.
        EXPECT_EQ(probed.standardOutput,
                  "codec_name=h264\ncodec_type=video\nwidth=640\nheight=360\nr_frame_rate=12/1\nnb_frames=288\n"
                  "duration=24.000000\nTAG:major_brand=" +
                      std::string(brand) + "\n");
    }
}

TEST(MediaFixturesTest, EachWordIsOnScreenForItsEightSeconds) {
    REQUIRE_MEDIA_TOOLS();
    Ocr ocr;
    if (!ocr.isAvailable()) GTEST_SKIP() << "no OCR language data is installed";
    PrivateFolder folder("orvane-media-frames-");
    const auto path = (fs::path(folder.path()) / "slides.mp4").string();
    ASSERT_TRUE(QAMediaFixtures::writeSlides(path, {"ESCROW", "SIERRA", "FOUR"}));
    // Frames 48, 144 and 240 at 12 a second are seconds 4, 12 and 20, the middle of each
    // eight-second span, well away from the change of slide.
    for (const auto& [frame, word] : {std::pair{48, "ESCROW"}, std::pair{144, "SIERRA"}, std::pair{240, "FOUR"}}) {
        SCOPED_TRACE(frame);
        // The divisor is a double because the time is passed in seconds and a whole-number
        // division would drop fractions for other frames.
        const auto image = ExternalTools::ffmpegFrameAt(path, frame / 12.0, 60, 16 << 20);
        ASSERT_TRUE(image);
        EXPECT_EQ(ocr.textOfEncoded(*image, 1920).value_or(""), word);
    }
}

// Generation with the real tools, and with tools that fail: what is expected
// follows what was made, except for the always-expected files.
TEST(MediaFixturesTest, GenerationExpectsWhatItMadeAndTheAlwaysExpectedFiles) {
    REQUIRE_MEDIA_TOOLS();
    // Declared ahead of both blocks because each generate call makes its files below this folder,
    // so it has to outlive them.
    PrivateFolder temporary("orvane-media-generate-");
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    using Map = std::map<std::string, std::string>;
    {
        const auto made = QAMediaFixtures::generate(QAMediaFixtures::Set::full);
        EXPECT_EQ(made.root.filename(), "orvane-qa-media");
        // The root sits two levels down: one folder lies between TMPDIR and the fixed name, which
        // keeps that name the same from run to run.
        EXPECT_EQ(made.root.parent_path().parent_path(), fs::path(temporary.path()));
        Map spoken;
        for (const auto& [base, word] : {std::pair{"lease-recording", "quebec"}, std::pair{"meeting-notes", "foxtrot"},
                                         std::pair{"voice-memo", "tango"}}) {
            // Three recordings in four formats give twelve entries. The extension is turned into a
            // std::string because two character pointers cannot be added.
            for (const auto* extension : {".aiff", ".m4a", ".wav", ".caf"}) spoken[base + std::string(extension)] = word;
        }
        EXPECT_EQ(made.spoken, spoken);
        EXPECT_EQ(made.onScreen, (Map{{"slides.mp4", "sierra"}, {"screen-capture.mov", "delta"}}));
        EXPECT_EQ(made.hostile, (std::set<std::string>{"empty.mp3", "a-poem-not-audio.m4a", "half-a-file.aiff",
                                                       "garbage.mp4", "mislabelled.mp4", "silence.wav"}));
        // The folder is listed and compared as a set, so both a missing fixture and a leftover
        // intermediate file fail.
        std::set<std::string> onDisk;
        for (const auto& entry : fs::directory_iterator(made.root)) onDisk.insert(entry.path().filename().string());
        const auto names = made.names();
        EXPECT_EQ(onDisk, std::set<std::string>(names.begin(), names.end()));  // nothing of the making is left

        const auto lease = contents(made.root / "lease-recording.aiff");
        EXPECT_EQ(lease.substr(0, 4), "FORM");
        // The cut file is the true beginning of a real recording, so its header is genuine while
        // the sound it announces is mostly absent.
        EXPECT_EQ(contents(made.root / "half-a-file.aiff"), lease.substr(0, 400));
        EXPECT_EQ(contents(made.root / "mislabelled.mp4"), contents(made.root / "voice-memo.aiff"));
        EXPECT_EQ(contents(made.root / "empty.mp3"), "");
        EXPECT_EQ(contents(made.root / "a-poem-not-audio.m4a").size(), 48u);
        const auto garbage = contents(made.root / "garbage.mp4");
        ASSERT_EQ(garbage.size(), 4096u);
        // The two bytes pin where the pattern wraps: 250 is the highest value and the next byte is
        // 0 again. Without the cast, 250 would compare as a negative number where char is signed.
        EXPECT_EQ(static_cast<unsigned char>(garbage[250]), 250);
        EXPECT_EQ(garbage[251], '\0');
    }
    {
        // The first tool cannot be started and the second starts but exits with a failure, so both
        // ways of failing are covered.
        const auto made = QAMediaFixtures::generate(QAMediaFixtures::Set::full, {"/nonexistent/flite", "/bin/false"});
        // Only the .aiff names stay expected although no speech could be made; the converted
        // formats and the videos drop out.
        EXPECT_EQ(made.spoken, (Map{{"lease-recording.aiff", "quebec"}, {"meeting-notes.aiff", "foxtrot"},
                                    {"voice-memo.aiff", "tango"}}));
        EXPECT_TRUE(made.onScreen.empty());
        // The mislabelled file is absent here because it is a copy of voice-memo.aiff, which this
        // run could not make.
        EXPECT_EQ(made.hostile, (std::set<std::string>{"empty.mp3", "a-poem-not-audio.m4a", "half-a-file.aiff",
                                                       "garbage.mp4", "silence.wav"}));
        // With no lease recording to cut, 400 filler bytes take its place, so this hostile file
        // exists in either case.
        EXPECT_EQ(contents(made.root / "half-a-file.aiff"), std::string(400, '\x07'));
    }
}

// The watch is judged on the readers' processor time: beside busy programs
// they get a few hundredths of a core, and a queue that drains that slowly
// within the wall-clock minutes of an idle machine is still draining.
TEST(MediaQueueWatchTest, JudgesTheQueueOnTheReadersWorkWithTheWallClockOnlyAsAGuard) {
    using Verdict = QAMedia::QueueWatch::Verdict;
    const TimePoint start{};
    // Not zero on purpose: a watch that judged the total instead of the work since its start would
    // be past the ten-minute work limit at the first poll.
    constexpr double kWorkBefore = 1000;  // what the readers had done before the watch began
    struct Poll {
        std::size_t pending;
        Duration since;  // wall-clock time since the start
        double work;     // the readers' processor seconds since the start
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        Verdict last;
    };
    // The pairs pin the limits. With the count unchanged since work 2, a reading of 242 is 240
    // seconds and still waiting, while 243 is 241 and stalled. Idle needs neither the count nor
    // the work to move: 5s to 605s is 600 seconds and ends the wait, whereas one second of work at
    // 550s restarts that span, so 1100s is only 550 seconds later. Work ends the wait at 600
    // seconds and the wall clock at 60 minutes, even while the queue shrinks.
    const Case cases[] = {
        {"empty at once", {{0, 0s, 0}}, Verdict::drained},
        {"shrinking to nothing", {{20, 0s, 0}, {12, 5s, 3}, {0, 10s, 6}}, Verdict::drained},
        {"slow readers: forty wall minutes, still shrinking",
         {{4, 0s, 0}, {3, 15min, 20}, {3, 30min, 30}, {2, 40min, 40}},
         Verdict::waiting},
        {"slow readers: unchanged for twenty wall minutes of a little work",
         {{4, 0s, 0}, {3, 5s, 1}, {3, 20min, 25}},
         Verdict::waiting},
        {"unchanged while the readers worked four minutes", {{3, 0s, 0}, {2, 5s, 2}, {2, 250s, 242}}, Verdict::waiting},
        {"unchanged while the readers worked past four minutes",
         {{3, 0s, 0}, {2, 5s, 2}, {2, 250s, 243}},
         Verdict::stalled},
        {"still shrinking after ten minutes of work",
         {{200, 0s, 0}, {150, 200s, 200}, {100, 400s, 400}, {60, 600s, 600}},
         Verdict::outOfWork},
        {"nothing moved for ten minutes", {{3, 0s, 0}, {2, 5s, 2}, {2, 605s, 2}}, Verdict::idle},
        {"work after nine idle minutes", {{3, 0s, 0}, {2, 5s, 2}, {2, 545s, 2}, {2, 550s, 3}, {2, 1100s, 4}}, Verdict::waiting},
        {"moving for an hour of wall-clock time",
         {{9, 0s, 0}, {8, 20min, 10}, {7, 40min, 20}, {6, 60min, 30}},
         Verdict::outOfTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own watch, because it remembers earlier counts and work between
        // polls.
        QAMedia::QueueWatch watch(start, kWorkBefore);
        Verdict verdict = Verdict::waiting;
        for (std::size_t i = 0; i < c.polls.size(); ++i) {
            const auto& poll = c.polls[i];
            verdict = watch.poll(poll.pending, start + poll.since, kWorkBefore + poll.work);
            // Every poll but the last must leave the wait open; otherwise a verdict reached too
            // early could be hidden by the final one.
            if (i + 1 < c.polls.size()) {
                ASSERT_EQ(verdict, Verdict::waiting) << "poll " << i;
            }
        }
        EXPECT_EQ(verdict, c.last);
    }
}

// Success is read from the text being empty, so the caller has to pass an empty string. The model
// is looked for only once the tools are there.
bool suiteCanRun(std::string& why) {
    if (!toolsPresent()) {
        why = "flite, ffmpeg or ffprobe is missing (scripts/install-deps installs them)";
    } else if (!MediaTranscriber().isAvailable()) {
        why = "no speech model is installed here";
    }
    return why.empty();
}

// The quick form as CI runs it, judged by the verdict of scripts/selftest.
TEST(MediaSuiteTest, TheQuickFormReachesItsVerdictOnTheRealProgram) {
    std::string why;
    if (!suiteCanRun(why)) GTEST_SKIP() << why;
    ChildProcessRequest run;
    run.executable = ORVANE_SELFTEST_SCRIPT;
    run.arguments = {"media"};
    // The suite's work runs in the program's readers, which yield to all other
    // work: beside busy processes they take many times the quick form's limit.
    run.extraEnvironment = {{"ORVANE_BINARY", ORVANE_BINARY}, {"ORVANE_SELFTEST_LIMIT", "1600"}};
    // Longer than the limit handed to the script, so the script can end by itself and print its
    // verdict before the process is cut off.
    run.timeoutSeconds = 1700;
    const auto result = runChildProcess(run);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput;
    // The text after the bracket is left open; only the verdict and the suite's name are fixed.
    EXPECT_TRUE(result.standardOutput.starts_with("PASS media (")) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("\n1 passed, 0 failed\n"), std::string::npos) << result.standardOutput;
}

TEST(MediaSuiteTest, TheProbeLogsWhatTheTranscriberMakesOfThreeFilesAndFindsNothing) {
    std::string why;
    if (!suiteCanRun(why)) GTEST_SKIP() << why;
    PrivateFolder scratch("orvane-media-probe-");
    const auto report = (fs::path(scratch.path()) / "report.txt").string();
    auto run = test::suiteProcess(scratch.path(), report);
    // Added to the end, not assigned, so the variables suiteProcess has already set for the run
    // are kept.
    run.extraEnvironment.insert(run.extraEnvironment.end(),
                                {{"ORVANE_QA_MEDIA", ""}, {"ORVANE_QA_MEDIA_PROBE", "1"}, {"ORVANE_QA_MEDIA_QUICK", "1"}});
    run.timeoutSeconds = 180;
    const auto result = runChildProcess(run);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(contents(report), "Orvane media (audio + video) end-to-end — 0 finding(s)\n");
    const auto& log = result.standardError;
    EXPECT_NE(log.find("Orvane probe: locale = en-US"), std::string::npos) << log.substr(0, 4000);
    // Only the opening quotation mark is pinned, since the wording depends on the speech model.
    // The log is cut to 4000 characters to keep a failure message readable.
    EXPECT_NE(log.find("Orvane probe: lease-recording.aiff → transcript=“"), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("Orvane probe: lease-recording.m4a → transcript=“"), std::string::npos);
    // The slides have no sound, so their transcript is empty and the three words can come only
    // from the frames.
    EXPECT_NE(log.find("Orvane probe: slides.mp4 → transcript=“” frames=“ESCROW\nSIERRA\nFOUR”"), std::string::npos)
        << log.substr(0, 4000);
}

}  // namespace
}  // namespace orvane
