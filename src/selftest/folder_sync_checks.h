#pragma once
// The self-checks of folder sync's merge and of files held only on another
// machine, on fixed inputs, in memory or in a store of their own in a private
// temporary folder. Each returns one line, "PASS: …" or the first "FAIL: …".

#include <string>

namespace orvane {

// A union of two snapshots, and its survival through a store.
std::string verifyFolderSyncUnion();
// Deleted objects stay deleted and take their memberships; deleted relations
// come back only when asserted again at or after their deletion.
std::string verifyFolderSyncTombstones();
// Same-named Cairns, tags and smart folders become one under the smallest guid.
std::string verifyFolderSyncReconcile();
// A file only another machine holds shows as its row; a file held here does not.
std::string verifyFolderSyncUnionLibrary();

}  // namespace orvane
