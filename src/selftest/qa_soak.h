#pragma once
// The long-run soak: looks for memory that leaks slowly. It fills the isolated
// index with generated documents, repeats one round of ordinary work many
// times (searches, a retrieval for answering, scope listings, organising with
// snapshot and restore, a saved conversation) and reads the process's memory
// footprint every fifth round. The judge holds the trend against the
// footprint after a warm-up: growth that caches filling up cannot explain.
//
// The footprint is the process's private memory: its anonymous pages,
// resident or swapped out (RssAnon + VmSwap of /proc/self/status). Clean
// pages of mapped files (the program, its libraries, a model's weights) are
// left out: the kernel drops and rereads them at will, so they say nothing
// about a leak.
//
//   ORVANE_QA_SOAK         switches it on (with ORVANE_QA_INDEX_DIR)
//   ORVANE_QA_SOAK_ROUNDS  measured rounds, 120 by default, at least 1
//   ORVANE_QA_SOAK_FILES   documents in the fixture, 400 by default, at least 1

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class IndexStore;
class SearchEngine;

class QASoak {
public:
    static constexpr std::string_view kVariable = "ORVANE_QA_SOAK";
    static constexpr std::string_view kRoundsVariable = "ORVANE_QA_SOAK_ROUNDS";
    static constexpr std::string_view kFilesVariable = "ORVANE_QA_SOAK_FILES";
    static constexpr std::string_view kFixtureWord = "soak";
    static constexpr std::string_view kTitle = "Orvane long-run soak — ";
    static constexpr std::int64_t kDefaultRounds = 120;
    static constexpr std::int64_t kDefaultFiles = 400;
    static constexpr int kWarmUpRounds = 5;
    static constexpr int kSampleEvery = 5;  // rounds between two footprint readings
    // The judge needs this many samples: two in its last third.
    static constexpr std::size_t kSamplesToJudge = 6;
    // Growth past the warm footprint that no cache explains.
    static constexpr double kGrowthLimitMB = 400;
    // A slope in the last third, long after every cache is warm.
    static constexpr double kSlopeLimitMBPerRound = 0.25;
    // Growth that, rising at every sample, is a leak.
    static constexpr double kMonotonicLimitMB = 100;
    // The import counts as done when this share of the documents is listed.
    static constexpr double kImportedShare = 0.95;
    static constexpr int kImportWaitSeconds = 180;
    static constexpr int kImportPollSeconds = 2;

    struct Sample {
        int round = 0;
        double mb = 0;
    };

    // "doc-<i>.md" and its text: a heading, a reference "SOAK-<i>" and a paragraph.
    static std::string fixtureName(int i);
    static std::string fixtureText(int i);

    // The footprint in MB (2^20 bytes) from the text of /proc/self/status;
    // absent when it names neither figure.
    static std::optional<double> footprintFromStatus(std::string_view status);
    // This process's footprint now; 0 when it cannot be read.
    static double footprintMB();

    // The trend's findings for the warm footprint and the samples, in the
    // order: too few samples (alone), growth, slope in the last third, a rise
    // at every sample.
    static std::vector<std::string> judge(double warmMB, const std::vector<Sample>& samples);
    // "footprint by round (MB): 5:212 10:213 …".
    static std::string samplesLine(const std::vector<Sample>& samples);
    // What the figures measure, and the warm footprint they are held against.
    static std::string measureLine(double warmMB);

    // `files`: the documents of the fixture, whose references the rounds search for in turn.
    QASoak(IndexStore& store, SearchEngine& search, int files) : store_(store), search_(search), files_(files) {}
    // Files listed by the store (rows that stand for files).
    std::size_t fileCount();
    // One round of work, every result thrown away; the library is as it was after it.
    void oneRound(int round);

private:
    IndexStore& store_;
    SearchEngine& search_;
    int files_;
};

}  // namespace orvane
