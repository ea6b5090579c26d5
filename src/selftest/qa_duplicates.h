#pragma once
// The duplicate-content check: twelve pairs of byte-identical files share one
// content fingerprint, yet each copy must be indexed as a file of its own,
// keep its own Cairn, tag and note across an organising backup and restore
// (a backup names files by fingerprint, with the file name beside it), and
// removing one copy from disk must neither take the other's record with it
// nor add records.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class IndexStore;

class QADuplicates {
public:
    static constexpr std::string_view kVariable = "ORVANE_QA_DUPES";
    static constexpr std::string_view kFixtureWord = "dupes";
    static constexpr std::string_view kBackupName = "qa-dupes-export.json";
    static constexpr int kPairs = 12;
    static constexpr int kUniques = 10;
    static constexpr std::string_view kTitle = "Orvane duplicate-content torture — ";
    static const std::vector<std::string>& confirmations();

    // The fixture's files in writing order, name and content.
    static std::vector<std::pair<std::string, std::string>> fixture();

    using Finding = std::function<void(std::string sentence)>;
    QADuplicates(IndexStore& store, Finding finding);

    void checkBothIndexed();
    // Files every pair found: the original into "Taxes" with "keep" and its
    // note, the copy into "Archive" with "superseded" and its; one file at a
    // time. False, with nothing organised, when a Cairn cannot be made.
    bool organise();
    // Deletes every Cairn and tag and empties every note of the library.
    void wipe();
    // Compares the restored organisation with what `organise` filed.
    void compareRestored();
    // Removes "original-0.md" from `folder` and at once reads the records.
    void checkDriftDoesNotConfuseCopies(const std::filesystem::path& folder);

private:
    struct Expected {
        std::string cairn, tag, note;
    };
    std::vector<std::int64_t> fileIds();

    IndexStore& store_;
    Finding finding_;
    std::map<std::string, Expected> expected_;
};

}  // namespace orvane
