// Draws the library window with its Info pane over a small library made here
// (a PDF, a movie, a sound, a Cairn) and saves PNGs, for looking at under a
// real X server:
//   info_screenshots OUTDIR
// writes pdf, video, compare and cairn shots in the light and dark appearance.
#include "base/temporary_files.h"
#include "extract/media_fixtures.h"
#include "base/key_value_store.h"
#include "library/library_view_model.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_tags.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/shell/appearance.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/window/main_window_view.h"
#include "ui/kit/theme.h"
#include "ui/screenshot_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iostream>

using namespace orvane;

namespace {

// The media inspector runs two tools per file; that takes longer than a window's redraw.
constexpr int kLoadWaitMillis = 20000;


// Puts the common options in front of the caller's: no reading from standard input, errors only,
// and overwriting a file that is there. The answer is runTool's; main prints its own message on
// failure.
bool ffmpeg(std::vector<std::string> arguments) {
    std::string problem;
    arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
    return fixtures::runTool("ffmpeg", std::move(arguments), problem);
}

// A one-page PDF with a title in its document information.
void writePdf(const std::string& path) {
    // Sets the text in font F1 at 24 points, starting at 72, 720 on the 612 by 792 page, so one
    // inch in from the left and one inch below the top edge.
    const std::string content = "BT /F1 24 Tf 72 720 Td (Quarterly report) Tj ET";
    // An object's number is its place in this list plus one, and the references in the text, such
    // as 4 0 R for the page's content, rely on that. Adding or moving an entry means renumbering
    // them, and the /Root and /Info references in the trailer too.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Title (Quarterly report) /Author (Ada Lovelace) /Producer (Orvane fixtures) >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, since the table needs the byte where
        // the object starts. The header line is 9 bytes long, so object 1 gets offset 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table has one entry more than there are objects, 7 for the 6 here, because entry 0 is
    // the head of the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[24];
        // An entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the n, a space
        // and the newline. With the closing zero that is 21 bytes, which fits the buffer of 24.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // Binary mode keeps a newline as one byte; a translation would shift the offsets written
    // above.
    std::ofstream(path, std::ios::binary) << pdf;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "info_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;

    namespace fs = std::filesystem;
    // Declared before the store, so it is destroyed after the store whose database lies inside it.
    const PrivateFolder scratch("orvane-info-shots-");
    if (scratch.path().empty()) return 1;
    const std::filesystem::path folder = scratch.path();
    fs::create_directories(folder / "files");
    const auto at = [&](const char* name) { return (folder / "files" / name).string(); };
    writePdf(at("Quarterly report.pdf"));
    // The sound is tried once the movie has been made. A failure of either is reported but does
    // not end the run: files that are missing are skipped below, and with fewer ids so are the
    // later shots.
    const bool media =
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                "yuv420p", "-c:a", "aac", "-metadata", "title=Harbour at dusk", at("Harbour at dusk.mp4")}) &&
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100", "-t", "3", "-c:a", "pcm_s16le",
                at("Field recording.wav")});
    if (!media) std::cerr << "info_screenshots: ffmpeg could not make the media files\n";

    MemoryKeyValueStore settings;
    // Marks the first-run tour as finished, so that its sheet does not lie over the window in the
    // shots.
    settings.setValue("hasCompletedOnboarding", true);
    IndexStore store(folder / "index.db", settings);
    VectorIndex index;
    ActiveEmbedder active{std::make_shared<NLEmbedder>()};
    SearchEngine engine(store, index, active, settings);
    const auto trips = *store.cairnsFacet().createCairn("Trips and recordings", std::nullopt);
    store.cairnsFacet().setCairnNote(trips, "Everything from the coast weekend.").ignoreFailure();
    std::vector<std::int64_t> ids;
    for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
             {"Quarterly report.pdf", "PDF document"}, {"Harbour at dusk.mp4", "MPEG-4 video"},
             {"Field recording.wav", "WAV audio"}}) {
        const auto path = at(name.c_str());
        if (!fs::exists(path)) continue;
        const std::string text = "about " + name;
        const auto vector = *active.current()->embedDocuments({text})[0];
        const double when = 1.70e9;
        auto stored = store.filesFacet().replaceFile(0, path, name, when, static_cast<std::int64_t>(fs::file_size(path)), when, kind,
                                        text, {{text, vector, std::nullopt}});
        if (!stored) continue;
        // The file's whole text is one chunk, and the index gets the same vector under the chunk
        // id the store assigned, so that the two agree.
        index.append(stored->chunkIds[0], stored->fileId, path, vector);
        ids.push_back(stored->fileId);
    }
    store.cairnsFacet().addFiles(ids, trips).ignoreFailure();
    if (!ids.empty()) store.tagsFacet().setTags(ids[0], {"finance", "2024"}).ignoreFailure();

    QtMainExecutor main(&app);
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        settings.setValue("appearanceMode", std::string(mode));
        Appearance appearance(settings);
        appearance.apply();
        MainWindowServices services;
        // Each appearance gets a model and a window of its own over the same store.
        services.model = LibraryViewModel::create(store, engine, main, settings);
        LibraryViewModel& model = *services.model;
        auto sidebarModel = services.model;
        MainWindowView window(settings, services);
        window.setSidebar(new SidebarView(sidebarModel, settings, SidebarActions{}));
        window.resize(1366, 768);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        InfoSidebarView* pane = window.infoPane();
        auto shoot = [&](const char* what, const std::function<bool()>& ready) {
            if (!screenshots::shoot(window, out, what, mode, ready, kLoadWaitMillis)) ++failures;
        };
        model.setSelection(SidebarItem::all());
        // The rows load after the scope is chosen, so they are waited for before a file among them
        // is selected.
        screenshots::waitFor([&] { return model.records().size() >= ids.size(); });
        // The predicate runs after this call has returned, so it holds its own copy of the wanted
        // ids.
        const auto loadedFor = [&](std::set<std::int64_t> want) { return [&, want] { return pane->loadedFor() == want; }; };
        if (ids.size() >= 1) {
            model.setSelectedRecordIDs({ids[0]});
            if (QPlainTextEdit* note = pane->notesField() ? pane->notesField()->editor() : nullptr) {
                note->setPlainText("Figures for the board meeting.");
            }
            shoot("pdf", loadedFor({ids[0]}));
        }
        if (ids.size() >= 2) {
            model.setSelectedRecordIDs({ids[1]});
            shoot("video", loadedFor({ids[1]}));
            // The whole column of cards, past what the window shows.
            if (auto* cards = pane->findChild<QWidget*>("infoCards")) {
                const QString file = QString("%1/video-cards-%2.png").arg(out, mode);
                cards->parentWidget()->grab().save(file);
                std::cout << file.toStdString() << "\n";
            }
        }
        if (ids.size() >= 3) {
            model.setSelectedRecordIDs({ids[0], ids[1], ids[2]});
            shoot("compare", loadedFor({ids[0], ids[1], ids[2]}));
        }
        model.setSelectedRecordIDs({});
        model.setSelection(SidebarItem::cairn(trips));
        // With no file selected there are no loaded ids to wait for, so the shot waits for the
        // pane's kind.
        shoot("cairn", [&] { return pane->shownKind() == InfoPaneState::Kind::cairn; });
        model.setSelection(SidebarItem::all());
        model.setSelectedRecordIDs({});
        shoot("nothing", [&] { return pane->shownKind() == InfoPaneState::Kind::nothing; });
        window.close();
    }
    return failures == 0 ? 0 : 1;
}
