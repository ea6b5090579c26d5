// The folder-sync self-checks pass on the merge and store as built.

#include "selftest/folder_sync_checks.h"
#include "selftest/record_mapping_checks.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Each check returns its verdict as one line, and the whole line is compared, counts included.
// Data added to a check therefore needs its expected text changed here, and a failure prints the
// line the check returned.
TEST(FolderSyncChecks, AllPass) {
    EXPECT_EQ(verifyFolderSyncUnion(),
              "PASS: folder union merge correct + importable — 3 cairns, 0 tags, 0 smart folders, 3 memberships, "
              "0 file-tags, 0 favorites, 0 names, 0 notes");
    EXPECT_EQ(verifyFolderSyncTombstones(), "PASS: tombstones — permanent objects, cascading, re-addable relations");
    EXPECT_EQ(verifyFolderSyncReconcile(),
              "PASS: reconcile cairns/tags/smart folders — winners chosen, links remapped, attributes preserved");
    EXPECT_EQ(verifyFolderSyncUnionLibrary(),
              "PASS: union library — remote file shows as a badged ghost; held files aren't ghosted");
}

// A round trip that carried no records would be lossless too, so the expected counts also show
// that the mappings had something to carry.
TEST(RecordMappingChecks, AllPassWithTheirCounts) {
    EXPECT_EQ(verifyRecordRoundTrip(), "PASS: org ↔ SyncRecord round-trip lossless — 14 records");
    EXPECT_EQ(verifyIndexRecordRoundTrip(), "PASS: index ↔ SyncRecord (asset) round-trip lossless — 2 records");
    EXPECT_EQ(verifyPresenceRecordRoundTrip(),
              "PASS: device + presence ↔ SyncRecord round-trip lossless — 2 devices, 2 presence");
}

}  // namespace
}  // namespace orvane
