#pragma once
// QADrops (ORVANE_QA_DROPS): the organising behind the sidebar's drag and
// drop, given the targets a stale or hurried drag produces: positions past the
// end or below zero, an empty or partly vanished selection, a parent that does
// not exist or was just deleted, the dragged Cairn itself, and two Cairns
// dropped into each other. Afterwards no Cairn was created or lost but the one
// deleted, every Cairn is reachable from the sidebar's tree, a deleted Cairn
// received no files, a repeated drop filed nothing twice, and walking up from
// any Cairn reaches the top level.

#include "selftest/qa_library_suite.h"
#include "store/cairn_rows.h"

#include <cstdint>
#include <vector>

namespace orvane {

class QADrops : public LibrarySuite {
public:
    // A chain of parents longer than this ends the walk up without a finding.
    static constexpr int kLongestWalk = 100;

    QADrops(AppState& state, LibrarySuiteHooks hooks);
    static void runIfRequested(AppState& state, LibrarySuiteHooks hooks);
    void run();

    // Walking up from `from` through `cairns` meets a Cairn a second time.
    static bool walkUpLoops(const std::vector<Cairn>& cairns, std::int64_t from);
    // The ids of every Cairn in the tree, its children's recursively.
    static std::vector<std::int64_t> treeIds(const std::vector<Cairn>& tree);

private:
    void step(const char* name);
    void checkReordering(std::function<void()> then);
    void checkDropTargets();
    std::size_t memberCount(std::int64_t cairn);
    void report();

    std::vector<std::int64_t> cairnIds_;
};

}  // namespace orvane
