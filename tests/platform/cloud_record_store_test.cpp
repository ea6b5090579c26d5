// The record database kept as files in a shared folder: names never become
// paths, changes and removals are reported once, and what another machine
// planted there is passed by.

#include "platform/cloud_record_store.h"

#include "base/temporary_files.h"
#include "base/uri.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Status = CloudRecordStore::AccountStatus;

// All records here share one zone and one type, so tests differ only in name and payload.
CloudRecord payloadRecord(std::string name, std::string payload) {
    return {"Library", "SyncRecord", std::move(name), std::move(payload), std::nullopt};
}

// Sorted so that comparisons do not depend on the order in which a store lists its records.
std::vector<std::string> namesOf(const std::vector<CloudRecord>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FolderRecordStore, NamesAreHexEncodedAndChangesAreReportedOnce) {
    PrivateFolder shared("orvane-records-test-");
    const fs::path root = fs::path(shared.path()) / "records";
    FolderCloudRecordStore store(root, shared.path());
    EXPECT_EQ(store.accountStatus(), Status::available);
    // Used as a path, the first name would climb out of the shared folder. A successful save
    // returns an empty result, hence ASSERT_FALSE.
    ASSERT_FALSE(store.save({payloadRecord("device:../../escape", "one"), payloadRecord("device:B", "two")}));
    // Every record is a file directly in its zone's folder.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // The grandparent must be the root itself: one level for the zone, one for the file. A
            // slash surviving in a name would add a level.
            EXPECT_EQ(entry.path().parent_path().parent_path(), root) << entry.path();
        }
    }

    std::string error;
    // An empty state asks for everything from the beginning. The state returned is handed to the
    // next fetch, which reports only what differs from it.
    auto first = store.fetchChanges("Library", "", error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(namesOf(first->modified), (std::vector<std::string>{"device:../../escape", "device:B"}));
    for (const auto& r : first->modified) EXPECT_EQ(r.payload, r.name == "device:B" ? "two" : "one");
    auto idle = store.fetchChanges("Library", first->state, error);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->modified.empty() && idle->deleted.empty());

    // Rewritten with the same size (one clock tick may see both writes), and removed.
    ASSERT_FALSE(store.save({payloadRecord("device:B", "TWO")}));
    ASSERT_FALSE(store.remove("Library", {"device:../../escape"}));
    auto later = store.fetchChanges("Library", idle->state, error);
    ASSERT_TRUE(later);
    EXPECT_EQ(namesOf(later->modified), (std::vector<std::string>{"device:B"}));
    // The removed record is reported under its original name, not the encoded one, although its
    // file is gone.
    EXPECT_EQ(later->deleted, (std::vector<std::string>{"device:../../escape"}));
    // Another zone is another folder.
    auto other = store.fetchChanges("Elsewhere", "", error);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->modified.empty());
}

TEST(FolderRecordStore, PlantedLinksStrayNamesAndOversizedFilesArePassedBy) {
    PrivateFolder shared("orvane-records-test-");
    const fs::path root = fs::path(shared.path()) / "records";
    FolderCloudRecordStore store(root, shared.path());
    ASSERT_FALSE(store.save({payloadRecord("device:A", "ok")}));
    // Rebuilds the store's own layout, a hex-encoded zone folder with files named
    // type.name.payload, so that the planted files look like real records.
    const fs::path zone = root / hexEncoded("Library");
    const std::string stem = hexEncoded("SyncRecord") + ".";
    std::ofstream(fs::path(shared.path()) / "secret") << "private";
    // The name is perfectly valid, so only being a link can rule this file out. Followed, it would
    // bring the text of a file outside the zone in as a payload.
    fs::create_symlink(fs::path(shared.path()) / "secret", zone / (stem + hexEncoded("device:L") + ".payload"));
    std::ofstream(zone / "not-hex.payload") << "x";
    std::ofstream(zone / (stem + "abc.payload")) << "x";  // odd length
    // One byte over the limit, under an otherwise valid name.
    std::ofstream(zone / (stem + hexEncoded("device:Big") + ".payload"))
        << std::string(FolderCloudRecordStore::kMaxPayloadBytes + 1, 'x');
    std::string error;
    const auto changes = store.fetchChanges("Library", "", error);
    // Bad entries are skipped one by one; they must not make the fetch fail or hide the good
    // record.
    ASSERT_TRUE(changes) << error;
    EXPECT_EQ(namesOf(changes->modified), (std::vector<std::string>{"device:A"}));
}

TEST(FolderRecordStore, TheSharedFolderStandsForTheAccount) {
    PrivateFolder shared("orvane-records-test-");
    // The second argument stands for the account: if that folder is missing there is no account,
    // even though the parent of the record folder exists.
    EXPECT_EQ(FolderCloudRecordStore(fs::path(shared.path()) / "r", fs::path(shared.path()) / "gone").accountStatus(),
              Status::noAccount);
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const fs::path readOnly = fs::path(shared.path()) / "read-only";
    fs::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0500);
    // The folder can be read but not written to, which is reported as restricted and not as a
    // missing account.
    EXPECT_EQ(FolderCloudRecordStore(readOnly / "r", readOnly).accountStatus(), Status::restricted);
    ::chmod(readOnly.c_str(), 0700);
}

TEST(InMemoryRecordStore, StoresOverOneDatabaseSeeEachOtherAndReportRemovals) {
    auto database = InMemoryCloudRecordStore::newDatabase();
    // Both stores hold the same database, so what one saves the other can fetch without any
    // copying between them.
    InMemoryCloudRecordStore a(database), b(database);
    ASSERT_FALSE(a.save({payloadRecord("device:A", "a")}));
    std::string error;
    const auto seen = b.fetchChanges("Library", "", error);
    ASSERT_TRUE(seen);
    EXPECT_EQ(namesOf(seen->modified), (std::vector<std::string>{"device:A"}));
    ASSERT_FALSE(a.remove("Library", {"device:A"}));
    // The removal is reported relative to the state in which this store had already seen the
    // record.
    const auto gone = b.fetchChanges("Library", seen->state, error);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->deleted, (std::vector<std::string>{"device:A"}));
}

}  // namespace
}  // namespace orvane
