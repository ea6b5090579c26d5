#include "base/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace orvane;

TEST(ChildProcess, CapturesOutputExitStatusInputAndEnvironment) {
    ChildProcessRequest r;
    r.executable = "sh";
    // The script is an argument of sh, not a command line of ours: arguments reach it verbatim.
    r.arguments = {"-c", "cat; printf '%s|%s' \"$1\" \"$ORVANE_TEST_VALUE\" >&2; exit 3", "sh", "a b; $(rm -rf /)"};
    r.standardInput = "from stdin";
    r.extraEnvironment = {{"ORVANE_TEST_VALUE", "env ok"}};
    const ChildProcessResult res = runChildProcess(r);
    ASSERT_TRUE(res.started) << res.error;
    EXPECT_EQ(res.exitCode, 3);
    EXPECT_FALSE(res.succeeded());
    EXPECT_EQ(res.standardOutput, "from stdin");
    EXPECT_EQ(res.standardError, "a b; $(rm -rf /)|env ok");
}

TEST(ChildProcess, WorkingDirectoryAndMissingPrograms) {
    ChildProcessRequest r;
    r.executable = "pwd";
    r.workingDirectory = "/tmp";
    auto res = runChildProcess(r);
    ASSERT_TRUE(res.succeeded()) << res.error;
    EXPECT_EQ(res.standardOutput, "/tmp\n");

    r.workingDirectory = "/nonexistent-orvane-folder";
    res = runChildProcess(r);
    EXPECT_FALSE(res.started);
    EXPECT_NE(res.error.find("working folder"), std::string::npos);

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
        if (streamed >= 100000) cancel = true;
    };
    const auto res = runChildProcess(r);
    EXPECT_TRUE(res.cancelled);
    EXPECT_TRUE(res.outputTruncated);
    EXPECT_EQ(res.standardOutput.size(), 1000u);
    EXPECT_EQ(streamed, 100000u);
}
