// The file selection: grid presses, keyboard movement, the sidebar's own
// selection, revealing a file, and the total playing time of media.

#include "library_fixture.h"

#include "base/child_process.h"
#include "extract/media_tool_runner.h"
#include "store/favorite_rows.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"

using namespace orvane;

namespace {

using Phase = LibraryViewModel::ClickPhase;
using Mods = LibraryViewModel::Modifiers;

// Gives each test four indexed files, a to d, and a log of the flags the model reports. The model
// is not built here: each test calls makeModel() itself, after it has added its own files or
// replaced a connection. Files added later are not in the loaded list, which rowOf() allows for.
class LibrarySelectionTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        connections.selectionFlagsChanged = [this](bool openable, bool anything) {
            flags.emplace_back(openable, anything);
        };
        for (const char* name : {"a", "b", "c", "d"}) files.push_back(addFile(std::string("/lib/") + name + ".txt"));
    }
    // Prefers the row as the model lists it and falls back to the store for a file that the
    // current list lacks, such as one added after the model was made. The id has to exist in the
    // store, because the result of the lookup is dereferenced without a check.
    RecordItem rowOf(std::int64_t id) const {
        for (const auto& r : model->records()) {
            if (r.id == id) return r;
        }
        return *store->scopesFacet().record(id);
    }
    // Turns positions in files into record ids, so picked({0, 2}) means a.txt and c.txt.
    std::set<std::int64_t> picked(std::initializer_list<int> indexes) const {
        std::set<std::int64_t> out;
        for (int i : indexes) out.insert(files[static_cast<std::size_t>(i)]);
        return out;
    }
    // Record ids in the order a, b, c, d. That is also the model's default order by name, so an
    // index here equals the row's position in the full list.
    std::vector<std::int64_t> files;
    // One pair per call of selectionFlagsChanged, in order: whether the selection can be opened,
    // then whether it holds anything. The length matters too, as it shows how often the model
    // spoke.
    std::vector<std::pair<bool, bool>> flags;
};

// The table is one continuous session, not a set of separate cases: each step starts from the
// selection and the anchor left by the step before. Inserting or moving a step changes what the
// later ones must expect.
TEST_F(LibrarySelectionTest, GridClicksFollowTheModifierKeys) {
    makeModel();
    struct Step {
        int cell;
        Phase phase;
        Mods held;
        std::set<int> expected;
    };
    // The first member is Shift and the second is Command.
    const Mods none{}, shift{true, false}, command{false, true};
    // Traced from the middle: the plain release leaves {2}, Command on 0 makes it {0, 2}, Command
    // on 2 leaves {0}. Shift on 3 then fills 0 to 3, which proves that the anchor is 0 and not the
    // cell just removed. A plain release in the last step would have collapsed the selection to
    // {1}.
    const std::vector<Step> table = {
        {1, Phase::press, none, {1}},
        {3, Phase::press, shift, {1, 2, 3}},     // range from the anchor
        {2, Phase::press, none, {1, 2, 3}},      // pressing inside keeps it, for dragging
        {2, Phase::release, shift, {1, 2, 3}},   // a modifier on release changes nothing
        {2, Phase::release, none, {2}},          // completing the click collapses it
        {0, Phase::press, command, {0, 2}},      // adds and moves the anchor to 0
        {2, Phase::press, command, {0}},         // removes; the anchor stays on 0
        {3, Phase::press, shift, {0, 1, 2, 3}},
        {1, Phase::release, command, {0, 1, 2, 3}},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Step& s = table[i];
        model->gridSelect(rowOf(files[static_cast<std::size_t>(s.cell)]), s.phase, s.held);
        std::set<std::int64_t> expected;
        for (int cell : s.expected) expected.insert(files[static_cast<std::size_t>(cell)]);
        EXPECT_EQ(model->selectedRecordIDs(), expected) << "step " << i;
    }
    // Shift with an anchor that is no longer listed acts as a plain press.
    model->selectSingle(RecordItem{.id = 9999});
    // The anchor is 9999, which no row carries, so there is no range to build and only row 2 is
    // picked.
    model->gridSelect(rowOf(files[2]), Phase::press, shift);
    EXPECT_EQ(model->selectedRecordIDs(), picked({2}));
}

// Command presses make the rule visible: each handled press toggles the row, so without the time
// check the second press of a double click would undo the first.
TEST_F(LibrarySelectionTest, SecondPressWithinTwoTenthsIsPartOfADoubleClick) {
    makeModel();
    model->gridPress(rowOf(files[0]), {});
    model->gridSelect(rowOf(files[0]), Phase::release, {});
    // No time has passed since the press on row 0, yet this one counts, because it lands on
    // another row.
    model->gridPress(rowOf(files[1]), {false, true});
    EXPECT_EQ(model->selectedRecordIDs(), picked({0, 1}));
    advance(100);
    model->gridPress(rowOf(files[1]), {false, true});
    EXPECT_EQ(model->selectedRecordIDs(), picked({0, 1})) << "ignored";
    // Now 300 ms after the handled press and 200 ms after the ignored one, so the press counts as
    // new and toggles row 1 off.
    advance(200);
    model->gridPress(rowOf(files[1]), {false, true});
    EXPECT_EQ(model->selectedRecordIDs(), picked({0})) << "handled again";
}

// Steps are relative to the selected row and stop at the ends of the list: from row 3, +1 stays at
// 3 and -2 gives 1, then -5 would be -4 and becomes 0.
TEST_F(LibrarySelectionTest, ArrowKeysMoveAndClampOneSelectedRow) {
    makeModel();
    EXPECT_TRUE(model->moveSelection(1));
    EXPECT_EQ(model->selectedRecordIDs(), picked({0})) << "nothing selected: the first row";
    model->selectSingle(rowOf(files[3]));
    model->moveSelection(1);
    EXPECT_EQ(model->selectedRecordIDs(), picked({3}));
    model->moveSelection(-2);
    EXPECT_EQ(model->selectedRecordIDs(), picked({1}));
    model->moveSelection(-5);
    EXPECT_EQ(model->selectedRecordIDs(), picked({0}));
    // With several rows selected, even a step of zero has to reduce them to one. Which row remains
    // is left open here.
    model->selectAllRecords();
    model->moveSelection(0);
    EXPECT_EQ(model->selectedRecordIDs().size(), 1u);

    // selectAll and selectRange differ on empty input: the first keeps the selection as it is, the
    // second clears it.
    model->selectAll({});
    EXPECT_EQ(model->selectedRecordIDs().size(), 1u) << "an empty list changes nothing";
    model->selectRange({});
    EXPECT_TRUE(model->selectedRecordIDs().empty()) << "an empty range empties it";
    // No file carries this tag, so the list is empty after the load and there is no row to move
    // to, which the return value reports.
    model->setSelection(SidebarItem::tag("none"));
    settle();
    EXPECT_FALSE(model->moveSelection(1));
}

TEST_F(LibrarySelectionTest, FlagsAndCopiesFollowTheSelectedRecords) {
    makeModel();
    model->selectSingle(rowOf(files[0]));
    // A second file changes the selection but not the pair (true, true), so the callback must stay
    // silent.
    model->toggleSelection(rowOf(files[1]));
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{true, true}})) << "told only of a change";
    model->setSelection(SidebarItem::tag("none"));
    settle();
    EXPECT_TRUE(model->selectedRecordIDs().empty()) << "another sidebar item empties the file selection";
    // The list for the tag is empty, so the model can answer selectedRecord() only from the row
    // passed in here. The next selection of the same sidebar item must not drop that row.
    model->selectRange({rowOf(files[2])});
    EXPECT_EQ(model->selectedRecord()->id, files[2]) << "a copy stands in for a row not listed";
    model->setSelection(SidebarItem::tag("none"));
    settle();
    EXPECT_EQ(model->selectedRecordIDs(), picked({2})) << "the same item again keeps it";
    model->setSelectedRecordIDs({12345});
    EXPECT_EQ(flags.back(), std::make_pair(false, false)) << "unknown ids count as nothing";
}

// The selection is checked before settle(), while the list is still to be loaded, and again
// afterwards, because the load prunes selected ids and must not lose this one. The list then holds
// all four files, since a favourite file has no narrower scope.
TEST_F(LibrarySelectionTest, FavouriteFileIsSelectedBeforeTheRowsLoad) {
    makeModel();
    model->setSelection(SidebarItem::favorite(FavoriteRef::file(files[2])));
    EXPECT_EQ(model->selectedRecordIDs(), picked({2}));
    ASSERT_TRUE(model->selectedRecord());
    settle();
    EXPECT_EQ(model->records().size(), 4u);
    EXPECT_EQ(model->selectedRecordIDs(), picked({2}));
}

// File 0 lies in both Cairns, file 1 only in the second and file 3 in none, which covers the three
// places a file can be revealed: the Cairn already selected, the file's first Cairn, or all files.
TEST_F(LibrarySelectionTest, ShowInLibraryPicksTheCairnAndHighlights) {
    const auto first = *store->cairnsFacet().createCairn("First", std::nullopt);
    const auto second = *store->cairnsFacet().createCairn("Second", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().addFiles({files[0]}, first));
    EXPECT_TRUE(store->cairnsFacet().addFiles({files[0]}, second));
    EXPECT_TRUE(store->cairnsFacet().addFiles({files[1]}, second));
    makeModel();
    model->setSelection(SidebarItem::cairn(second));
    settle();
    EXPECT_TRUE(model->showInLibrary(files[0], {"tax"}));
    EXPECT_EQ(model->selection(), SidebarItem::cairn(second)) << "the selected Cairn holds it";
    EXPECT_EQ(model->citationHighlightTerms(), std::vector<std::string>{"tax"});
    // The highlight terms belong to the revealed file only while it stays selected. Choosing
    // another row discards them for good, so returning to file 0 finds none.
    model->selectSingle(rowOf(files[1]));
    EXPECT_TRUE(model->citationHighlightTerms().empty());
    model->selectSingle(rowOf(files[0]));
    EXPECT_TRUE(model->citationHighlightTerms().empty()) << "not brought back";

    // The inbox lists unfiled files, so file 0 cannot be shown there. The model has to leave it
    // and clear the search text, which could hide the row as well.
    model->setSelection(SidebarItem::inbox());
    model->setSearchText("tax return");
    EXPECT_TRUE(model->showInLibrary(files[0], {}));
    EXPECT_EQ(model->searchText(), "");
    EXPECT_EQ(model->selection(), SidebarItem::cairn(store->cairnsFacet().cairnIds(files[0]).front()));
    EXPECT_TRUE(model->showInLibrary(files[3], {}));
    EXPECT_EQ(model->selection(), SidebarItem::all());
    EXPECT_EQ(model->selectedRecordIDs(), picked({3}));
    EXPECT_FALSE(model->showInLibrary(424242, {}));
    settle();
}

TEST_F(LibrarySelectionTest, PlayingTimeOfTheSelectedMedia) {
    const auto audio = addFile("/media/talk.mp3");
    const auto video = addFile("/media/clip.MP4");
    const auto pdf = addFile("/media/paper.pdf");
    const auto broken = addFile("/media/broken.wav");
    durations = {{"/media/talk.mp3", 90}, {"/media/clip.MP4", 45}, {"/media/broken.wav", 0}};
    makeModel();
    // 90 + 45 = 135 seconds, shown as 2:15. The upper-case MP4 still counts as video.
    model->selectRange({rowOf(audio), rowOf(video)});
    settle();
    EXPECT_EQ(model->selectionDurationText(), "2:15");
    // The PDF is not media and is not probed, while the broken file is probed and adds 0, so the
    // text stays the same. The two measured earlier come from memory.
    model->selectRange({rowOf(audio), rowOf(video), rowOf(pdf), rowOf(broken)});
    settle();
    EXPECT_EQ(model->selectionDurationText(), "2:15");
    EXPECT_EQ(probes["/media/talk.mp3"], 1) << "measured once per process";
    EXPECT_EQ(probes["/media/broken.wav"], 1);
    EXPECT_EQ(probes.count("/media/paper.pdf"), 0u);
    model->selectSingle(rowOf(pdf));
    EXPECT_FALSE(model->selectionDurationText());

    // A computation overtaken by a newer selection is never shown.
    const auto longer = addFile("/media/long.ogg");
    durations["/media/long.ogg"] = 3599.5;
    model->selectSingle(rowOf(longer));
    // The measurement is queued but has not run, so the next selection overtakes it before it
    // starts.
    ASSERT_EQ(jobs.size(), 1u);
    model->selectSingle(rowOf(pdf));
    settle();
    EXPECT_FALSE(model->selectionDurationText());
    EXPECT_EQ(probes.count("/media/long.ogg"), 0u) << "cancelled before it probed";
    // The cancelled job left no remembered value, so this selection measures the file. 3599.5
    // seconds round to 3600 and move the text into the hour form.
    model->selectSingle(rowOf(longer));
    settle();
    EXPECT_EQ(model->selectionDurationText(), "1:00:00");
}

}  // namespace

namespace {

// The default connection measures with the external media tool.
TEST_F(LibrarySelectionTest, DefaultDurationComesFromTheMediaTool) {
    const auto& ffmpeg = ExternalTools::ffmpeg();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg installed";
    const std::string wav = (folder / "three seconds.wav").string();
    ChildProcessRequest request;
    request.executable = *ffmpeg;
    // Generates three seconds of silence, mono at 16 kHz, so the test needs no media file of its
    // own. The flags keep the tool from reading standard input and let it overwrite the target.
    request.arguments = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono",
                         "-t", "3", "-y", wav};
    request.timeoutSeconds = 60;
    ASSERT_TRUE(runChildProcess(request).succeeded());
    // Removes the fixture's own measuring function, so that the model uses its default. It has to
    // happen before makeModel().
    connections.mediaDuration = nullptr;
    const auto id = addFile(wav);
    makeModel();
    model->selectSingle(rowOf(id));
    settle();
    EXPECT_EQ(model->selectionDurationText(), "0:03");
}

}  // namespace

// The quick preview follows the selected files: a Cairn row among them has no
// file, and its empty path never reaches the panel.
TEST_F(LibrarySelectionTest, TheQuickPreviewHearsOnlyTheSelectedFilesPaths) {
    const auto parent = *store->cairnsFacet().createCairn("Parent", std::nullopt);
    const auto child = *store->cairnsFacet().createCairn("Child", parent);
    EXPECT_TRUE(store->cairnsFacet().addFiles({files[0]}, parent));
    std::vector<std::vector<std::string>> heard;
    connections.selectedPathsChanged = [&](const std::vector<std::string>& paths) { heard.push_back(paths); };
    makeModel();
    model->setSelection(SidebarItem::cairn(parent));
    settle();
    ASSERT_EQ(model->records().size(), 2u);
    // A child Cairn is listed under its negated id, so this selects one Cairn row and one file.
    model->setSelectedRecordIDs({-child, files[0]});
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::vector<std::string>{"/lib/a.txt"});
    model->setSelectedRecordIDs({-child});
    // With only the Cairn row left the panel is told of an empty list, not of a list holding an
    // empty path.
    EXPECT_EQ(heard.back(), std::vector<std::string>{});
}
