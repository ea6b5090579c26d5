/*
 * Checks that the user's organising (Cairns, tags, notes and the like) survives a trip through a
 * backup file, and that a bad file changes nothing. Most tests work straight on a store in a
 * private folder: they organise seeded files, write a backup, alter the store and restore. Write
 * and restore answer with no value on success and with a sentence for the user on failure, so the
 * tests compare with nullopt or with the text. Backups name files by the fingerprint of their
 * content, which lets a restore find a file that was renamed. The last test takes the same route
 * through the application state, where the answer arrives later on the main loop.
 */
#include "app/organising_backup.h"

#include "app_fixture.h"
#include "app/undo_manager.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/temporary_files.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_tags.h"
#include "store/index_store_test_support.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, so two failed reads would compare equal; callers must first check that the write
// succeeded.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a fresh store with two files whose fingerprints differ, so organising put on one
// cannot land on the other during a restore.
class OrganisingBackupTest : public ::testing::Test {
protected:
    OrganisingBackupTest() {
        setLogToStderr(false);
        store = std::make_unique<IndexStore>(folder() / "index.db", settings);
        // Fingerprints are 64 characters long. The seeded files get the paths /seed/0 and /seed/1
        // in the order of this list, and the two lookups below rely on that.
        IndexStoreTestSupport::seedFilesWithFingerprints(*store, {std::string(64, 'a'), std::string(64, 'b')});
        first = *store->filesFacet().fileId("/seed/0");
        second = *store->filesFacet().fileId("/seed/1");
    }
    fs::path folder() const { return scratch.path(); }

    // Members are destroyed in reverse order: the store goes before the settings it was given and
    // before the folder that holds its database.
    PrivateFolder scratch{"orvane-backup-"};
    MemoryKeyValueStore settings;
    std::unique_ptr<IndexStore> store;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

TEST_F(OrganisingBackupTest, FileNameCarriesTheDateInUtc) {
    // 23:30 on 1 March in UTC: already 2 March east of Greenwich, still 1 March west of it.
    const auto lateEvening = std::chrono::system_clock::from_time_t(1772407800);
    EXPECT_EQ(organising_backup::suggestedFileName(lateEvening), "Orvane Organizing 2026-03-01.orvaneorg");
    // One hour later it is 00:30 on 2 March in UTC, so the date in the name must move on.
    EXPECT_EQ(organising_backup::suggestedFileName(lateEvening + std::chrono::hours(1)),
              "Orvane Organizing 2026-03-02.orvaneorg");
}

TEST_F(OrganisingBackupTest, TwoBackupsWithoutChangesAreByteIdenticalIndentedAndSorted) {
    // One tag on two files and a second tag on one of them give the backup several rows whose
    // order could vary between writes.
    EXPECT_TRUE(store->tagsFacet().addTag("Receipts", {first, second}));
    EXPECT_TRUE(store->tagsFacet().addTag("Work", {second}));
    const fs::path a = folder() / "a.orvaneorg";
    const fs::path b = folder() / "b.orvaneorg";
    ASSERT_EQ(organising_backup::write(*store, a), std::nullopt);
    ASSERT_EQ(organising_backup::write(*store, b), std::nullopt);
    const std::string text = readAll(a);
    // Equal bytes mean the file holds nothing that differs from one write to the next, such as the
    // time of writing.
    EXPECT_EQ(text, readAll(b));
    EXPECT_NE(text.find("\n"), std::string::npos);
    // Keys in ascending order at the top level.
    std::size_t last = 0;
    // Each key is searched for from the start of the text and must lie beyond the one before. The
    // opening quote is part of the search, so "tags" does not match inside "fileTags".
    for (const char* key : {"\"cairns\"", "\"displayNames\"", "\"favorites\"", "\"fileNotes\"", "\"fileTags\"",
                            "\"memberships\"", "\"smartFolders\"", "\"tags\"", "\"version\""}) {
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

// The parent folder does not exist, so the file cannot be created. The cause after the colon is
// left open; only the start of the sentence is fixed.
TEST_F(OrganisingBackupTest, AnUnwritableFolderReportsTheSentenceAndLeavesNoFile) {
    const fs::path target = folder() / "missing" / "x.orvaneorg";
    const auto failure = organising_backup::write(*store, target);
    ASSERT_TRUE(failure);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(failure->rfind("Couldn't write the backup: ", 0), 0u) << *failure;
    EXPECT_FALSE(fs::exists(target));
}

// Follows a file that is known by path and size only. Writing the backup has to fingerprint it
// first, since the backup has no other way to name it, and restoring has to do the same for the
// renamed file.
TEST_F(OrganisingBackupTest, AFileOrganisedBeforeItIsReadIsInTheBackup) {
    // Listed, not read yet: the row has no fingerprint.
    const fs::path listed = folder() / "listed.md";
    { std::ofstream(listed) << "# Deposit held in escrow\n"; }
    FileWrite row;
    row.path = listed.string();
    row.name = "listed.md";
    row.size = static_cast<std::int64_t>(fs::file_size(listed));
    ASSERT_TRUE(store->filesFacet().replaceFiles({row}).at(0));
    const auto found = store->filesFacet().fileId(listed.string());
    ASSERT_TRUE(found);
    const auto id = *found;
    // Makes sure the test starts from the case it is about: a fingerprint found after the write
    // can then only have come from the write.
    ASSERT_FALSE(store->fingerprintsFacet().fileFingerprint(id));
    const auto cairn = store->cairnsFacet().createCairn("Lease", std::nullopt);
    ASSERT_TRUE(cairn);
    ASSERT_TRUE(store->cairnsFacet().addFiles({id}, *cairn));
    ASSERT_TRUE(store->tagsFacet().addTag("Receipts", {id}));
    ASSERT_TRUE(store->favoritesFacet().setFileNote(id, "the landlord's copy"));

    const fs::path backup = folder() / "b.orvaneorg";
    ASSERT_EQ(organising_backup::write(*store, backup), std::nullopt);
    const auto saved = PortableOrg::readFile(backup.string());
    ASSERT_TRUE(saved);
    // The write also stored the fingerprint in the library, and the membership in the file must
    // carry the same value.
    const auto fingerprint = store->fingerprintsFacet().fileFingerprint(id);
    ASSERT_TRUE(fingerprint);
    ASSERT_EQ(saved->memberships.size(), 1u);
    EXPECT_EQ(saved->memberships[0].fileFingerprint, *fingerprint);
    ASSERT_EQ(saved->fileTags.size(), 1u);
    ASSERT_EQ(saved->fileNotes.size(), 1u);

    // Renamed since, and listed again under its new name, not read yet: the
    // restore finds it by its content.
    const fs::path renamed = folder() / "lease.md";
    fs::rename(listed, renamed);
    // Deleting the old row takes the link between the file and its organising away. The new row
    // shares neither id nor path with it, so content is all that is left to match on.
    ASSERT_TRUE(store->filesFacet().deleteFile(id));
    row.path = renamed.string();
    row.name = "lease.md";
    ASSERT_TRUE(store->filesFacet().replaceFiles({row}).at(0));
    const auto again = store->filesFacet().fileId(renamed.string());
    ASSERT_TRUE(again);
    ASSERT_EQ(organising_backup::restore(*store, backup, nullptr), std::nullopt);
    EXPECT_EQ(store->tagsFacet().tagNames(*again), std::vector<std::string>{"Receipts"});
    // The Cairn was never deleted, and the restore must put the file back into that same Cairn,
    // under its old id, not into a copy.
    EXPECT_EQ(store->cairnsFacet().cairnIds(*again), std::vector<std::int64_t>{*cairn});
}

// After the backup one tag is added and another taken away, so the restore has to both remove and
// bring back. One undo must then reverse both, and one redo must repeat both.
TEST_F(OrganisingBackupTest, RestoreReplacesAndIsOneUndoableStep) {
    EXPECT_TRUE(store->tagsFacet().addTag("Receipts", {first}));
    const fs::path backup = folder() / "b.orvaneorg";
    ASSERT_EQ(organising_backup::write(*store, backup), std::nullopt);
    EXPECT_TRUE(store->tagsFacet().addTag("Later", {second}));
    EXPECT_TRUE(store->tagsFacet().removeTag("Receipts", {first}));

    ManualExecutor loop;
    UndoManager undo(loop);
    ASSERT_EQ(organising_backup::restore(*store, backup, &undo), std::nullopt);
    // Ends the open group by hand, as the test never runs the loop, so that the undo below takes
    // the restore as a finished step.
    undo.closeGroup();
    EXPECT_FALSE(store->tagsFacet().tagExists("Later"));
    EXPECT_EQ(store->tagsFacet().tagNames(first), std::vector<std::string>{"Receipts"});
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Restore Organizing");

    // Returns to the state just before the restore, not to the one in the backup: "Later" is back
    // on the second file and the first has no tag.
    undo.undo();
    EXPECT_TRUE(store->tagsFacet().tagExists("Later"));
    EXPECT_EQ(store->tagsFacet().tagNames(second), std::vector<std::string>{"Later"});
    EXPECT_TRUE(store->tagsFacet().tagNames(first).empty());

    ASSERT_TRUE(undo.canRedo());
    undo.redo();
    EXPECT_FALSE(store->tagsFacet().tagExists("Later"));
    EXPECT_EQ(store->tagsFacet().tagNames(first), std::vector<std::string>{"Receipts"});
}

// Each file is wrong in one way, and the tag set beforehand shows that a refusal leaves the
// library as it was.
TEST_F(OrganisingBackupTest, DamagedOrUnknownBackupsAreRefusedAndChangeNothing) {
    EXPECT_TRUE(store->tagsFacet().addTag("Keep", {first}));
    // All nine keys with empty lists: the base from which the newer format is made.
    const std::string complete =
        R"({"version":1,"cairns":[],"tags":[],"smartFolders":[],"memberships":[],"fileTags":[],)"
        R"("favorites":[],"displayNames":[],"fileNotes":[]})";
    struct Case {
        const char* name;
        std::string text;
        const char* sentenceStart;
    };
    // Lacks a single list. It must be refused, not read as empty, because a restore replaces what
    // is there and would wipe the notes.
    const std::string withoutNotes = R"({"version":1,"cairns":[],"tags":[],"smartFolders":[],"memberships":[],)"
                                     R"("fileTags":[],"favorites":[],"displayNames":[]})";
    std::string newer = complete;
    // The 11 characters of "version":1 are swapped for the same text with a 2. Nothing else
    // differs, so the refusal can only come from the format number.
    newer.replace(newer.find("\"version\":1"), 11, "\"version\":2");
    const Case cases[] = {
        {"without fileNotes", withoutNotes, "That doesn't look like a Orvane organizing backup: "},
        {"not JSON", "hello", "That doesn't look like a Orvane organizing backup: "},
        {"newer format", newer, "This organizing backup was made by a newer version of Orvane (format 2)"},
    };
    for (const Case& c : cases) {
        const fs::path file = folder() / "bad.orvaneorg";
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the restore reads it. Opening it also empties the file left by the case
        // before.
        std::ofstream(file, std::ios::binary) << c.text;
        const auto failure = organising_backup::restore(*store, file, nullptr);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->rfind(c.sentenceStart, 0), 0u) << c.name << ": " << *failure;
        EXPECT_EQ(store->tagsFacet().tagNames(first), std::vector<std::string>{"Keep"}) << c.name;
    }
    // A file that is not there gets the same opening sentence as a damaged one.
    const auto missing = organising_backup::restore(*store, folder() / "none.orvaneorg", nullptr);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->rfind("That doesn't look like a Orvane organizing backup: ", 0), 0u);
}

// These backups are well-formed JSON with impossible content, or no regular file at all. Each must
// be refused with an exact sentence, with the tag and the nesting of two Cairns left alone.
TEST_F(OrganisingBackupTest, HostileBackupsAreRefusedWithASentenceAndChangeNothing) {
    EXPECT_TRUE(store->tagsFacet().addTag("Keep", {first}));
    const auto parent = *store->cairnsFacet().createCairn("Parent", std::nullopt);
    const auto child = *store->cairnsFacet().createCairn("Child", parent);
    // Gives no value both for a Cairn at the top level and for an unknown id. That is enough here:
    // the child must report its parent, so a lost Cairn and a lost link both fail the check.
    const auto parentOf = [&](std::int64_t id) {
        for (const Cairn& c : store->cairnsFacet().cairns()) {
            if (c.id == id) return c.parentId;
        }
        return std::optional<std::int64_t>();
    };

    PortableOrg twins = cairnChain(2);
    // The chain already has a Cairn with the guid g0, so this one clashes by identity although its
    // name is new.
    twins.cairns.push_back({"g0", "Twin", std::nullopt, 2, std::nullopt, ""});
    PortableOrg tagTwins;
    // The names differ on purpose: only the shared guid t1 can be the reason for the refusal.
    tagTwins.tags = {{"t1", "one", std::nullopt}, {"t1", "two", std::nullopt}};
    const fs::path pipe = folder() / "pipe.orvaneorg";
    // Opening a named pipe for reading normally blocks until someone opens it for writing, and
    // nobody does here. The restore must look at the kind of file first, or this test would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path directory = folder() / "folder.orvaneorg";
    fs::create_directory(directory);

    struct Case {
        const char* name;
        std::optional<PortableOrg> content;  // none: the path is used as it is
        fs::path path;
        std::string sentence;
    };
    // The chain of 20,000 goes far beyond the limit of 256 and must end in a sentence, not in
    // exhausted stack space. The last two cases have no content, as the pipe and the folder
    // already exist.
    const Case cases[] = {
        {"20,000 levels deep", cairnChain(20000), folder() / "deep.orvaneorg",
         "This organizing backup nests Cairns 20000 levels deep; Orvane keeps at most 256 levels. Nothing was "
         "restored."},
        {"two Cairns with one guid", twins, folder() / "twins.orvaneorg",
         "This organizing backup is damaged: two Cairns carry the same identity (g0). Nothing was restored."},
        {"two tags with one guid", tagTwins, folder() / "tags.orvaneorg",
         "This organizing backup is damaged: two tags carry the same identity (t1). Nothing was restored."},
        {"a named pipe", std::nullopt, pipe,
         "That doesn't look like a Orvane organizing backup: " + pipe.string() + " is not a regular file"},
        {"a folder", std::nullopt, directory,
         "That doesn't look like a Orvane organizing backup: " + directory.string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        // Skipped for the pipe and the folder: opening the pipe for writing would block for want
        // of a reader.
        if (c.content) std::ofstream(c.path, std::ios::binary) << c.content->toJSON(JSONLayout::indented);
        // The whole sentence is compared, so a restore that succeeds, and so gives no value, fails
        // here too.
        EXPECT_EQ(organising_backup::restore(*store, c.path, nullptr), c.sentence) << c.name;
        EXPECT_EQ(store->tagsFacet().tagNames(first), std::vector<std::string>{"Keep"}) << c.name;
        EXPECT_EQ(parentOf(child), parent) << c.name;
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

class OrganisingBackupAppTest : public AppFixture {};

// Restores through the application state and checks what it adds to the plain restore: an answer
// that comes later, a summary with counts and a notice that the index changed.
TEST_F(OrganisingBackupAppTest, RestoreThroughTheApplicationStateTellsTheLibrary) {
    auto state = open();
    state->start();
    // Lets the work of the launch finish before files are seeded, so that it does not mix with
    // what is measured below.
    settle(*state);
    IndexStoreTestSupport::seedFilesWithFingerprints(state->store(), {std::string(64, 'c')});
    const auto file = *state->store().filesFacet().fileId("/seed/0");
    EXPECT_TRUE(state->store().tagsFacet().addTag("Kept", {file}));
    const std::filesystem::path backup = root() / "backup.orvaneorg";
    ASSERT_EQ(state->exportOrganizing(backup), std::nullopt);
    // Added after the export, so it is missing from the backup: the restore must remove it and the
    // undo must bring it back.
    EXPECT_TRUE(state->store().tagsFacet().addTag("Extra", {file}));

    int notices = 0;
    // Registered only now, so changes announced during launch are not counted.
    state->indexDidChange.add([&] { ++notices; });
    ManualExecutor loop;
    UndoManager undo(loop);
    std::optional<AppState::OrganizingRestore> outcome;
    // Runs one restore to its end. The old outcome is cleared first, since otherwise the answer of
    // an earlier call would pass for this one; settling then delivers the new answer.
    const auto restore = [&](const std::filesystem::path& file) {
        outcome.reset();
        state->restoreOrganizing(file, &undo, [&](AppState::OrganizingRestore done) { outcome = std::move(done); });
        EXPECT_FALSE(outcome) << "the backup is read in the background, and the answer comes on the main thread";
        settle(*state);
        EXPECT_TRUE(outcome);
    };
    // A pipe is refused at once: nothing waits for a writer.
    const std::filesystem::path pipe = root() / "pipe.orvaneorg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    restore(pipe);
    ASSERT_TRUE(outcome && outcome->failure);
    EXPECT_EQ(outcome->failure->rfind("That doesn't look like a Orvane organizing backup: ", 0), 0u);

    restore(backup);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failure, std::nullopt);
    ASSERT_TRUE(outcome->summary);
    // Only "Kept" was in the backup. The space before the 1 keeps a count such as 11 from
    // matching.
    EXPECT_NE(outcome->summary->find(" 1 tags, "), std::string::npos) << *outcome->summary;
    EXPECT_EQ(state->store().tagsFacet().tagNames(file), std::vector<std::string>{"Kept"});
    // At least one notice, as the number sent for a single restore is not fixed here.
    EXPECT_GE(notices, 1);
    undo.closeGroup();
    // A single step brings "Extra" back, so the refused pipe left no step of its own on top of the
    // restore.
    undo.undo();
    EXPECT_TRUE(state->store().tagsFacet().tagExists("Extra"));
}

}  // namespace
}  // namespace orvane
