#include "indexing/extraction_worker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {
namespace {

using Kind = WorkerFrames::TranscriptionFrame::Kind;

TEST(TranscriptionFrames, StagesAndResultsReadBackAndHostileFramesAreRefused) {
    MediaTranscriber::Outcome spoken;
    spoken.text = MediaText{"grüße aus dem radio", "", {}, {}};
    MediaTranscriber::Outcome failed;
    failed.failure = "The file has no audio ffmpeg can read.";
    const std::string stream = WorkerFrames::encodeStage("Reading frames…") + WorkerFrames::encodeTranscription(spoken);

    auto frame = WorkerFrames::parseTranscriptionFrame(stream);
    ASSERT_EQ(frame.kind, Kind::stage);
    EXPECT_EQ(frame.text, "Reading frames…");
    frame = WorkerFrames::parseTranscriptionFrame(std::string_view(stream).substr(frame.bytes));
    ASSERT_EQ(frame.kind, Kind::transcript);
    EXPECT_EQ(frame.text, "grüße aus dem radio");
    const std::string failure = WorkerFrames::encodeTranscription(failed);
    frame = WorkerFrames::parseTranscriptionFrame(failure);
    ASSERT_EQ(frame.kind, Kind::failure);
    EXPECT_EQ(frame.text, failed.failure);
    // A decoding cut off by time is neither a transcript nor a failure of the file.
    MediaTranscriber::Outcome cutOff;
    cutOff.error = MediaTranscriber::MediaError::ranOutOfTime;
    cutOff.failure = "Transcribing ran out of time before the end of the recording.";
    const std::string ranOut = WorkerFrames::encodeTranscription(cutOff);
    frame = WorkerFrames::parseTranscriptionFrame(ranOut);
    ASSERT_EQ(frame.kind, Kind::ranOutOfTime);
    EXPECT_EQ(frame.text, cutOff.failure);

    // Every proper prefix waits for more; nothing is read past the frame.
    const std::string result = WorkerFrames::encodeTranscription(spoken);
    for (std::size_t n = 0; n < result.size(); ++n) {
        EXPECT_EQ(WorkerFrames::parseTranscriptionFrame(std::string_view(result).substr(0, n)).kind, Kind::incomplete)
            << n;
    }

    // A stage text is cut to its cap without splitting a character.
    const std::string longStage(WorkerFrames::kMaxStageBytes - 1, 'a');
    const std::string cut = WorkerFrames::encodeStage(longStage + "é");
    frame = WorkerFrames::parseTranscriptionFrame(cut);
    ASSERT_EQ(frame.kind, Kind::stage);
    EXPECT_EQ(frame.text, longStage);

    // Lengths past their caps are refused from the header alone, before the
    // bytes they announce could arrive (or be allocated).
    std::string hugeStage = WorkerFrames::encodeStage("x").substr(0, 9);
    hugeStage[8] = '\x7f';
    std::string hugeResult = result.substr(0, 14);
    hugeResult[13] = '\x7f';
    std::string hugeFailure = failure.substr(0, 14);
    hugeFailure[7] = '\x01';  // far past the cap of a failure sentence
    hugeFailure[8] = '\x01';
    std::string badStatus = result;
    badStatus[5] = 7;
    std::string badVersion = result;
    badVersion[4] = 2;
    for (const auto& hostile : {hugeStage, hugeResult, hugeFailure, badStatus, badVersion, "XXXX" + result.substr(4)}) {
        EXPECT_EQ(WorkerFrames::parseTranscriptionFrame(hostile).kind, Kind::invalid) << hostile.size();
    }
}

// Spins until this process has used `seconds` of processor time.
void burn(double seconds) {
    timespec now{};
    do {
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 < seconds);
}

TEST(WorkerBudget, AWorkersProcessorTimeCountsItsOwnWorkAndThatOfTheHelpersItWaitedFor) {
    // A child named so that a reader splitting the status line at spaces or at
    // the first parenthesis would take the wrong fields: it runs a helper that
    // works for 0.3 s of processor time and waits for it, works 0.2 s itself,
    // says so through a pipe and waits to be killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, "w) 1 2 (x y)", 0, 0, 0);
        const pid_t helper = ::fork();
        if (helper == 0) {
            burn(0.3);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(helper, &status, 0);
        burn(0.2);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool told = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const auto used = ExtractionWorker::processorSeconds(child);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(told);
    ASSERT_TRUE(used);
    // Each of the four counts is in clock ticks (hundredths of a second), cut down.
    EXPECT_GE(*used, 0.45);
    EXPECT_LT(*used, 30.0);
    // A process that is gone has no time to read.
    EXPECT_EQ(ExtractionWorker::processorSeconds(child), std::nullopt);
    EXPECT_EQ(ExtractionWorker::processorSeconds(0), std::nullopt);
}

TEST(WorkerBudget, AWorkersRunningHelpersAreCountedWithTheirOwnHelpers) {
    // A child whose helper runs a helper of its own that works 0.3 s of
    // processor time and then waits to be killed with the rest.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        if (::fork() == 0) {
            if (::fork() == 0) {
                burn(0.3);
                const char byte = 1;
                if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            }
            for (;;) ::pause();
        }
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool told = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const auto helpers = ExtractionWorker::helperSeconds(child);
    const auto own = ExtractionWorker::processorSeconds(child);
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(told);
    ASSERT_TRUE(helpers && own);
    EXPECT_GE(*helpers, 0.25);
    EXPECT_LT(*helpers, 30.0);
    EXPECT_LT(*own, 0.25);
    EXPECT_EQ(ExtractionWorker::helperSeconds(child), std::nullopt);
}

TEST(WorkerBudget, AWatchStopsAReadingThatSpentItsProcessorTimeStalledOrOverranTheGuard) {
    using Verdict = BudgetWatch::Verdict;
    // A budget of 100 processor seconds: stalled after 300 s without any use,
    // overdue after 2,500 s on the wall.
    const auto budget = WorkerBudget::of(100);
    ASSERT_EQ(budget.stallSeconds, 300);
    ASSERT_EQ(budget.wallSeconds, 2500);
    struct Look {
        int second;
        std::optional<double> worker;
        std::optional<double> helpers;
        Verdict verdict;
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    const std::optional<double> unread;
    const Case cases[] = {
        {"the worker spends its processor time",
         {{1, 40, 0, Verdict::working}, {2, 99.9, 0, Verdict::working}, {3, 100, 0, Verdict::spent}}},
        {"a running helper's time counts towards it",
         {{1, 20, 50, Verdict::working}, {2, 20, 80, Verdict::spent}}},
        {"a busy machine: little processor for long, always some",
         {{0, 0, 0, Verdict::working}, {290, 0.5, 0, Verdict::working}, {580, 1, 0, Verdict::working},
          {870, 1.5, 0, Verdict::working}, {1160, 2, 0, Verdict::working}}},
        {"the worker waits while its helper works",
         {{0, 1, 0, Verdict::working}, {250, 1, 10, Verdict::working}, {500, 1, 20, Verdict::working},
          {750, 1, 30, Verdict::working}}},
        {"a helper that ends moves its time to the worker: that is no stall",
         {{0, 1, 5, Verdict::working}, {200, 6, 0, Verdict::working}, {499, 6, 0, Verdict::working},
          {500, 6, 0, Verdict::stalled}}},
        {"no processor anywhere for the stall time",
         {{0, 3, 1, Verdict::working}, {100, 3, 1, Verdict::working}, {300, 3, 1, Verdict::stalled}}},
        {"use that cannot be read is never taken for a stall, nor counted",
         {{0, unread, 1, Verdict::working}, {1000, unread, 1, Verdict::working}, {1500, 3, unread, Verdict::working},
          {2000, 3, unread, Verdict::working}}},
        {"the wall-clock guard is the last resort",
         {{0, 1, 0, Verdict::working}, {290, 2, 0, Verdict::working}, {2500, 3, 0, Verdict::overdue}}},
    };
    const TimePoint start{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BudgetWatch watch(budget, start);
        for (const auto& look : c.looks) {
            EXPECT_EQ(watch.look(start + std::chrono::seconds(look.second), look.worker, look.helpers), look.verdict)
                << "at " << look.second << " s";
        }
    }
    BudgetWatch watch(budget, start);
    EXPECT_EQ(watch.look(start + std::chrono::seconds(1), 60, 41), Verdict::spent);
    EXPECT_EQ(watch.spent(), 101);
    EXPECT_EQ(watch.why(Verdict::spent), "it used up its processor time of 100 s");
    EXPECT_EQ(watch.why(Verdict::stalled), "it used no processor time for 300 s");
    EXPECT_EQ(watch.why(Verdict::overdue), "it did not end within 2500 s");
}

}  // namespace
}  // namespace orvane
