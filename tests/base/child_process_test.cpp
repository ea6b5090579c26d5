/*
 * Runs real programs through runChildProcess and checks what it reports: output, exit code or
 * signal, time-out, cancel, and the reason when nothing could be started. The chunk callbacks see
 * the output in full while the result keeps only the first outputLimit bytes, and the tests use
 * the callbacks' counts to decide when to raise the cancel flag. The last test also replaces the
 * function that reads descriptors. That reader and its staging counters are shared by the whole
 * program, so they are set before each run and the reader is put back after it.
 */
#include "base/child_process.h"
#include "base/descriptor_reads.h"
#include "base/staged_reads.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

using namespace orvane;

TEST(ChildProcess, CapturesOutputExitStatusInputAndEnvironment) {
    ChildProcessRequest r;
    r.executable = "sh";
    // The script is an argument of sh, not a command line of ours: arguments reach it verbatim.
    r.arguments = {"-c", "cat; printf '%s|%s' \"$1\" \"$ORVANE_TEST_VALUE\" >&2; exit 3", "sh", "a b; $(rm -rf /)"};
    // cat reads until its input ends, so the script gets past it only if the child's input is
    // closed once this text has been written.
    r.standardInput = "from stdin";
    r.extraEnvironment = {{"ORVANE_TEST_VALUE", "env ok"}};
    const ChildProcessResult res = runChildProcess(r);
    ASSERT_TRUE(res.started) << res.error;
    // Running and succeeding are separate answers: the child started, yet a non-zero exit code
    // makes succeeded() false.
    EXPECT_EQ(res.exitCode, 3);
    EXPECT_FALSE(res.succeeded());
    EXPECT_EQ(res.standardOutput, "from stdin");
    // The argument after the second "sh" becomes $1. Its semicolon and $(...) come back as plain
    // text, which shows that no shell read the argument as code.
    EXPECT_EQ(res.standardError, "a b; $(rm -rf /)|env ok");
}

TEST(ChildProcess, WorkingDirectoryAndMissingPrograms) {
    ChildProcessRequest r;
    r.executable = "pwd";
    r.workingDirectory = "/tmp";
    auto res = runChildProcess(r);
    ASSERT_TRUE(res.succeeded()) << res.error;
    EXPECT_EQ(res.standardOutput, "/tmp\n");

    // The program is still pwd, which has just run, so only the folder can be the cause; the error
    // must name it.
    r.workingDirectory = "/nonexistent-orvane-folder";
    res = runChildProcess(r);
    EXPECT_FALSE(res.started);
    EXPECT_NE(res.error.find("working folder"), std::string::npos);

    // A new request, without the bad working folder, so that the failure can come only from the
    // program's name.
    ChildProcessRequest missing;
    missing.executable = "orvane-no-such-program";
    res = runChildProcess(missing);
    EXPECT_FALSE(res.started);
    EXPECT_FALSE(res.error.empty());
}

TEST(ChildProcess, TimeOutKillsTheChildAndWhatItStarted) {
    ChildProcessRequest r;
    r.executable = "sh";
    // The grandchild holds the output pipe open; the kill must reach it too.
    r.arguments = {"-c", "sleep 30 & sleep 30"};
    r.timeoutSeconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    const auto res = runChildProcess(r);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res.started);
    EXPECT_TRUE(res.timedOut);
    EXPECT_EQ(res.signal, SIGKILL);
    // The bound is loose enough for a slow machine but far below 30 seconds, the time the pipe
    // would stay open if only sh were killed and its background sleep lived on.
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ChildProcess, CancelFlagAndOutputCap) {
    std::atomic<bool> cancel{false};
    ChildProcessRequest r;
    r.executable = "sh";
    r.arguments = {"-c", "head -c 100000 /dev/zero; sleep 30"};
    r.outputLimit = 1000;
    r.cancel = &cancel;
    std::size_t streamed = 0;
    r.onStandardOutput = [&](std::string_view chunk) {
        streamed += chunk.size();
        // The flag goes up only when all 100000 bytes have been counted. The child is then asleep
        // and writes no more, so the exact total below does not depend on how the output was split
        // into chunks.
        if (streamed >= 100000) cancel = true;
    };
    const auto res = runChildProcess(r);
    EXPECT_TRUE(res.cancelled) << "exit " << res.exitCode << ", signal " << res.signal << ": " << res.standardError;
    EXPECT_TRUE(res.outputTruncated);
    // The cap limits what is kept, not what is read: the callback still got all 100000 bytes.
    EXPECT_EQ(res.standardOutput.size(), 1000u);
    EXPECT_EQ(streamed, 100000u);
}

namespace {

using orvane::testing::readCutShortThenFailing;

// Threads that keep the processors busy while they live.
struct BusyProcessors {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit BusyProcessors(int count) {
        for (int i = 0; i < count; ++i) threads.emplace_back([this] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~BusyProcessors() {
        // The flag must be set before the joins, or they would wait forever for loops that never
        // end. Joining is needed because destroying a std::thread that is still joinable ends the
        // program.
        stop = true;
        for (auto& thread : threads) thread.join();
    }
};

}  // namespace

TEST(ChildProcess, BurstsLargerThanAPipeAreReadToTheEndThroughReadsCutShortOrFailedForWantOfMemory) {
    struct Case {
        const char* what;
        DescriptorReader reader;
        int error;
    };
    const Case cases[] = {
        {"whole reads", nullptr, 0},
        {"reads cut short, then failing with EFAULT", readCutShortThenFailing, EFAULT},
        {"reads cut short, then failing with ENOMEM", readCutShortThenFailing, ENOMEM},
    };
    BusyProcessors busy(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter and the error are set before the reader that uses them is installed, so each
        // case starts from zero.
        orvane::testing::stagedReadCalls = 0;
        orvane::testing::stagedReadError = c.error;
        setDescriptorReaderForTests(c.reader);
        std::atomic<bool> cancel{false};
        ChildProcessRequest r;
        r.executable = "sh";
        // Eight bursts of output, each from a program of its own, with one to
        // standard error among them; the child then waits to be cancelled.
        r.arguments = {"-c",
                       "for i in 1 2 3 4 5 6 7 8; do head -c 50000 /dev/zero; done; "
                       "head -c 70000 /dev/zero >&2; exec sleep 30"};
        r.outputLimit = 1000;
        r.cancel = &cancel;
        std::size_t out = 0, err = 0;
        const auto tally = [&](std::size_t& count, std::size_t size) {
            count += size;
            // Eight bursts of 50000 make 400000, and standard error brings 70000. Either stream
            // may finish last, so both callbacks check both totals; cancelling on one alone could
            // cut the other short.
            if (out == 400000 && err == 70000) cancel = true;
        };
        r.onStandardOutput = [&](std::string_view chunk) { tally(out, chunk.size()); };
        r.onStandardError = [&](std::string_view chunk) { tally(err, chunk.size()); };
        const auto res = runChildProcess(r);
        // Put back before the checks, so that a failure below cannot leave the staged reader in
        // place for other tests.
        setDescriptorReaderForTests(nullptr);
        EXPECT_EQ(out, 400000u);
        EXPECT_EQ(err, 70000u);
        EXPECT_TRUE(res.cancelled) << "exit " << res.exitCode << ", signal " << res.signal;
        EXPECT_TRUE(res.outputTruncated);
        EXPECT_EQ(res.standardOutput.size(), 1000u);
        // /dev/zero gives only zero bytes, so any other byte here did not come from the child.
        EXPECT_EQ(res.standardOutput.find_first_not_of('\0'), std::string::npos);
        EXPECT_EQ(res.standardError.size(), 1000u);
        // Only the staged reader counts its calls. More than three shows that it was really used
        // and that reading went on after its first answers.
        if (c.reader) {
            EXPECT_GT(orvane::testing::stagedReadCalls.load(), 3);
        }
    }
}
