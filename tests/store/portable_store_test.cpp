// GCC 12 reads members of <regex>'s own states as maybe uninitialized when the
// code is built for AddressSanitizer (scripts/sanitize), a known false alarm.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "store_fixture.h"

#include "store/cairn_rows.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_portable.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_test_support.h"
#include "store/portable_snapshots.h"
#include "store/vector_blob.h"

#include <regex>

namespace orvane {
namespace {

// The helpers read one file's relations as a single joined text in a fixed order, so a test can
// compare them without depending on row order. For a file with none, group_concat gives NULL,
// which the tests expect to read as an empty string.
class PortableStoreTest : public StoreTest {
protected:
    std::string cairnOf(std::int64_t fileId) {
        // The sorting sits in an inner select because group_concat joins the rows in the order
        // they reach it.
        return run("SELECT group_concat(c.name, ',') FROM (SELECT c.name FROM cairn_files cf JOIN cairns c ON c.id = "
                   "cf.cairn_id WHERE cf.file_id = " + std::to_string(fileId) + " ORDER BY c.name) c");
    }
    std::string tagsOf(std::int64_t fileId) {
        return run("SELECT group_concat(name, ',') FROM (SELECT t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id "
                   "WHERE ft.file_id = " + std::to_string(fileId) + " ORDER BY t.name)");
    }
    // Chunks that share an ord are told apart by id, so the text is the same on each call.
    std::string chunkTexts(std::int64_t fileId) {
        return run("SELECT group_concat(text, '|') FROM (SELECT text FROM chunks WHERE file_id = " +
                   std::to_string(fileId) + " ORDER BY ord, id)");
    }
};

TEST_F(PortableStoreTest, EnsureGuidsGivesEachObjectOneGuidOnce) {
    // The index already holds its first Cairn, so one tag and one smart folder make three objects,
    // one of each kind.
    run("INSERT INTO tags(name) VALUES('t'); INSERT INTO smart_folders(name, criteria) VALUES('s', '{}')");
    EXPECT_TRUE(store->portableFacet().ensureGuids());
    const std::string all = "SELECT group_concat(guid, ',') FROM (SELECT guid FROM cairns UNION ALL SELECT guid FROM tags "
                            "UNION ALL SELECT guid FROM smart_folders)";
    const std::string first = run(all);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32},[0-9a-f]{32},[0-9a-f]{32}"))) << first;
    EXPECT_TRUE(store->portableFacet().ensureGuids());
    // The second call must leave existing guids alone. Imports match objects by guid, so a changed
    // one would look like a different object to other machines.
    EXPECT_EQ(run(all), first);
}

// Takes an organisation through export, JSON text and import into a second index whose rows have
// other ids and paths, then back into its own index.
TEST_F(PortableStoreTest, ExportThenImportIntoAFreshIndexGivesTheSameOrganisation) {
    const auto a = addFingerprinted("/lib/a.txt", "1-aa");
    const auto b = addFingerprinted("/lib/b.txt", "2-bb");
    const auto loose = addFile("/lib/unread.txt");  // no fingerprint: cannot travel
    run("INSERT INTO cairns(name, parent_id, position, color, notes) VALUES('Work', NULL, 5, '#fc0', 'it''s');"
        "INSERT INTO cairns(name, parent_id, position) SELECT 'Sub', id, -2 FROM cairns WHERE name = 'Work';"
        "INSERT INTO tags(name, color) VALUES('urgent', '#f00'), ('later', NULL);"
        "INSERT INTO smart_folders(name, criteria) VALUES('PDFs', '{\"q\":\"a\\nb\"}');");
    const std::string work = run("SELECT id FROM cairns WHERE name = 'Work'");
    const std::string sub = run("SELECT id FROM cairns WHERE name = 'Sub'");
    // What a favourite's ref holds depends on its kind: a row id for Cairns and files, a name for
    // tags, a path for folders. Row ids mean nothing in another index, so the export has to turn
    // them into guids and fingerprints.
    run("INSERT INTO cairn_files VALUES(" + work + ", " + std::to_string(a) + "), (" + sub + ", " + std::to_string(b) +
        "), (" + sub + ", " + std::to_string(loose) + ");"
        "INSERT INTO file_tags SELECT " + std::to_string(a) + ", id FROM tags;"
        "INSERT INTO favorites(kind, ref) VALUES('cairn', '" + sub + "'), ('file', '" + std::to_string(b) +
        "'), ('file', '" + std::to_string(loose) + "'), ('tag', 'later'), ('folder', '/lib'), ('cairn', '999');"
        "UPDATE files SET display_name = 'Alpha', notes = 'note a' WHERE id = " + std::to_string(a));
    // The rows above were inserted without guids, and a snapshot names Cairns, tags and smart
    // folders by guid, so this comes before the export.
    EXPECT_TRUE(store->portableFacet().ensureGuids());
    const PortableOrg exported = store->portableFacet().exportPortableOrg();
    // Of six favourites four travel: the unread file has no fingerprint, and there is no Cairn
    // 999. The unread file's membership stays behind too, leaving two of three. The third Cairn is
    // the one the index began with.
    EXPECT_EQ(exported.summary(), "3 cairns, 2 tags, 1 smart folders, 2 memberships, 2 file-tags, 4 favorites, 1 names, 1 notes");

    // Another index holding the same files under other paths.
    const auto otherFolder = makeScratchFolder();
    MemoryKeyValueStore otherSettings;
    {
        // The inner block closes this index before its folder is removed.
        IndexStore other(otherFolder / "index.db", otherSettings);
        // Seeded in the opposite order to the files above, so a row id carried over as it is would
        // point at the wrong file.
        IndexStoreTestSupport::seedFilesWithFingerprints(other, {"2-bb", "1-aa"});
        auto decoded = PortableOrg::fromJSON(exported.toJSON(JSONLayout::indented));
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(other.portableFacet().importPortableOrg(*decoded));
        PortableOrg reimported = other.portableFacet().exportPortableOrg();
        // The file names are those of the other index's rows.
        for (auto& m : reimported.memberships) m.fileName = m.fileFingerprint == "1-aa" ? "a.txt" : "b.txt";
        // The tags, the display name and the note all belong to file a, so one name does for these
        // three lists.
        for (auto& t : reimported.fileTags) t.fileName = "a.txt";
        for (auto& d : reimported.displayNames) d.fileName = "a.txt";
        for (auto& n : reimported.fileNotes) n.fileName = "a.txt";
        EXPECT_EQ(reimported, exported) << reimported.toJSON() << "\n" << exported.toJSON();
    }
    std::filesystem::remove_all(otherFolder);

    // And into the same index: same guids, same row ids.
    EXPECT_TRUE(store->portableFacet().importPortableOrg(exported));
    EXPECT_EQ(store->portableFacet().exportPortableOrg(), exported);
    EXPECT_EQ(run("SELECT id FROM cairns WHERE name = 'Work'"), work);
    EXPECT_EQ(run("SELECT notes FROM cairns WHERE name = 'Work'"), "it's");
}

// When several files share a fingerprint, a membership that gives a file name goes to the copy
// with that name. The others are dealt out to the copies in turn, lowest id first.
TEST_F(PortableStoreTest, CopiesOfOneFingerprintShareTheRelationsByNameThenInTurn) {
    const auto low = addFingerprinted("/lib/one/copy.txt", "5-cc");
    const auto high = addFingerprinted("/lib/two/other.txt", "5-cc");
    PortableOrg org;
    org.cairns = {{"g1", "First", std::nullopt, 1, std::nullopt, ""},
                  {"g2", "Second", std::nullopt, 2, std::nullopt, ""},
                  {"g3", "Third", std::nullopt, 3, std::nullopt, ""},
                  {"g4", "Named", std::nullopt, 4, std::nullopt, ""}};
    org.memberships = {{"g1", "5-cc", std::nullopt},
                       {"g2", "5-cc", std::nullopt},
                       {"g3", "5-cc", std::nullopt},
                       {"g4", "5-cc", "other.txt"}};
    EXPECT_TRUE(store->portableFacet().importPortableOrg(org));
    // Dealt in turn, g1 goes to low, g2 to high and g3 to low again. g4 names other.txt and so
    // goes to high.
    EXPECT_EQ(cairnOf(low), "First,Third");
    EXPECT_EQ(cairnOf(high), "Named,Second");

    // The name wins over the id order as soon as it is given.
    org.memberships = {{"g1", "5-cc", "other.txt"}, {"g2", "5-cc", std::nullopt}};
    EXPECT_TRUE(store->portableFacet().importPortableOrg(org));
    // g1 now goes to high by name, and g2, without a name, starts the turn at low. The memberships
    // of the first import are gone, as this snapshot replaces them.
    EXPECT_EQ(cairnOf(high), "First");
    EXPECT_EQ(cairnOf(low), "Second");
}

TEST_F(PortableStoreTest, ADuplicateTagNameNeverAttachesToAnUnrelatedTag) {
    const auto file = addFingerprinted("/lib/a.txt", "1-aa");
    PortableOrg org;
    // t-3 repeats the name of t-1 under another guid. The store keeps one row per name, so t-3 has
    // to lead to the row of t-1, and the file tag and favourite that use t-3 must follow it there.
    org.tags = {{"t-1", "alpha", std::nullopt}, {"t-2", "beta", std::nullopt}, {"t-3", "alpha", "#000"}};
    org.fileTags = {{"1-aa", "t-3", std::nullopt}};
    org.favorites = {{"tag", "t-3"}};
    // The counter belongs to the class and not to this store, so only the difference across the
    // import says anything.
    const auto failuresBefore = IndexStore::failedStatements();
    EXPECT_TRUE(store->portableFacet().importPortableOrg(org));
    EXPECT_EQ(IndexStore::failedStatements(), failuresBefore);  // the second "alpha" is found, not tried
    // If the second "alpha" were inserted and refused, SQLite's last insert id would still be that
    // of "beta", and the file could end up with the wrong tag.
    EXPECT_EQ(tagsOf(file), "alpha");
    EXPECT_EQ(run("SELECT ref FROM favorites WHERE kind = 'tag'"), "alpha");
    EXPECT_EQ(run("SELECT COUNT(*) FROM tags"), "2");
}

// A parent link is made only if the parent is known and the link closes no ring. A Cairn whose
// link is not made becomes a root and is not dropped.
TEST_F(PortableStoreTest, ImportedParentCyclesAreBroken) {
    PortableOrg org;
    // a, b and c form a ring with kid hanging from it, self is its own parent, and orphan names a
    // guid the snapshot does not contain.
    org.cairns = {{"a", "A", "b", 1, std::nullopt, ""},
                  {"b", "B", "c", 1, std::nullopt, ""},
                  {"c", "C", "a", 1, std::nullopt, ""},
                  {"self", "Self", "self", 1, std::nullopt, ""},
                  {"kid", "Kid", "a", 1, std::nullopt, ""},
                  {"orphan", "Orphan", "nowhere", 1, std::nullopt, ""}};
    EXPECT_TRUE(store->portableFacet().importPortableOrg(org));
    EXPECT_EQ(run("SELECT parent_id IS NULL FROM cairns WHERE name = 'Self'"), "1");
    EXPECT_EQ(run("SELECT parent_id IS NULL FROM cairns WHERE name = 'Orphan'"), "1");
    EXPECT_EQ(run("SELECT p.name FROM cairns c JOIN cairns p ON p.id = c.parent_id WHERE c.name = 'Kid'"), "A");
    // A → B → C and the link that would close the ring is not made.
    EXPECT_EQ(run("SELECT p.name FROM cairns c JOIN cairns p ON p.id = c.parent_id WHERE c.name = 'A'"), "B");
    EXPECT_EQ(run("SELECT p.name FROM cairns c JOIN cairns p ON p.id = c.parent_id WHERE c.name = 'B'"), "C");
    EXPECT_EQ(run("SELECT parent_id IS NULL FROM cairns WHERE name = 'C'"), "1");
    // Every chain of parents ends.
    EXPECT_EQ(run("WITH RECURSIVE up(id, steps) AS (SELECT id, 0 FROM cairns UNION ALL SELECT c.parent_id, steps + 1 "
                  "FROM up JOIN cairns c ON c.id = up.id WHERE c.parent_id IS NOT NULL AND steps < 50) "
                  "SELECT MAX(steps) FROM up"),
              "3");
}

// Cairns beyond the depth limit are neither lost nor made roots: they are attached to the last
// parent that may still have children.
TEST_F(PortableStoreTest, ADeepChainIsKeptToTheDeepestLevelAndTheRestFlattenedThere) {
    constexpr std::size_t kDepth = 20000;
    EXPECT_TRUE(store->portableFacet().importPortableOrg(cairnChain(kDepth)));
    const auto parentOf = [&](const std::string& name) {
        return run("SELECT p.name FROM cairns c JOIN cairns p ON p.id = c.parent_id WHERE c.name = '" + name + "'");
    };
    // The count also shows that the Cairn the index began with is gone, since it is not in the
    // snapshot; with it there would be one more.
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns"), std::to_string(kDepth));
    EXPECT_EQ(parentOf("c1"), "c0");
    EXPECT_EQ(parentOf("c255"), "c254") << "the deepest level kept";
    // Below it every Cairn sits beside c255, inside c254.
    EXPECT_EQ(parentOf("c256"), "c254");
    EXPECT_EQ(parentOf("c19999"), "c254");
    // With c0 at level 1, c254 is at level 255 and its children are at level 256, the limit. It
    // holds c255 to c19999: 20000 - 256 + 1 = 19745.
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns WHERE parent_id = (SELECT id FROM cairns WHERE name = 'c254')"),
              std::to_string(kDepth - kMaxCairnDepth + 1));
    // Walks down from the roots. A Cairn caught in a ring is not reachable from a root, so a full
    // count also shows that there is no ring.
    EXPECT_EQ(run("WITH RECURSIVE down(id, level) AS (SELECT id, 1 FROM cairns WHERE parent_id IS NULL\n"
                  "UNION ALL SELECT c.id, level + 1 FROM cairns c JOIN down ON c.parent_id = down.id)\n"
                  "SELECT COUNT(*) || ' ' || MAX(level) FROM down"),
              std::to_string(kDepth) + " " + std::to_string(kMaxCairnDepth));
    EXPECT_TRUE(store->statsFacet().organisingProblems().empty());
}

// An import without a base replaces the organisation, except for what the snapshot has no means to
// describe: files without a fingerprint and columns that have no field in it.
TEST_F(PortableStoreTest, ImportKeepsWhatTheSnapshotCannotCarry) {
    const auto unread = addFile("/lib/new.txt");
    const auto read = addFingerprinted("/lib/old.txt", "1-aa");
    run("INSERT INTO cairns(name, position, linked_path, linked_bookmark, source_path, guid) "
        "VALUES('Linked', 1, '/home/u/Docs', x'0102', '/home/u/Src', 'g-linked'), ('Gone', 2, '/x', NULL, NULL, 'g-gone');"
        "INSERT INTO tags(name, guid) VALUES('keep', 'g-tag'), ('drop', 'g-drop');");
    // Both files get the same display name and note, so the differences checked below come from
    // the fingerprint alone.
    run("INSERT INTO cairn_files SELECT id, " + std::to_string(unread) + " FROM cairns WHERE guid IN ('g-linked', 'g-gone');"
        "INSERT INTO cairn_files SELECT id, " + std::to_string(read) + " FROM cairns WHERE guid = 'g-linked';"
        "INSERT INTO file_tags SELECT " + std::to_string(unread) + ", id FROM tags;"
        "UPDATE files SET display_name = 'Shown', notes = 'kept note' WHERE id IN (" + std::to_string(unread) + ", " +
        std::to_string(read) + ")");

    PortableOrg org;  // from a machine that never saw the unread file
    // Same guid with a new name, so the existing row is changed in place. That is what lets its
    // linked path, bookmark and source path survive.
    org.cairns = {{"g-linked", "Linked, renamed", std::nullopt, 1, std::nullopt, ""}};
    org.tags = {{"g-tag", "keep", std::nullopt}};
    EXPECT_TRUE(store->portableFacet().importPortableOrg(org));

    EXPECT_EQ(cairnOf(unread), "Linked, renamed");
    EXPECT_EQ(cairnOf(read), "");  // its membership was the snapshot's to decide
    // "keep" is matched by guid and stays on the unread file. "drop" is not in the snapshot, so
    // the tag goes and takes its link with it.
    EXPECT_EQ(tagsOf(unread), "keep");
    EXPECT_EQ(run("SELECT display_name FROM files WHERE id = " + std::to_string(unread)), "Shown");
    // The snapshot can speak for a file with a fingerprint, so a display name it does not list is
    // cleared. A note it does not list stays, as the next check shows.
    EXPECT_EQ(run("SELECT display_name IS NULL FROM files WHERE id = " + std::to_string(read)), "1");
    EXPECT_EQ(run("SELECT notes FROM files WHERE id = " + std::to_string(read)), "kept note");
    EXPECT_EQ(run("SELECT linked_path || '|' || hex(linked_bookmark) || '|' || source_path FROM cairns WHERE guid = 'g-linked'"),
              "/home/u/Docs|0102|/home/u/Src");
    // A Cairn missing from the snapshot is removed even though the unread file was in it; that
    // file's memberships survive only in Cairns that stay.
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns WHERE guid = 'g-gone'"), "0");
}

// Vectors are judged one by one by their decoded width, while files this machine read itself are
// left out of the import altogether.
TEST_F(PortableStoreTest, IndexImportTakesOnlyFittingVectorsAndKeepsWhatThisMachineRead) {
    // This machine read "own" itself (a real modification time), with 3-float vectors.
    auto ownStored = store->filesFacet().replaceFile(0, "/lib/own.txt", "own.txt", 1000, 10, 500, "Text", "mine",
                                        {{"mine", {1, 2, 3}, std::nullopt}});
    ASSERT_TRUE(ownStored);
    const auto own = ownStored->fileId;
    // Gives the file the fingerprint that the snapshot uses too, so "theirs" would reach it if the
    // import did not pass over files read here.
    run("UPDATE files SET fingerprint = 'fp-own' WHERE id = " + std::to_string(own));
    IndexStoreTestSupport::seedFilesWithFingerprints(*store, {"fp-seed", "fp-seed", "fp-img", "fp-foreign"});  // two copies of fp-seed
    const auto seed = std::stoll(run("SELECT MIN(id) FROM files WHERE fingerprint = 'fp-seed'"));
    const auto copy = std::stoll(run("SELECT MAX(id) FROM files WHERE fingerprint = 'fp-seed'"));

    PortableIndex index;
    // No dimension is passed, and the chunk already stored is 3 floats wide, so 3 is the width
    // that fits. Of the five chunks of fp-seed two are taken: the 3-wide one and the one with an
    // empty vector. The others are dropped one at a time: "@@@@" does not decode, "AAAAAAA=" gives
    // five bytes, and the last has four floats.
    index.files = {
        {"fp-own", {{0, "theirs", vector64({9, 9, 9})}}, std::nullopt},
        {"fp-seed",
         {{0, "ok", vector64({1, 1, 1})},
          {1, "empty vector", ""},
          {2, "not base64", "@@@@"},
          {3, "odd bytes", "AAAAAAA="},
          {4, "wrong width", vector64({1, 1, 1, 1})}},
         std::nullopt},
        {"fp-img", {}, vector64({5, 6})},
        {"fp-foreign", {{0, "other embedder", vector64({1, 2, 3, 4, 5})}}, std::nullopt},
        {"fp-nobody", {{0, "x", vector64({1, 1, 1})}}, std::nullopt},
    };
    EXPECT_TRUE(store->portableFacet().importPortableIndex(index));

    EXPECT_EQ(chunkTexts(own), "mine");
    EXPECT_EQ(chunkTexts(seed), "ok|empty vector");
    EXPECT_EQ(chunkTexts(copy), "");  // only the lowest id takes the chunks
    EXPECT_EQ(run("SELECT length(vector) FROM chunks WHERE text = 'empty vector'"), "0");
    const auto img = run("SELECT id FROM files WHERE fingerprint = 'fp-img'");
    // Two floats of four bytes each. The image vector is taken although it is not as wide as the
    // chunks.
    EXPECT_EQ(run("SELECT length(vector) FROM image_features WHERE file_id = " + img), "8");
    // "other embedder" is five floats wide, and no file here has the fingerprint fp-nobody, so
    // neither text may appear.
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks WHERE text IN ('other embedder', 'x')"), "0");

    // An entry without an image removes the file's image; one none of whose
    // chunks fits changes nothing.
    run("INSERT INTO chunks(file_id, ord, text, vector) SELECT id, 0, 'before', x'000000000000000000000000' FROM files "
        "WHERE fingerprint = 'fp-foreign'");
    // fp-img had an image and no chunks before; this entry is the reverse. fp-foreign has one
    // chunk, again five floats wide.
    index.files = {{"fp-img", {{0, "text now", vector64({2, 2, 2})}}, std::nullopt},
                   {"fp-foreign", {{0, "wide", vector64({1, 2, 3, 4, 5})}}, std::nullopt}};
    EXPECT_TRUE(store->portableFacet().importPortableIndex(index));
    EXPECT_EQ(run("SELECT COUNT(*) FROM image_features WHERE file_id = " + img), "0");
    EXPECT_EQ(chunkTexts(std::stoll(img)), "text now");
    // The new chunks have to be checked before the old ones are deleted; the other way round,
    // "before" would be lost with nothing to replace it.
    EXPECT_EQ(run("SELECT group_concat(text) FROM chunks c JOIN files f ON f.id = c.file_id WHERE f.fingerprint = 'fp-foreign'"),
              "before");

    // The caller's dimension rules when given.
    index.files = {{"fp-foreign", {{0, "wide", vector64({1, 2, 3, 4, 5})}}, std::nullopt}};
    // Passing 5 overrides the width found in the store, so the same entry that was refused above
    // now replaces "before".
    EXPECT_TRUE(store->portableFacet().importPortableIndex(index, 5));
    EXPECT_EQ(run("SELECT group_concat(text) FROM chunks c JOIN files f ON f.id = c.file_id WHERE f.fingerprint = 'fp-foreign'"),
              "wide");
}

// Files with equal fingerprints have equal content, so one of them stands for all in the export.
TEST_F(PortableStoreTest, IndexExportCarriesOneCopyPerFingerprint) {
    EXPECT_EQ(store->portableFacet().exportPortableIndex(), PortableIndex());
    // The chunk texts begin with the path, so the export shows which of the two copies it was
    // taken from.
    for (const char* path : {"/lib/a.txt", "/lib/b.txt"}) {
        auto stored = store->filesFacet().replaceFile(0, path, "x", 1, 1, 1, "Text", "t",
                                         {{std::string(path) + "#0", {1, 2}, std::nullopt},
                                          {std::string(path) + "#1", {3, 4}, std::nullopt}});
        ASSERT_TRUE(stored);
        EXPECT_TRUE(store->chunksFacet().setImageFeature(stored->fileId, std::vector<float>{7, 8}));
    }
    // Has chunks but gets no fingerprint, and without one other machines could not match it, so it
    // must not appear in the export.
    store->filesFacet().replaceFile(0, "/lib/none.txt", "none", 1, 1, 1, "Text", "t", {{"no fingerprint", {1, 2}, std::nullopt}});
    run("UPDATE files SET fingerprint = 'fp' WHERE path IN ('/lib/a.txt', '/lib/b.txt')");
    const PortableIndex index = store->portableFacet().exportPortableIndex();
    ASSERT_EQ(index.files.size(), 1u);
    ASSERT_EQ(index.files[0].chunks.size(), 2u);
    // a.txt was stored first and is the copy that travels. Both its chunks come from the same file
    // and are not mixed with those of b.txt.
    EXPECT_EQ(index.files[0].chunks[0].text, "/lib/a.txt#0");
    EXPECT_EQ(index.files[0].chunks[1].vectorBase64, vector64({3, 4}));
    EXPECT_EQ(index.files[0].imageVectorBase64, vector64({7, 8}));
}

// Files that only other machines hold get rows of their own here, marked with the machine's name.
// Each rebuild brings those rows in line with the catalogues it is given.
TEST_F(PortableStoreTest, RemoteRowsFollowTheCataloguesOfOtherMachines) {
    EXPECT_EQ(store->portableFacet().exportCatalog(), PortableCatalog());
    const auto mine = addFingerprinted("/lib/mine.txt", "1-mine");
    const auto gone = addFingerprinted("/lib/gone.txt", "2-gone");
    store->filesFacet().setFileMissing(gone, true);
    run("UPDATE files SET display_name = 'Mine!' WHERE id = " + std::to_string(mine));

    const std::vector<RemoteCatalog> catalogs = {
        {"Zed's laptop", "laptopcomputer",
         {{"3-both", "Report.pdf", 1234, "PDF"}, {"1-mine", "x", 1, ""}, {"3-both", "Copy.pdf", 1234, "PDF"}}},
        {"Anna's desk", "desktopcomputer", {{"3-both", "Other name.pdf", 99, "Other"}, {"2-gone", "g", 1, ""}, {"4-one", "a", 7, ""}}},
    };
    EXPECT_TRUE(store->portableFacet().rebuildRemoteFiles(catalogs));
    // Three of the five different entries concern files known here or repeated: 1-mine and 2-gone
    // have rows already, even though the second is missing, and 3-both is listed three times. That
    // leaves one row each for 3-both and 4-one.
    EXPECT_EQ(run("SELECT COUNT(*) FROM files WHERE remote_device IS NOT NULL"), "2");
    // Name, size and kind come from the first entry for the fingerprint, in the order the
    // catalogues were passed. The device names are sorted, and the icon belongs to the first of
    // them, so it is Anna's. The row counts as missing because the file is not here, and its path
    // is built from the fingerprint.
    EXPECT_EQ(run("SELECT name || '|' || size || '|' || kind || '|' || remote_device || '|' || remote_icon || '|' || missing "
                  "|| '|' || path FROM files WHERE fingerprint = '3-both'"),
              "Report.pdf|1234|PDF|Anna's desk, Zed's laptop|desktopcomputer|1|orvane-remote:/3-both");

    const auto records = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    const auto remote = std::find_if(records.begin(), records.end(), [](const RecordItem& r) { return r.name == "a"; });
    ASSERT_NE(remote, records.end());
    EXPECT_EQ(remote->remoteDevice, "Anna's desk");
    EXPECT_EQ(remote->remoteIcon, "desktopcomputer");
    EXPECT_TRUE(remote->missing);

    // Zero counts as no date, so the entry exported below has no modified, created or added value
    // and equals one written with four fields.
    run("UPDATE files SET modified = 0, ctime = 0, indexed_at = 0 WHERE id = " + std::to_string(mine));
    const PortableCatalog catalog = store->portableFacet().exportCatalog();
    // One entry for five fingerprints' worth of rows would be too many: the missing file is left
    // out, and so are the remote rows, which are not this machine's to offer.
    ASSERT_EQ(catalog.files.size(), 1u);
    // The display name is exported in place of the file name.
    EXPECT_EQ(catalog.files[0], (PortableCatalog::Entry{"1-mine", "Mine!", 10, "Text"}));

    // Organisation and index reach remote rows; the next rebuild takes them away.
    PortableOrg org;
    org.cairns = {{"g", "Shared", std::nullopt, 1, std::nullopt, ""}};
    org.memberships = {{"g", "4-one", std::nullopt}};
    EXPECT_TRUE(store->portableFacet().importPortableOrg(org));
    PortableIndex index;
    index.files = {{"4-one", {{0, "remote text", vector64({1})}}, std::nullopt}};
    EXPECT_TRUE(store->portableFacet().importPortableIndex(index));
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks WHERE text = 'remote text'"), "1");
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairn_files"), "1");

    // With no catalogues, no other machine holds anything. The remote rows go together with their
    // chunks and memberships, and the two local files stay, the missing one included.
    EXPECT_TRUE(store->portableFacet().rebuildRemoteFiles({}));
    EXPECT_EQ(run("SELECT COUNT(*) FROM files WHERE remote_device IS NOT NULL"), "0");
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks WHERE text = 'remote text'"), "0");
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairn_files"), "0");
    EXPECT_EQ(run("SELECT COUNT(*) FROM files"), "2");
}

TEST_F(PortableStoreTest, RemoteRowsShowTheDatesTheirComputerKnowsAndNeverMakeThemUp) {
    const auto mine = addFingerprinted("/lib/mine.txt", "1-mine");
    // Three different values show which column feeds which field: ctime is exported as created and
    // indexed_at as added.
    run("UPDATE files SET modified = 1700000000.5, ctime = 1600000000, indexed_at = 1750000000 WHERE id = " +
        std::to_string(mine));
    const PortableCatalog catalog = store->portableFacet().exportCatalog();
    ASSERT_EQ(catalog.files.size(), 1u);
    EXPECT_EQ(catalog.files[0].modified, 1700000000.5);
    EXPECT_EQ(catalog.files[0].created, 1600000000.0);
    EXPECT_EQ(catalog.files[0].added, 1750000000.0);
    EXPECT_EQ(PortableCatalog::fromJSON(catalog.toJSON()), catalog);
    // A catalogue of an earlier version has no dates; a date that is no date is not taken.
    const auto older = PortableCatalog::fromJSON(
        R"({"version":1,"files":[{"fingerprint":"2-far","name":"n","size":1,"kind":"","modified":-5}]})");
    ASSERT_TRUE(older);
    // The negative date is dropped by itself, and the entry still reads.
    EXPECT_FALSE(older->files[0].modified);
    EXPECT_FALSE(older->files[0].added);

    auto far = catalog.files[0];
    // A fingerprint that no file here has; under 1-mine the entry would belong to the local file
    // and get no remote row.
    far.fingerprint = "3-far";
    ASSERT_TRUE(store->portableFacet().rebuildRemoteFiles({{"Laptop", "laptopcomputer", {far}}}));
    // Reads the store afresh on each call, so it can be used before and after a rebuild. Without a
    // remote row it gives a blank record.
    const auto remoteRecord = [&] {
        for (const auto& r : store->scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (r.remoteDevice) return r;
        }
        return RecordItem{};
    };
    EXPECT_EQ(remoteRecord().modified, 1700000000.5);
    EXPECT_EQ(remoteRecord().created, 1600000000.0);
    EXPECT_EQ(remoteRecord().added, 1750000000.0);
    // A later date there reaches the same row.
    far.modified = 1710000000;
    // Taken before the second rebuild, so the comparison shows that the row was updated and not
    // deleted and inserted again.
    const auto id = remoteRecord().id;
    ASSERT_TRUE(store->portableFacet().rebuildRemoteFiles({{"Laptop", "laptopcomputer", {far}}}));
    EXPECT_EQ(remoteRecord().id, id);
    EXPECT_EQ(remoteRecord().modified, 1710000000.0);
}

// With a base the import is a three-way merge: the base tells what changed in the snapshot from
// what changed here, and both changes are kept where they do not touch the same value.
TEST_F(PortableStoreTest, AnImportChangesRowsInPlaceAndKeepsWhatChangedHereSinceItsBase) {
    const auto a = addFingerprinted("/lib/a.txt", "1-aa");
    const auto b = addFingerprinted("/lib/b.txt", "2-bb");
    run("INSERT INTO cairns(name, position) VALUES('Work', 1), ('Old', 2);"
        "INSERT INTO tags(name) VALUES('urgent'), ('later');"
        "INSERT INTO smart_folders(name, criteria) VALUES('PDFs', '{}');");
    const std::string work = run("SELECT id FROM cairns WHERE name = 'Work'");
    run("INSERT INTO cairn_files VALUES(" + work + ", " + std::to_string(a) + ");"
        "INSERT INTO file_tags SELECT " + std::to_string(a) + ", id FROM tags WHERE name = 'urgent';"
        "INSERT INTO favorites(kind, ref) VALUES('cairn', '" + work + "'), ('tag', 'urgent');");
    EXPECT_TRUE(store->portableFacet().ensureGuids());
    // Joins the ids of all tags, smart folders and favourites into one text; if it is the same
    // after the import, no such row was replaced by a new one.
    const std::string ids = "SELECT (SELECT group_concat(id, ',') FROM tags) || '/' || (SELECT group_concat(id, ',') "
                            "FROM smart_folders) || '/' || (SELECT group_concat(id, ',') FROM favorites)";
    const std::string idsBefore = run(ids);
    // Exported while both sides are still equal. An export after the local edits below would
    // already contain them, and they would no longer count as changes.
    const PortableOrg base = store->portableFacet().exportPortableOrg();

    // Another machine renamed Work and the tag, moved the file's tag, added a
    // Cairn and deleted "Old".
    PortableOrg theirs = base;
    for (auto& c : theirs.cairns) {
        if (c.name == "Work") c.name = "Work 2";
    }
    // A deletion leaves no mark in the snapshot; it shows only as a Cairn that the base has and
    // the snapshot lacks.
    std::erase_if(theirs.cairns, [](const auto& c) { return c.name == "Old"; });
    theirs.cairns.push_back({std::string(32, 'e'), "New", std::nullopt, 3, std::nullopt, ""});
    for (auto& t : theirs.tags) {
        if (t.name == "urgent") t.name = "now";
    }
    theirs.memberships.push_back({std::string(32, 'e'), "2-bb", std::nullopt});
    // The additions and new names may have upset the canonical order, so it is restored before the
    // import.
    theirs.normalize();
    // Meanwhile, here: words typed into Work's notes and a new Cairn.
    run("UPDATE cairns SET notes = 'typed here' WHERE id = " + work + "; INSERT INTO cairns(name) VALUES('Local')");

    // The merge works field by field: Work takes its name from the snapshot and keeps the notes
    // typed here. "Local" is not in the base, so its absence from the snapshot is no deletion.
    // "Old" is in the base and unchanged here, so its absence is one.
    ASSERT_TRUE(store->portableFacet().importPortableOrg(theirs, &base));
    EXPECT_EQ(run("SELECT name || '|' || notes FROM cairns WHERE id = " + work), "Work 2|typed here");
    EXPECT_EQ(run("SELECT group_concat(name, ',') FROM (SELECT name FROM cairns ORDER BY name)"),
              std::string(IndexStore::kFirstCairnName) + ",Local,New,Work 2");
    EXPECT_EQ(cairnOf(a), "Work 2");
    EXPECT_EQ(cairnOf(b), "New");
    EXPECT_EQ(tagsOf(a), "now");
    // Every row that stayed kept its id; the tag's favourite follows its new name.
    EXPECT_EQ(run(ids), idsBefore);
    // The favourite stores the tag's name, so a rename has to be written into its ref as well.
    EXPECT_EQ(run("SELECT ref FROM favorites WHERE kind = 'tag'"), "now");
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns WHERE name = 'Old'"), "0");

    // Without a base the snapshot replaces what is here.
    ASSERT_TRUE(store->portableFacet().importPortableOrg(theirs));
    // The snapshot still has the empty notes from the time of the base, and without a base nothing
    // marks the typed words as newer.
    EXPECT_EQ(run("SELECT notes FROM cairns WHERE id = " + work), "");
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns WHERE name = 'Local'"), "0");
    // Even a full replacement matches by guid, so the row keeps its id.
    EXPECT_EQ(run("SELECT id FROM cairns WHERE name = 'Work 2'"), work);
}

TEST_F(PortableStoreTest, RemoteRowsStayInPlaceAndPassTheirOrganisationToTheFileWhenItArrives) {
    const std::vector<RemoteCatalog> first = {{"Laptop", "laptopcomputer", {{"4-one", "a.txt", 7, "Text"}}}};
    EXPECT_TRUE(store->portableFacet().rebuildRemoteFiles(first));
    // The id is the measure for the rest of the test: chunks, memberships and favourites refer to
    // it, so a rebuild that made a new row would cut them off.
    const std::string id = run("SELECT id FROM files WHERE fingerprint = '4-one'");
    PortableOrg org;
    org.cairns = {{std::string(32, 'a'), "Shared", std::nullopt, 1, std::nullopt, ""}};
    org.tags = {{std::string(32, 'b'), "red", std::nullopt}};
    org.memberships = {{std::string(32, 'a'), "4-one", std::nullopt}};
    org.fileTags = {{"4-one", std::string(32, 'b'), std::nullopt}};
    // In the snapshot this ref is a fingerprint; the import stores it as the row id of the remote
    // row.
    org.favorites = {{"file", "4-one"}};
    ASSERT_TRUE(store->portableFacet().importPortableOrg(org));
    PortableIndex index;
    index.files = {{"4-one", {{0, "remote text", vector64({1})}}, std::nullopt}};
    EXPECT_TRUE(store->portableFacet().importPortableIndex(index));

    // A renamed entry and a second holder change the row, not its id, chunks or Cairns.
    EXPECT_TRUE(store->portableFacet().rebuildRemoteFiles({{"Laptop", "laptopcomputer", {{"4-one", "b.txt", 7, "Text"}}},
                               {"Desk", "desktopcomputer", {{"4-one", "b.txt", 7, "Text"}}}}));
    // "Desk" comes before "Laptop" although it was passed second, as the names are sorted.
    EXPECT_EQ(run("SELECT id || '|' || name || '|' || remote_device FROM files WHERE fingerprint = '4-one'"),
              id + "|b.txt|Desk, Laptop");
    EXPECT_EQ(chunkTexts(std::stoll(id)), "remote text");
    EXPECT_EQ(cairnOf(std::stoll(id)), "Shared");

    // The file arrives here: its own row takes the remote row's organisation.
    const auto local = addFingerprinted("/lib/a.txt", "4-one");
    // The laptop still lists 4-one, but a local file now has that fingerprint, so the remote row
    // goes. Its Cairn, tag and favourite have to be handed to the local row first, or they would
    // go with it.
    EXPECT_TRUE(store->portableFacet().rebuildRemoteFiles(first));
    EXPECT_EQ(run("SELECT COUNT(*) FROM files WHERE remote_device IS NOT NULL"), "0");
    EXPECT_EQ(cairnOf(local), "Shared");
    EXPECT_EQ(tagsOf(local), "red");
    // The favourite pointed at the id of the remote row, so its ref must be rewritten to the id of
    // the local file.
    EXPECT_EQ(run("SELECT ref FROM favorites WHERE kind = 'file'"), std::to_string(local));
}

}  // namespace
}  // namespace orvane
