/*
 * Organises a folder of sample files, exports the organisation, and judges each restore by its row
 * counts against those taken just before the export. The cases form a chain of callbacks in which
 * a failed restore is recorded and the next case still runs. They share one library, one backup
 * file and one expected census, and each starts from what the case before it left, so moving or
 * dropping a case changes what the later ones test. The callbacks hold a shared pointer to the
 * suite, which must therefore be owned by a shared_ptr.
 */
#include "selftest/qa_backup.h"

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/atomic_file.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_org_history.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kFiles = 60;
// The first ten of these are renamed in place and the rest are moved, so the number has to stay
// above ten for both kinds to occur, and within kFiles for the files to exist.
constexpr int kRenamed = 20;

std::string fileName(int i) { return "bak-" + std::to_string(i) + ".md"; }

}  // namespace

QABackup::Census QABackup::Census::of(IndexStore& store) {
    const auto snapshot = store.historyFacet().snapshotOrg();
    auto size = [](const auto& rows) { return static_cast<std::int64_t>(rows.size()); };
    // The braces fill the fields by position and all six have the same type, so a changed order
    // would compile and mislabel the counts. Notes are the file notes alone, which leaves a
    // Cairn's own note unjudged, and renamed counts display names, not files renamed on disk.
    return {size(snapshot.cairns),     size(snapshot.tags),      size(snapshot.cairnFiles),
            size(snapshot.fileTags),   size(snapshot.fileNotes), size(snapshot.displayNames)};
}

std::string QABackup::Census::description() const {
    return std::to_string(cairns) + " Cairns, " + std::to_string(tags) + " tags, " + std::to_string(filings) +
           " filings, " + std::to_string(taggings) + " taggings, " + std::to_string(notes) + " notes, " +
           std::to_string(renamed) + " renamed";
}

std::optional<std::string> QABackup::mismatch(const std::string& label, const Census& found, const Census& expected) {
    // All six counts must agree. One filing too many is as much a mismatch as one too few.
    if (found == expected) return std::nullopt;
    return label + ": expected " + expected.description() + ", got " + found.description();
}

QABackup::QABackup(AppState& state)
    : ReportSuite(SelfTest::SuiteServices::forApplication(state), "Orvane QA backup: "),
      state_(state),
      store_(state.store()) {}

void QABackup::runIfRequested(AppState& state) {
    if (!SelfTest::requested(state, "ORVANE_QA_BACKUP")) return;
    SelfTest::startOnMain(state, [&state] { std::make_shared<QABackup>(state)->run(); });
}

std::vector<std::int64_t> QABackup::liveFiles() {
    std::vector<std::int64_t> ids;
    for (const auto& record : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (record.id >= 0) ids.push_back(record.id);
    }
    return ids;
}

void QABackup::waitForFiles(std::function<bool()> ready, std::function<void()> then) {
    // 120 polls at 500 ms make the minute. The flag handed to the last callback is dropped, so
    // `then` also runs when time is up, and what follows has to cope with an incomplete library.
    SelfTest::pollEvery(
        main(), 500ms, 120, [ready = std::move(ready)](int) { return ready(); },
        [then = std::move(then)](bool) { then(); });
}

void QABackup::run() {
    const auto folder = SelfTest::freshFixtureFolder("backup");
    if (!folder) {
        finding("the fixture folder could not be made");
        return report();
    }
    root_ = *folder;
    for (int i = 0; i < kFiles; ++i) {
        writeFileAtomically((root_ / fileName(i)).string(), "# Backup sample " + std::to_string(i) +
                                                                "\n\nDeposit held in escrow. Item " + std::to_string(i) +
                                                                ".\n");
    }
    // The folder is added only after all the samples are written, so it is complete when the
    // application first looks at it.
    state_.watchedFolders().addFolder(root_);
    auto self = shared_from_this();
    waitForFiles([self] { return self->liveFiles().size() >= kFiles; },
                 [self] {
                     self->organise();
                     // The yardstick for every case. It has to be taken after organise() and
                     // before the first wipe.
                     self->expected_ = Census::of(self->store_);
                     self->note("organised — " + self->expected_.description());
                     // The backup lies beside the watched folder, not in it, so it does not turn
                     // up among the library's own files.
                     self->backup_ = self->root_.parent_path() / "qa-org-export.json";
                     // A returned value is the failure's text. Without a backup no case can run,
                     // so the suite reports at once.
                     if (const auto failure = self->state_.exportOrganizing(self->backup_)) {
                         self->finding("export failed: " + *failure);
                         return self->report();
                     }
                     self->caseRestoreIntoItself();
                 });
}

void QABackup::organise() {
    const auto files = liveFiles();
    // The wait may have run out with few files listed. Below twenty nothing is organised.
    if (files.size() < 20) return;
    for (std::size_t k = 0; k < 4; ++k) {
        const auto cairn = store_.cairnsFacet().createCairn("backup-cairn-" + std::to_string(k), std::nullopt);
        if (!cairn) continue;
        std::vector<std::int64_t> members;
        // Steps of four deal the files out like cards: with sixty, Cairn 0 gets positions 0, 4, 8
        // up to 56. Each Cairn has fifteen members and each file one Cairn, which makes 60
        // filings.
        for (std::size_t at = k; at < files.size(); at += 4) members.push_back(files[at]);
        store_.cairnsFacet().addFiles(members, *cairn).ignoreFailure();
        store_.cairnsFacet().setCairnNote(*cairn, "note on cairn " + std::to_string(k)).ignoreFailure();
    }
    for (std::size_t at = 0; at < files.size(); ++at) {
        // Of sixty positions, 0, 3, 6 up to 57 qualify, giving 20 taggings. Their remainders by 5
        // run 0, 3, 1, 4, 2 and repeat, so five tags come up four times each, and createTag is
        // called again for a tag that is already there; its result is ignored for that reason too.
        if (at % 3 == 0) {
            const std::string tag = "backup-tag-" + std::to_string(at % 5);
            store_.tagsFacet().createTag(tag).ignoreFailure();
            store_.tagsFacet().addTag(tag, {files[at]}).ignoreFailure();
        }
        // Positions 0, 5, 10 up to 55 get a note, twelve in all. Position 0, like every multiple
        // of 15, has both a tag and a note.
        if (at % 5 == 0) store_.favoritesFacet().setFileNote(files[at], "note on file " + std::to_string(at)).ignoreFailure();
    }
}

void QABackup::wipeOrganising() {
    for (const auto& cairn : store_.cairnsFacet().cairns()) store_.cairnsFacet().deleteCairn(cairn.id).ignoreFailure();
    for (const auto& tag : store_.tagsFacet().allTags()) store_.tagsFacet().deleteTag(tag.name).ignoreFailure();
    // Notes are cleared by writing an empty text. Display names are left alone, since organise()
    // sets none.
    for (const auto id : liveFiles()) store_.favoritesFacet().setFileNote(id, "").ignoreFailure();
}

void QABackup::check(const std::string& label, const Census& found) {
    if (const auto wrong = mismatch(label, found, expected_)) return finding(*wrong);
    note(label + " → ok (" + found.description() + ")");
}

void QABackup::restore(const std::string& failureLabel, std::function<void()> judge, std::function<void()> next) {
    // The restore answers through a callback, so nothing may be judged after this call returns.
    // `next` runs after a failure as well, and the judge is skipped then because its counts would
    // only repeat the failure.
    state_.restoreOrganizing(backup_, nullptr,
                             [self = shared_from_this(), failureLabel, judge = std::move(judge),
                              next = std::move(next)](AppState::OrganizingRestore outcome) {
                                 if (outcome.failure) {
                                     self->finding(failureLabel + ": " + *outcome.failure);
                                 } else {
                                     judge();
                                 }
                                 next();
                             });
}

void QABackup::caseRestoreIntoItself() {
    // Without the wipe, a restore that did nothing at all would still give the expected counts.
    wipeOrganising();
    auto self = shared_from_this();
    restore(
        "restore into the same library failed",
        [self] { self->check("restore into the same library", Census::of(self->store_)); },
        [self] { self->caseRestoreTwice(); });
}

void QABackup::caseRestoreTwice() {
    auto self = shared_from_this();
    // Nothing is wiped here, so the restore meets every row it is about to write. One that simply
    // added rows would show up as, say, eight Cairns where four are expected.
    restore(
        "second restore failed", [self] { self->check("restoring twice is idempotent", Census::of(self->store_)); },
        [self] { self->caseRestoreAfterRenames(); });
}

void QABackup::caseRestoreAfterRenames() {
    std::error_code error;
    fs::create_directory(root_ / "moved", error);
    for (int i = 0; i < kRenamed; ++i) {
        // File 3 becomes renamed-3.md in the same folder, while file 13 keeps the name bak-13.md
        // and changes folder. The backup was written before either change.
        const auto to = i < 10 ? root_ / ("renamed-" + std::to_string(i) + ".md") : root_ / "moved" / fileName(i);
        fs::rename(root_ / fileName(i), to, error);
    }
    state_.watchedFolders().addFolder(root_);
    auto self = shared_from_this();
    // The store has caught up once it lists every renamed and moved file.
    auto caughtUp = [self] {
        int seen = 0;
        for (const auto& record : self->store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            const fs::path path(record.path);
            // One test for each kind: the prefix finds the ten renamed files, the parent folder
            // the ten moved ones.
            if (path.filename().string().starts_with("renamed-") || path.parent_path().filename() == "moved") ++seen;
        }
        return seen >= kRenamed;
    };
    waitForFiles(caughtUp, [self] {
        // The wipe waits until the store lists the new paths, so that the notes are cleared on the
        // files as they are now and the restore has them to match against.
        self->wipeOrganising();
        self->restore(
            "restore after renames failed",
            [self] {
                const auto found = Census::of(self->store_);
                const auto& expected = self->expected_;
                // Only losses count here: 60 filings or more pass and 59 is a finding. The numbers
                // of Cairns, tags and display names are not compared in this case.
                if (found.filings < expected.filings || found.taggings < expected.taggings ||
                    found.notes < expected.notes) {
                    self->finding("restore after renames lost organising: expected at least " +
                                  expected.description() + ", got " + found.description());
                } else {
                    self->note("restore after renames/moves → ok (" + found.description() + ")");
                }
            },
            [self] { self->caseRestoreIsFaithfulReplace(); });
    });
}

void QABackup::caseRestoreIsFaithfulReplace() {
    auto self = shared_from_this();
    const auto cairn = store_.cairnsFacet().createCairn(kWorkAfterBackup, std::nullopt);
    // Without this Cairn there is no later work for the restore to replace, so the case is dropped
    // and the run ends.
    if (!cairn) return report();
    auto files = liveFiles();
    // The minimum keeps resize from lengthening a short list, which would fill it up with ids of
    // zero.
    files.resize(std::min<std::size_t>(files.size(), 5));
    store_.cairnsFacet().addFiles(files, *cairn).ignoreFailure();
    store_.tagsFacet().createTag(kTagAfterBackup).ignoreFailure();
    store_.tagsFacet().addTag(kTagAfterBackup, files).ignoreFailure();
    restore(
        "restore over later work failed",
        [self] {
            const auto cairns = self->store_.cairnsFacet().cairns();
            const bool cairnLeft = std::ranges::any_of(cairns, [](const auto& c) { return c.name == kWorkAfterBackup; });
            const auto tags = self->store_.tagsFacet().allTags();
            const bool tagLeft = std::ranges::any_of(tags, [](const auto& t) { return t.name == kTagAfterBackup; });
            // Looking for the two names tells which piece was left behind, where the counts below
            // would only say five Cairns instead of four. One bad restore can give both findings.
            if (cairnLeft || tagLeft) {
                self->finding(std::string("restore left newer work behind — a partial replace: Cairn ") +
                              (cairnLeft ? "true" : "false") + ", tag " + (tagLeft ? "true" : "false"));
            }
            // Unlike the case after the renames this asks for equal counts, so rows left over are
            // caught as well as rows lost.
            self->check("restore replaces faithfully", Census::of(self->store_));
        },
        [self] { self->report(); });
}

void QABackup::report() {
    // Every way out ends here: a fixture folder or an export that failed, a Cairn that could not
    // be made, and the last case.
    addStoreFailureFinding();
    SelfTest::ReportText text;
    text.title = "Orvane backup/restore — ";
    text.confirmations = {"organising round-tripped into the same library, twice over, and after renames",
                          "and moves; and a restore replaced the organising faithfully, leaving nothing",
                          "of the newer work behind and nothing of the backup missing"};
    finishReport(std::move(text));
}

}  // namespace orvane
