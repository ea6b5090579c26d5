// Removing files from the library and moving them to the Trash, with undo.

#include "organising_fixture.h"

#include "platform/freedesktop_trash.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_org_history.h"
#include "store/index_store_portable.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// Fixture that points XDG_DATA_HOME into the test's own folder, so the home trash is
// folder/data/Trash and the user's real one is left alone. The variable belongs to the whole
// process, hence the restore in TearDown.
class RemovalTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        // Copied into a string because the pointer from getenv may no longer hold after setenv. An
        // empty optional means the variable was not set, which TearDown answers with unsetenv
        // rather than an empty value.
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome = old;
        fs::create_directories(folder / "data");
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    void TearDown() override {
        if (oldDataHome) {
            ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        OrganisingTest::TearDown();
    }
    // A file on disk and in the library.
    std::int64_t diskFile(const std::string& name) {
        const fs::path path = folder / "docs" / name;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the library is given its path.
        std::ofstream(path) << "text of " << name;
        return addDocument(path.string(), "text of " + name);
    }
    // Dereferences without a check: the id must be in the library at the time of the call.
    RecordItem recordOf(std::int64_t id) { return *store->scopesFacet().record(id); }
    // Counts the direct entries of a folder, without descending. A folder that does not exist
    // counts as 0, so it can be asked about a trash that was never made.
    static std::size_t entries(const fs::path& dir) {
        if (!fs::exists(dir)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    std::optional<std::string> oldDataHome;
};

}  // namespace

TEST_F(RemovalTest, RemovingThreeFilesUndoesWithTheirOrganisation) {
    std::vector<std::int64_t> ids = {diskFile("a.txt"), diskFile("b.txt"), diskFile("c.txt")};
    const auto trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().addFiles(ids, trip));
    EXPECT_TRUE(store->tagsFacet().addTag("keep", ids));
    EXPECT_TRUE(store->favoritesFacet().setFileNote(ids[0], "a note"));
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(ids[1], "Shown Name"));
    makeModel();
    // The signature stands for the whole organisation in one comparison: Cairn, tag, note and
    // shown name are set above, and undo must give back an equal value.
    const auto before = store->historyFacet().snapshotOrg().signature();

    model->removeFromLibrary({recordOf(ids[0]), recordOf(ids[1]), recordOf(ids[2])});
    endTurn();
    // The title is read after endTurn(), and the three removals form a single step that names
    // their number.
    EXPECT_FALSE(store->scopesFacet().record(ids[0]));
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Remove 3 Files from Orvane");

    undo.undo();
    settle();
    EXPECT_EQ(store->historyFacet().snapshotOrg().signature(), before);
    EXPECT_EQ(store->scopesFacet().record(ids[0])->notes, "a note");
    EXPECT_EQ(store->scopesFacet().record(ids[1])->name, "Shown Name");
    // Undo selects the files it brought back, not just any row.
    EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>(ids.begin(), ids.end()));
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Remove 3 Files from Orvane");
    undo.redo();
    settle();
    EXPECT_FALSE(store->scopesFacet().record(ids[2]));
    EXPECT_TRUE(fs::exists(folder / "docs" / "c.txt"));  // the disk is never touched
}

TEST_F(RemovalTest, RemovalSelectsTheSuccessor) {
    std::vector<std::int64_t> ids;
    for (const char* n : {"1.txt", "2.txt", "3.txt"}) ids.push_back(diskFile(n));
    makeModel();
    // A copy of the rows, so rows[0] and rows[2] can still be compared after the model's own list
    // has shrunk.
    const auto rows = model->records();
    ASSERT_EQ(rows.size(), 3u);
    model->removeFromLibrary({rows[1]});
    // The row after the removed one is selected at once, before the queued work settles.
    EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>{rows[2].id});
    settle();
    // The last row has no successor, so the selection falls back to the row before it, here the
    // first of the original three.
    model->removeFromLibrary({model->records().back()});
    EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>{rows[0].id});
    RecordItem cairnRow;
    // Ids below zero are not files. The undo title afterwards must still be that of the last real
    // removal, which carries no number because it took one file.
    cairnRow.id = -5;
    model->removeFromLibrary({cairnRow});  // a child-Cairn row: nothing
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Remove from Orvane");
}

TEST_F(RemovalTest, TrashMovesLocalFilesAndUndoPutsThemBack) {
    const auto a = diskFile("a.txt");
    const auto b = diskFile("b.txt");
    const auto remote = diskFile("far.txt");
    makeModel();
    auto far = recordOf(remote);
    // Only this copy of the record says the file is on another machine. The file does exist on
    // disk, so its staying there shows that the record's device decides, not the disk.
    far.remoteDevice = "Studio";

    model->moveToTrash({recordOf(a), recordOf(b), far});
    endTurn();
    const fs::path trash = folder / "data" / "Trash";
    // Each trashed file has a partner in info, so the two folders hold two entries each; the third
    // record adds none.
    EXPECT_EQ(entries(trash / "files"), 2u);
    EXPECT_EQ(entries(trash / "info"), 2u);
    EXPECT_FALSE(fs::exists(folder / "docs" / "a.txt"));
    EXPECT_TRUE(fs::exists(folder / "docs" / "far.txt"));
    // When at least one file can be moved, the remote one is passed over without a message, and
    // the undo title counts the 2 that moved.
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Move 2 Files to Trash");
    std::ifstream info(trash / "info" / "a.txt.trashinfo");
    std::string text((std::istreambuf_iterator<char>(info)), {});
    // rfind with position 0 can match only at the start, so the result 0 means "begins with". The
    // text stops at "DeletionDate=" because the time itself varies.
    EXPECT_EQ(text.rfind("[Trash Info]\nPath=" + FreedesktopTrash::encodePath((folder / "docs" / "a.txt").string()) +
                             "\nDeletionDate=",
                         0),
              0u)
        << text;

    undo.undo();
    settle();
    EXPECT_TRUE(fs::exists(folder / "docs" / "a.txt"));
    EXPECT_TRUE(fs::exists(folder / "docs" / "b.txt"));
    EXPECT_EQ(entries(trash / "files"), 0u);
    // Putting a file back must also delete its .trashinfo entry, or the trash would list a file it
    // no longer has.
    EXPECT_EQ(entries(trash / "info"), 0u);
    EXPECT_TRUE(store->scopesFacet().record(a));
    undo.redo();
    settle();
    EXPECT_EQ(entries(trash / "files"), 2u);
}

TEST_F(RemovalTest, OnlyAFileOfAnotherMachineExplainsAndChangesNothing) {
    const auto id = diskFile("report.pdf");
    makeModel();
    auto far = recordOf(id);
    far.remoteDevice = "Studio";
    model->moveToTrash({far});
    // An assertion that ends the test, since alerts[0] is read next.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "“report.pdf” is on Studio");
    EXPECT_TRUE(store->scopesFacet().record(id));
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(RemovalTest, AFileAnotherComputerHoldsIsRemovedOnlyOnceAgreedAndUndoBringsItsRowBack) {
    const std::vector<RemoteCatalog> laptop{{"Laptop", "laptopcomputer", {{"fp-far", "Report.pdf", 1234, "PDF"}}}};
    ASSERT_TRUE(store->portableFacet().rebuildRemoteFiles(laptop));
    const auto local = diskFile("a.txt");
    // Reads the store afresh at each call and returns the first row that has a remote device. When
    // there is none it returns an empty record, which the test recognises by id 0.
    const auto far = [&] {
        for (const auto& r : store->scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (r.remoteDevice) return r;
        }
        return RecordItem{};
    };
    const auto id = far().id;
    ASSERT_GT(id, 0);
    const auto trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().addFiles({id, local}, trip));
    EXPECT_TRUE(store->tagsFacet().addTag("keep", {id}));
    makeModel();

    // `answer` is the index of the button pressed in the alert: 0 is the removal and 1 is Cancel,
    // in the order of the buttons checked below.
    answer = 1;  // Cancel
    model->removeFromLibrary({recordOf(local), far()});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "“Report.pdf” is on Laptop");
    EXPECT_NE(alerts[0].informative.find("out of its Cairns and tags on Laptop"), std::string::npos);
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Remove 2 Files from Orvane", "Cancel"}));
    EXPECT_TRUE(store->scopesFacet().record(id));
    // Cancel applies to the whole request: the local file, which needed no agreement, stays as
    // well.
    EXPECT_TRUE(store->scopesFacet().record(local));

    answer = 0;
    model->removeFromLibrary({far()});
    endTurn();
    EXPECT_FALSE(store->scopesFacet().record(id));
    // The next catalogue from that computer does not bring it back.
    ASSERT_TRUE(store->portableFacet().rebuildRemoteFiles(laptop));
    EXPECT_EQ(far().id, 0);

    undo.undo();
    settle();
    const auto inTrip = store->cairnsFacet().fileIdsInCairnTree(trip);
    // Compared as sets, because the order of files in a Cairn tree is not the point here.
    EXPECT_EQ(std::set<std::int64_t>(inTrip.begin(), inTrip.end()), (std::set<std::int64_t>{id, local}));
    // The row returns under its old id, which is what lets the Cairn and the tag find it again.
    EXPECT_EQ(far().id, id);
    EXPECT_EQ(far().remoteDevice, "Laptop");
    // Still the row that stands for that computer's file: the next catalogue keeps it.
    ASSERT_TRUE(store->portableFacet().rebuildRemoteFiles(laptop));
    EXPECT_EQ(far().id, id);
    EXPECT_EQ(store->tagsFacet().tagNames(id), std::vector<std::string>{"keep"});
    // One alert for the cancelled attempt and one for the agreed removal; undo asked nothing.
    EXPECT_EQ(alerts.size(), 2u);
    undo.redo();  // asked once, not again
    settle();
    EXPECT_FALSE(store->scopesFacet().record(id));
    EXPECT_EQ(alerts.size(), 2u);
    // Redo must bring back the lasting effect too: a new catalogue from the laptop may not list
    // the file again.
    ASSERT_TRUE(store->portableFacet().rebuildRemoteFiles(laptop));
    EXPECT_EQ(far().id, 0);
}

TEST_F(RemovalTest, AFileThatCannotBeTrashedStaysInPlaceAndInTheLibrary) {
    const auto id = diskFile("a.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("kept", {id}));
    makeModel();
    // The home trash cannot be made: its parent is a plain file.
    std::ofstream(folder / "blocked") << "x";
    ::setenv("XDG_DATA_HOME", (folder / "blocked").c_str(), 1);
    // The variable was changed after the model was made, and the move still fails, so the trash
    // folder is worked out when a file is trashed. TearDown puts the variable back.
    model->moveToTrash({recordOf(id)});
    endTurn();
    EXPECT_TRUE(fs::exists(folder / "docs" / "a.txt"));
    ASSERT_TRUE(store->scopesFacet().record(id));
    EXPECT_EQ(store->tagsFacet().tagNames(id), std::vector<std::string>{"kept"});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "“a.txt” couldn't be moved to the Trash.");
    // A move that failed for its one file leaves no undo step behind.
    EXPECT_FALSE(undo.canUndo());
}

// Needs /dev/shm to lie on a different volume from the scratch folder, and is skipped otherwise.
// It calls FreedesktopTrash directly, without a model or a store.
TEST(FreedesktopTrashTest, AnotherVolumeUsesItsOwnTrashFolder) {
    const fs::path shm = "/dev/shm";
    const fs::path home = makeScratchFolder();
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    struct stat a {}, b {};
    // Two paths are on different volumes when their st_dev differs. The && chain stops at a stat
    // that fails, so a missing /dev/shm counts as having no second volume.
    const bool twoVolumes = ::stat(shm.c_str(), &a) == 0 && ::stat(home.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
    if (!twoVolumes) {
        GTEST_SKIP() << "no second volume to try";
    }
    std::string pattern = (shm / "orvane-trash-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, so from here on `pattern` holds the real
    // folder name.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path file = fs::path(pattern) / "x y.txt";
    std::ofstream(file) << "x";
    const auto outcome = FreedesktopTrash::trash(file);
    ASSERT_TRUE(outcome.trashed) << outcome.error;
    // The freedesktop.org trash layout allows two places at the top of a volume: .Trash-UID, or a
    // folder named for the UID inside a shared .Trash. Which one is used depends on the machine,
    // so both are accepted.
    const fs::path own = shm / (".Trash-" + std::to_string(::getuid()));
    const fs::path shared = shm / ".Trash" / std::to_string(::getuid());
    // Two steps up from the trashed file is the trash folder: for user 1000,
    // /dev/shm/.Trash-1000/files/x y.txt leads to /dev/shm/.Trash-1000.
    EXPECT_TRUE(outcome.trashed->file.parent_path().parent_path() == own ||
                outcome.trashed->file.parent_path().parent_path() == shared);
    std::ifstream info(outcome.trashed->info);
    std::string text((std::istreambuf_iterator<char>(info)), {});
    // Relative to the volume's top folder.
    EXPECT_NE(text.find("Path=" + fs::path(pattern).filename().string() + "/x%20y.txt\n"), std::string::npos) << text;
    EXPECT_TRUE(FreedesktopTrash::putBack(*outcome.trashed, file));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(outcome.trashed->info));
    fs::remove_all(pattern);
    std::error_code ec;  // the trash folder goes again when nothing else is in it
    // The subfolders come first because fs::remove takes away only empty folders. Where other
    // trashed files remain it fails, and the error code keeps that from throwing.
    for (const fs::path& dir : {own / "files", own / "info", own}) fs::remove(dir, ec);
}
