/*
 * Shows a file as a picture, a name, a line of facts, a line of dates and an open button, with a
 * list of names added for an indexed archive. The constructor builds the widgets from the record
 * and then starts a background job that looks at the disk, the index and the desktop's
 * applications. The job hands back one DiskFacts, and its callback updates the labels, the button
 * and the list. The model is held weakly and locked anew for each use, so a preview that outlives
 * it merely stops responding to clicks.
 */
#include "ui/preview/generic_preview.h"

#include "base/display_text.h"
#include "base/file_name.h"
#include "extract/text_extractor.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "platform/desktop_launcher.h"
#include "store/index_store_files.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/preview/preview_loader.h"

#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvane {

namespace {

// AppImages run when opened even where the desktop has no type for them.
constexpr std::string_view kAppImageExtension = "appimage";

}  // namespace

// What the worker reads: the disk's present facts and the applications that open the file.
struct GenericPreview::DiskFacts {
    // Stays false when the file cannot be read from the disk; the index's size and dates then
    // remain on show and the button stays disabled.
    bool found = false;
    std::int64_t size = 0;
    double modified = 0;
    // Zero means the file system gave no creation time, and the record's own is shown instead.
    double created = 0;
    bool runs = false;
    // Left empty when runs is true, since the button then offers no applications.
    std::vector<DesktopApp> apps;
    // An archive's members as the index read them: its heading, then one name a line.
    std::optional<std::string> listing;
};

GenericPreview::GenericPreview(const PreviewRequest& request, const PreviewServices& services, QWidget* parent)
    : PreviewWidget(parent), record_(request.record), services_(services) {
    setObjectName("genericPreview");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 20);
    layout->setSpacing(6);
    layout->addStretch(1);

    picture_ = new QLabel(this);
    picture_->setObjectName("previewPicture");
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(kSmallestPicture, kSmallestPicture);
    picture_->setAccessibleName("Picture of " + QString::fromStdString(record_.name));
    layout->addWidget(picture_, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    name_ = new QLabel(QString::fromStdString(record_.name), this);
    name_->setObjectName("previewName");
    QFont nameFont = name_->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() + 3);
    nameFont.setWeight(QFont::DemiBold);
    name_->setFont(nameFont);
    name_->setAlignment(Qt::AlignCenter);
    name_->setWordWrap(true);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(name_);

    facts_ = new QLabel(this);
    facts_->setObjectName("previewFacts");
    facts_->setAlignment(Qt::AlignCenter);
    facts_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(facts_);
    dates_ = new QLabel(this);
    dates_->setObjectName("previewDates");
    dates_->setAlignment(Qt::AlignCenter);
    dates_->setWordWrap(true);
    dates_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(dates_);
    layout->addSpacing(10);

    open_ = new QToolButton(this);
    open_->setObjectName("previewOpenWith");
    open_->setText("Open With\u2026");
    open_->setAccessibleName("Open With");
    open_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    open_->setPopupMode(QToolButton::MenuButtonPopup);
    open_->setMenu(new QMenu(open_));
    // Disabled until the job has found the file on the disk.
    open_->setEnabled(false);
    // Filled each time it opens, so the applications listed are those the model reports at that
    // moment.
    connect(open_->menu(), &QMenu::aboutToShow, this, [this] { fillOpenMenu(); });
    layout->addWidget(open_, 0, Qt::AlignHCenter);

    // An archive lists its files, as the index holds them, below the button.
    const bool archive = record_.id >= 0 && DocumentReaders::archiveExtensions().contains(lowercasedExtension(record_.path));
    // The list and its title are made together or not at all, so a test of listing_ covers both. A
    // record without an index id (below zero) gets neither, as its members are looked up by that
    // id.
    if (archive) {
        layout->addSpacing(8);
        listingTitle_ = new QLabel(this);
        listingTitle_->setObjectName("archiveListingTitle");
        listingTitle_->setAlignment(Qt::AlignCenter);
        listingTitle_->hide();
        layout->addWidget(listingTitle_);
        listing_ = new QListWidget(this);
        listing_->setObjectName("archiveListing");
        listing_->setAccessibleName("Files in the archive");
        listing_->setFocusPolicy(Qt::NoFocus);
        listing_->setSelectionMode(QAbstractItemView::NoSelection);
        listing_->hide();
        // Stretch 3, against 1 above the picture and 2 at the bottom, gives the list about half of
        // the spare height. While hidden it takes none.
        layout->addWidget(listing_, 3);
    }
    layout->addStretch(2);

    // A captioned request hides the name and the facts here; the dates stay.
    name_->setVisible(!request.captioned);
    facts_->setVisible(!request.captioned);
    // The record's values fill the labels at once, so nothing is blank while the disk is being
    // read.
    showFacts(record_.size, record_.modified, record_.created);
    refreshPicture();
    if (services_.thumbnails) {
        connect(services_.thumbnails, &ThumbnailCache::imageStored, this, [this](const QString& path) {
            // The signal names the file whose image was stored; those of other files are ignored.
            if (path.toStdString() == record_.path) refreshPicture();
        });
    }

    loader_ = new PreviewLoader(this);
    // The job gets copies of the path and id and a weak hold on the model, never this widget,
    // which may be gone before the job ends.
    const std::string path = record_.path;
    const std::int64_t listedId = archive ? record_.id : -1;
    loader_->load<DiskFacts>(
        [path, listedId, model = services_.model] {
            DiskFacts facts;
            if (listedId >= 0) {
                // The model is kept alive just for this read; if it has gone already, the listing
                // stays unset.
                if (const auto alive = model.lock()) facts.listing = alive->store().filesFacet().content(listedId);
            }
            struct statx st {};
            // With no flags a symbolic link is followed, so the size and dates are those of the
            // file it points to.
            if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) == 0) {
                facts.found = true;
                facts.size = static_cast<std::int64_t>(st.stx_size);
                // Seconds with the nanoseconds as a fraction: 100 s and 500,000,000 ns give 100.5.
                facts.modified = static_cast<double>(st.stx_mtime.tv_sec) + st.stx_mtime.tv_nsec / 1e9;
                // The mask tells which fields were really filled in; a file system without
                // creation times leaves this bit clear.
                if (st.stx_mask & STATX_BTIME)
                    facts.created = static_cast<double>(st.stx_btime.tv_sec) + st.stx_btime.tv_nsec / 1e9;
            }
            // The extension is lowercased first, so "Tool.AppImage" matches too.
            facts.runs = DesktopLauncher::isLaunchable(path) || lowercasedExtension(path) == kAppImageExtension;
            if (!facts.runs) facts.apps = DesktopLauncher::applicationsFor(path);
            return facts;
        },
        [this](DiskFacts facts) {
            // Set even when the file was not found: it means that the job has reported, not that
            // the file exists.
            factsLoaded_ = true;
            if (listing_ && facts.listing) showListing(*facts.listing);
            // When the file is missing the record's values stay, and a creation time of 0 falls
            // back to the record's.
            if (facts.found) showFacts(facts.size, facts.modified, facts.created ? facts.created : record_.created);
            open_->setEnabled(facts.found);
            // Must come before the branch below, which may take the menu off the button and leave
            // menu() null.
            open_->menu()->clear();
            if (facts.runs) {
                // Shown, never run: a preview is no place to start a program.
                open_->setText("Show in Folder");
                open_->setToolTip("This file starts a program; Orvane shows it in the file manager instead");
                // Without the split arrow, a click anywhere on the button does its one action.
                open_->setPopupMode(QToolButton::DelayedPopup);
                open_->setMenu(nullptr);
            } else {
                const auto chosen = std::find_if(facts.apps.begin(), facts.apps.end(),
                                                 [](const DesktopApp& app) { return app.isDefault; });
                if (chosen != facts.apps.end()) {
                    open_->setText("Open With " + QString::fromStdString(chosen->name));
                } else {
                    // Without a default application the label still tells whether there is a
                    // choice: "Open" when the desktop knows none.
                    open_->setText(facts.apps.empty() ? "Open" : "Open With\u2026");
                }
                open_->setToolTip("Open in the application the desktop uses for this kind of file; the arrow "
                                  "lists the others");
            }
        });
    connect(open_, &QToolButton::clicked, this, [this] {
        const auto model = services_.model.lock();
        if (!model) return;
        // The model opens in the default application, or shows a program in
        // the file manager, and says so when the desktop cannot.
        model->open(record_);
    });
}

// Called first with the record's values and again with the disk's; the kind comes from the record
// both times. An empty kind is left out, so no stray separator appears.
void GenericPreview::showFacts(std::int64_t size, double modified, double created) {
    QStringList facts;
    if (!record_.kind.empty()) facts << QString::fromStdString(record_.kind);
    facts << QString::fromStdString(byteCountText(size));
    facts_->setText(facts.join(" \u00B7 "));
    dates_->setText(datesLine(modified, created));
}

QString GenericPreview::datesLine(double modified, double created) {
    QStringList dates{"Modified " + QString::fromStdString(isKnownDate(modified) ? mediumDateTimeText(modified)
                                                                                 : std::string(kUnknownDateText))};
    if (isKnownDate(created)) dates << "Created " + QString::fromStdString(mediumDateTimeText(created));
    return dates.join(" \u00B7 ");
}

void GenericPreview::showListing(const std::string& listing) {
    // Empty lines are dropped, so a newline at the end adds no blank row.
    const QStringList lines = QString::fromStdString(listing).split('\n', Qt::SkipEmptyParts);
    // A heading with no names below it leaves the title and the list hidden.
    if (lines.size() < 2) return;
    // "Archive contents (3 items):" reads as "3 items".
    QString title = lines.front();
    // Takes the text from the first "(" to the last ")": in the example they stand at 17 and 25,
    // so 7 characters from 18 are kept. A heading without such a pair is shown whole.
    if (const qsizetype open = title.indexOf('('), close = title.lastIndexOf(')'); open >= 0 && close > open)
        title = title.mid(open + 1, close - open - 1);
    listingTitle_->setText(title);
    listingTitle_->show();
    listing_->clear();
    listing_->addItems(lines.mid(1));
    listing_->show();
}

QString GenericPreview::factsText() const { return facts_->text(); }
QString GenericPreview::datesText() const { return dates_->text(); }

void GenericPreview::refreshPicture() {
    // As large as the room left by the facts and the button allows, up to its full side.
    const int side = std::clamp(height() - kRoomForFacts, kSmallestPicture, kPictureSide);
    // The side is in points, the image in device pixels. A height of 300 leaves 300 - 190 = 110
    // points, which is 220 pixels on a screen with ratio 2; a height of 200 would leave 10, raised
    // to 48.
    const int pixels = static_cast<int>(side * devicePixelRatioF());
    QImage image;
    if (services_.thumbnails) image = services_.thumbnails->thumbnail(record_.path, ThumbnailCache::kLargeSide);
    // The type icon stands in until a thumbnail is stored, when imageStored brings the picture
    // here again.
    if (image.isNull()) image = ThumbnailCache::iconImage(record_.path, pixels);
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Without this the label would draw the 220 pixels of the example as 220 points, twice too
    // large.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    picture_->setPixmap(pixmap);
}

void GenericPreview::fillOpenMenu() {
    QMenu* menu = open_->menu();
    // Null once the file proved to be a program, as the callback then removed the menu.
    if (!menu) return;
    menu->clear();
    const auto model = services_.model.lock();
    if (!model) return;
    for (const DesktopApp& app : model->openWithApps(record_)) {
        QAction* item = menu->addAction(QString::fromStdString(app.name + (app.isDefault ? " (default)" : "")));
        // Copied for the click, because the list that app belongs to is gone when the loop ends.
        const std::string id = app.id;
        connect(item, &QAction::triggered, this, [this, id] {
            if (const auto alive = services_.model.lock()) alive->openWith(record_, id);
        });
    }
    // Must be tested before "Show in Folder" is added, after which the menu is never empty.
    if (menu->isEmpty()) menu->addAction("No applications for this file")->setEnabled(false);
    menu->addSeparator();
    connect(menu->addAction("Show in Folder"), &QAction::triggered, this, [this] {
        if (const auto alive = services_.model.lock()) alive->showInFileManager(record_);
    });
}

void GenericPreview::resizeEvent(QResizeEvent* event) {
    PreviewWidget::resizeEvent(event);
    // The picture's side depends on the height, so it is made again for each new size.
    refreshPicture();
}

void GenericPreview::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) refreshPicture();
    PreviewWidget::changeEvent(event);
}

}  // namespace orvane
