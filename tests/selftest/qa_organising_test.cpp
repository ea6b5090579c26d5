// The organising fuzz against a real store: a clean run agrees with its model
// throughout, and each kind of change made behind the model's back shows as
// the line a reader of the report would see. The undo run against a real
// library model and undo stack: clean, and with an undo that loses notes.

#include "../library/organising_fixture.h"
#include "selftest/qa_organising.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <gmock/gmock.h>

namespace orvane {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the organising suite against a real store and compares the store with the model the suite
// keeps beside it. The first fixture builds forty files and one Cairn, then lets a new suite adopt
// them, so that both sides agree before a test fuzzes or tampers. Its tests go from clean runs to
// changes made past the model, broken rows and the early stop. The second fixture adds a library
// model and an undo stack and checks that undo and redo restore the state, then swaps in an undo
// that loses a note. Adoption has to follow the setup of the store, or the model would begin out
// of step.
class OrganisingFuzzTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (int i = 0; i < 40; ++i) files.push_back(addFile("/lib/org-" + std::to_string(i) + ".md"));
        cairn = *store->cairnsFacet().createCairn("imported", std::nullopt);
        EXPECT_TRUE(store->cairnsFacet().addFiles({files[0], files[1]}, cairn));
        fresh();
    }
    // A new run whose model starts from the store as it is, with no tags or notes.
    void fresh() {
        // A new model assumes no tags and no notes, so whatever an earlier case left on the files
        // must go first. Changes to Cairns are not reverted here; they are picked up by the
        // adoption below.
        for (const auto id : files) {
            EXPECT_TRUE(store->tagsFacet().setTags(id, {}));
            EXPECT_TRUE(store->favoritesFacet().setFileNote(id, ""));
        }
        // Replacing the suite also discards its recorded failures, and the fixed seed makes each
        // run draw the same operations.
        fuzz = std::make_unique<QAOrganising>(*store, QAOrganising::kSeed);
        fuzz->adoptFiles();
        fuzz->adoptExistingCairns();
    }
    std::vector<std::int64_t> files;
    std::int64_t cairn = 0;
    std::unique_ptr<QAOrganising> fuzz;
};

TEST_F(OrganisingFuzzTest, AgreesWithTheStoreThroughEveryKindOfOperation) {
    ASSERT_EQ(StoreTest::asSet(fuzz->fileIds()), StoreTest::asSet(files));
    EXPECT_EQ(fuzz->model().membership.at(cairn), (std::set<std::int64_t>{files[0], files[1]}));
    ASSERT_TRUE(fuzz->fuzz(0, 800));
    EXPECT_THAT(fuzz->failures(), ::testing::IsEmpty());
    // An operation never drawn would have no entry, so the count shows that the clean result
    // covers all thirteen kinds.
    EXPECT_EQ(fuzz->opCounts().size(), 13u) << "every operation was drawn and carried out";
    // Together with the next check this proves that deletions took place: of forty files some are
    // gone, but at least thirty remain.
    EXPECT_LT(fuzz->fileIds().size(), files.size());
    EXPECT_GE(fuzz->fileIds().size(), 30u) << "files are deleted only while more than 30 are left";
    const auto report = fuzz->fuzzReport(800);
    EXPECT_THAT(report, StartsWith("Orvane organising fuzz — 800 operations, 0 failure(s)\n\noperations: addFiles="));
    EXPECT_THAT(report, EndsWith(" setTags=" + std::to_string(fuzz->opCounts().at("setTags")) +
                                 "\n\nmodel and database agreed after every operation; invariants held throughout"));
}

TEST_F(OrganisingFuzzTest, NoOperationsReportsAnEmptyOperationsLine) {
    EXPECT_EQ(fuzz->fuzzReport(0),
              "Orvane organising fuzz — 0 operations, 0 failure(s)\n\noperations: \n\n"
              "model and database agreed after every operation; invariants held throughout");
}

TEST_F(OrganisingFuzzTest, ChangesBehindTheModelsBackAreReported) {
    const std::string file = std::to_string(files[5]);
    const std::string id = std::to_string(cairn);
    struct Case {
        std::function<void()> tamper;
        std::string line;
        bool repeats;  // the model does not adopt the store's value
    };
    // The id exists only once the tampering has run, after the table is built. The lambda stores
    // it here by reference, and the full line is compared after the loop.
    std::int64_t stray = 0;
    const Case cases[] = {
        {[&] { EXPECT_TRUE(store->favoritesFacet().setFileNote(files[5], "typed elsewhere")); },
         "file " + file + " note is “typed elsewhere”, model says “”", false},
        {[&] { EXPECT_TRUE(store->tagsFacet().addTag("stray", {files[5]})); }, "file " + file + " tagged [\"stray\"], model says []", false},
        {[&] { EXPECT_TRUE(store->cairnsFacet().addFiles({files[7]}, cairn)); }, "Cairn " + id + " holds 3 files, model says 2", false},
        {[&] { EXPECT_TRUE(store->cairnsFacet().renameCairn(cairn, "elsewhere")); }, "Cairn " + id + " is named “elsewhere”, model says “imported”",
         true},
        {[&] { stray = *store->cairnsFacet().createCairn("stray", std::nullopt); }, "Cairn set diverged — extra [", false},
    };
    for (const auto& c : cases) {
        // Starts each case from agreement. The order of the table matters for the Cairn: its added
        // member and its new name last into later cases, so the case expecting two members comes
        // before any other change to them.
        fresh();
        c.tamper();
        fuzz->checkModel(7);
        ASSERT_EQ(fuzz->failures().size(), 1u) << c.line;
        EXPECT_THAT(fuzz->failures()[0], StartsWith("step 7: " + c.line));
        // The same difference is checked again. Where the model took over the store's value it is
        // reported once; the changed name is not taken over, so it is reported at both steps.
        fuzz->checkModel(8);
        EXPECT_EQ(fuzz->failures().size(), c.repeats ? 2u : 1u) << c.line;
    }
    // Still the suite of the last case, since only the start of an iteration replaces it.
    EXPECT_EQ(fuzz->failures()[0], "step 7: Cairn set diverged — extra [" + std::to_string(stray) + "], missing []");
}

TEST_F(OrganisingFuzzTest, TheStoresOwnProblemsAreReported) {
    // Written as plain SQL to get a row pointing at a file id that none of the forty files has.
    run("INSERT INTO cairn_files (cairn_id, file_id) VALUES (" + std::to_string(cairn) + ", 999999)");
    fuzz->checkInvariants(3);
    EXPECT_EQ(fuzz->failures(),
              std::vector<std::string>{"step 3: 1 Cairn membership row(s) point at a file that no longer exists"});
}

TEST_F(OrganisingFuzzTest, TooManyFailuresStopTheRun) {
    // A membership of no Cairn stays wrong at every step.
    run("INSERT INTO cairn_files (cairn_id, file_id) VALUES (999999, " + std::to_string(files[3]) + ")");
    EXPECT_FALSE(fuzz->fuzz(0, 3000));
    // The 42 entries are 41 failures and the closing notice, so the run ends far short of its 3000
    // steps.
    ASSERT_EQ(fuzz->failures().size(), 42u);
    EXPECT_EQ(fuzz->failures().back(), "… stopping early, too many failures to be useful");
    const auto report = fuzz->fuzzReport(3000);
    EXPECT_THAT(report, StartsWith("Orvane organising fuzz — 3000 operations, 42 failure(s)\n"));
    // The header counts all 42, but the list ends with index 39, the fortieth entry; later ones,
    // the notice included, are left out.
    EXPECT_THAT(report, EndsWith("\n  " + fuzz->failures()[39]));
}

class UndoRunTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        for (int i = 0; i < 30; ++i) addFile("/lib/org-" + std::to_string(i) + ".md");
        // Called once the files are in the store and before the suite adopts them. This library
        // model is the one undo acts on; suite->model() is the suite's separate record.
        makeModel();
        suite = std::make_unique<QAOrganising>(*store, QAOrganising::kSeed);
        suite->adoptFiles();
        suite->adoptExistingCairns();
        // Gives undo something to lose: the report in the last test counts ten notes in the first
        // round.
        suite->putNotes();
    }
    std::unique_ptr<QAOrganising> suite;
};

TEST_F(UndoRunTest, EveryRoundUndoesAndRedoesExactly) {
    const auto controls = QAOrganising::UndoControls::of(*model, undo);
    EXPECT_EQ(suite->undoRounds(controls, 0),
              "Orvane undo/redo symmetry — 0 rounds, 0 failure(s)\n\n"
              "undo returned the organising exactly, and redo returned it again, every round");
    EXPECT_EQ(suite->undoRounds(controls, 15),
              "Orvane undo/redo symmetry — 15 rounds, 0 failure(s)\n\n"
              "undo returned the organising exactly, and redo returned it again, every round");
    // Guards against an empty success, since rounds that changed nothing would be symmetrical too.
    EXPECT_FALSE(suite->model().cairnNames.empty()) << "the rounds made Cairns";
}

TEST_F(UndoRunTest, AnUndoThatDropsNotesIsCaught) {
    auto controls = QAOrganising::UndoControls::of(*model, undo);
    // Does the real undo first and then clears the first note it finds. Returning after one keeps
    // the loss at exactly one, hence 10 → 9 in the report. The lambda holds the fixture's pointer,
    // so the controls may be used only while the test lives.
    controls.undo = [this] {
        undo.undo();
        for (const auto id : suite->fileIds()) {
            if (auto record = store->scopesFacet().record(id); record && !record->notes.empty()) {
                EXPECT_TRUE(store->favoritesFacet().setFileNote(id, ""));
                return;
            }
        }
    };
    const auto report = suite->undoRounds(controls, 3);
    EXPECT_THAT(report, HasSubstr("\n  round 0: undo did not restore the previous state\n"
                                  "      notes: 10 → 9 (undo destroyed 1 note(s))"));
    // The number of failures is left open; only the finding of round 0 is fixed.
    EXPECT_THAT(report, StartsWith("Orvane undo/redo symmetry — 3 rounds, "));
}

}  // namespace
}  // namespace orvane
