// Draws the library window over a generated library of a few hundred files in
// Cairns with tags and saves PNGs, for looking at under a real X server:
//   window_screenshots OUTDIR
// writes all-files, cairn, search, icon-grid and column-browser shots (and the
// window's overlays) in the light and the dark appearance.
#include "answer/ask_orvane.h"
#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "answer/scripted_model.h"
#include "answer/system_language_model.h"
#include "app/indexing_status.h"
#include "app/watched_folders.h"
#include "base/key_value_store.h"
#include "base/temporary_files.h"
#include "library/library_view_model.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_tags.h"
#include "ui/ask/ask_panel_view.h"
#include "ui/shell/appearance.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/files/column_browser_view.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/window/file_views.h"
#include "ui/window/main_window_view.h"
#include "ui/window/search_field.h"
#include "ui/window/status_bar.h"
#include "ui/window/window_overlays.h"
#include "ui/kit/theme.h"
#include "ui/screenshot_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QStyleFactory>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

using namespace orvane;

namespace {

// Each phrase supplies both file names and file text. The searches below type "hiking mountains",
// and both words occur in just one phrase, at index 2, so changing that phrase can leave the
// search shots without results.
const char* const kTopics[] = {
    "garden soil compost tomatoes and the spring planting calendar",
    "quarterly budget spreadsheet with travel expenses and receipts",
    "notes from the hiking trip through the mountains in autumn",
    "recipe for sourdough bread with a long cold fermentation",
    "meeting minutes about the new office lease and parking",
    "invoice for the plumbing repair in the upstairs bathroom",
    "reading list of history books about ancient trade routes",
    "tax return documents and the letter from the accountant",
};
// Runs parallel to kKinds: the same index gives a file its extension and its kind. Both need eight
// entries, as does kTopics, because the loop in main takes its indexes modulo a literal 8.
const char* const kExtensions[] = {"txt", "md", "pdf", "docx", "csv", "jpg", "mp3", "py"};
const char* const kKinds[] = {"Text", "Markdown", "PDF document", "Word document", "CSV", "JPEG image", "MP3 audio",
                              "Python script"};

using screenshots::waitFor;

}  // namespace

// Builds the library once, then runs the whole series of shots for each appearance with a new
// window. Exits with 2 when no output folder comes back from the arguments, with 1 when the
// scratch folder, the window or a shot fails, and with 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "window_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;

    // Declared before the store so that it is destroyed after it: the database and the generated
    // files live inside this folder.
    const PrivateFolder scratch("orvane-window-shots-");
    if (scratch.path().empty()) return 1;
    const std::filesystem::path folder = scratch.path();
    std::filesystem::create_directories(folder / "files");
    MemoryKeyValueStore settings;
    settings.setValue("hasCompletedOnboarding", true);
    IndexStore store(folder / "index.db", settings);
    VectorIndex index;
    ActiveEmbedder active{std::make_shared<NLEmbedder>()};
    SearchEngine engine(store, index, active, settings);

    // A few hundred files in three Cairns (one nested) and four tags.
    const auto work = *store.cairnsFacet().createCairn("Work", std::nullopt);
    const auto travel = *store.cairnsFacet().createCairn("Travel", std::nullopt);
    // Travel has to exist first, since its id is passed as the parent.
    const auto alps = *store.cairnsFacet().createCairn("Alps 2024", travel);
    const auto home = *store.cairnsFacet().createCairn("Home", std::nullopt);
    const std::int64_t cairns[] = {work, travel, alps, home};
    const char* const tags[] = {"important", "family", "receipts", "archive"};
    std::map<std::int64_t, std::vector<std::int64_t>> filed;
    std::map<std::string, std::vector<std::int64_t>> tagged;
    for (int i = 0; i < 320; ++i) {
        // Topics change with every file and extensions with every eighth, so the first 64 files
        // cover each pairing. File 10 has topic 2 and extension 1, and its name is the first 28
        // characters of the phrase: "notes from the hiking trip t 10.md". The number keeps names
        // unique where the cut phrases agree.
        const int topic = i % 8, ext = (i / 8) % 8;
        const std::string name = std::string(kTopics[topic]).substr(0, 18 + (i % 11)) + " " + std::to_string(i) +
                                 "." + kExtensions[ext];
        const auto path = folder / "files" / name;
        const std::string text = std::string(kTopics[topic]) + " item " + std::to_string(i);
        // Plain text whatever the extension says; the kind and the text are handed to the store
        // directly below instead of being read from the file.
        std::ofstream(path) << text;
        const auto vector = *active.current()->embedDocuments({text})[0];
        const double when = 1.70e9 + i * 5400.0;
        auto stored = store.filesFacet().replaceFile(0, path.string(), name, when, 800 + i * 137, when, kKinds[ext], text,
                                        {{text, vector, std::nullopt}});
        // A file the store refused has no ids, so it must reach neither the vector index nor the
        // Cairn and tag lists.
        if (!stored) continue;
        // The vector goes in under the chunk id the store just assigned, which ties a vector hit
        // to its stored row. Each file has a single chunk, hence index 0.
        index.append(stored->chunkIds[0], stored->fileId, path.string(), vector);
        // Leaves every third file unfiled and deals the rest out evenly, two per Cairn in each run
        // of twelve. With all 320 stored, Travel and Alps 2024 get 53 files each.
        if (i % 3 != 2) filed[cairns[i % 4]].push_back(stored->fileId);
        // Every fifth file gets one tag, in turn: 0 important, 5 family, 10 receipts, 15 archive,
        // 20 important again. That makes 16 files per tag.
        if (i % 5 == 0) tagged[tags[(i / 5) % 4]].push_back(stored->fileId);
    }
    for (const auto& [cairn, ids] : filed) store.cairnsFacet().addFiles(ids, cairn).ignoreFailure();
    for (const auto& [tag, ids] : tagged) store.tagsFacet().addTag(tag, ids).ignoreFailure();

    QtMainExecutor main(&app);
    // The Ask panel answers with the scripted model, which exists only beside an isolated index.
    qputenv("ORVANE_QA_INDEX_DIR", QByteArray::fromStdString(folder.string()));
    // Has to come after the variable is set. The pointer is kept because each pass queues its own
    // replies on this same model.
    const auto scripted = ScriptedModel::create();
    // Reports 16 GiB on any machine to both local engines, the conversations and the panel. The
    // cast comes before the shift because the result does not fit in a 32-bit int.
    const auto memory = [] { return std::uint64_t(16) << 30; };
    const auto local = LocalModelEngine::create(main, settings, memory);
    LocalModelEngine::Options standardOptions;
    standardOptions.fixedModel = LocalModel::standard();
    const auto standard = LocalModelEngine::create(main, settings, memory, std::move(standardOptions));
    // Both conversations share the store, search engine and local engine and differ only in the
    // language model they are given.
    const auto askWith = [&](std::shared_ptr<SystemLanguageModel> model) {
        return AskOrvane::create({main, engine, store, settings, std::move(model), local, nullptr, nullptr, memory});
    };
    const auto ask = askWith(std::make_shared<SystemLanguageModel>(scripted));
    const auto noModel = askWith(SystemLanguageModel::unavailable(ModelAvailability::Reason::notEnabled));
    IndexPassClock passClock;
    int failures = 0;
    // Settings, store and ask outlive a pass, while the model and window are rebuilt in it.
    // Anything a pass changes in the shared objects has to be put back or set again at the start
    // of the next.
    for (const char* mode : {"light", "dark"}) {
        settings.setValue("appearanceMode", std::string(mode));
        Appearance appearance(settings);
        appearance.apply();
        MainWindowServices services;
        services.model = LibraryViewModel::create(store, engine, main, settings);
        LibraryViewModel& model = *services.model;
        // This and the availability below are lent to the window by address, so they must stay
        // declared ahead of it to be destroyed after it.
        IndexingStatus indexing;
        indexing.setProgress(IndexingProgress{IndexingProgress::Phase::indexing, 112, 320, {}});
        services.indexing = &indexing;
        IndexAvailability availability;
        // A reference into the object the window points to: assigning to blocked further down
        // changes what the window sees.
        auto& blocked = availability.blockedDrive;
        services.availability = &availability;
        auto sidebarModel = services.model;
        MainWindowView window(settings, services);
        window.setSidebar(new SidebarView(sidebarModel, settings, SidebarActions{}));
        window.resize(1180, 760);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        // A failed shot is counted and the run goes on, so one state that never arrives does not
        // cost the remaining pictures.
        auto shoot = [&](const char* what, const std::function<bool()>& ready) {
            if (!screenshots::shoot(window, out, what, mode, ready)) ++failures;
        };
        model.setSelection(SidebarItem::all());
        // 300 of the 320 files is enough to tell the whole library from any Cairn's list.
        shoot("all-files", [&] { return model.records().size() >= 300; });
        // What the status line says when word search or watching covers part of the library.
        auto* indexingLine = window.statusBar()->findChild<QLabel*>("indexingText");
        // Progress is removed first, and each problem is cleared before the next is set, so every
        // message is shot on its own. The progress is restored afterwards for the later pictures.
        indexing.setProgress(std::nullopt);
        indexing.wordIndexProblem = "The disk is full. Free some space, then try again.";
        shoot("status-word-search", [&] { return indexingLine && indexingLine->isVisible(); });
        indexing.wordIndexProblem = std::nullopt;
        indexing.watchProblem = WatchedFolders::watchLimitSentence(3);
        shoot("status-watch-limit", [&] { return indexingLine && indexingLine->isVisible(); });
        indexing.watchProblem = std::nullopt;
        indexing.setProgress(IndexingProgress{IndexingProgress::Phase::indexing, 112, 320, {}});
        model.setSelection(SidebarItem::cairn(travel));
        // Non-empty alone would already hold for the old list. Fewer than 300 shows the switch has
        // happened, as Travel and Alps 2024 together hold only 106 files.
        waitFor([&] { return !model.records().empty() && model.records().size() < 300; });
        if (model.records().size() > 3) model.setSelectedRecordIDs({model.records()[3].id});
        shoot("cairn", [&] { return !model.selectedRecordIDs().empty(); });
        model.setSelection(SidebarItem::all());
        window.searchField()->setFocus();
        QTest::keyClicks(window.searchField(), "hiking mountains");
        // All three parts are needed: the first rules out the unfiltered list, the second a search
        // still running, the third an empty result.
        shoot("search", [&] { return model.searchActive() && !model.isSearching() && !model.records().empty(); });
        // A Cairn opens without the last search; the person then searches inside it.
        model.setSelection(SidebarItem::cairn(alps));
        // Waits for the old search to be gone before typing, or the next shot could be satisfied
        // by the earlier results.
        waitFor([&] { return !model.searchActive() && !model.records().empty(); });
        window.searchField()->setFocus();
        // Alps 2024 takes files whose number leaves 2 when divided by 4, so it holds topics 2 and
        // 6. File 10 is one of its hiking notes, which gives this search something to find.
        QTest::keyClicks(window.searchField(), "hiking mountains");
        shoot("cairn-search", [&] { return model.searchActive() && !model.isSearching() && !model.records().empty(); });
        model.setSearchText("");

        auto showMode = [&](const char* raw) {
            // Stored before the window is told, because settingChanged receives only the key and
            // not the new value.
            settings.setValue("displayMode", std::string(raw));
            window.settingChanged("displayMode");
        };
        model.setSelection(SidebarItem::cairn(travel));
        showMode("icons");
        // Travel's own rows, with its nested Cairn, not what the search left.
        waitFor([&] {
            const auto& rows = model.records();
            // A negative id marks a row that is a Cairn and not a file.
            return std::any_of(rows.begin(), rows.end(), [](const RecordItem& r) { return r.id < 0; });
        });
        // Rows 4 and 6 leave an unselected one between them, so the picture shows a selection with
        // a gap.
        if (model.records().size() > 6) model.setSelectedRecordIDs({model.records()[4].id, model.records()[6].id});
        shoot("icons", [&] { return window.fileViews()->grid() && !model.selectedRecordIDs().empty(); });

        model.setSelection(SidebarItem::all());
        showMode("columns");
        waitFor([&] { return model.records().size() >= 300; });
        if (ColumnView* columns = window.fileViews()->columns()) {
            ColumnBrowserModel& browser = columns->model();
            // Held as a separate value, since selecting an entry inside the loop can change the
            // browser's own columns.
            const auto root = browser.entries(0);
            for (const ColumnEntry& entry : root) {
                if (entry.container() && entry.container()->name == "Travel") browser.select(entry, 0);
            }
            // The selection was made on the browser model directly, so the view is told by hand.
            // Column 1 is read only after the select, as it lists what opening Travel produced.
            columns->modelChanged();
            const auto opened = browser.entries(1);
            if (opened.size() > 3) browser.selectFile(opened[3], 1, false, false);
            columns->modelChanged();
        }
        shoot("columns", [&] { return window.fileViews()->columns() && !model.selectedRecordIDs().empty(); });
        // Also matters for the second pass, which reads the same settings and would otherwise open
        // in columns.
        showMode("details");

        window.dropGlow()->setActive(true);
        shoot("drop-glow", [] { return true; });
        window.dropGlow()->setActive(false);
        // Gives the glow time to disappear so that it is not in the cover picture.
        QTest::qWait(300);
        blocked = std::string("Backup Disk");
        shoot("cover", [] { return true; });
        blocked = std::nullopt;
        // Puts a new panel around the given conversation into the window's Ask area. The parameter
        // and the local ask hide the outer engine and ask, so inside this function both names mean
        // something else. The callbacks hold references to the store, which outlives the window.
        const auto askPanel = [&](AskOrvane& engine) {
            AskPanelView::Services ask;
            ask.ask = &engine;
            ask.model = services.model;
            ask.local = local.get();
            ask.standard = standard.get();
            ask.settings = &settings;
            ask.passClock = &passClock;
            ask.digest = [] { return nullptr; };
            ask.filePath = [&](std::int64_t id) -> std::optional<std::string> {
                if (auto record = store.scopesFacet().record(id)) return record->path;
                return std::nullopt;
            };
            ask.cairnIds = [&](std::int64_t id) { return store.cairnsFacet().cairnIds(id); };
            // Answers before returning, so the statuses are there at once and no shot has to wait
            // for them.
            ask.readStatuses = [&](std::vector<std::int64_t> ids, std::function<void(AskPanelView::Statuses)> done) {
                done(store.statsFacet().citationStatus(ids));
            };
            // This and the open and reveal callbacks do nothing, so the panel cannot start another
            // program during a run.
            ask.recheck = [](const std::vector<std::int64_t>&) {};
            ask.openPath = ask.revealPath = [](const std::string&) {};
            ask.highlightTerms = [](const std::string& question) { return SearchEngine::terms(question); };
            ask.showModelSettings = [] {};
            // A fixed clock on the same scale as the file times: 330 is 11 steps after the last
            // file, number 319, so ages shown do not depend on the day of the run.
            ask.now = [] { return 1.70e9 + 330 * 5400.0; };
            ask.physicalMemory = memory;
            auto* view = new AskPanelView(std::move(ask));
            window.askPanel()->setContent(view);
            return view;
        };
        AskPanelView* panel = askPanel(*ask);
        // Selection, conversation and scope are all reset before the panel opens, because ask
        // still carries what the previous pass left in it.
        model.setSelection(SidebarItem::all());
        model.setSelectedRecordIDs({});
        ask->newConversation();
        ask->setScope(std::nullopt);
        model.setAskPanelOpen(true);
        // Keeps the panel from being caught halfway through its opening animation.
        const auto settled = [&] { return window.askMotion()->state() != QAbstractAnimation::Running; };
        shoot("ask-open", settled);
        // Reading the prompt, then the answer streamed with its sources.
        std::atomic<bool> release{false};
        ScriptedModel::Reply reading;
        // Reports 256 of 640 tokens read, then blocks until release is set. This has to run off
        // the main thread, which meanwhile takes the picture and only then sets the flag; hence
        // the atomic.
        reading.before = [&](const std::function<void(const ModelProgress&)>& progress) {
            if (progress) progress({ModelProgress::Kind::readingPrompt, 256, 640});
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        // Bold, a list and italics in three pieces, so the answer exercises the panel's formatting
        // as well as its streaming.
        reading.pieces = {"The plumber charged **$340** for the upstairs bathroom.\n\n",
                          "- Parts: $120\n- Labour: three hours\n\n",
                          "The invoice is filed with your *receipts*."};
        reading.marker = "What did the plumbing repair cost?";
        // Queued before the question is submitted, so the reply is already waiting. The question
        // typed below is the marker itself, which keeps the two identical.
        scripted->enqueue(reading);
        panel->composer()->setPlainText(QString::fromStdString(reading.marker));
        panel->submit();
        // A total above zero proves that the progress report has reached the turn; before that the
        // panel has no reading state to show.
        shoot("ask-reading", [&] {
            const auto& turns = ask->turns();
            return settled() && !turns.empty() && turns.back().promptTotal > 0;
        });
        release = true;
        // Not answering is also true of a turn that ended some other way, so the state must be
        // done as well.
        shoot("ask-answered", [&] {
            const auto& turns = ask->turns();
            return !ask->isAnswering() && !turns.empty() && turns.back().state.kind == AskOrvane::TurnState::Kind::done;
        });
        // A second conversation, and the history listing both.
        ask->newConversation();
        ScriptedModel::Reply ferry;
        ferry.pieces = {"The ferry leaves at **7:40** on weekdays."};
        ferry.marker = "When does the morning ferry leave?";
        scripted->enqueue(ferry);
        panel->composer()->setPlainText(QString::fromStdString(ferry.marker));
        panel->submit();
        waitFor([&] { return !ask->isAnswering() && ask->conversations().size() >= 2; });
        panel->findChild<QToolButton*>("askHistory")->click();
        // Looked up only after the click that opens it. A missing popup counts as a failed shot
        // instead of ending the run.
        if (auto* history = panel->findChild<QFrame*>("askHistoryPopup")) {
            if (!screenshots::shootWithFloating(window, *history, out, "ask-history", mode,
                                                [&] { return history->isVisible(); })) {
                ++failures;
            }
            history->close();
        } else {
            ++failures;
        }
        // Scoped to a Cairn, with its files listed.
        const auto travelIds = store.cairnsFacet().fileIdsInCairnTree(travel);
        // The ids cover the whole tree, Travel's 53 files and the 53 in Alps 2024. No file was
        // filed twice, so the scope has 106.
        ask->setScope(AskOrvane::Scope{{travelIds.begin(), travelIds.end()}, "Travel", {}});
        shoot("ask-scoped", [&] { return ask->scope().has_value(); });
        ask->setScope(std::nullopt);
        // No model to answer with: the panel says so and points to where one is got.
        askPanel(*noModel);
        // Asked for once the new panel is in place, so the panel is there to show the result.
        noModel->refreshAvailability();
        shoot("ask-no-model", [&] {
            return noModel->availability().kind == AskOrvane::Availability::Kind::unavailable;
        });
        model.setAskPanelOpen(false);

        // The appearance switched while the window is open, both ways.
        if (std::string_view(mode) == "light") {
            model.setSelectedRecordIDs({model.records()[2].id});
            // Ends on light, where this pass began, so the two size shots that follow still match
            // the mode in their file names.
            for (const char* to : {"dark", "light"}) {
                settings.setValue("appearanceMode", std::string(to));
                appearance.apply();
                shoot((std::string("switched-to-") + to).c_str(), [] { return true; });
            }
        }
        // A 1366 × 768 screen less a title bar and a panel, and the least size.
        window.resize(1366, 768 - 80);
        shoot("small-screen", [] { return true; });
        window.resize(window.minimumSizeHint());
        shoot("minimum", [] { return true; });
        // The locals then go in reverse order, the window before the status objects it was lent.
        window.close();
    }
    return failures == 0 ? 0 : 1;
}
