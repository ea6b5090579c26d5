// Scope queries and sidebar counts over one small library.

#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Folder 1 "/A" is watched, folder 2 "/R" was removed. Cairns: 10 ⊃ 11 ⊃ 12, and
// 20 and 21 each other's parent (a cycle that sync can produce).
class ScopeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        run("INSERT INTO folders(id, path, added_at, removed) VALUES(1, '/A', 0, 0), (2, '/R', 0, 1)");
        x = addFile("/A/x.txt", 1);
        y = addFile("/A/sub/y.txt", 1);
        hid = addFile("/A/.hid", 1);
        // The path begins with "/A" but lies outside that folder. It would slip into the folder
        // scope if paths were compared by bare prefix.
        z = addFile("/AB/z.txt");
        gone = addFile("/R/gone.PDF", 2);
        loose = addFile("/L/l.pdf");
        // The percent sign, underscore and quote are all legal in a path but have a meaning in
        // SQL, so this folder fails if its path is pasted into a pattern or a statement unescaped.
        odd = addFile("/P%_'Q/f.txt");
        // Named "pdf" without a dot, so it has no extension and must not be counted among the
        // PDFs.
        plain = addFile("/PxyQ/pdf");
        store->filesFacet().setFileHidden(hid, true);
        run("INSERT INTO cairns(id, name, parent_id) VALUES(10, 'top', NULL), (11, 'mid', 10), (12, 'low', 11),"
            " (20, 'ping', 21), (21, 'pong', 20)");
        member(10, x);
        member(10, hid);
        member(11, y);
        member(12, z);
        member(20, loose);
        // File x is now in Cairn 10 and in Cairn 21, so lists built from memberships could name it
        // twice.
        member(21, x);
        // Membership does not make a removed folder's file visible: this one must be absent from
        // the lists and counts of Cairn 10.
        member(10, gone);
        // Two tags that differ only in case are separate tags. Folder paths, in contrast, are
        // matched in any case.
        run("INSERT INTO tags(id, name) VALUES(1, 'Work'), (2, 'work'), (3, 'b-tag')");
        tag(loose, 1);
        tag(y, 2);
        tag(y, 3);
        // Gives the two recent lists opposite orders: a higher id was added later but modified
        // earlier. File x has the lowest id and so is the newest by modification.
        run("UPDATE files SET indexed_at = id, mtime = 100 - id, modified = 100 - id");
    }
    void member(std::int64_t cairn, std::int64_t file) {
        run("INSERT INTO cairn_files(cairn_id, file_id) VALUES(" + std::to_string(cairn) + ", " + std::to_string(file) + ")");
    }
    void tag(std::int64_t file, int tagId) {
        run("INSERT INTO file_tags(file_id, tag_id) VALUES(" + std::to_string(file) + ", " + std::to_string(tagId) + ")");
    }

    std::int64_t x = 0, y = 0, hid = 0, z = 0, gone = 0, loose = 0, odd = 0, plain = 0;
};

}  // namespace

TEST_F(ScopeTest, EveryScopeListsExactlyItsVisibleFiles) {
    struct Case {
        std::string label;
        LibraryScope scope;
        bool recursive;
        bool showHidden;
        std::set<std::int64_t> expected;
    };
    const std::optional<SmartCriteria> noCriteria;
    // Without recursion Cairn 10 lists its own x only; with it, y comes from 11 and z from 12. For
    // the cycle, 20 gives loose and 21 gives x, and the walk back to 20 must end there. Unfiled is
    // what remains once x, y, z and loose are taken out as members.
    const std::vector<Case> cases = {
        {"all", LibraryScope::all(), false, false, {x, y, z, loose, odd, plain}},
        {"all with hidden", LibraryScope::all(), false, true, {x, y, hid, z, loose, odd, plain}},
        {"folder", LibraryScope::folder("/A"), false, false, {x, y}},
        {"folder, other case", LibraryScope::folder("/a"), false, false, {x, y}},
        {"folder with hidden", LibraryScope::folder("/A"), false, true, {x, y, hid}},
        {"folder of LIKE signs", LibraryScope::folder("/P%_'Q"), false, false, {odd}},
        {"removed folder", LibraryScope::folder("/R"), false, true, {}},
        {"direct folder", LibraryScope::folderDirect("/A"), false, false, {x}},
        {"tag", LibraryScope::tag("Work"), false, false, {loose}},
        {"tag, other case", LibraryScope::tag("work"), false, false, {y}},
        {"untagged", LibraryScope::untagged(), false, false, {x, z, odd, plain}},
        {"loose", LibraryScope::loose(), false, false, {z, loose, odd, plain}},
        {"unfiled", LibraryScope::unfiled(), false, false, {odd, plain}},
        {"smart without criteria", LibraryScope::smart(5), false, false, {}},
        {"cairn", LibraryScope::cairn(10), false, false, {x}},
        {"cairn with hidden", LibraryScope::cairn(10), false, true, {x, hid}},
        {"cairn subtree", LibraryScope::cairn(10), true, false, {x, y, z}},
        {"cyclic cairns", LibraryScope::cairn(20), true, false, {loose, x}},
        {"unknown cairn", LibraryScope::cairn(99), true, false, {}},
        {"recently added", LibraryScope::recentlyAdded(), false, false, {x, y, z, loose, odd, plain}},
    };
    for (const auto& c : cases) {
        // Set while the store is already open, so the store has to consult the setting at each
        // query and not keep the value it started with.
        settings.setValue("showHiddenFiles", c.showHidden);
        const auto records = store->scopesFacet().records(c.scope, noCriteria, c.recursive);
        std::set<std::int64_t> ids;
        for (const auto& r : records) ids.insert(r.id);
        EXPECT_EQ(ids, c.expected) << c.label;
        // The set drops repeats and the vector does not, so different sizes reveal a duplicate
        // row, as a join over several memberships could produce.
        EXPECT_EQ(records.size(), ids.size()) << c.label << ": a file listed twice";
        EXPECT_EQ(store->scopesFacet().fileIdsInScope(c.scope, noCriteria, c.recursive), c.expected) << c.label;
    }
    // Back to hidden files off, since the last case left its own value and the count below expects
    // the 6 visible files, not 7.
    settings.setValue("showHiddenFiles", false);
    // Criteria whose rules yield no condition list every visible file.
    SmartCriteria blank{false, {SmartRule::make()}};
    EXPECT_EQ(store->scopesFacet().fileIdsInScope(LibraryScope::smart(5), blank, false).size(), 6u);
}

TEST_F(ScopeTest, RecordsCarryTheirRowAndTags) {
    // The display name takes the place of the name in the record, while diskName keeps what the
    // file is called on disk.
    run("UPDATE files SET display_name = 'Shown', remote_device = 'Other machine', volume_uuid = 'V' WHERE id = " +
        std::to_string(y));
    // A pair whose tag is gone names nothing.
    run("INSERT INTO file_tags(file_id, tag_id) VALUES(" + std::to_string(y) + ", 99)");
    // "/A/sub" has no row of its own in folders, yet it can be asked for as a direct folder.
    const auto records = store->scopesFacet().records(LibraryScope::folderDirect("/A/sub"), std::nullopt, false);
    ASSERT_EQ(records.size(), 1u);
    const RecordItem& r = records.front();
    EXPECT_EQ(r.name, "Shown");
    EXPECT_EQ(r.diskName, "y.txt");
    // Tags come sorted by name: y was given "work" first and "b-tag" second.
    EXPECT_EQ(r.tags, (std::vector<std::string>{"b-tag", "work"}));
    EXPECT_FALSE(r.isLoose);
    EXPECT_EQ(r.remoteDevice, "Other machine");
    EXPECT_EQ(r.volumeUUID, "V");
    EXPECT_EQ(r.size, 10);

    // By id: hidden files are returned, remote columns are not read, removed folders hide the row.
    auto single = store->scopesFacet().record(y);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->tags, r.tags);
    // The device is set in the row, as the list above showed. Reading by id leaves it out.
    EXPECT_EQ(single->remoteDevice, std::nullopt);
    EXPECT_TRUE(store->scopesFacet().record(hid).has_value());
    EXPECT_FALSE(store->scopesFacet().record(gone).has_value());

    // Recent lists are newest first.
    const auto recent = store->scopesFacet().records(LibraryScope::recentlyModified(), std::nullopt, false);
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front().id, x);
}

TEST_F(ScopeTest, ManyRecordsByIdAndTheSearchPoolAgreeWithTheSingleReads) {
    run("UPDATE files SET remote_device = 'Other machine', notes = 'a note' WHERE id = " + std::to_string(y));
    // One id for each outcome: visible, hidden, in a removed folder, visible again, and unknown.
    // An id that gives no record is left out of the result and is not an error.
    const std::vector<std::int64_t> ids = {y, hid, gone, x, 999};
    const auto local = store->scopesFacet().records(ids, false);
    const auto withRemote = store->scopesFacet().records(ids, true);
    // Hidden files are read by id; a removed folder's file and an unknown id are not.
    EXPECT_EQ(local.size(), 3u);
    for (std::int64_t id : {x, y, hid}) {
        ASSERT_TRUE(local.count(id) && withRemote.count(id)) << id;
        // Compares whole records, so a field read differently by the two ways shows up here. File
        // y matters most, because its remote device must be left out by both.
        EXPECT_EQ(local.at(id), *store->scopesFacet().record(id)) << id;
    }
    EXPECT_EQ(withRemote.at(y).remoteDevice, "Other machine");
    EXPECT_EQ(withRemote.size(), 3u);

    // The pool lists what the scope's records list, in their order.
    for (const auto& scope : {LibraryScope::all(), LibraryScope::cairn(10), LibraryScope::folder("/A")}) {
        const auto records = store->scopesFacet().records(scope, std::nullopt, true);
        const auto pool = store->scopesFacet().namedFiles(scope, std::nullopt, true);
        ASSERT_EQ(pool.size(), records.size());
        for (std::size_t i = 0; i < pool.size(); ++i) {
            EXPECT_EQ(pool[i].id, records[i].id);
            EXPECT_EQ(pool[i].name, records[i].name);
            EXPECT_EQ(pool[i].notes, records[i].notes);
            EXPECT_EQ(pool[i].missing, records[i].missing);
            // Remote columns are requested because records listed by scope carry them. Without
            // them y would differ from its listed record.
            EXPECT_EQ(store->scopesFacet().records({records[i].id}, true).at(records[i].id), records[i]);
        }
    }
}

TEST_F(ScopeTest, EqualNamesListByFolderThenId) {
    run("INSERT INTO folders(id, path, added_at, removed) VALUES(3, '/C', 0, 0)");
    // Ids rise in the order c1, a1, l1, a2, l2, deliberately unlike the expected result, so
    // sorting by id alone would fail.
    const auto c1 = addFile("/C/one/Same.txt", 3);
    const auto a1 = addFile("/A/one/same.txt", 1);
    const auto l1 = addFile("/L/one/SAME.txt");
    const auto a2 = addFile("/A/two/Same.txt", 1);
    const auto l2 = addFile("/L/two/same.txt");
    std::vector<std::int64_t> listed;
    for (const auto& r : store->scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (r.diskName == "Same.txt" || r.diskName == "same.txt" || r.diskName == "SAME.txt") listed.push_back(r.id);
    }
    // The names are equal apart from case, so spelling must not decide. Loose files come first,
    // then folder "/A", then "/C", and within each group the lower id leads.
    EXPECT_EQ(listed, (std::vector<std::int64_t>{l1, l2, a1, a2, c1}));
}

TEST_F(ScopeTest, SidebarCountsAndRestrictionLists) {
    // The smart folder keeps its id 7 in the result, where the counts are keyed by id.
    SmartFolder pdfs{7, "PDFs", {false, {SmartRule::make()}}};
    pdfs.criteria.rules[0].field = SmartRule::Field::fileExtension;
    pdfs.criteria.rules[0].op = SmartRule::Op::equals;
    pdfs.criteria.rules[0].text = "pdf";
    const std::vector<std::int64_t> cairnIds = {10, 11, 12, 20, 21, 99};
    auto counts = store->scopesFacet().sidebarCounts({pdfs}, cairnIds);
    EXPECT_EQ(counts.total, 6);
    // Of the 6 visible files, y and loose have tags, which leaves 4.
    EXPECT_EQ(counts.untagged, 4);
    // Only loose counts: gone.PDF is in a removed folder, and the file called "pdf" has no
    // extension.
    EXPECT_EQ(counts.smart, (std::map<std::int64_t, int>{{7, 1}}));
    // Own visible files plus direct sub-Cairns; hidden and removed-folder files do not count.
    EXPECT_EQ(counts.cairns, (std::map<std::int64_t, int>{{10, 2}, {11, 2}, {12, 1}, {20, 2}, {21, 2}, {99, 0}}));
    EXPECT_EQ(counts.unfiled, 2);
    EXPECT_EQ(store->scopesFacet().unfiledCount(), 2);

    settings.setValue("showHiddenFiles", true);
    counts = store->scopesFacet().sidebarCounts({}, {10});
    EXPECT_EQ(counts.total, 7);
    // The hidden file joins x and the sub-Cairn 11, which raises 2 to 3.
    EXPECT_EQ(counts.cairns.at(10), 3);
    // The counts taken together agree with each scope counted alone.
    EXPECT_EQ(counts.untagged, static_cast<int>(store->scopesFacet().fileIdsInScope(LibraryScope::untagged(), std::nullopt, false).size()));
    EXPECT_EQ(counts.unfiled, store->scopesFacet().unfiledCount());
    EXPECT_EQ(counts.unfiled, static_cast<int>(store->scopesFacet().fileIdsInScope(LibraryScope::unfiled(), std::nullopt, false).size()));

    // The restriction lists ignore visibility.
    EXPECT_EQ(asSet(store->scopesFacet().fileIdsInAnyCairn()), (std::set<std::int64_t>{x, hid, y, z, loose, gone}));
    // Checked on the raw list because asSet would hide a repeat: x belongs to two Cairns but may
    // appear once.
    EXPECT_EQ(store->scopesFacet().fileIdsInAnyCairn().size(), 6u);
    EXPECT_EQ(asSet(store->scopesFacet().fileIdsWithAnyTag()), (std::set<std::int64_t>{loose, y}));
    // The extension is matched in any case, so gone.PDF is found by "pdf".
    EXPECT_EQ(asSet(store->scopesFacet().fileIdsWithExtensions(std::set<std::string>{"pdf"})), (std::set<std::int64_t>{gone, loose}));
}

namespace {

// A library long enough to be read in parts: many files share a name up to
// case (so that a part boundary falls among equal names), numbered names,
// names beyond ASCII, hidden files and the files of a removed folder.
class LongListTest : public StoreTest {
protected:
    // Enough rows to keep the visible list above 4096. Of 6000, 857 are in the removed folder, 545
    // are hidden and 77 are both, which leaves 4675.
    static constexpr int kFiles = 6000;

    void SetUp() override {
        StoreTest::SetUp();
        run("INSERT INTO folders(id, path, added_at, removed) VALUES(1, '/A', 0, 0), (2, '/R', 0, 1)");
        run("BEGIN");
        // Row 12, for example, has 12 % 5 = 2 and 12 % 7 = 5, so it is the loose file "/L/12/file
        // 12.txt" with the note "note 12". The number inside the path keeps paths unique while
        // names repeat: each "file N" name occurs 20 times.
        run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kFiles) +
            "),\n named(i, name) AS (SELECT i, CASE i % 5 WHEN 0 THEN 'same.txt' WHEN 1 THEN 'SAME.txt'"
            " WHEN 2 THEN 'file ' || (i % 300) || '.txt' WHEN 3 THEN char(233) || i ELSE 'n' || i END FROM n)\n"
            "INSERT INTO files(folder_id, path, name, mtime, size, indexed_at, hidden, notes)\n"
            "SELECT CASE i % 7 WHEN 0 THEN 2 WHEN 1 THEN 1 ELSE 0 END,\n"
            "       CASE i % 7 WHEN 0 THEN '/R/' WHEN 1 THEN '/A/' ELSE '/L/' END || i || '/' || name,\n"
            "       name, i, i % 13, i, i % 11 = 0, CASE WHEN i % 3 = 0 THEN 'note ' || i ELSE '' END FROM named");
        run("INSERT INTO cairns(id, name, parent_id) VALUES(10, 'top', NULL), (11, 'child', 10)");
        // Multiples of 4 go to Cairn 10 and the other even ids to its child 11. The odd ids stay
        // unfiled, so the plain, recursive and unfiled lists all have many rows.
        run("INSERT INTO cairn_files(cairn_id, file_id) SELECT CASE WHEN id % 4 = 0 THEN 10 ELSE 11 END, id FROM files"
            " WHERE id % 2 = 0");
        run("INSERT INTO tags(id, name) VALUES(1, 'b'), (2, 'a')");
        // Multiples of 6 get both tags, with "b" stored before "a", so the order of tags within a
        // record is tested as well.
        run("INSERT INTO file_tags(file_id, tag_id) SELECT id, 1 FROM files WHERE id % 3 = 0");
        run("INSERT INTO file_tags(file_id, tag_id) SELECT id, 2 FROM files WHERE id % 6 = 0");
        run("COMMIT");
        // Counts the lists that are read in parts. The tests rely on it, since a list read in one
        // piece gives the same rows and could not be told apart.
        IndexStoreTestAccess::afterPartsBegun(*store, [this] { ++readsInParts; });
        // The first long list is read in one piece and shows where to divide.
        EXPECT_GT(store->scopesFacet().records(LibraryScope::all(), std::nullopt, false).size(), 4096u);
        EXPECT_EQ(readsInParts, 0);
    }

    int readsInParts = 0;
};

}  // namespace

TEST_F(LongListTest, ReadInPartsListsWhatOnePieceLists) {
    struct Case {
        std::string label;
        LibraryScope scope;
        bool recursive;
    };
    const std::vector<Case> cases = {
        {"all", LibraryScope::all(), false},
        {"unfiled", LibraryScope::unfiled(), false},
        {"untagged", LibraryScope::untagged(), false},
        {"tag", LibraryScope::tag("a"), false},
        {"cairn", LibraryScope::cairn(10), false},
        {"cairn and below", LibraryScope::cairn(10), true},
        {"folder", LibraryScope::folder("/A"), false},
    };
    for (const auto& c : cases) {
        // A store that has read nothing yet reads its first list in one piece.
        IndexStore fresh(folder / "index.db", settings);
        const auto whole = fresh.scopesFacet().records(c.scope, std::nullopt, c.recursive);
        // Taken after the fresh store has read its list, so the difference covers the second read
        // alone.
        const int before = readsInParts;
        const auto inParts = store->scopesFacet().records(c.scope, std::nullopt, c.recursive);
        EXPECT_EQ(readsInParts, before + 1) << c.label;
        // Two empty lists would be equal and prove nothing.
        EXPECT_FALSE(whole.empty()) << c.label;
        // EXPECT_EQ would print both lists on failure, with thousands of records. The two sizes
        // say enough.
        EXPECT_TRUE(inParts == whole) << c.label << ": " << inParts.size() << " rows against " << whole.size();
    }
    // With hidden files shown the list index does not hold the list's order:
    // read in one piece.
    settings.setValue("showHiddenFiles", true);
    const int before = readsInParts;
    IndexStore fresh(folder / "index.db", settings);
    EXPECT_TRUE(store->scopesFacet().records(LibraryScope::all(), std::nullopt, false) ==
                fresh.scopesFacet().records(LibraryScope::all(), std::nullopt, false));
    EXPECT_EQ(readsInParts, before);
}

TEST_F(LongListTest, AWriteLandingDuringAReadInPartsIsSeenByNoPart) {
    const auto before = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    ASSERT_GT(before.size(), 2u);
    const std::int64_t first = before.front().id;
    const std::int64_t last = before.back().id;
    const std::int64_t middle = before[before.size() / 2].id;
    // The read above already went in parts, because SetUp had read the first list, so the count
    // starts again here.
    readsInParts = 0;
    // Once the parts have begun, the first and the last file (read by the first
    // and the last part) change, and a file from the middle is renamed to the front.
    IndexStoreTestAccess::afterPartsBegun(*store, [&, done = false]() mutable {
        ++readsInParts;
        // The exchange returns false the first time and true afterwards, so the changes are made
        // once. The count above it still rises on the second read.
        if (std::exchange(done, true)) return;
        EXPECT_TRUE(store->favoritesFacet().setFileNote(first, "changed"));
        EXPECT_TRUE(store->favoritesFacet().setFileNote(last, "changed"));
        // The exclamation mark sorts before letters and digits, so a read that saw the rename
        // would list this file first as well as in its old place or not there at all.
        run("UPDATE files SET name = '!front' WHERE id = " + std::to_string(middle));
    });
    const auto during = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    EXPECT_EQ(readsInParts, 1);
    // Equality covers notes and order, so one part seeing any of the three writes would fail it.
    EXPECT_TRUE(during == before);
    const auto after = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    EXPECT_EQ(readsInParts, 2);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.front().id, middle);
    EXPECT_EQ(after.back().notes, "changed");
    // Both notes are there, not just the one at the end: the former first file now stands second,
    // behind the renamed one.
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const RecordItem& r) { return r.notes == "changed"; }), 2);
}

TEST_F(LongListTest, ACommitByAnotherConnectionWhilePartsBeginGivesOneState) {
    const auto before = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    ASSERT_GT(before.size(), 2u);
    const std::int64_t first = before.front().id;
    const std::int64_t last = before.back().id;
    readsInParts = 0;
    // Another process (a connection of its own) changes the first and the last
    // file once the first part's transaction has begun and the last one's has not.
    IndexStoreTestAccess::whilePartsBegin(*store, [&, done = false]() mutable {
        // Acts once, so that the comparison read further down meets no new commit and can go in
        // parts.
        if (std::exchange(done, true)) return;
        run("UPDATE files SET notes = 'elsewhere' WHERE id IN (" + std::to_string(first) + ", " +
            std::to_string(last) + ")");
    });
    const auto during = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    // The parts are given up and the list is read in one piece, after the commit.
    EXPECT_EQ(readsInParts, 0);
    ASSERT_EQ(during.size(), before.size());
    // Notes play no role in the order, so the changed files are still at the front and the back. A
    // mixed state would show the new note at one end only.
    EXPECT_EQ(during.front().notes, "elsewhere");
    EXPECT_EQ(during.back().notes, "elsewhere");
    EXPECT_TRUE(during == store->scopesFacet().records(LibraryScope::all(), std::nullopt, false));
    // Giving up the parts once does not turn them off: the next read uses them again and gives the
    // same list.
    EXPECT_EQ(readsInParts, 1);
}
