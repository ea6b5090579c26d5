// Draws the previews over a generated library holding one file of every kind
// and saves PNGs, for looking at under a real X server:
//   preview_screenshots OUTDIR
// writes the pane for each kind and for its cards, the gallery, the quick
// preview panel and the full-screen viewer, in the light and the dark appearance.
#include "app/indexing_status.h"
#include "base/key_value_store.h"
#include "library/library_view_model.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "ui/files/gallery_view.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/preview/full_screen_viewer.h"
#include "ui/preview/quick_look_panel.h"
#include "ui/screenshot_support.h"
#include "ui/shell/appearance.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/window/file_views.h"
#include "ui/window/main_window_view.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>

using namespace orvane;

namespace {

struct Sample {
    const char* name;
    const char* kind;
    const char* text;
};
// One file of every kind the previews tell apart.
const Sample kSamples[] = {
    {"Garden plan.txt", "Plain text", "Tomatoes along the south fence, beans by the shed."},
    {"Readme.md", "Markdown", "# Orchard\n\nPrune in **late winter**."},
    {"Quarterly report.pdf", "PDF document", "%PDF-1.4\n% not a real document\n"},
    {"Harbour.png", "PNG image", nullptr},
    {"Saved page.html", "HTML document", "<html><body><h1>Tide tables</h1></body></html>"},
    {"Lesson.ipynb", "Jupyter notebook", "{\"cells\": [], \"metadata\": {}}"},
    {"Voyage.epub", "EPUB book", "PK"},
    {"Issue 12.cbz", "Comic book", "PK"},
    {"Tide tables.webloc", "Web link",
     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>URL</key><string>https://example.org/tides</string>"
     "</dict></plist>"},
    {"Evening.mp3", "MP3 audio", "ID3"},
    {"Night swim.webm", "WebM video", "\x1a\x45\xdf\xa3"},
    {"Firmware.bin", "Binary file", "\x7f\x01\x02"},
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "preview_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;

    const auto folder = std::filesystem::temp_directory_path() / "orvane-preview-shots";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "files");
    MemoryKeyValueStore settings;
    settings.setValue("hasCompletedOnboarding", true);
    IndexStore store(folder / "index.db", settings);
    VectorIndex index;
    ActiveEmbedder active{std::make_shared<NLEmbedder>()};
    SearchEngine engine(store, index, active, settings);

    const auto shelf = *store.createCairn("Shelf", std::nullopt);
    const auto trips = *store.createCairn("Trips", shelf);
    std::map<std::string, std::int64_t> ids;
    int i = 0;
    for (const Sample& sample : kSamples) {
        const auto path = folder / "files" / sample.name;
        if (sample.text) {
            std::ofstream(path, std::ios::binary) << sample.text;
        } else {
            QImage image(480, 320, QImage::Format_RGB32);
            image.fill(QColor(40, 110, 150));
            for (int y = 200; y < 320; ++y)
                for (int x = 0; x < 480; ++x) image.setPixelColor(x, y, QColor(30 + y / 8, 80 + x / 12, 120));
            image.save(QString::fromStdString(path.string()));
        }
        const double when = 1.70e9 + ++i * 86400.0;
        const std::string text = sample.text ? sample.text : "harbour";
        auto stored = store.replaceFile(0, path.string(), sample.name, when, std::filesystem::file_size(path), when,
                                        sample.kind, text, {});
        if (stored) ids[sample.name] = stored->fileId;
    }
    store.addFiles({ids["Garden plan.txt"], ids["Harbour.png"]}, trips);
    store.addTag("garden", {ids["Garden plan.txt"]});

    QtMainExecutor main(&app);
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        settings.setValue("appearanceMode", std::string(mode));
        settings.setValue("displayMode", std::string("details"));
        Appearance appearance(settings);
        appearance.apply();
        auto quickLook = std::make_shared<QuickLookPanel*>(nullptr);
        LibraryConnections connections;
        connections.quickLook = [quickLook](const std::vector<std::string>& paths) { (*quickLook)->toggle(paths); };
        connections.selectedPathsChanged = [quickLook](const std::vector<std::string>& paths) {
            if (*quickLook) (*quickLook)->refresh(paths);
        };
        MainWindowServices services;
        services.model = LibraryViewModel::create(store, engine, main, settings, connections);
        LibraryViewModel& model = *services.model;
        IndexingStatus indexing;
        services.indexing = &indexing;
        IndexAvailability availability;
        services.availability = &availability;
        MainWindowView window(settings, services);
        window.setSidebar(new SidebarView(services.model, settings, SidebarActions{}));
        QuickLookPanel panel(ThumbnailCache::shared(), &window);
        panel.setModel(services.model);
        *quickLook = &panel;
        window.resize(1180, 760);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        auto shoot = [&](QWidget& what, const std::string& name, const std::function<bool()>& ready) {
            if (!screenshots::shoot(what, out, name.c_str(), mode, ready)) ++failures;
        };
        model.setSelection(SidebarItem::all());
        screenshots::waitFor([&] { return model.records().size() >= std::size(kSamples); });
        for (const Sample& sample : kSamples) {
            model.setSelectedRecordIDs({ids[sample.name]});
            std::string name = std::string("pane-") + std::filesystem::path(sample.name).extension().string().substr(1);
            shoot(window, name, [] { return true; });
        }
        model.setSelectedRecordIDs({ids["Garden plan.txt"], ids["Harbour.png"]});
        shoot(window, "pane-several", [] { return true; });
        model.setSelection(SidebarItem::cairn(shelf));
        screenshots::waitFor([&] { return !model.records().empty(); });
        model.setSelectedRecordIDs({-trips});
        shoot(window, "pane-cairn", [] { return true; });

        model.setSelection(SidebarItem::all());
        screenshots::waitFor([&] { return model.records().size() >= std::size(kSamples); });
        model.setSelectedRecordIDs({ids["Harbour.png"]});
        model.quickLookSelection();
        shoot(panel, "quick-look", [&] { return panel.isVisible(); });
        model.quickLookSelection();

        settings.setValue("displayMode", std::string("gallery"));
        window.settingChanged("displayMode");
        model.setSelectedRecordIDs({ids["Garden plan.txt"]});
        shoot(window, "gallery", [&] { return window.fileViews()->gallery() != nullptr; });
        model.setSelectedRecordIDs({ids["Garden plan.txt"], ids["Harbour.png"], ids["Readme.md"]});
        shoot(window, "gallery-several", [] { return true; });
        settings.setValue("displayMode", std::string("details"));
        window.settingChanged("displayMode");

        model.setSelectedRecordIDs({ids["Readme.md"]});
        window.toggleFullScreenPreview();
        if (FullScreenViewer* viewer = window.fullScreenViewer()) {
            shoot(*viewer, "full-screen", [&] { return viewer->isOpen(); });
            window.toggleFullScreenPreview();
        }
        window.resize(1366, 768 - 80);
        model.setSelectedRecordIDs({ids["Firmware.bin"]});
        shoot(window, "pane-small-screen", [] { return true; });
        window.close();
    }
    std::filesystem::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
