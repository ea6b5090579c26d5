#pragma once
// QABackup: the organising backup end to end (ORVANE_QA_BACKUP). Sixty files
// in "orvane-qa-backup" are organised (four Cairns with members and notes,
// tags, file notes), backed up to "qa-org-export.json" beside that folder, and
// restored four times: after the organisation was wiped, on top of itself,
// after files were renamed and moved on disk (wiped first), and over organising
// done after the backup. Each restore is judged by counting the organisation.

#include "selftest/self_test.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvane {

class AppState;
class IndexStore;

class QABackup : public SelfTest::ReportSuite, public std::enable_shared_from_this<QABackup> {
public:
    // The organisation counted.
    struct Census {
        std::int64_t cairns = 0, tags = 0, filings = 0, taggings = 0, notes = 0, renamed = 0;
        static Census of(IndexStore& store);
        // "4 Cairns, 5 tags, 60 filings, 20 taggings, 12 notes, 0 renamed"
        std::string description() const;
        bool operator==(const Census&) const = default;
    };

    explicit QABackup(AppState& state);
    static void runIfRequested(AppState& state);
    void run();

    // The finding of a restore that did not give the counts of the backup, if any.
    static std::optional<std::string> mismatch(const std::string& label, const Census& found, const Census& expected);
    static constexpr const char* kWorkAfterBackup = "work-done-after-the-backup";
    static constexpr const char* kTagAfterBackup = "tag-added-after-the-backup";

private:
    void organise();
    void wipeOrganising();
    void check(const std::string& label, const Census& found);
    // The backup restored; `judge` when it was, a finding when it was refused, then `next`.
    void restore(const std::string& failureLabel, std::function<void()> judge, std::function<void()> next);
    // Calls `then` once `ready` holds, or after a minute.
    void waitForFiles(std::function<bool()> ready, std::function<void()> then);
    void caseRestoreIntoItself();
    void caseRestoreTwice();
    void caseRestoreAfterRenames();
    void caseRestoreIsFaithfulReplace();
    void report();
    std::vector<std::int64_t> liveFiles();

    AppState& state_;
    IndexStore& store_;
    std::filesystem::path root_;
    std::filesystem::path backup_;
    Census expected_;
};

}  // namespace orvane
