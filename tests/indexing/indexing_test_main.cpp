// The indexing tests start this executable as their extraction worker, so the
// real worker path runs. Some file names make the reader, the transcriber and
// the feature step misbehave on purpose.

#include "extract/image_features.h"
#include "indexing/extraction_worker.h"
#include "indexing/test_readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    auto reader = [](const std::string& path) {
        if (path.find(orvane::testing::kHangingReaderName) != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::minutes(10));
        }
        if (path.find(orvane::testing::kCrashingReaderName) != std::string::npos) std::raise(SIGSEGV);
        return orvane::TextExtractor::extractDetailed(path);
    };
    auto transcriber = [](const std::string& path, const orvane::MediaTranscriber::Progress& onStage) {
        if (path.find(orvane::testing::kHangingReaderName) != std::string::npos) {
            if (onStage) onStage("Listening for ever…");
            std::this_thread::sleep_for(std::chrono::minutes(10));
        }
        if (path.find(orvane::testing::kCrashingReaderName) != std::string::npos) std::raise(SIGSEGV);
        return orvane::MediaTranscriber().transcribe(path, onStage);
    };
    auto features = [](const std::string& path) {
        if (path.find(orvane::testing::kCrashingFeaturesName) != std::string::npos) std::raise(SIGSEGV);
        return orvane::ImageFeatures::vector(path);
    };
    if (auto code = orvane::runExtractionWorkerIfAsked(argc, argv, reader, transcriber, features)) return *code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
