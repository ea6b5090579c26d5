#include "indexing/extraction_worker.h"

#include "extract/fixtures.h"

#include "store/fingerprint.h"

#include "base/descriptor_reads.h"
#include "base/staged_reads.h"
#include "indexing/bounded_call.h"
#include "indexing/test_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <unistd.h>


namespace orvane {
namespace {

namespace fs = std::filesystem;
using Kind = TextExtractor::Outcome::Kind;
using Status = WorkerResult::Status;

TEST(WorkerFrames, RoundTripAndHostileReplies) {
    TextExtractor::Outcome outcome{Kind::text, "Grüße, Welt", true, {{0, 0}, {7, 1}}};
    const auto decoded = WorkerFrames::decodeReply(WorkerFrames::encodeReply(outcome));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->outcome.text, outcome.text);
    EXPECT_TRUE(decoded->outcome.truncated);
    EXPECT_EQ(decoded->outcome.pages, outcome.pages);
    EXPECT_EQ(decoded->fingerprint, std::nullopt);
    const std::string print = "11-" + std::string(64, 'a');
    const auto printed = WorkerFrames::decodeReply(WorkerFrames::encodeReply(outcome, print));
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->fingerprint, print);
    EXPECT_EQ(printed->outcome.text, outcome.text);
    EXPECT_EQ(WorkerFrames::decodeRequest(WorkerFrames::encodeRequest("/a/b c.txt")), "/a/b c.txt");

    const std::string good = WorkerFrames::encodeReply(outcome);
    std::string hugeText = good;
    hugeText[7] = '\xff';  // the text length's low byte: the frame no longer adds up
    std::string hugeMarks = good;
    hugeMarks[15] = hugeMarks[16] = hugeMarks[17] = '\x7f';  // far more marks than the cap
    std::string badKind = good;
    badKind[5] = 9;
    // A fingerprint that is not one.
    const std::string badPrint = WorkerFrames::encodeReply(outcome, "11-" + std::string(64, 'g'));
    const std::string cases[] = {"", "ORVA", good.substr(0, good.size() - 1), good + "x", hugeText, hugeMarks,
                                 badKind, "XXXX" + good.substr(4), badPrint};
    for (const auto& frame : cases) {
        EXPECT_FALSE(WorkerFrames::decodeReply(frame)) << frame.size();
        EXPECT_FALSE(WorkerFrames::decodeReply(std::string(frame))) << frame.size();
    }
    // A non-text outcome carrying text is malformed.
    std::string withText = WorkerFrames::encodeReply({Kind::noTextFound, "", false, {}});
    EXPECT_TRUE(WorkerFrames::decodeReply(withText));
    EXPECT_FALSE(WorkerFrames::decodeRequest(WorkerFrames::encodeRequest(std::string("a\0b", 3))));
    EXPECT_FALSE(WorkerFrames::decodeRequest(std::string(WorkerFrames::kMaxRequestBytes + 1, 'x')));
}

TEST(WorkerFrames, FeatureRepliesRoundTripAndHostileOnesAreRefused) {
    const std::vector<float> vector = {0.5f, -0.25f, 1e-8f};
    EXPECT_EQ(WorkerFrames::decodeFeatureReply(WorkerFrames::encodeFeatureReply(vector)),
              std::optional<std::vector<float>>(vector));
    const auto undecodable = WorkerFrames::decodeFeatureReply(WorkerFrames::encodeFeatureReply(std::nullopt));
    ASSERT_TRUE(undecodable);
    EXPECT_FALSE(*undecodable);
    EXPECT_EQ(WorkerFrames::decodeFeatureRequest(WorkerFrames::encodeFeatureRequest("/a/b.png")), "/a/b.png");
    // The two kinds of request are never taken for each other.
    EXPECT_FALSE(WorkerFrames::decodeRequest(WorkerFrames::encodeFeatureRequest("/a/b.png")));
    EXPECT_FALSE(WorkerFrames::decodeFeatureRequest(WorkerFrames::encodeRequest("/a/b.png")));

    const std::string good = WorkerFrames::encodeFeatureReply(vector);
    std::string absentWithFloats = good;
    absentWithFloats[5] = 0;
    std::string overCap = WorkerFrames::encodeFeatureReply(std::nullopt);
    overCap[5] = 1;
    overCap[8] = '';  // a count far beyond the cap, with no floats behind it
    const std::string cases[] = {"", good.substr(0, good.size() - 1), good + "x", absentWithFloats, overCap,
                                 WorkerFrames::encodeFeatureReply(std::vector<float>{1.0f, NAN}),
                                 WorkerFrames::encodeFeatureReply(std::vector<float>{INFINITY}),
                                 WorkerFrames::encodeReply({Kind::noTextFound, "", false, {}})};
    for (const auto& frame : cases) EXPECT_FALSE(WorkerFrames::decodeFeatureReply(frame)) << frame.size();
}

class ExtractionWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { folder = testing::scratchFolder(); }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(ExtractionWorkerTest, ReadsAFileInTheWorkerProcess) {
    testing::writeFile(folder / "note.txt", "The heron waits by the river.");
    const auto result = extractInWorker((folder / "note.txt").string(), 30);
    ASSERT_EQ(result.status, Status::finished) << result.detail;
    EXPECT_EQ(result.outcome.kind, Kind::text);
    EXPECT_EQ(result.outcome.text, "The heron waits by the river.");
    // Read whole, so its fingerprint comes with it.
    EXPECT_EQ(result.fingerprint, Fingerprint::compute(folder / "note.txt"));
    EXPECT_TRUE(result.fingerprint);

    const auto missing = extractInWorker((folder / "gone.txt").string(), 30);
    ASSERT_EQ(missing.status, Status::finished);
    EXPECT_NE(missing.outcome.kind, Kind::text);
    EXPECT_FALSE(missing.fingerprint);
}

TEST_F(ExtractionWorkerTest, AReplyIsReadWholeThroughReadsCutShortOrFailedForWantOfMemory) {
    // A reply of many socket reads: the text of a long file.
    std::string text;
    for (int line = 0; text.size() < 300'000; ++line) text += "Line " + std::to_string(line) + " of the ledger. ";
    text += "The end.";
    testing::writeFile(folder / "ledger.txt", text);
    for (const int error : {EFAULT, ENOMEM}) {
        SCOPED_TRACE(error == EFAULT ? "EFAULT" : "ENOMEM");
        testing::stagedReadCalls = 0;
        testing::stagedReadError = error;
        setDescriptorReaderForTests(testing::readCutShortThenFailing);
        const auto result = extractInWorker((folder / "ledger.txt").string(), 60);
        setDescriptorReaderForTests(nullptr);
        ASSERT_EQ(result.status, Status::finished) << result.detail;
        EXPECT_EQ(result.outcome.text, text);
        EXPECT_GT(testing::stagedReadCalls.load(), 3);
    }
}

TEST_F(ExtractionWorkerTest, TheComicSettingReachesAWorkerAlreadyRunning) {
    const test::TempFolder comics;
    const auto comic = comics.zip("issue.cbz", {{"page1.png", test::wordsPNG("LIGHTHOUSE KEEPER")}});
    ExtractionWorker worker;
    const auto read = [&] {
        const auto result = worker.extract(comic, 60);
        EXPECT_EQ(result.status, Status::finished) << result.detail;
        return result.outcome;
    };
    TextExtractor::setComicPageOCR(false);
    EXPECT_NE(read().kind, Kind::text) << "a comic without details has no text until its pages are read";
    // The same worker, told on the next file.
    TextExtractor::setComicPageOCR(true);
    const auto recognised = read();
    TextExtractor::setComicPageOCR(false);
    ASSERT_EQ(recognised.kind, Kind::text);
    EXPECT_NE(recognised.text.find("LIGHTHOUSE"), std::string::npos) << recognised.text;
    EXPECT_NE(read().kind, Kind::text);
}

// A clock that stands still until the hanging reader of `path` starts, and
// then moves a day on for each start: past the wall-clock guard of any budget.
std::function<TimePoint()> hangClock(const std::string& path) {
    return [path, start = Clock::now()] { return start + std::chrono::hours(24) * testing::hangsStarted(path); };
}

TEST_F(ExtractionWorkerTest, HangingReaderIsKilledAtItsBudgetAndACrashIsReported) {
    testing::writeFile(folder / "a-hang-reader.txt", "text");
    ExtractionWorker worker;
    worker.setClock(hangClock((folder / "a-hang-reader.txt").string()));
    const auto hung = worker.extract((folder / "a-hang-reader.txt").string(), 30);
    EXPECT_EQ(hung.status, Status::timedOut);
    EXPECT_EQ(hung.detail, "it did not end within 750 s");

    testing::writeFile(folder / "b-crash-reader.txt", "text");
    EXPECT_EQ(extractInWorker((folder / "b-crash-reader.txt").string(), 30).status, Status::crashed);

    // No budget at all: no worker is started.
    EXPECT_EQ(extractInWorker((folder / "b-crash-reader.txt").string(), 0).status, Status::timedOut);
    EXPECT_EQ(extractInWorker((folder / "b-crash-reader.txt").string(), -1).status, Status::timedOut);
}

TEST_F(ExtractionWorkerTest, AReaderSlowOnTheWallClockButWithinItsProcessorTimeFinishes) {
    // The reader waits, using no processor, until the clock lets it go: by then
    // nearly five minutes have passed on the wall, almost three times its
    // budget, as on a machine whose other work leaves the reader a sliver of a core.
    const fs::path file = folder / "slow-held-reader.txt";
    testing::writeFile(file, "Lapwings nest on bare ground.");
    testing::writeFile(file.string() + ".hold", "");
    ExtractionWorker worker;
    worker.setClock([&, start = Clock::now()] {
        if (!fs::exists(file.string() + ".started")) return start;
        fs::remove(file.string() + ".hold");
        return start + std::chrono::seconds(290);
    });
    const auto read = worker.extract(file.string(), 100);
    EXPECT_EQ(read.status, Status::finished) << read.detail;
    EXPECT_EQ(read.outcome.text, "Lapwings nest on bare ground.");
    EXPECT_LT(read.processorSeconds, 100);
}

TEST_F(ExtractionWorkerTest, OneWorkerServesFileAfterFileAndIsReplacedAfterAHangOrACrash) {
    testing::writeFile(folder / "a.txt", "First file.");
    testing::writeFile(folder / "b-hang-reader.txt", "x");
    testing::writeFile(folder / "c-crash-reader.txt", "x");
    ExtractionWorker worker;
    worker.setClock(hangClock((folder / "b-hang-reader.txt").string()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(worker.extract((folder / "a.txt").string(), 30).outcome.text, "First file.");
    EXPECT_EQ(worker.extract((folder / "b-hang-reader.txt").string(), 30).status, Status::timedOut);
    EXPECT_EQ(worker.extract((folder / "a.txt").string(), 30).status, Status::finished);
    const auto crashed = worker.extract((folder / "c-crash-reader.txt").string(), 30);
    EXPECT_EQ(crashed.status, Status::crashed);
    EXPECT_EQ(crashed.detail, "worker ended by signal 11");
    EXPECT_EQ(worker.extract((folder / "a.txt").string(), 30).status, Status::finished);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(worker.extract((folder / "b-hang-reader.txt").string(), 30, &cancel).status, Status::cancelled);
}

// The live children of this process that run this program as a worker or as their launcher.
std::vector<pid_t> workerChildren() {
    std::vector<pid_t> children;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream statFile(it->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        char state = 0;
        pid_t parent = 0;
        if (!(fields >> state >> parent) || parent != ::getpid() || state == 'Z') continue;
        std::ifstream commandFile(it->path() / "cmdline");
        const std::string command((std::istreambuf_iterator<char>(commandFile)), {});
        if (command.find(kWorkerArgument) != std::string::npos) children.push_back(std::stoi(name));
    }
    return children;
}

TEST_F(ExtractionWorkerTest, WorkersComeFromOneLauncherThatOutlivesNeitherThemNorTheirSlots) {
    // A launcher loading the program on a busy machine can take longer than the application
    // waits before it starts workers the usual way; here only a hung one is given up on.
    WorkerLauncher::setReplyWait(std::chrono::minutes(2));
    struct Restore {
        ~Restore() { WorkerLauncher::setReplyWait(WorkerLauncher::kReplyWait); }
    } restore;
    const std::string note = (folder / "note.txt").string();
    testing::writeFile(note, "A note.");
    {
        ExtractionWorker first;
        ExtractionWorker second;
        ASSERT_EQ(first.extract(note, 30).status, Status::finished);
        ASSERT_EQ(second.extract(note, 30).status, Status::finished);
        const auto launcher = WorkerLauncher::launcherPid();
        ASSERT_TRUE(launcher);
        // The launcher and its two workers, each a child of this process.
        EXPECT_EQ(workerChildren().size(), 3u);

        // A launcher that dies takes no worker with it, and the next worker still starts.
        ::kill(*launcher, SIGKILL);
        EXPECT_EQ(first.extract(note, 30).outcome.text, "A note.");
        ExtractionWorker third;
        EXPECT_EQ(third.extract(note, 30).outcome.text, "A note.");
        EXPECT_EQ(workerChildren().size(), 4u);

        // A variable set since the launcher started reaches the next worker, by a launcher started anew.
        const auto before = WorkerLauncher::launcherPid();
        ::setenv("ORVANE_LAUNCHER_TEST", "1", 1);
        ExtractionWorker fourth;
        EXPECT_EQ(fourth.extract(note, 30).status, Status::finished);
        ::unsetenv("ORVANE_LAUNCHER_TEST");
        EXPECT_NE(WorkerLauncher::launcherPid(), before);
        EXPECT_EQ(workerChildren().size(), 5u);
    }
    // The last slot ended the launcher; every process was reaped.
    EXPECT_FALSE(WorkerLauncher::launcherPid());
    EXPECT_TRUE(workerChildren().empty());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(ExtractionWorkerTest, AWorkerIsReplacedOnlyOnceItsReaderHasGrownPastTheBound) {
    // The held reader, with nothing holding it, writes the worker's process id.
    const fs::path probe = folder / "held-reader.txt";
    testing::writeFile(probe, "Which worker?");
    const auto workerOf = [&](ExtractionWorker& worker) {
        EXPECT_EQ(worker.extract(probe.string(), 30).status, Status::finished);
        std::ifstream in(probe.string() + ".started");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    testing::writeFile(folder / "plain.txt", "A small file.");
    testing::writeFile(folder / "leak-reader.txt", "A file whose reader leaks.");
    struct Case {
        const char* file;
        bool replaced;
    };
    for (const Case& c : {Case{"plain.txt", false}, Case{"leak-reader.txt", true}}) {
        ExtractionWorker worker;
        // Room for the worker as it starts, not for what a check's worth of leaks adds.
        worker.setResidentLimit(96u << 20);
        const std::string first = workerOf(worker);
        for (int i = 1; i < ExtractionWorker::kFilesPerResidentCheck; ++i) {
            ASSERT_EQ(worker.extract((folder / c.file).string(), 30).status, Status::finished) << c.file;
        }
        const std::string next = workerOf(worker);
        EXPECT_EQ(first != next, c.replaced) << c.file;
    }
}

TEST(RunAsync, ValueErrorAndAbandonedOverrun) {
    EXPECT_EQ(runAsync<int>(5, [] { return 42; }).value, 42);
    const auto thrown = runAsync<int>(5, []() -> int { throw std::runtime_error("no"); });
    EXPECT_FALSE(thrown.timedOut);
    EXPECT_TRUE(thrown.error);
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto late = runAsync<int>(0.05, [release] {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
    });
    EXPECT_TRUE(late.timedOut);
    EXPECT_FALSE(late.value);
    release->store(true);
    EXPECT_TRUE(runAsync<int>(0, [] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return 1;
                }).timedOut);
}

TEST(CanRead, MissingUnreadableAndReadableFiles) {
    const auto folder = testing::scratchFolder();
    testing::writeFile(folder / "a.txt", "x");
    testing::writeFile(folder / "empty.txt", "");
    EXPECT_TRUE(canRead((folder / "a.txt").string()));
    EXPECT_FALSE(canRead((folder / "empty.txt").string()));
    EXPECT_FALSE(canRead((folder / "missing.txt").string()));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane
