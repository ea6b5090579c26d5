#include "indexing/extraction_worker.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane
