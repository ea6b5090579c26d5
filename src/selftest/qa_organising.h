#pragma once
// QAOrganising: the model-based random test of the store's organising
// operations (ORVANE_QA_ORGANISING, ORVANE_QA_STEPS operations, 3000 unless
// given), and the undo and redo symmetry run built on the same operations
// (ORVANE_QA_UNDO, ORVANE_QA_ROUNDS rounds, 40 unless given).
//
// The fuzz seeds 120 generated files into the fixture folder
// "orvane-qa-org", then applies weighted random operations (Cairns created,
// renamed, moved, deleted and filled; tags added, removed, set, renamed and
// deleted; file notes set; files deleted) to the real store and to a small
// shadow model that knows what each must do, and after every one compares the
// two and asks the store for its own consistency problems.
//
// The undo run makes six operations per round through the library window's
// undoable steps, undoes them all and redoes them all, and compares whole
// organisation snapshots before, after, undone and redone.

#include "selftest/qa_corpus.h"
#include "store/store_status.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class AppState;
class IndexStore;
class LibraryViewModel;
class UndoManager;

class QAOrganising {
public:
    static constexpr std::uint64_t kSeed = 987654321;
    static constexpr std::int64_t kDefaultSteps = 3000;
    static constexpr std::int64_t kDefaultRounds = 40;
    static constexpr std::size_t kFailureLimit = 40;
    static constexpr std::size_t kUndoLinesShown = 30;

    struct Model {
        std::map<std::int64_t, std::string> cairnNames;
        std::map<std::int64_t, std::optional<std::int64_t>> cairnParents;
        std::map<std::int64_t, std::set<std::int64_t>> membership;
        std::map<std::int64_t, std::set<std::string>> tags;
        std::map<std::int64_t, std::string> notes;
    };

    QAOrganising(IndexStore& store, std::uint64_t seed);

    // The fixture files "org-<i>.md" written into `folder` (made afresh).
    static void writeFixture(const std::string& folder, int count);
    // The store's live files become the files the operations pick from.
    void adoptFiles();
    // The model takes the store's Cairns, their parents and direct members.
    void adoptExistingCairns();

    // One random operation on the store and the model; what its writes came to.
    StoreStatus perform(std::int64_t step);
    void checkModel(std::int64_t step);
    void checkInvariants(std::int64_t step);
    // Steps `from` to `to` − 1, each operation followed by both checks. False
    // when it stopped early, after the checks of the step that took the
    // failures past the limit.
    bool fuzz(std::int64_t from, std::int64_t to);
    std::string fuzzReport(std::int64_t steps) const;

    // What the undo rounds drive: the window's undoable steps and the undo stack.
    struct UndoControls {
        std::function<bool(const std::string& name, const std::function<StoreStatus()>& change)> undoable;
        std::function<void()> clear;
        std::function<bool()> canUndo;
        std::function<void()> undo;
        std::function<bool()> canRedo;
        std::function<void()> redo;
        static UndoControls of(LibraryViewModel& model, UndoManager& manager);
    };
    // Notes on every third file and every Cairn, so that the snapshots carry them.
    void putNotes();
    // The rounds and their report.
    std::string undoRounds(const UndoControls& controls, std::int64_t rounds);

    const Model& model() const { return model_; }
    const std::vector<std::int64_t>& fileIds() const { return fileIds_; }
    const std::vector<std::string>& failures() const { return failures_; }
    const std::map<std::string, int>& opCounts() const { return opCounts_; }
    bool undoMode = false;

    // The launch entries.
    static void runIfRequested(AppState& state);
    static void runUndoIfRequested(AppState& state, std::function<LibraryViewModel*()> libraryModel,
                                   UndoManager* undo);

private:
    std::vector<std::int64_t> randomFiles(int upTo);
    void count(const std::string& operation) { ++opCounts_[operation]; }
    void note(const std::string& message, std::int64_t step);
    std::int64_t draw(std::int64_t lower, std::int64_t upper) { return rng_.intIn(lower, upper); }

    IndexStore& store_;
    QACorpus::Seeded rng_;
    Model model_;
    std::vector<std::int64_t> fileIds_;
    std::vector<std::string> failures_;
    std::map<std::string, int> opCounts_;
};

}  // namespace orvane
