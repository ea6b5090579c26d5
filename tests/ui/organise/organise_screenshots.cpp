// Draws the organise review sheet while it thinks and once filled (tags and
// Cairns), and the smart-folder editor with three rules, over a small library
// made here, and saves PNGs for looking at under a real X server:
//   organise_screenshots OUTDIR
// writes organise-thinking, organise-tags, organise-cairns and smart-folder
// shots in the light and dark appearance.
#include "base/key_value_store.h"
#include "base/temporary_files.h"
#include "library/library_view_model.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_tags.h"
#include "ui/organise/organize_sheet.h"
#include "ui/organise/smart_folder_editor.h"
#include "ui/screenshot_support.h"
#include "ui/shell/appearance.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/window/main_window_view.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include <filesystem>

using namespace orvane;

// Exits with 2 when begin() gives no output folder, with 1 when the scratch folder or a window
// cannot be had or a shot failed, and with 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "organise_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;
    namespace fs = std::filesystem;
    // Declared before the store, so it is destroyed after it and the database is closed while its
    // folder object still exists.
    const PrivateFolder scratch("orvane-organise-shots-");
    if (scratch.path().empty()) return 1;
    const std::filesystem::path folder = scratch.path();
    fs::create_directories(folder);
    MemoryKeyValueStore settings;
    settings.setValue("hasCompletedOnboarding", true);
    IndexStore store(folder / "index.db", settings);
    VectorIndex index;
    ActiveEmbedder active{std::make_shared<NLEmbedder>()};
    SearchEngine engine(store, index, active, settings);
    // Holds the ids in the order of the names below. The answers further down pick files by
    // position, from ids[0] for the lease to ids[4] for the deposit receipt, so a change to the
    // list must be carried through to them.
    std::vector<std::int64_t> ids;
    for (const char* name : {"Lease renewal 2024.pdf", "Sourdough starter.md", "Flat inventory.xlsx",
                             "Tomato soup.txt", "Deposit receipt.pdf"}) {
        auto stored = store.filesFacet().replaceFile(0, (folder / name).string(), name, 1.7e9, 1000, 1.7e9, "Document",
                                        std::string("about ") + name, {});
        if (stored) ids.push_back(stored->fileId);
    }
    // Puts "Recipes" in the store beforehand, so that the tag answer can suggest one name that
    // already exists among new ones.
    store.tagsFacet().addTag("Recipes", {ids[1]}).ignoreFailure();
    QtMainExecutor main(&app);
    // Keeps the callback of the latest run. The organizer stores it without calling it, which
    // holds the sheet in its thinking state until the code below answers. Calling it before a run
    // has started would throw, as an empty std::function does.
    std::function<void(OrganizeResult)> answer;
    LibraryConnections connections;
    connections.organizer = [&answer](AutoOrganizer::Kind, const std::vector<std::int64_t>&,
                                      std::function<void(OrganizeResult)> done) {
        answer = std::move(done);
        return std::function<void()>{};
    };
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        // Written before Appearance is made and applied, and before the window is built, so the
        // whole pass is drawn in this mode. The store and its files are shared by both passes,
        // while the model and window are new in each.
        settings.setValue("appearanceMode", std::string(mode));
        Appearance appearance(settings);
        appearance.apply();
        MainWindowServices services;
        services.model = LibraryViewModel::create(store, engine, main, settings, connections);
        LibraryViewModel& model = *services.model;
        MainWindowView window(settings, services);
        window.setReduceMotion(true);
        window.resize(1366, 768);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        // A missing sheet counts as a failed shot, as does a shot that does not succeed. The run
        // carries on either way, so one failure does not cost the remaining pictures.
        auto shootSheet = [&](QWidget* sheet, const char* what) {
            if (!sheet || !screenshots::shoot(*sheet, out, what, mode, [sheet] { return sheet->isVisible(); }))
                ++failures;
        };

        // The order matters: the request creates the sheet and fills the callback, the thinking
        // shot is taken while no answer has come, and only then is the answer given.
        model.suggestOrganize(AutoOrganizer::Kind::tags, ids);
        screenshots::waitFor([&] { return window.organizeSheet() != nullptr; });
        shootSheet(window.organizeSheet(), "organise-thinking");
        // Four of the five files get suggestions; the starter gets none. "Recipes" alone has a
        // false first flag, since that tag exists already, and "receipts" alone has a false second
        // flag, so one picture shows differing rows.
        answer(AutoOrganizer::Outcome{
            {{ids[0], "Lease renewal 2024.pdf", {{"lease", true, true}, {"housing", true, true}},
              "A renewal of the flat's lease.", "A renewal of the lease of the flat on Mill Lane for 2024."},
             {ids[2], "Flat inventory.xlsx", {{"housing", true, true}}, "Lists what the flat holds.", "Inventory"},
             {ids[3], "Tomato soup.txt", {{"Recipes", false, true}}, "A recipe for tomato soup.", "Soup"},
             {ids[4], "Deposit receipt.pdf", {{"lease", true, true}, {"receipts", true, false}},
              "The deposit paid for the lease.", "Receipt"}},
            {}, 1, 0});
        QCoreApplication::processEvents();
        shootSheet(window.organizeSheet(), "organise-tags");
        // Drops the session without applying it, so the suggested tags are not written and the
        // next request starts a new review.
        model.setOrganizeSession(std::nullopt);

        model.suggestOrganize(AutoOrganizer::Kind::cairns, ids);
        screenshots::waitFor([&] { return window.organizeSheet() != nullptr; });
        // Ids and file names run in parallel within each group. The soup is in both "Recipes" and
        // "Misc", as groups may overlap, and "Misc" alone ends in a false flag.
        answer(AutoOrganizer::Outcome{
            {},
            {{"Lease", {ids[0], ids[2], ids[4]}, {"Lease renewal 2024.pdf", "Flat inventory.xlsx", "Deposit receipt.pdf"},
              "Papers about renting the flat.", true},
             {"Recipes", {ids[1], ids[3]}, {"Sourdough starter.md", "Tomato soup.txt"}, "Things to cook.", true},
             {"Misc", {ids[3]}, {"Tomato soup.txt"}, "Left over.", false}},
            0, 1});
        QCoreApplication::processEvents();
        shootSheet(window.organizeSheet(), "organise-cairns");
        model.setOrganizeSession(std::nullopt);

        model.newSmartFolder();
        screenshots::waitFor([&] { return window.smartFolderEditor() != nullptr; });
        if (SmartFolderEditor* editor = window.smartFolderEditor()) {
            // A new folder opens with one rule, so two clicks make the three that the size check
            // below expects.
            editor->findChild<QPushButton*>("appendRule")->click();
            editor->findChild<QPushButton*>("appendRule")->click();
            QCoreApplication::processEvents();
            auto fields = editor->findChildren<QComboBox*>("ruleField");
            if (fields.size() == 3) {
                fields[1]->setCurrentIndex(fields[1]->findText("Date Added"));
                // Qt emits activated only when a user picks an entry. setCurrentIndex does not, so
                // the signal is sent by hand to make the editor react.
                emit fields[1]->activated(fields[1]->currentIndex());
                QCoreApplication::processEvents();
                // Looked up again so that the next change goes to the boxes the editor holds now,
                // not to pointers taken before the first change.
                fields = editor->findChildren<QComboBox*>("ruleField");
                fields[2]->setCurrentIndex(fields[2]->findText("Size"));
                emit fields[2]->activated(fields[2]->currentIndex());
                QCoreApplication::processEvents();
            }
            shootSheet(editor, "smart-folder");
        }
        model.closeSmartFolderEditor();
        QCoreApplication::processEvents();
        window.close();
    }
    return failures == 0 ? 0 : 1;
}
