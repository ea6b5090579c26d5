#pragma once
// QAFeatures (ORVANE_QA_FEATURES): library features whose failures are quiet
// in daily use. On ten documents of "orvane-qa-features" and one hidden one it
// checks the local-model catalog's choice by memory, smart-folder rules (a
// "%" or "_" in a rule is that character, never a wildcard; all rules against
// any rule), hidden files in the list and in search, re-adding a folder that
// is already in the library, what a reset puts aside, favourites of deleted
// and renamed things, the Inbox, and eleven damaged or hostile organising
// backups, which must leave the database and the organisation sound.

#include "selftest/qa_library_suite.h"
#include "store/smart_criteria.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class QAFeatures : public LibrarySuite {
public:
    QAFeatures(AppState& state, LibrarySuiteHooks hooks);
    static void runIfRequested(AppState& state, LibrarySuiteHooks hooks);
    void run();

    // The ten visible fixture files, in their order.
    static const std::vector<std::string>& visibleNames();
    // The seventeen single rules the smart folders are judged by.
    static std::vector<SmartRule> ruleTable();
    // What a rule must match, by the suite's own statement of the rules.
    static bool referenceMatches(const SmartRule& rule, const RecordItem& record);
    // The findings of the rule table, `matching` giving the ids a criteria set matches.
    using Matching = std::function<std::set<std::int64_t>(const SmartCriteria&)>;
    static std::vector<std::string> smartFolderFindings(const std::vector<RecordItem>& candidates,
                                                        const Matching& matching);
    // The findings of the catalog's choices for the memory table and for
    // `physicalBytes`, this computer's memory.
    static std::vector<std::string> modelCatalogFindings(std::uint64_t physicalBytes);
    // The eleven hostile backups: a label and the file's contents.
    struct HostileBackup {
        std::string label;
        std::string contents;
    };
    static std::vector<HostileBackup> hostileBackups();

private:
    void checkModelCatalog();
    void checkSmartFolders();
    void checkHiddenFiles();
    void checkReimport(std::function<void()> then);
    void checkResetPlan();
    void checkFavourites();
    void checkInbox();
    void checkHostileBackups(std::size_t next, std::function<void()> then);
    bool listedHidden();
    bool foundHidden();
    std::int64_t membershipTotal();
    void report();
};

}  // namespace orvane
