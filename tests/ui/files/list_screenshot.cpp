// Draws the list view over a generated set of records and saves a PNG, for
// looking at under a real X server: list_screenshot OUT.png [dark] [search|rename|icons|MODE]
#include "store/cairn_rows.h"
#include "ui/files/column_browser_view.h"
#include "ui/files/icon_grid_view.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/thumbnail_makers.h"
#include "ui/files/view_options_popover.h"

#include "base/key_value_store.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QTimer>

using namespace orvane;

// Generates pictures and records that cover the states a row can have, then shows either the icon
// grid, the columns or the list. Each path waits in the event loop, grabs its widget into the
// output file and quits, returning from inside the block that owns the widget so it outlives the
// timer. The mode is read from the third argument, so a light picture still needs some other word
// where "dark" would stand.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication has already removed the options it knows from argc and argv, so the positions
    // counted here are the program's own.
    if (argc < 2) return 2;
    const bool dark = argc > 2 && std::string(argv[2]) == "dark";
    const bool search = argc > 3 && std::string(argv[3]) == "search";
    // Used by the list path at the end only; the icons and columns branches return before it is
    // read.
    const std::optional<LibraryDisplayMode> popoverMode = argc > 3 ? parseDisplayMode(argv[3]) : std::nullopt;
    // Fusion draws from the application palette, which the dark colours below depend on.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(30, 28, 25));
        palette.setColor(QPalette::WindowText, QColor(235, 230, 222));
        palette.setColor(QPalette::Base, QColor(28, 25, 20));
        palette.setColor(QPalette::AlternateBase, QColor(39, 36, 32));
        palette.setColor(QPalette::Text, QColor(235, 230, 222));
        palette.setColor(QPalette::Button, QColor(40, 37, 33));
        palette.setColor(QPalette::ButtonText, QColor(235, 230, 222));
        QApplication::setPalette(palette);
    }
    // The folder name is fixed, so a later run overwrites the pictures of an earlier one.
    const QString folder = QDir::tempPath() + "/orvane-list-shot";
    QDir().mkpath(folder);
    const QColor colours[] = {QColor(200, 80, 60), QColor(60, 140, 200), QColor(90, 170, 90)};
    for (int i = 0; i < 3; ++i) {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(colours[i]);
        QPainter painter(&image);
        painter.setBrush(Qt::white);
        painter.drawEllipse(90, 40, 120, 120);
        // Painting has to be finished before the image is saved.
        painter.end();
        image.save(folder + QString("/photo-%1.png").arg(i + 1));
    }
    MemoryKeyValueStore settings;
    ViewOptions options(settings);
    ThumbnailCache thumbnails(std::make_shared<FileThumbnailMaker>(folder.toStdString() + "/thumbs"));
    RecordListView view(options, thumbnails, settings);

    std::vector<RecordItem> records;
    // Returns a reference into the vector, valid only until the next record is added, because
    // growth may move the elements. Callers set their extra fields at once and then let go of it.
    auto add = [&](std::int64_t id, std::string name, std::string kind, std::int64_t size) -> RecordItem& {
        RecordItem r;
        r.id = id;
        r.name = name;
        r.diskName = name;
        r.path = "/home/ada/Documents/" + name;
        r.kind = kind;
        r.size = size;
        // Each id is one day (86,400 seconds) older than the one before, so the dates differ and
        // sort in reverse order of id.
        r.modified = 1'760'000'000 - double(id) * 86'400;
        r.created = r.modified - 3'000'000;
        records.push_back(r);
        return records.back();
    };
    // One object is pushed twice with changes in between. The vector keeps copies, so the blue
    // colour set later affects the second row only.
    RecordItem cairn;
    cairn.id = -3;
    cairn.name = "Tax 2025";
    cairn.size = 12;
    cairn.cairnHasContent = true;
    records.push_back(cairn);
    cairn.id = -4;
    cairn.name = "Empty Cairn";
    cairn.size = 1;
    cairn.cairnHasContent = false;
    cairn.cairnColor = "blue";
    records.push_back(cairn);
    add(1, "Annual report 2024.pdf", "PDF document", 2'340'000).notes = "Final version sent to the board";
    add(2, "file2.txt", "Plain text", 1'200);
    add(3, "file10.txt", "Plain text", 980).tags = {"work"};
    for (int i = 1; i <= 3; ++i) {
        RecordItem& r = add(3 + i, "photo-" + std::to_string(i) + ".png", "PNG image", 48'000 * i);
        r.matchSnippet = "";
        // Points at a picture drawn above, so the thumbnail maker has an existing file to read for
        // ids 4 to 6.
        r.path = folder.toStdString() + "/" + r.name;
    }
    // All three fields must be set before the next add, which may invalidate this reference.
    RecordItem& offline = add(7, "Holiday video.mp4", "MPEG-4 video", 734'000'000);
    offline.volumeRemovable = true;
    offline.volumeUUID = "1234";
    offline.volumeName = "Backup Drive";
    add(8, "Thesis draft.docx", "Word document", 88'000).remoteDevice = "Studio";
    add(9, "Lost invoice.pdf", "PDF document", 51'000).missing = true;
    add(10, "Old notes.md", "Markdown", 3'000).path = "/media/ada/USB/.Trash-1000/files/Old notes.md";
    add(11, "Recipe ideas.md", "Markdown", 2'200).tags = {"home"};
    add(12, "A very long file name that does not fit into its column at all.txt", "Plain text", 10);
    // Seventeen filler rows, ids 13 to 29, make the list longer than the window's special cases
    // alone would.
    for (int i = 13; i < 30; ++i) add(i, "Meeting minutes " + std::to_string(i) + ".txt", "Plain text", 1000 * i);
    if (search) {
        // Odd ids become meaning matches and even ones word matches. It works for cairns too: -3 %
        // 2 is -1, which counts as true.
        for (auto& r : records) r.matchKind = r.id % 2 ? MatchKind::meaning : MatchKind::words;
    }
    if (argc > 3 && std::string(argv[3]) == "icons") {
        for (auto& r : records) if (r.id == 11) r.tags = {"home", "work", "a", "b", "c", "d"};
        options.setIconItemInfo(true);
        RecordIconView grid(options, thumbnails, settings);
        const std::string variant = argc > 4 ? argv[4] : "";
        if (variant == "small") grid.setIconSize(40);
        grid.setRecords(variant == "empty" ? std::vector<RecordItem>{} : records);
        grid.setTagColors({{"work", "green"}});
        grid.setSelectedRecordIDs({2, 5});
        grid.resize(900, 640);
        grid.show();
        // Without a fourth argument the rename field is open on record 3; the named variants leave
        // it closed.
        if (variant.empty()) grid.setRenamingRecordID(3);
        if (variant == "lasso") {
            // A lasso from the gap above the second row into the third.
            QWidget* viewport = grid.viewport();
            // Starts 6 pixels up and left of cell 8, in the gap, since a press on a cell would not
            // begin a lasso. With eight columns, cell 17 is the second of row three, so cells 8,
            // 9, 16 and 17 are covered.
            const QPoint from(int(grid.cellFrame(8).left()) - 6, int(grid.cellFrame(8).top()) - 6);
            const QPoint to = grid.cellFrame(17).center().toPoint();
            QMouseEvent press(QEvent::MouseButtonPress, from, viewport->mapToGlobal(from), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &press);
            // A move is caused by no button, so the held left button appears only in the second
            // button argument. No release follows, which keeps the lasso on screen for the grab.
            QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        }
        // The delay gives the event loop time to lay out, paint and take in thumbnails before the
        // grab.
        QTimer::singleShot(1500, [&] {
            grid.grab().save(argv[1]);
            app.quit();
        });
        return app.exec();
    }
    if (argc > 3 && std::string(argv[3]) == "columns") {
        ColumnView columns(options, thumbnails);
        ColumnBrowserLibrary& library = columns.model().library();
        auto cairnOf = [](std::int64_t id, std::string name) {
            Cairn c;
            c.id = id;
            c.name = std::move(name);
            return c;
        };
        Cairn tax = cairnOf(3, "Tax 2025");
        tax.children = std::vector<Cairn>{cairnOf(5, "Receipts"), cairnOf(6, "Empty Cairn")};
        library.cairns = {tax, cairnOf(7, "Recipes")};
        // Cairn 6 is left out, which makes it the one without content.
        library.cairnsWithContent = {3, 5, 7};
        // Skips the two cairn rows at the front, so index 0 is record 1.
        std::vector<RecordItem> files(records.begin() + 2, records.end());
        // Holds its own copy of the files and cuts it by position: cairn 3 gets ids 1 to 12, cairn
        // 5 gets the pictures 4 to 6, and the unfiled scope gets 13 to 29. Other scopes are empty.
        library.scopeRecords = [files](const LibraryScope& scope) -> std::vector<RecordItem> {
            if (std::holds_alternative<LibraryScope::Unfiled>(scope.value)) return {files.begin() + 12, files.end()};
            const auto* cairn = std::get_if<LibraryScope::Cairn>(&scope.value);
            if (cairn && cairn->id == 3) return {files.begin(), files.begin() + 12};
            if (cairn && cairn->id == 5) return {files.begin() + 3, files.begin() + 6};
            return {};
        };
        ColumnViewActions actions;
        actions.selection.selectSingle = [&](const RecordItem& r) { columns.setSelectedRecordIDs({r.id}); };
        columns.setActions(actions);
        columns.setTagColors({{"work", "green"}});
        columns.refresh();
        columns.resize(1000, 520);
        columns.show();
        // Goes from left to right, because each step picks from the column that the previous
        // selection opened.
        columns.model().select(columns.model().entries(0)[0], 0);
        columns.modelChanged();
        const bool empty = argc > 4 && std::string(argv[4]) == "empty";
        columns.model().select(columns.model().entries(1)[empty ? 1 : 0], 1);
        columns.modelChanged();
        // Cairn 5 supplies records 4, 5 and 6, so entry 1 is record 5, the same id selected in the
        // view below. The empty variant has no files to pick and skips both steps.
        if (!empty) columns.model().selectFile(columns.model().entries(2)[1], 2, false, false);
        columns.modelChanged();
        if (!empty) columns.setSelectedRecordIDs({5});
        columns.fitColumn(1);
        QTimer::singleShot(1500, [&] {
            columns.grab().save(argv[1]);
            app.quit();
        });
        return app.exec();
    }
    view.setRecords(records);
    view.setTagColors({{"work", "green"}});
    // "rep" lies within "report", so overlapping highlights are drawn too.
    if (search) view.setSearch({"report", "rep", "file", "notes"}, false, "report notes");
    view.setSelectedRecordIDs({2});
    view.resize(1100, 640);
    view.show();
    if (argc > 3 && std::string(argv[3]) == "rename") view.setRenamingRecordID(3);
    std::unique_ptr<ViewOptionsPopover> popover;
    if (popoverMode) {
        // Created without the view as its parent, so a grab of the view would not contain it; the
        // timer below grabs the popover itself instead.
        popover = std::make_unique<ViewOptionsPopover>(*popoverMode, options, settings, ViewOptionsPopoverActions{});
        popover->popup(view.mapToGlobal(QPoint(300, 10)));
    }
    QTimer::singleShot(1500, [&] {
        (popover ? popover->grab() : view.grab()).save(argv[1]);
        app.quit();
    });
    return app.exec();
}
