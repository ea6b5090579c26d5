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

TEST(TranscriptionBudget, AWorkersProcessorTimeCountsItsOwnWorkAndThatOfTheHelpersItWaitedFor) {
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

}  // namespace
}  // namespace orvane
