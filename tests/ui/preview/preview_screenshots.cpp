// Draws the previews over a generated library holding one file of every kind
// and saves PNGs, for looking at under a real X server:
//   preview_screenshots OUTDIR
// writes the pane for each kind and for its cards, the gallery, the quick
// preview panel and the full-screen viewer, the media player with its heads-up
// box and the card of a clip being converted, in the light and the dark appearance.
#include "app/indexing_status.h"
#include "base/background_threads.h"
#include "base/child_process.h"
#include "base/key_value_store.h"
#include "base/temporary_files.h"
#include "extract/media_tool_runner.h"
#include "library/library_view_model.h"
#include "library/media_remux.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_tags.h"
#include "ui/files/gallery_view.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/preview/full_screen_viewer.h"
#include "ui/preview/quick_look_panel.h"
#include "ui/preview/fitting_pdf_view.h"
#include "ui/preview/paged_fixtures.h"
#include "ui/preview/paged_preview.h"
#include "ui/preview/preview_pane.h"
#include "ui/screenshot_support.h"
#include "ui/shell/appearance.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/window/file_views.h"
#include "ui/window/main_window_view.h"

#include "ui/preview/image_preview.h"
#include "ui/preview/media_player_preview.h"
#include "ui/preview/preview_pane.h"
#include "ui/preview/web_preview.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QTest>

// Defined ahead of the ZXing headers because a macro affects only the headers read after it;
// harbourPicture hands encode a UTF-8 std::string.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

using namespace orvane;

namespace {

// The address inside the QR code of the harbour picture. The web link file holds
// TidesServer::url() instead, whose port is known only at run time.
constexpr const char* kTidesUrl = "https://example.org/tides";

// The name gives the file name, the key in main's ids map and, by its extension, the way main
// writes the file. Extensions must differ between samples, since they also name the screenshots.
struct Sample {
    const char* name;
    const char* kind;
    // Indexed as the file's text, and written as its bytes only when no extension branch in main
    // claims the file: the PDF and EPUB get generated contents, while "PK" really is the whole of
    // the .cbz. Null indexes the word "harbour" and, for a file no branch claims, writes the
    // harbour picture.
    const char* text;
};
// One file of every kind the previews tell apart.
const Sample kSamples[] = {
    {"Garden plan.txt", "Plain text", "Tomatoes along the south fence, beans by the shed."},
    {"Mooring fees.docx", "Word document", nullptr},
    {"Readme.md", "Markdown",
     "# Orchard\n\nPrune in **late winter**, before the buds swell, and keep the cuts clean.\n\n"
     "## Each row\n\n- Apples along the south wall\n- Pears by the gate\n- Plums where the ground is wet\n\n"
     "```\nrows = 12\ntrees_per_row = 8\n```\n\nWater the young trees weekly through the first summer."},
    {"Quarterly report.pdf", "PDF document", "%PDF-1.4\n% not a real document\n"},
    {"Harbour.png", "PNG image", nullptr},
    {"Saved page.html", "HTML document", "<html><body><h1>Tide tables</h1></body></html>"},
    {"Lesson.ipynb", "Jupyter notebook", "{\"cells\": [], \"metadata\": {}}"},
    {"Voyage.epub", "EPUB book", "PK"},
    {"Issue 12.cbz", "Comic book", "PK"},
    {"Tide tables.webloc", "Web link", nullptr},
    {"Evening.mp3", "MP3 audio", "ID3"},
    {"Night swim.webm", "WebM video", "\x1a\x45\xdf\xa3"},
    {"Firmware.bin", "Binary file", "\x7f\x01\x02"},
};

// The page the web link shows, served on the loopback address.
class TidesServer {
public:
    TidesServer() {
        // No port is given, so the system picks a free one and url() reads it back. Requests are
        // answered from the event loop, so a page loads only while main is waiting in one.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // emptied until it returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // The socket is also the context object, which ends the connection when the socket
                // is destroyed.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The request is read and dropped: any path or method gets the same page.
                    socket->readAll();
                    const QByteArray body =
                        "<html><head><title>Tide tables</title><style>body{font-family:sans-serif;margin:40px;"
                        "color:#1d3b53}td,th{padding:6px 18px;border-bottom:1px solid #ccd}</style></head><body>"
                        "<h1>Tide tables</h1><p>Harbour entrance, spring tides.</p><table><tr><th>Day</th>"
                        "<th>High water</th><th>Low water</th></tr><tr><td>Monday</td><td>06:12</td><td>12:25</td></tr>"
                        "<tr><td>Tuesday</td><td>06:58</td><td>13:10</td></tr><tr><td>Wednesday</td><td>07:41</td>"
                        "<td>13:52</td></tr></table></body></html>";
                    // Content-Length counts the bytes of body, so it stays right when the page is
                    // edited. disconnectFromHost then lets the pending bytes go out before it
                    // closes, as the Connection header promises.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return "http://127.0.0.1:" + QString::number(server_.serverPort()) + "/tides"; }

private:
    QTcpServer server_;
};

// A sign by the harbour: words for Live Text and a QR code for its chip.
QImage harbourPicture() {
    QImage image(960, 640, QImage::Format_RGB32);
    image.fill(QColor(40, 110, 150));
    // The lower 240 rows become water with a slight gradient: red runs from 30 + 400/16 = 55 to 30
    // + 639/16 = 69 going down, green from 80 to 80 + 959/24 = 119 going right.
    for (int y = 400; y < 640; ++y)
        for (int x = 0; x < 960; ++x) image.setPixelColor(x, y, QColor(30 + y / 16, 80 + x / 24, 120));
    QPainter painter(&image);
    painter.fillRect(QRect(60, 60, 560, 250), QColor(250, 248, 240));
    QFont font("DejaVu Sans");
    font.setPixelSize(54);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    painter.drawText(QRect(60, 60, 560, 250), Qt::AlignCenter, "HIGH WATER\n06:12 TODAY");
    // The margin is the blank border that readers need around a QR code. The loops below use the
    // matrix's own width and height, not the 220 asked for.
    const ZXing::BitMatrix code =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(2).encode(std::string(kTidesUrl), 220, 220);
    // Placed right of the sign, which ends at x = 620: a 220 pixel code covers x 680 to 899 and y
    // 75 to 294, inside the 960 by 640 image.
    for (int y = 0; y < code.height(); ++y)
        for (int x = 0; x < code.width(); ++x)
            image.setPixelColor(680 + x, 75 + y, code.get(x, y) ? QColor(0, 0, 0) : QColor(255, 255, 255));
    return image;
}

// A remux service whose conversion stands at 42 per cent until released.
MediaRemux::Tools convertingForever(const std::shared_ptr<std::atomic<bool>>& release) {
    MediaRemux::Tools tools;
    // The path is only reported. The run function below ignores its program and arguments, so no
    // process starts.
    tools.ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); };
    tools.probe = [](const std::string&) { return std::optional(ExternalTools::Probe{"vp9", {}, {}, "opus", 10.0}); };
    // Captures the shared pointer by value, so the flag lives as long as this function does,
    // whichever thread calls it.
    tools.run = [release](const std::string&, const std::vector<std::string>&, double,
                          std::function<void(double)> progress, const std::atomic<bool>* cancelled) {
        // Reported once, so the figure stands still: 4.27 of the probe's 10.0 is 42.7 per cent.
        progress(4.27);
        // Looks every 20 ms for either way out, the release flag or a cancel. The cancel pointer
        // may be null, so it is tested before it is read.
        while (!release->load() && !(cancelled && cancelled->load())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A non-zero exit status, because no converted file has been written.
        return std::optional<int>(1);
    };
    tools.decodesAFrame = [](const std::string&) { return false; };
    return tools;
}

// A real clip for the player: the tool's test pattern, three seconds.
bool makeClip(const std::filesystem::path& path) {
    // Without the tool there is no clip, and main leaves out the player shots without counting a
    // failure.
    const auto& ffmpeg = ExternalTools::ffmpeg();
    if (!ffmpeg) return false;
    ChildProcessRequest make;
    make.executable = *ffmpeg;
    // 25 frames a second for 3 seconds gives 75 frames. The pixel format is set because the test
    // source is RGB, from which x264 would otherwise choose 4:4:4 colour that many decoders
    // refuse; -y overwrites without asking.
    make.arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=3",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", path.string()};
    make.timeoutSeconds = 60;
    return runChildProcess(make).succeeded();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "preview_screenshots");
    // Without an output folder the exit code is 2; a failed setup or a failed shot gives 1.
    if (!folderArgument) return 2;
    const QString out = *folderArgument;

    // Started before the files are written, because the web link's contents include the port. It
    // stays up until main returns, so both passes can load the page.
    const TidesServer server;
    // Holds the sample files, the index and the remux folder. Declared before the store, so it is
    // destroyed after the store has gone.
    const PrivateFolder scratch("orvane-preview-shots-");
    if (scratch.path().empty()) return 1;
    const std::filesystem::path folder = scratch.path();
    std::filesystem::create_directories(folder / "files");
    MemoryKeyValueStore settings;
    settings.setValue("hasCompletedOnboarding", true);
    IndexStore store(folder / "index.db", settings);
    VectorIndex index;
    ActiveEmbedder active{std::make_shared<NLEmbedder>()};
    // Built from the store, index, embedder and settings above, so it is declared after them and
    // destroyed before them.
    SearchEngine engine(store, index, active, settings);

    const auto shelf = *store.cairnsFacet().createCairn("Shelf", std::nullopt);
    // Trips lies inside Shelf, so that opening Shelf later lists a cairn that can be selected.
    const auto trips = *store.cairnsFacet().createCairn("Trips", shelf);
    // Filled only for files the store accepted. Reading with [] adds an entry of 0 for an unknown
    // name, which is why the clip is looked up with contains.
    std::map<std::string, std::int64_t> ids;
    int i = 0;
    // The extension is tested before sample.text, so a generated format wins over the literal
    // text. Each branch must leave a file on disk, because file_size below throws when there is
    // none.
    for (const Sample& sample : kSamples) {
        const auto path = folder / "files" / sample.name;
        if (std::string_view(sample.name).ends_with(".webloc")) {
            // The stream is a temporary that closes at the end of the statement, so the bytes are
            // on disk before file_size measures them.
            std::ofstream(path, std::ios::binary)
                << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>URL</key><string>"
                << server.url().toStdString() << "</string></dict></plist>";
        } else if (path.extension() == ".pdf") {
            std::vector<test::PdfPage> pages;
            for (int page = 1; page <= 4; ++page) {
                test::PdfPage lines = {{90, QString("Quarterly report \u2014 part %1").arg(page)}};
                for (int line = 0; line < 24; ++line)
                    lines.emplace_back(130 + line * 24, line % 7 == 3 ? "The harbour dues rose with the tide of trade."
                                                                      : "Receipts, costs and the accounts of the quarter.");
                pages.push_back(std::move(lines));
            }
            test::writePdf(QString::fromStdString(path.string()), pages);
        } else if (path.extension() == ".epub") {
            test::writeEpub(QString::fromStdString(path.string()),
                            "<h1>The Voyage</h1><p>We left the harbour at first light, the sails loose and the "
                            "deck still wet with dew.</p><p>By noon the coast was a grey line behind us.</p>",
                            "<h1>Landfall</h1><p>On the ninth day a gull, and then the smell of pines.</p>");
        } else if (path.extension() == ".docx") {
            // Written by pandoc from Markdown: a heading, emphasis, a list, a table and a picture.
            const auto picture = folder / "quay.png";
            // Saved before pandoc runs, since the Markdown refers to it by full path. Picture and
            // Markdown lie beside the files folder and are not indexed.
            harbourPicture().save(QString::fromStdString(picture.string()));
            const auto markdown = folder / "mooring-fees.md";
            std::ofstream(markdown) << "# Mooring fees\n\nThe harbour board's fees for the *winter* season, "
                                       "due **before** the first of November.\n\n- Paid at the harbour office\n"
                                       "- Or by post to the harbour master\n\n| Berth | Length | Fee |\n|---|---|---|\n"
                                       "| North wall | up to 8 m | 120 |\n| South wall | up to 12 m | 180 |\n"
                                       "| Slipway | any | 40 |\n\n![The quay at low tide]("
                                    << picture.string() << ")\n";
            ChildProcessRequest pandoc;
            pandoc.executable = "pandoc";
            pandoc.arguments = {"--from=markdown", markdown.string(), "--output=" + path.string()};
            pandoc.timeoutSeconds = 60;
            // If pandoc is missing or fails, a two-byte stub takes the document's place, so the
            // file still exists to be measured and stored.
            if (!runChildProcess(pandoc).succeeded()) std::ofstream(path, std::ios::binary) << "PK";
        } else if (sample.text) {
            std::ofstream(path, std::ios::binary) << sample.text;
        } else {
            // Only Harbour.png gets here: the other samples with null text have branches of their
            // own. The suffix tells Qt which image format to write.
            harbourPicture().save(QString::fromStdString(path.string()));
        }
        // Files are one day, 86400 seconds, apart in table order, so no two share a date. The
        // thirteenth gets 1.70e9 + 1123200, still earlier than the clip's 1.71e9.
        const double when = 1.70e9 + ++i * 86400.0;
        const std::string text = sample.text ? sample.text : "harbour";
        auto stored = store.filesFacet().replaceFile(0, path.string(), sample.name, when, std::filesystem::file_size(path), when,
                                        sample.kind, text, {});
        if (stored) ids[sample.name] = stored->fileId;
    }
    const auto clip = folder / "files" / "Evening walk.mp4";
    // Not in kSamples, so with the clip the library holds one file more than the table; the waits
    // on the record count therefore use >= and not ==.
    if (makeClip(clip)) {
        if (auto stored = store.filesFacet().replaceFile(0, clip.string(), "Evening walk.mp4", 1.71e9,
                                            std::filesystem::file_size(clip), 1.71e9, "MPEG-4 movie", "", {})) {
            ids["Evening walk.mp4"] = stored->fileId;
        }
    }
    store.cairnsFacet().addFiles({ids["Garden plan.txt"], ids["Harbour.png"]}, trips).ignoreFailure();
    store.tagsFacet().addTag("garden", {ids["Garden plan.txt"]}).ignoreFailure();

    QtMainExecutor main(&app);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto remux = std::make_unique<MediaRemux>(main, convertingForever(release), folder / "remux");
    // Shared before the first window is built, so that previews find this service with its
    // stand-still conversion.
    MediaRemux::setShared(remux.get());
    // Counts shots that failed and a player that did not load. The run goes on after them, so one
    // bad shot does not cost the rest.
    int failures = 0;
    // Each pass builds its own model, window and panel over the same store and remux service,
    // after the appearance has been applied.
    for (const char* mode : {"light", "dark"}) {
        settings.setValue("appearanceMode", std::string(mode));
        settings.setValue("displayMode", std::string("details"));
        Appearance appearance(settings);
        appearance.apply();
        // Breaks a circle: the model needs its connections when created, the window needs the
        // model, and the panel needs the window. The connections share this slot, which is null
        // until the panel exists.
        auto quickLook = std::make_shared<QuickLookPanel*>(nullptr);
        LibraryConnections connections;
        connections.quickLook = [quickLook](const std::vector<std::string>& paths) { (*quickLook)->toggle(paths); };
        // The selection may change before the panel exists, hence the null test. The quickLook
        // connection has none and must not be called before the slot is filled.
        connections.selectedPathsChanged = [quickLook](const std::vector<std::string>& paths) {
            if (*quickLook) (*quickLook)->refresh(paths);
        };
        MainWindowServices services;
        services.model = LibraryViewModel::create(store, engine, main, settings, connections);
        LibraryViewModel& model = *services.model;
        // Services holds plain pointers to this and to availability, so both are declared before
        // the window and outlive it.
        IndexingStatus indexing;
        services.indexing = &indexing;
        IndexAvailability availability;
        services.availability = &availability;
        MainWindowView window(settings, services);
        window.setSidebar(new SidebarView(services.model, settings, SidebarActions{}));
        // Declared after the window and so destroyed first. A stack object with a Qt parent has to
        // go before that parent, which would otherwise delete it as a child.
        QuickLookPanel panel(ThumbnailCache::shared(), &window);
        panel.setModel(services.model);
        *quickLook = &panel;
        window.resize(1180, 760);
        window.show();
        // Ends the whole run, since nothing can be shot in a window that does not appear.
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        auto shoot = [&](QWidget& what, const std::string& name, const std::function<bool()>& ready, int millis = 8000) {
            if (!screenshots::shoot(what, out, name.c_str(), mode, ready, millis)) ++failures;
        };
        model.setSelection(SidebarItem::all());
        screenshots::waitFor([&] { return model.records().size() >= std::size(kSamples); });
        // A paged preview has laid out its pages and found its matches.
        const auto pagesReady = [&] {
            auto* pages = qobject_cast<PagedPreview*>(window.previewPane()->preview());
            return !pages || (!pages->isLoading() && !pages->searching() && (pages->failed() || pages->view()->spreadDrawn()));
        };
        // The Info pane has read the file and names it (until then it dims the last file's cards).
        const auto infoNames = [&](const std::string& name) {
            const auto& sections = window.infoPane()->sections();
            // The loaded set must hold exactly this one file. The sections and rows are tested for
            // being empty before front() is called, which is undefined on an empty container.
            return window.infoPane()->loadedFor() == std::set<std::int64_t>{ids[name]} && !sections.empty() &&
                   !sections.front().rows.empty() && sections.front().rows.front().value == name;
        };
        for (const Sample& sample : kSamples) {
            model.setSelectedRecordIDs({ids[sample.name]});
            // substr(1) drops the dot: "Garden plan.txt" becomes "pane-txt".
            std::string name = std::string("pane-") + std::filesystem::path(sample.name).extension().string().substr(1);
            PreviewPane& pane = *window.previewPane();
            shoot(window, name, [&] {
                // Checked first, because until the Info pane has caught up the window still shows
                // something of the previous file.
                if (!infoNames(sample.name)) return false;
                // A picture once Live Text has read it, with its words selected; a web page once loaded.
                if (auto* image = qobject_cast<ImagePreview*>(pane.preview())) {
                    if (!image->loaded() || image->picture()->analysing()) return false;
                    // Done inside the test, on the poll that succeeds, so the selection is in
                    // place when the picture is taken.
                    image->picture()->selectAll();
                    return true;
                }
                if (auto* web = qobject_cast<WebPreview*>(pane.preview())) return web->loadsFinished() > 0;
                return pagesReady();
            }, 30000);
        }

        // A PDF opened on its matches, one page and then two with the list of matches open.
        model.showInLibrary(ids["Quarterly report.pdf"], {"harbour", "tide"});
        screenshots::waitFor([&] { return model.selectedRecordIDs().size() == 1u; });
        // Asks for more than pagesReady: a paged preview must be present and have matches, and the
        // Info pane must name the report.
        shoot(window, "pane-pdf-matches", [&] {
            auto* pages = qobject_cast<PagedPreview*>(window.previewPane()->preview());
            return pages && pagesReady() && !pages->view()->matches().empty() && infoNames("Quarterly report.pdf");
        });
        if (auto* pages = qobject_cast<PagedPreview*>(window.previewPane()->preview())) {
            window.previewPane()->controls()->twoPages()->click();
            pages->view()->toggleMatchList();
            screenshots::waitFor([&] { return pages->view()->matchListShown(); });
            // Gives the two-page layout and the list time to draw after they report being shown.
            QTest::qWait(300);
            QImage shot = window.grab().toImage();
            // The match list is a popup with a window of its own, which grab() on the main window
            // leaves out. It is grabbed separately and painted at its place, converted through
            // screen coordinates.
            if (QWidget* list = pages->view()->matchListPopup()) {
                QPainter painter(&shot);
                painter.drawPixmap(window.mapFromGlobal(list->mapToGlobal(QPoint(0, 0))), list->grab());
            }
            const QString file = QString("%1/pane-pdf-two-up-match-list-%2.png").arg(out, mode);
            shot.save(file);
            std::cout << file.toStdString() << "\n";
            // Closes the list and returns to one page, so the later shots start from the usual
            // layout.
            pages->view()->toggleMatchList();
            window.previewPane()->controls()->singlePage()->click();
        }
        model.setSelectedRecordIDs({ids["Night swim.webm"]});
        // The fake run function does not finish by itself, so once the state is Working the card
        // stays put for the shot.
        shoot(window, "pane-webm-converting", [&] {
            return std::holds_alternative<MediaRemux::Working>(remux->state((folder / "files" / "Night swim.webm").string()));
        });
        if (ids.contains("Evening walk.mp4")) {
            model.setSelectedRecordIDs({ids["Evening walk.mp4"]});
            auto* player = window.previewPane()->preview()->findChild<ShuttlePlayerView*>();
            if (player && screenshots::waitFor([&] { return player->player()->mediaStatus() == QMediaPlayer::LoadedMedia; })) {
                // The keys go to the file list, not the player, so they reach the player only
                // through the window's own handling.
                QWidget* list = window.fileViews()->current();
                list->setFocus();
                QTest::keyClick(list, Qt::Key_L);
                // Waits until 1200 ms of the 3000 ms clip have played, so the second L arrives
                // during playback with some of the clip left for the shot.
                screenshots::waitFor([&] { return player->player()->position() > 1200; });
                QTest::keyClick(list, Qt::Key_L);
                shoot(window, "pane-player-hud", [&] { return player->hud()->isVisible(); });
                QTest::keyClick(list, Qt::Key_K);
            } else {
                // The clip exists here, so a missing player or one that does not load is a real
                // failure, unlike a missing ffmpeg.
                ++failures;
            }
        }
        model.setSelectedRecordIDs({ids["Garden plan.txt"], ids["Harbour.png"]});
        shoot(window, "pane-several", [] { return true; });
        model.setSelection(SidebarItem::cairn(shelf));
        screenshots::waitFor([&] { return !model.records().empty(); });
        // Cairns share the record ID space with files and are told apart by sign: a cairn with ID
        // 2 is selected as -2.
        model.setSelectedRecordIDs({-trips});
        shoot(window, "pane-cairn", [] { return true; });

        model.setSelection(SidebarItem::all());
        // Shelf's list is shorter than the table, so this count is reached only once the full
        // library is back.
        screenshots::waitFor([&] { return model.records().size() >= std::size(kSamples); });
        model.setSelectedRecordIDs({ids["Harbour.png"]});
        // Reaches the panel's toggle through the quickLook connection; the same call after the
        // shot closes it again.
        model.quickLookSelection();
        shoot(panel, "quick-look", [&] { return panel.isVisible(); });
        model.quickLookSelection();

        settings.setValue("displayMode", std::string("gallery"));
        // Called after the value is written, so the window reads the new mode. The same pair of
        // steps below goes back to the details view.
        window.settingChanged("displayMode");
        model.setSelectedRecordIDs({ids["Garden plan.txt"]});
        shoot(window, "gallery", [&] { return window.fileViews()->gallery() != nullptr; });
        model.setSelectedRecordIDs({ids["Garden plan.txt"], ids["Harbour.png"], ids["Readme.md"]});
        shoot(window, "gallery-several", [] { return true; });
        settings.setValue("displayMode", std::string("details"));
        window.settingChanged("displayMode");

        model.setSelectedRecordIDs({ids["Readme.md"]});
        window.toggleFullScreenPreview();
        // The viewer is asked for after the toggle, and the shot is left out when there is none.
        // The second toggle closes it before the window is used again.
        if (FullScreenViewer* viewer = window.fullScreenViewer()) {
            shoot(*viewer, "full-screen", [&] { return viewer->isOpen(); });
            window.toggleFullScreenPreview();
        }
        // Makes the window 1366 by 688. It comes last because the size is not put back; the next
        // pass starts with a new window.
        window.resize(1366, 768 - 80);
        model.setSelectedRecordIDs({ids["Firmware.bin"]});
        shoot(window, "pane-small-screen", [] { return true; });
        window.close();
    }
    // The order matters: the flag lets the waiting conversion return within about 20 ms, then the
    // service is destroyed while the executor and store still exist, and then background threads
    // get up to five seconds to end before main's locals go.
    release->store(true);
    remux.reset();
    BackgroundThreads::waitUntilEnded(std::chrono::seconds(5));
    return failures == 0 ? 0 : 1;
}
