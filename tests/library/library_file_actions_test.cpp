// Opening files through the desktop, library names and notes, Open With and
// the Ask context.

#include "organising_fixture.h"

#include "store/favorite_rows.h"
#include "store/index_store_cairns.h"
#include "store/index_store_org_history.h"
#include "store/index_store_scopes.h"
#include "store/organization_snapshot.h"

#include <fstream>
#include <sys/stat.h>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// Puts the model's row actions (open, open with, show in a folder, rename) and its Ask context
// through a real store, with the desktop calls replaced by recorders so that nothing is launched.
// SetUp installs the recorders before a model exists, because makeModel hands connections over
// when it creates one. A test then adds its rows, calls makeModel, acts, and compares opened,
// shown and alerts. Renames also go through undo: endTurn closes the step, and settle runs the
// queued work before the result is read.
class FileActionsTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        connections.openFile = [this](const std::string& path, std::string&) {
            opened.push_back(path);
            return true;
        };
        connections.showInFileManager = [this](const std::string& path, std::string&) {
            shown.push_back(path);
            return true;
        };
    }
    // Writes a one-byte file into the scratch folder and returns its path. The stream is a
    // temporary that closes at the end of its statement, so the byte is on disk before the mode is
    // changed.
    std::string diskFile(const std::string& name, bool executable = false) {
        const fs::path path = folder / name;
        std::ofstream(path) << "x";
        if (executable) ::chmod(path.c_str(), 0755);
        return path.string();
    }

    // Paths in the order of the calls. They pile up over a whole test, so a loop over cases has to
    // clear them itself.
    std::vector<std::string> opened, shown;
};

}  // namespace

TEST_F(FileActionsTest, OpeningFollowsWhatTheRowIs) {
    makeModel();
    const auto trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
    RecordItem cairnRow;
    // A Cairn travels as a row with its id negated, which lets files and Cairns share one id
    // field. With trip 5 the row is -5, and opening it selects Cairn 5 in the sidebar.
    cairnRow.id = -trip;
    model->open(cairnRow);
    EXPECT_EQ(model->selection(), SidebarItem::cairn(trip));

    const struct {
        std::string path;
        bool opens;
    } cases[] = {
        {diskFile("notes.txt"), true},
        {diskFile("evil.desktop"), false},
        {diskFile("EVIL.DESKTOP"), false},
        {diskFile("run.sh", true), false},
    };
    // Each case expects exactly one of the two calls. The plain text file is opened; the desktop
    // entry, in either letter case, and the executable script are only shown in their folder.
    for (const auto& c : cases) {
        opened.clear();
        shown.clear();
        RecordItem r;
        r.id = 1;
        r.path = c.path;
        model->open(r);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.path;
        EXPECT_EQ(shown.size(), c.opens ? 0u : 1u) << c.path;
    }
    // Showing a file in place of opening it is no failure, so the user gets no alert.
    EXPECT_TRUE(alerts.empty());
}

TEST_F(FileActionsTest, AFileOnADisconnectedDriveIsRefused) {
    makeModel();
    RecordItem r;
    r.id = 4;
    r.name = "holiday.jpg";
    r.path = "/media/photos/holiday.jpg";
    r.volumeRemovable = true;
    // The fixture mounts only UUID-A, so this drive counts as disconnected. The path stays the
    // same in all three calls, so the change of UUID is what lets the last one through.
    r.volumeUUID = "UUID-GONE";
    r.volumeName = "Photos";
    model->open(r);
    // With no volume name to show, the message falls back to “the drive”.
    r.volumeName.reset();
    model->open(r);
    r.volumeUUID = "UUID-A";  // mounted
    model->open(r);
    // Three opens make two alerts and one opened path. This is an ASSERT because the lines below
    // index into alerts.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, "“holiday.jpg” is on Photos");
    EXPECT_EQ(alerts[0].informative,
              "Connect Photos to open this file. It stays searchable in Orvane while the drive is disconnected.");
    EXPECT_EQ(alerts[1].message, "“holiday.jpg” is on the drive");
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(FileActionsTest, AFileOnAnotherComputerSaysWhyItCannotBeOpenedOrShownHere) {
    makeModel();
    RecordItem r;
    r.id = 7;
    r.name = "Report.pdf";
    r.path = "orvane-remote:/fp";
    // The row stands for a file held by another device: it is marked missing here and remoteDevice
    // names the place. All three actions must stop before they reach the desktop.
    r.missing = true;
    r.remoteDevice = "Laptop";
    model->open(r);
    model->openWith(r, "org.example.viewer.desktop");
    model->showInFileManager(r);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(shown.empty());
    ASSERT_EQ(alerts.size(), 3u);
    // Alerts come in call order, so index 2 belongs to showInFileManager and index 0 to open. Each
    // action gives its own reason.
    EXPECT_EQ(alerts[2].message, "“Report.pdf” is on Laptop");
    EXPECT_EQ(alerts[2].informative,
              "This file lives on Laptop, so it can't be shown in a folder on this computer — Orvane only shows it "
              "here because your library is synced. Show it in its folder on Laptop.");
    EXPECT_NE(alerts[0].informative.find("can't be opened on this computer"), std::string::npos);
}

TEST_F(FileActionsTest, RenamingSetsTheLibraryNameAsAnUndoStep) {
    const auto id = addFile("/d/Report.pdf");
    makeModel();
    // The spaces around the name are trimmed before it is stored.
    model->renameFile(*store->scopesFacet().record(id), "  Q3 Report ");
    endTurn();
    EXPECT_EQ(store->scopesFacet().record(id)->name, "Q3 Report");
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Rename");
    undo.undo();
    settle();
    EXPECT_EQ(store->scopesFacet().record(id)->name, "Report.pdf");
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Rename");
    undo.redo();
    settle();
    EXPECT_EQ(store->scopesFacet().record(id)->name, "Q3 Report");
    model->renameFile(*store->scopesFacet().record(id), "Report.pdf");  // back to the disk name: cleared
    // The disk name isn't kept as a library name: the stored entry goes away and the row shows the
    // name from its path again.
    EXPECT_EQ(store->historyFacet().snapshotOrg().displayNames.size(), 0u);
    model->renameFile(*store->scopesFacet().record(id), "   ");
    EXPECT_EQ(store->scopesFacet().record(id)->name, "Report.pdf");

    // A favourite takes the new name with the list.
    model->toggleFavorite(FavoriteRef::file(id));
    // Loads the favourite into the model's list before the rename, so the check below is about an
    // entry that already carried the old name.
    settle();
    model->renameFile(*store->scopesFacet().record(id), "Annual Report");
    settle();
    ASSERT_EQ(model->favorites().size(), 1u);
    EXPECT_EQ(model->favorites().front().name, "Annual Report");
}

TEST_F(FileActionsTest, ARenameThatCannotBeWrittenRegistersNothingAndSaysSo) {
    const auto id = addFile("/d/Report.pdf");
    makeModel();
    // Makes SQLite abort every later UPDATE on files. It is added after addFile and makeModel, so
    // that only the rename meets it.
    run("CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END");
    model->renameFile(*store->scopesFacet().record(id), "Q3 Report");
    endTurn();
    EXPECT_FALSE(undo.canUndo());
    ASSERT_EQ(alerts.size(), 1u);
    // The alert uses the name the file still has, not the one that was refused.
    EXPECT_EQ(alerts[0].message, "“Report.pdf” couldn't be renamed.");
}

TEST_F(FileActionsTest, OpenWithListsTheDefaultFirstAndEachAppOnce) {
    // b.desktop is listed twice and must come out once, so four entries give three. By name Zed
    // would be last; its default flag is what puts it first, with Alpha and beta following by
    // name.
    connections.applicationsFor = [](const std::string&) {
        return std::vector<DesktopApp>{{"b.desktop", "beta", false},
                                       {"z.desktop", "Zed", true},
                                       {"a.desktop", "Alpha", false},
                                       {"b.desktop", "beta", false}};
    };
    makeModel();
    RecordItem r;
    r.id = 1;
    r.path = "/d/x.txt";
    const auto apps = model->openWithApps(r);
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].name, "Zed");
    EXPECT_EQ(apps[1].name, "Alpha");
    EXPECT_EQ(apps[2].name, "beta");
    EXPECT_TRUE(model->openWithApps(std::nullopt).empty());
}

TEST_F(FileActionsTest, AskContextFollowsTheSelection) {
    const auto a = addFile("/d/a.txt");
    const auto b = addFile("/d/b.txt");
    const auto c = addFile("/d/c.txt");
    const auto trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
    const auto inner = *store->cairnsFacet().createCairn("Inner", trip);
    // Trip holds no file of its own; c sits one level down, in Inner.
    EXPECT_TRUE(store->cairnsFacet().addFiles({c}, inner));
    const auto empty = *store->cairnsFacet().createCairn("Empty", std::nullopt);
    makeModel();
    model->setSelectedRecordIDs({a});
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(model->askContext(), (LibraryViewModel::AskContext{{a}, "a.txt"}));
    model->setSelectedRecordIDs({a, b, c});
    EXPECT_EQ(model->askContext()->label, "3 selected files");
    model->setSelection(SidebarItem::cairn(trip));
    settle();
    // With no file selected, the context comes from the Cairn in the sidebar, nested Cairns
    // included: Trip yields c under Trip's name. A Cairn without files yields no context at all.
    model->setSelectedRecordIDs({});
    EXPECT_EQ(model->askContext(), (LibraryViewModel::AskContext{{c}, "Trip"}));
    model->setSelection(SidebarItem::cairn(empty));
    settle();
    EXPECT_FALSE(model->askContext());
}
