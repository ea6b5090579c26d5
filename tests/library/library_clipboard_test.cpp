// Copy and paste of library files, editing a file's tags, favourites, and
// scoping the Ask panel from the sidebar's menus.

#include "organising_fixture.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

using namespace orvane;

namespace {

// Replaces the clipboard, the importer and the Ask panel's scoping with functions that keep what
// they receive in the fields below. Reading and writing share one clipboard value, so a test can
// copy, paste or preset it without a desktop. Tests call makeModel themselves, once the store
// holds what they need.
class ClipboardTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        connections.writeClipboard = [this](const ClipboardData& data) {
            ++writes;
            clipboard = data;
        };
        connections.readClipboard = [this] { return clipboard; };
        // Imports as the application does: a known path keeps its id.
        connections.importPaths = [this](std::vector<std::string> paths, std::function<void(std::vector<std::int64_t>)> done) {
            imported.push_back(paths);
            std::vector<std::int64_t> ids;
            // The ids keep the order of the paths. A path the store knows gives its existing id,
            // which lets a paste mix old and new files.
            for (const auto& p : paths) ids.push_back(store->filesFacet().fileId(p).value_or(0) ? *store->filesFacet().fileId(p) : addFile(p));
            done(ids);
        };
        connections.askScope = [this](const std::set<std::int64_t>& ids, const std::string& label) {
            askedIds = ids;
            askedLabel = label;
        };
    }
    // Prefers the row the model shows, which can be ahead of the store just after an edit. The
    // fallback dereferences the store's record, so the id must belong to a file in the library.
    RecordItem row(std::int64_t id) {
        for (const auto& r : model->records()) {
            if (r.id == id) return r;
        }
        return *store->scopesFacet().record(id);
    }
    // Sorted, so that comparisons do not depend on the order the store returns. The file must
    // exist.
    std::vector<std::string> tagsOf(std::int64_t id) {
        auto tags = store->scopesFacet().record(id)->tags;
        std::sort(tags.begin(), tags.end());
        return tags;
    }

    ClipboardData clipboard;
    int writes = 0;
    std::vector<std::vector<std::string>> imported;
    std::set<std::int64_t> askedIds;
    std::string askedLabel;
};

}  // namespace

TEST(FileClipboardTest, PathsSurviveTheRoundTripByteForByte) {
    // The last name holds a lone byte that is not valid UTF-8. File names on Linux are plain
    // bytes, so it has to come back unchanged.
    const std::vector<std::string> paths = {"/d/plain.txt", "/d/with space & 100%.pdf", "/d/#hash?.md",
                                            "/d/caf\xC3\xA9.txt", "/d/latin1-\xE9.txt"};
    // One copy carries three formats: a URI list with CRLF line ends, the copied-files list that
    // opens with the verb "copy", and the bare paths as plain text.
    const auto data = FileClipboard::encode(paths);
    EXPECT_EQ(FileClipboard::decode(data), paths);
    const auto& list = data.at(std::string(FileClipboard::kUriList));
    EXPECT_TRUE(list.starts_with("file:///d/plain.txt\r\n")) << list;
    // A blank becomes %20 and the percent sign %25, since a bare one would read as the start of an
    // escape; the ampersand stays as it is.
    EXPECT_NE(list.find("with%20space%20&%20100%25.pdf"), std::string::npos) << list;
    EXPECT_TRUE(data.at(std::string(FileClipboard::kCopiedFiles)).starts_with("copy\nfile:///d/plain.txt\n"));
    // The path has 12 characters, and the thirteenth is the line break after it.
    EXPECT_EQ(data.at(std::string(FileClipboard::kPlainText)).substr(0, 13), "/d/plain.txt\n");
    // No paths give no formats at all, rather than formats with empty content.
    EXPECT_TRUE(FileClipboard::encode({}).empty());
}

TEST(FileClipboardTest, DecodingKeepsOnlyLocalFiles) {
    struct Case {
        const char* name;
        ClipboardData data;
        std::vector<std::string> paths;
    };
    const std::string list(FileClipboard::kUriList), copied(FileClipboard::kCopiedFiles);
    // In the size case the first line is a valid file and the filler alone is as long as the cap,
    // so the text is too long by that line. The whole list is refused, not cut to its valid part.
    const std::vector<Case> cases = {
        {"comments, web links and other hosts are skipped",
         {{list, "# from a browser\r\nhttps://example.org/a.pdf\r\nfile://otherhost/x\r\nfile:///d/a.txt\r\n"}},
         {"/d/a.txt"}},
        {"localhost is this machine; repeats count once",
         {{list, "file://localhost/d/a.txt\nfile:///d/a.txt\nfile:///d/b.txt"}},
         {"/d/a.txt", "/d/b.txt"}},
        {"the copied-files list wins and its verb is dropped",
         {{list, "file:///d/from-list"}, {copied, "cut\nfile:///d/x\nfile:///d/y"}},
         {"/d/x", "/d/y"}},
        {"an empty copied-files list falls back to the URI list",
         {{list, "file:///d/from-list"}, {copied, "copy\n"}},
         {"/d/from-list"}},
        {"plain text alone is not a file list", {{std::string(FileClipboard::kPlainText), "/d/a.txt"}}, {}},
        {"relative or malformed URIs", {{list, "file:d/a.txt\nfile:///d/%zz\nnot a uri"}}, {}},
        {"over the size cap", {{list, "file:///d/a.txt\n" + std::string(FileClipboard::kMaxBytes, '#')}}, {}},
    };
    // The paths are compared in order, so the cases also fix that the list's order is kept.
    for (const auto& c : cases) EXPECT_EQ(FileClipboard::decode(c.data), c.paths) << c.name;
}

TEST_F(ClipboardTest, CopyTakesTheSelectedFilesOnDiskOnly) {
    const auto a = addFile("/d/a.txt");
    const auto b = addFile("/d/b.txt");
    const auto gone = addFile("/d/gone.txt");
    store->filesFacet().setFileMissing(gone, true);
    makeModel();

    // The missing file is the whole selection, so there is no path to write.
    model->setSelectedRecordIDs({gone});
    model->copySelectionToClipboard();
    EXPECT_EQ(writes, 0);  // nothing to copy: the clipboard keeps what it had

    model->setSelectedRecordIDs({a, b, gone});
    const auto menu = model->recordMenu(row(a));
    // The title counts the three selected files, the missing one included, while the clipboard
    // below receives the two that are on disk.
    const auto copy = std::find_if(menu.begin(), menu.end(), [](const MenuEntry& e) { return e.title == "Copy 3 Files"; });
    ASSERT_NE(copy, menu.end());
    copy->action();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(FileClipboard::decode(clipboard), (std::vector<std::string>{"/d/a.txt", "/d/b.txt"}));
}

TEST_F(ClipboardTest, PasteImportsIntoTheShownCairnAsOneStep) {
    const auto trips = *store->cairnsFacet().createCairn("Trips", std::nullopt);
    makeModel();
    // The shown Cairn is where pasted files go, so it has to be selected before the paste.
    model->setSelection(SidebarItem::cairn(trips));
    settle();

    model->paste({});
    EXPECT_TRUE(imported.empty());  // no file URLs: nothing happens

    clipboard = FileClipboard::encode({"/new/a.txt", "/new/b.txt"});
    model->pasteFromClipboard();
    // Ends the turn, after which the import and the filing in the Cairn stand as one undo step.
    endTurn();
    ASSERT_EQ(imported.size(), 1u);
    const auto a = *store->filesFacet().fileId("/new/a.txt");
    EXPECT_EQ(asSet(store->cairnsFacet().fileIdsInCairnTree(trips)), (std::set<std::int64_t>{a, *store->filesFacet().fileId("/new/b.txt")}));
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Import 2 Files");
    undo.undo();
    settle();
    // A single undo is enough to take the new files out of the library again.
    EXPECT_FALSE(store->filesFacet().fileId("/new/a.txt"));
}

TEST_F(ClipboardTest, UndoingAPasteKeepsFilesTheLibraryAlreadyHeld) {
    const auto old = addFile("/d/old.txt");
    // The tag and the note are the traces to watch: if undo removed this file and added it anew,
    // they could be lost.
    EXPECT_TRUE(store->tagsFacet().addTag("kept", {old}));
    EXPECT_TRUE(store->favoritesFacet().setFileNote(old, "a note"));
    const auto trips = *store->cairnsFacet().createCairn("Trips", std::nullopt);
    makeModel();
    model->setSelection(SidebarItem::cairn(trips));
    settle();

    clipboard = FileClipboard::encode({"/d/old.txt", "/new/fresh.txt"});
    model->pasteFromClipboard();
    endTurn();
    EXPECT_EQ(store->cairnsFacet().fileIdsInCairnTree(trips).size(), 2u);
    // Undoes whatever the paste recorded, however many steps that is, so the checks below hold for
    // the fully undone state.
    while (undo.canUndo()) {
        undo.undo();
        settle();
    }
    ASSERT_TRUE(store->scopesFacet().record(old));
    EXPECT_EQ(tagsOf(old), std::vector<std::string>{"kept"});
    EXPECT_EQ(store->scopesFacet().record(old)->notes, "a note");
    EXPECT_FALSE(store->filesFacet().fileId("/new/fresh.txt"));
    // The old file stays in the library but leaves the Cairn, since the paste had put it there.
    EXPECT_TRUE(store->cairnsFacet().fileIdsInCairnTree(trips).empty());
}

TEST_F(ClipboardTest, EditTagsReplacesTheSetPatchesTheRowAndUndoes) {
    const auto a = addFile("/d/a.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("old", {a}));
    makeModel();

    // Names are trimmed, then empty and repeated ones dropped: the four given here become b and c.
    // The tag "old" goes, because the set is replaced and not added to.
    model->setTags({"b", " b ", "", "c"}, row(a));
    // The row shows the new tags before any reload.
    auto shown = row(a).tags;
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"b", "c"}));
    endTurn();
    EXPECT_EQ(tagsOf(a), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Edit Tags");
    undo.undo();
    settle();
    EXPECT_EQ(tagsOf(a), std::vector<std::string>{"old"});

    // The same set in another order, and a file that left the library, change nothing.
    undo.redo();
    endTurn();
    // The title below would read the same after a second edit step, so it proves little by itself.
    // The undo at the end does: with a step recorded for nothing, it would not get back to "old".
    model->setTags({"c", "b"}, row(a));
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Edit Tags");
    RecordItem phantom = row(a);
    // An id that no file has. The tag must not be created either, which the unchanged number of
    // tags shows.
    phantom.id = 9999;
    const auto tagsBefore = store->tagsFacet().allTags().size();
    model->setTags({"ghost"}, phantom);
    endTurn();
    EXPECT_EQ(store->tagsFacet().allTags().size(), tagsBefore);
    undo.undo();
    settle();
    EXPECT_EQ(tagsOf(a), std::vector<std::string>{"old"});  // the step before the no-ops
}

TEST_F(ClipboardTest, FavouritesToggleAsNamedStepsAndLeaveTheirSelection) {
    const auto a = addFile("/d/a.txt");
    const auto trips = *store->cairnsFacet().createCairn("Trips", std::nullopt);
    makeModel();
    const auto ref = FavoriteRef::cairn(trips);

    model->toggleFavorite(ref);
    endTurn();
    EXPECT_TRUE(model->isFavorite(ref));
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Add Favorite");
    // Selects the favourite entry itself. Removing it takes that entry away, so the selection
    // falls back to all files.
    model->setSelection(SidebarItem::favorite(ref));
    model->toggleFavorite(ref);
    endTurn();
    EXPECT_FALSE(model->isFavorite(ref));
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Remove Favorite");
    EXPECT_EQ(model->selection(), SidebarItem::all());
    undo.undo();
    settle();
    EXPECT_TRUE(model->isFavorite(ref));

    // Another favourite's removal leaves the selection alone.
    model->toggleFavorite(FavoriteRef::file(a));
    endTurn();
    // This selects the Cairn directly and not through a favourite, so removing the favourite for
    // the file has no bearing on it.
    model->setSelection(SidebarItem::cairn(trips));
    model->toggleFavorite(FavoriteRef::file(a));
    endTurn();
    EXPECT_EQ(model->selection(), SidebarItem::cairn(trips));

    // A stored favourite that no longer resolves: toggling stores nothing new.
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("gone")));
    model->refreshSidebar();
    settle();
    const auto title = undo.undoMenuItemTitle();
    model->toggleFavorite(FavoriteRef::tag("gone"));
    endTurn();
    // An unchanged title shows that the toggle left no new step on the undo stack.
    EXPECT_EQ(undo.undoMenuItemTitle(), title);

    // The file menu offers the toggle for one file.
    model->setSelectedRecordIDs({a});
    const auto menu = model->recordMenu(row(a));
    // The file was made a favourite and removed again above, so the menu offers to add it.
    EXPECT_TRUE(std::any_of(menu.begin(), menu.end(), [](const MenuEntry& e) { return e.title == "Add to Favorites"; }));
}

TEST_F(ClipboardTest, AskAboutScopesTheSidebarsEntries) {
    const auto a = addDocument("/d/a.txt", "harbour ferry timetable");
    const auto b = addDocument("/d/b.txt", "quarterly tax return");
    const auto c = addDocument("/d/c.txt", "ferry tickets for the harbour");
    EXPECT_TRUE(store->tagsFacet().addTag("work", {a, b}));
    const auto trips = *store->cairnsFacet().createCairn("Trips", std::nullopt);
    // File a now lies in a Cairn and so leaves the Inbox, which is expected to hold b and c.
    EXPECT_TRUE(store->cairnsFacet().addFiles({a}, trips));
    SmartCriteria criteria;
    SmartRule rule = SmartRule::make();
    rule.field = SmartRule::Field::title;
    rule.op = SmartRule::Op::contains;
    // The rule looks for this text in the title, and of the three files it matches c alone.
    rule.text = "c.txt";
    criteria.rules = {rule};
    const auto smart = *store->favoritesFacet().saveSmartFolder(std::nullopt, "Cs", criteria);
    makeModel();

    model->askOrvaneAboutTag("work");
    EXPECT_EQ(askedLabel, "#work");
    EXPECT_EQ(askedIds, (std::set<std::int64_t>{a, b}));
    EXPECT_TRUE(model->askPanelOpen());

    model->askOrvaneAboutInbox();
    EXPECT_EQ(askedLabel, "Inbox");
    EXPECT_EQ(askedIds, (std::set<std::int64_t>{b, c}));

    model->askOrvaneAboutSmart(model->smartFolders().at(0));
    EXPECT_EQ(askedLabel, "Cs");
    EXPECT_EQ(askedIds, std::set<std::int64_t>{c});
    EXPECT_EQ(model->smartFolders().at(0).id, smart);

    SavedSearch saved;
    saved.name = "Ferries";
    saved.query = "ferry harbour";
    // None of the files is an image, so applying this filter would leave the scope without a and
    // c.
    saved.kinds = {"image"};  // the saved filters are not applied
    model->askOrvaneAboutSavedSearch(saved);
    EXPECT_EQ(askedLabel, "Ferries");
    // Checks that both ferry files are in the scope without demanding that nothing else is; the
    // size is printed on failure.
    EXPECT_TRUE(askedIds.count(a) && askedIds.count(c)) << askedIds.size();

    // Closed first, so that the last check shows the panel being opened by an empty scope and not
    // left open from before.
    model->setAskPanelOpen(false);
    model->askOrvaneAboutTag("nobody");  // no files: still scoped and opened
    EXPECT_TRUE(askedIds.empty());
    EXPECT_TRUE(model->askPanelOpen());
}

TEST_F(ClipboardTest, QuickLookAndPrintTakeTheSelectedFilesMissingOnesIncluded) {
    const auto a = addFile("/d/a.txt");
    const auto gone = addFile("/d/gone.txt");
    store->filesFacet().setFileMissing(gone, true);
    std::vector<std::string> looked;
    std::vector<std::int64_t> printed;
    int beeps = 0;
    connections.quickLook = [&](const std::vector<std::string>& paths) { looked = paths; };
    connections.beep = [&] { ++beeps; };
    makeModel();

    model->quickLookSelection();
    model->printSelection();
    EXPECT_TRUE(looked.empty());
    // Quick Look without a selection stays silent, so the one beep comes from printing.
    EXPECT_EQ(beeps, 1);  // no printer here: the beep says nothing was printed

    model->setSelectedRecordIDs({a, gone});
    model->quickLookSelection();
    // The missing file is passed on here, unlike in copying, which leaves it out.
    EXPECT_EQ(looked, (std::vector<std::string>{"/d/a.txt", "/d/gone.txt"}));
    connections.printRecords = [&](const std::vector<RecordItem>& records) {
        for (const auto& r : records) printed.push_back(r.id);
    };
    // Makes the model anew with the print function connected. The selection belongs to the model,
    // so it is set again.
    makeModel();
    model->setSelectedRecordIDs({a, gone});
    model->printSelection();
    EXPECT_EQ(printed, (std::vector<std::int64_t>{a, gone}));
}
