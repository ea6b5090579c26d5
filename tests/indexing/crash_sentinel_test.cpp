/*
 * Checks how CrashSentinel blames a crash on the item that was being processed. begin() leaves a
 * marker file, end() and abandon() clear it, and the constructor of a later sentinel in the same
 * folder goes through the markers left there: one from a process that crashed adds a strike to its
 * key in a shared JSON file, one from a live process is left alone. Since the constructor does
 * this work, tests set up the folder first and build the sentinel after. Real crashes are made by
 * forking a child and sending it a signal.
 */
#include "indexing/crash_sentinel.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "indexing/test_readers.h"
#include "logged_lines.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::scratchFolder;
using testing::writeFile;

class CrashSentinelTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogToStderr(false);
        folder = scratchFolder();
    }
    void TearDown() override { fs::remove_all(folder); }

    // Returns JSON null when the file cannot be read, so comparing with nullptr asserts that no
    // strikes were written. Malformed content throws from parse and fails the test.
    nlohmann::json strikeFile() {
        std::string text;
        if (!readWholeFile((folder / CrashSentinel::kStrikesName).string(), text, 1 << 20)) return nullptr;
        return nlohmann::json::parse(text);
    }
    // The marker a process that has exited would have left behind.
    fs::path deadProcessMarker(const std::string& key) {
        // Waiting for the child reaps it; an unreaped zombie would still hold its process id and
        // could pass for a live process. _exit skips the exit handlers and stream buffers
        // inherited from the test program.
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        const auto marker = folder / ("indexing-inflight-" + std::to_string(child) + "-1-0.txt");
        writeFile(marker, key);
        return marker;
    }

    fs::path folder;
};

TEST_F(CrashSentinelTest, MarkerOfAProcessThatDiedCountsOneStrikeAndIsConsumed) {
    const auto marker = deadProcessMarker("/docs/x.pdf");
    CrashSentinel sentinel(folder);
    EXPECT_EQ(sentinel.strikes("/docs/x.pdf"), 1);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(strikeFile(), (nlohmann::json{{"/docs/x.pdf", 1}}));
    const auto lines = loggedLines("Orvane: previous session died");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Orvane: previous session died while processing x.pdf (strike 1 of 2)");

    // The same crash again reaches the limit.
    deadProcessMarker("/docs/x.pdf");
    CrashSentinel again(folder);
    // The count of 1 comes from the strike file, and the new marker raises it to the limit of 2.
    EXPECT_EQ(again.strikes("/docs/x.pdf"), CrashSentinel::strikeLimit);
}

TEST_F(CrashSentinelTest, MarkerWithoutProcessIdCountsAndWhitespaceMarkerStays) {
    writeFile(folder / CrashSentinel::kInflightName, "  /a/b.txt\n");
    {
        CrashSentinel sentinel(folder);
        EXPECT_EQ(sentinel.strikes("/a/b.txt"), 1);
        // The text of a plain marker is trimmed, so the strike went to "/a/b.txt" and the raw text
        // is no key.
        EXPECT_EQ(sentinel.strikes("  /a/b.txt\n"), 0);
    }
    writeFile(folder / CrashSentinel::kInflightName, " \n\t");
    CrashSentinel sentinel(folder);
    EXPECT_TRUE(fs::exists(folder / CrashSentinel::kInflightName));
    EXPECT_EQ(strikeFile().size(), 1u);
}

TEST_F(CrashSentinelTest, LiveWorkOfAnotherInstanceIsNoCrash) {
    CrashSentinel first(folder);
    first.begin("/busy/file.txt");
    ASSERT_TRUE(fs::exists(first.inflightPath()));
    // Both sentinels live in this process, so the first marker belongs to a running process and
    // the second constructor must leave it.
    CrashSentinel second(folder);
    EXPECT_EQ(second.strikes("/busy/file.txt"), 0);
    EXPECT_TRUE(fs::exists(first.inflightPath()));
    // Each instance's end removes only its own marker.
    second.begin("/other.txt");
    second.end("/other.txt");
    EXPECT_TRUE(fs::exists(first.inflightPath()));
    const auto firstMarker = first.inflightPath();
    {
        CrashSentinel third(folder);
        third.begin("/third.txt");
        EXPECT_NE(third.inflightPath(), firstMarker);
    }
    // An instance's marker goes with it, and only its own.
    EXPECT_TRUE(fs::exists(firstMarker));
    EXPECT_TRUE(fs::exists(second.inflightPath()));
}

// Runs `script` on a sentinel in a child process, which then dies of `signal`
// while it waits (a fault by default: a crash): the next sentinel in the folder
// sees what such an end leaves.
struct Step {
    enum Op { begin, end, abandon } op;
    std::string key;
};

void killedWhileHolding(const fs::path& folder, const std::vector<Step>& script,
                        const std::function<void()>& whileAlive = {}, int signal = SIGSEGV) {
    // The child writes one byte after its script, so the parent does not send the signal before
    // the markers are in their final state.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CrashSentinel sentinel(folder);
        for (const auto& step : script) {
            if (step.op == Step::begin) sentinel.begin(step.key);
            if (step.op == Step::end) sentinel.end(step.key);
            if (step.op == Step::abandon) sentinel.abandon();
        }
        (void)!write(ready[1], "r", 1);
        // Must not return: that would destroy the sentinel, which removes its marker, and run the
        // rest of the test in the child as well.
        for (;;) pause();
    }
    // With the parent's write end closed, read() returns 0 instead of blocking if the child dies
    // before it reports.
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    if (whileAlive) whileAlive();
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
}

std::vector<fs::path> markerFiles(const fs::path& folder) {
    std::vector<fs::path> markers;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("indexing-inflight")) markers.push_back(entry.path());
    }
    return markers;
}

TEST_F(CrashSentinelTest, AProcessThatCrashesWithAKeyInFlightStrikesExactlyThatKey) {
    const std::string odd = "/docs/\xff\xfe report.pdf";
    struct Case {
        const char* what;
        std::vector<Step> script;
        std::optional<std::string> struck;
    };
    const std::vector<Case> cases = {
        {"in flight", {{Step::begin, "/docs/x.pdf"}}, "/docs/x.pdf"},
        {"after end", {{Step::begin, "/docs/x.pdf"}, {Step::end, "/docs/x.pdf"}}, std::nullopt},
        {"after abandon", {{Step::begin, "/docs/x.pdf"}, {Step::abandon, ""}}, std::nullopt},
        {"before any work", {}, std::nullopt},
        {"a short key over a long one",
         {{Step::begin, "/a/much/longer/path/name.txt"}, {Step::end, "/a/much/longer/path/name.txt"},
          {Step::begin, "/b"}},
         "/b"},
        {"not UTF-8", {{Step::begin, odd}}, odd},
        {"white space is part of a name", {{Step::begin, "/docs/name \n"}}, "/docs/name \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = c.struck.value_or("/docs/x.pdf");
        killedWhileHolding(folder, c.script, [&] {
            // Work that is still going on is no crash.
            CrashSentinel meanwhile(folder);
            EXPECT_EQ(meanwhile.strikes(key), 0);
        });
        CrashSentinel next(folder);
        if (c.struck) {
            EXPECT_EQ(next.strikes(*c.struck), 1);
            EXPECT_EQ(strikeFile().size(), 1u);
        } else {
            EXPECT_EQ(strikeFile(), nullptr);
        }
        EXPECT_TRUE(markerFiles(folder).empty());
        // The strike on x.pdf from the first case would otherwise still be there in the second,
        // which expects no strike file.
        fs::remove(folder / CrashSentinel::kStrikesName);
    }
}

TEST_F(CrashSentinelTest, AProcessEndedFromOutsideWithAKeyInFlightStrikesNothing) {
    // SIGKILL cannot be caught, so a process ended by it has no chance to record anything; a
    // marker without signs of a crash must therefore not count.
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        killedWhileHolding(folder, {{Step::begin, "/docs/healthy.txt"}}, {}, signal);
        CrashSentinel next(folder);
        EXPECT_EQ(next.strikes("/docs/healthy.txt"), 0);
        EXPECT_EQ(strikeFile(), nullptr);
        // The marker is consumed all the same, and the log says why it did not count.
        EXPECT_TRUE(markerFiles(folder).empty());
        const auto lines = loggedLines("Orvane: previous session was ended");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  "Orvane: previous session was ended while processing healthy.txt — not counted against it");
    }
    // A crash in a thread with work of its own in flight counts against that
    // item alone, not against the other items in flight at the time.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CrashSentinel reader(folder);
        reader.begin("/docs/innocent.txt");
        std::thread([&] {
            // A second sentinel gives the thread its own marker. The byte is sent after both
            // begin() calls, so both keys are in flight when the signal comes.
            CrashSentinel own(folder);
            own.begin("/docs/culprit.txt");
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }).detach();
        for (;;) pause();
    }
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    // The test cannot fault a chosen thread from outside: the culprit's own
    // fault is raised in it through its thread id, found under /proc.
    pid_t culprit = 0;
    // Each thread has a folder here named by its id, and the main thread's id equals the process
    // id, so the other one is the culprit.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(child) + "/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid != child) culprit = tid;
    }
    ASSERT_GT(culprit, 0);
    // tgkill aims at one thread, whereas kill() addresses the process and the kernel picks a
    // thread to take the signal.
    syscall(SYS_tgkill, child, culprit, SIGSEGV);
    waitpid(child, nullptr, 0);
    CrashSentinel next(folder);
    EXPECT_EQ(next.strikes("/docs/culprit.txt"), 1);
    EXPECT_EQ(next.strikes("/docs/innocent.txt"), 0);
}

TEST_F(CrashSentinelTest, AHalfWrittenMarkerStrikesNothing) {
    killedWhileHolding(folder, {{Step::begin, "/docs/report.pdf"}});
    const auto markers = markerFiles(folder);
    ASSERT_EQ(markers.size(), 1u);
    std::string record;
    ASSERT_TRUE(readWholeFile(markers[0].string(), record, 1 << 20));
    ASSERT_GT(record.size(), std::string("/docs/report.pdf").size());
    std::string otherKey = record;
    // The key ends the record, so the fifth byte from the end is the 't' of "report"; flipping its
    // lowest bit makes it 'u'.
    otherKey[otherKey.size() - 5] ^= 1;  // a header over the bytes of another key
    // Cuts after 1 and 9 bytes, before the 16 bytes of the key and one byte short of the end, then
    // the altered key and zeros of full length.
    const std::vector<std::string> torn = {
        record.substr(0, 1), record.substr(0, 9), record.substr(0, record.size() - 16),
        record.substr(0, record.size() - 1), otherKey, std::string(record.size(), '\0'),
    };
    fs::remove(markers[0]);
    for (std::size_t i = 0; i < torn.size(); ++i) {
        SCOPED_TRACE(i);
        deadProcessMarker(torn[i]);
        CrashSentinel next(folder);
        EXPECT_EQ(next.strikes("/docs/report.pdf"), 0);
        EXPECT_EQ(strikeFile(), nullptr);
        EXPECT_TRUE(markerFiles(folder).empty());
    }
    EXPECT_FALSE(loggedLines("Orvane: ignored a half-written in-flight marker").empty());
    // The record itself still counts.
    deadProcessMarker(record);
    // The intact record is accepted under a different process id in the file name, so the torn
    // ones were refused for their content.
    CrashSentinel next(folder);
    EXPECT_EQ(next.strikes("/docs/report.pdf"), 1);
}

TEST_F(CrashSentinelTest, StrikesOfTwoInstancesAreMergedNotOverwritten) {
    CrashSentinel first(folder);
    CrashSentinel second(folder);
    // Both sentinels loaded an empty state, so `second` has to take in what `first` wrote before
    // it saves; writing just its own view would lose "/one".
    first.addStrike("/one");
    second.addStrike("/two");
    EXPECT_EQ(strikeFile(), (nlohmann::json{{"/one", 1}, {"/two", 1}}));
    first.end("/two");  // unknown to `first` when it loaded, so nothing is rewritten
    EXPECT_EQ(strikeFile().size(), 2u);
}

TEST_F(CrashSentinelTest, UnreadableStrikeFileIsLoggedAndKeptAsideNeverSilentlyForgotten) {
    // Broken syntax, a list instead of an object, a value that is no number, and a key the
    // sentinel rejects: each makes the whole file count as unreadable, so strikes start from
    // nothing while the exact bytes are kept aside.
    for (const char* corrupt : {"{not json", "[1,2]", "{\"a\": \"text\"}", "{\"\\u0000zz\": 1}"}) {
        writeFile(folder / CrashSentinel::kStrikesName, corrupt);
        CrashSentinel sentinel(folder);
        EXPECT_EQ(sentinel.strikes("a"), 0) << corrupt;
        std::string aside;
        ASSERT_TRUE(readWholeFile((folder / CrashSentinel::kCorruptStrikesName).string(), aside, 1 << 20)) << corrupt;
        EXPECT_EQ(aside, corrupt);
        EXPECT_FALSE(loggedLines("Orvane: the crash strike file could not be read").empty());
        sentinel.addStrike("/k");
        EXPECT_EQ(strikeFile(), (nlohmann::json{{"/k", 1}})) << corrupt;
        fs::remove(folder / CrashSentinel::kStrikesName);
    }
}

TEST_F(CrashSentinelTest, KeysThatAreNotUTF8SurviveTheStrikeFileExactly) {
    const std::string odd = "/docs/\xff\xfe report.pdf";
    // nlohmann::json refuses to dump invalid UTF-8 by default, and replacing the bad bytes with
    // U+FFFD would turn `odd` into this name and mix up the two counts.
    const std::string lookalike = "/docs/\xef\xbf\xbd\xef\xbf\xbd report.pdf";  // the same name, decoded
    {
        CrashSentinel sentinel(folder);
        sentinel.addStrike(odd);
        sentinel.addStrike(odd);
        sentinel.addStrike("/plain.txt");
    }
    CrashSentinel again(folder);
    EXPECT_EQ(again.strikes(odd), 2);
    EXPECT_EQ(again.strikes(lookalike), 0);
    EXPECT_EQ(again.strikes("/plain.txt"), 1);
    EXPECT_EQ(strikeFile().size(), 2u);
}

TEST_F(CrashSentinelTest, StrikesOfTwoProcessesAtOnceAllSurvive) {
    // Each process strikes 90 keys of its own; 180 in total stays below the 200 the file keeps, so
    // a missing key means a lost update.
    const pid_t first = testing::startSelf({testing::kStrikerProcessArgument, folder.string(), "first-", "90"});
    const pid_t second = testing::startSelf({testing::kStrikerProcessArgument, folder.string(), "second-", "90"});
    ASSERT_TRUE(testing::eventually([&] {
        return fs::exists(folder / "ready" / "first-") && fs::exists(folder / "ready" / "second-");
    }));
    // Both processes report ready before this file releases them, so their writes can overlap
    // instead of running one after the other.
    writeFile(folder / "ready" / "go", "");
    EXPECT_EQ(testing::waitForChild(first), 0);
    EXPECT_EQ(testing::waitForChild(second), 0);
    CrashSentinel sentinel(folder);
    for (int i = 0; i < 90; ++i) {
        EXPECT_EQ(sentinel.strikes("first-" + std::to_string(i)), 1) << i;
        EXPECT_EQ(sentinel.strikes("second-" + std::to_string(i)), 1) << i;
    }
}

TEST_F(CrashSentinelTest, LeftoversOfKilledWritesAreRemovedAtStartAndLiveOnesKept) {
    CrashSentinel live(folder);
    // Made just for its name, which carries the id of a process that is gone.
    const auto deadMarker = deadProcessMarker("unused");
    fs::remove(deadMarker);
    const std::vector<fs::path> leftovers = {
        folder / (std::string(CrashSentinel::kStrikesName) + ".tmp-a1B2c3"),
        folder / (std::string(CrashSentinel::kInflightName) + ".tmp-d4E5f6"),
        folder / (deadMarker.filename().string() + ".tmp-g7H8i9"),
    };
    const fs::path liveTemporary = folder / (live.inflightPath().filename().string() + ".tmp-j0K1l2");
    for (const auto& path : leftovers) writeFile(path, "half written");
    writeFile(liveTemporary, "being written");
    CrashSentinel sentinel(folder);
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(liveTemporary));
    // A leftover temporary of a marker starts like a marker file, yet it must not be read as one.
    EXPECT_EQ(strikeFile(), nullptr);
}

TEST_F(CrashSentinelTest, FailedWritesOfTheSentinelFilesAreLogged) {
    CrashSentinel sentinel(folder);
    // A folder where the marker belongs makes its atomic write fail, for root too.
    writeFile(sentinel.inflightPath() / "in-the-way", "x");
    sentinel.begin("/a.txt");
    EXPECT_FALSE(loggedLines("Orvane: could not write the in-flight marker").empty());
    writeFile(folder / CrashSentinel::kStrikesName / "in-the-way", "x");
    // Blocked as well, so that the unreadable strike path cannot be moved aside to make room for a
    // new file.
    writeFile(folder / CrashSentinel::kCorruptStrikesName / "in-the-way", "x");
    sentinel.addStrike("/a.txt");
    EXPECT_FALSE(loggedLines("Orvane: could not write the crash strike file").empty());
}

TEST_F(CrashSentinelTest, EndForgivesStrikesAndWithoutStrikesLeavesTheFileAlone) {
    CrashSentinel sentinel(folder);
    sentinel.addStrike("/a");
    sentinel.begin("/a");
    sentinel.end("/a");
    EXPECT_EQ(sentinel.strikes("/a"), 0);
    // Forgiving the last strike writes an empty object; the file is not deleted. It is removed
    // next so that its absence after end("/b") proves that end() wrote nothing.
    EXPECT_EQ(strikeFile(), nlohmann::json::object());
    fs::remove(folder / CrashSentinel::kStrikesName);
    sentinel.begin("/b");
    sentinel.end("/b");
    EXPECT_FALSE(fs::exists(folder / CrashSentinel::kStrikesName));
}

TEST_F(CrashSentinelTest, StrikeFileKeepsAtMost200KeysAndTheOneJustStruck) {
    nlohmann::json full = nlohmann::json::object();
    // Keys run from /k1000 to /k1199, so the file is full and the next one makes 201.
    for (int i = 0; i < 200; ++i) full["/k" + std::to_string(1000 + i)] = 1;
    writeFile(folder / CrashSentinel::kStrikesName, full.dump());
    CrashSentinel sentinel(folder);
    // The JSON object is sorted by key, so this one comes first; dropping from the front without
    // regard to the new strike would lose it.
    sentinel.addStrike("/a-first-in-order");
    const auto written = strikeFile();
    EXPECT_EQ(written.size(), CrashSentinel::kMaxKeys);
    EXPECT_TRUE(written.contains("/a-first-in-order"));
}

}  // namespace
}  // namespace orvane
