#pragma once
// The search-index coherence check: 60 markdown files and 8 images in a linked
// folder are edited, deleted and renamed from outside the application, by a
// shell as another program would, and after each stage has settled the two
// in-memory indexes (chunk vectors, image features) must hold exactly one live
// entry per stored row, and every search hit must lead to a file of the
// library, its current path and a chunk that exists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class IndexStore;
class SearchEngine;
class VectorIndex;
class VisualIndex;

class QACoherence {
public:
    static constexpr std::string_view kVariable = "ORVANE_QA_COHERENCE";
    static constexpr std::string_view kFixtureWord = "coherence";
    static constexpr int kFileCount = 60;
    static constexpr int kImageCount = 8;
    static constexpr int kEditedFiles = 30;
    static constexpr int kEditCycles = 3;
    static constexpr int kSearchLimit = 30;
    // Every wait for the index to go quiet gives up after this many one-second polls.
    static constexpr int kSettleSeconds = 180;
    static constexpr std::string_view kQuietFinding =
        "the index never went quiet — the rest of this run may be measuring a moving target";

    // ---- Fixture ----
    static std::string fileName(int i);              // "doc-<i>.md"
    static std::string fileText(std::string_view name, std::string_view word);
    static std::string imageName(int j);             // "image-<j>.png"
    // The 96 × 96 picture of seed `s` as PNG: a colour from the seed with
    // (s mod 5) + 1 white 12-pixel squares in a row. Absent when it cannot be drawn.
    static std::optional<std::string> imagePNG(int seed);

    // Shell lines that change the fixture as another program would; every path
    // is quoted as one word whatever characters it holds.
    static std::string quoted(std::string_view word);
    static std::string writeCommand(const std::filesystem::path& file, std::string_view content);
    static std::string moveCommand(const std::filesystem::path& from, const std::filesystem::path& to);
    static std::string removeCommand(const std::filesystem::path& file);
    // Runs one line with /bin/sh, output to the null device; true when it exited 0.
    static bool shell(const std::string& line);

    // ---- Waiting for the index to go quiet ----
    // Quiet means: an indexing pass completed after the wait began, and then the
    // number of stored chunks stayed the same across seven readings a poll apart.
    class QuietWatch {
    public:
        explicit QuietWatch(double startSweep) : startSweep_(startSweep) {}
        // One poll; `sweep` the last completed pass's start now, `chunks`
        // read only once that pass was seen. True once quiet.
        bool poll(double sweep, const std::function<std::int64_t()>& chunks);

    private:
        double startSweep_;
        bool sweepSeen_ = false;
        std::int64_t lastCount_ = -1;
        int unchanged_ = 0;
    };
    // "lastSweepAt" as a number; absent or unreadable is 0.
    static double sweepTime(const std::optional<std::string>& value);

    // ---- Checks ----
    static std::optional<std::string> parityFinding(std::string_view label, std::int64_t live, std::int64_t rows);
    static std::optional<std::string> visualParityFinding(std::string_view label, std::int64_t live,
                                                          std::int64_t rows);

    using Finding = std::function<void(std::string sentence)>;
    struct Services {
        IndexStore& store;
        SearchEngine& engine;
        VectorIndex& vectors;
        VisualIndex& visual;
    };
    QACoherence(Services services, std::filesystem::path root, Finding finding);

    void checkParity(std::string_view label);
    void checkVisualParity(std::string_view label);
    // The search checks after the edit cycles, the deletions and the renames.
    void checkEdited();
    void checkDeleted();
    void checkRenamed();
    void checkHitsResolve(std::string_view label, const std::vector<std::string>& queries);

    // The fixture's changes: the seed, edit cycle `round`, the deletions, the renames.
    void writeSeed();
    void writeEdits(int round);
    void deleteFiles();
    void renameFiles();
    void write(const std::string& name, std::string_view word);
    void writeImage(const std::string& name, int seed);

    std::int64_t liveVectors() const;
    std::int64_t liveImages() const;
    // "index entries: N, chunk rows: N; visual entries: N, feature prints: N", read now.
    std::string countsLine() const;
    static constexpr std::string_view kTitle = "Orvane search-index coherence — ";
    static const std::vector<std::string>& confirmations();

    const std::filesystem::path& root() const { return root_; }

private:
    bool returnedUnder(const std::string& query, const std::string& name, bool needMatchedQuery);

    Services services_;
    std::filesystem::path root_;
    Finding finding_;
};

}  // namespace orvane
