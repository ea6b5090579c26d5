#pragma once
// What self-checks and tests do to a store that the application itself never
// does: rows made up for a check, a statement made to fail. Linked only by the
// self-tests and the tests (orvane_store_test_support).

#include <string>
#include <vector>

namespace orvane {

class IndexStore;

class IndexStoreTestSupport {
public:
    // One placeholder row per fingerprint ("/seed/<i>", named "seed<i>").
    static void seedFilesWithFingerprints(IndexStore& store, const std::vector<std::string>& fingerprints);
    // One file named `name` (at "/seed/NAME"), modified and added at `when`.
    static void seedFileWithDate(IndexStore& store, const std::string& name, const std::string& fingerprint,
                                 double when);
    // Runs a statement that cannot compile, so the failure counter rises by one.
    static void runCanaryStatement(IndexStore& store);
};

}  // namespace orvane
