/*
 * Shows the state of the search index and offers the actions on it: moving it, re-indexing,
 * upgrading the search model, and saving or restoring the user's organizing. State flows one way:
 * AppState's observables, a timer and the pane's own showing lead to refresh(), which reads the
 * state again and rewrites the labels, using the index_pane_text functions for wording. The health
 * section is costlier and goes through showHealth(), put off while the pane is hidden. The actions
 * follow one pattern, choose, check, confirm, then ask AppState, with hooks that can stand in for
 * the dialogs and the clock.
 */
#include "ui/settings/index_pane.h"

#include "base/settings_keys.h"

#include "answer/background_summariser.h"
#include "app/app_state.h"
#include "app/organising_backup.h"
#include "base/display_text.h"
#include "base/key_value_store.h"
#include "indexing/indexer.h"
#include "ml/e5_loader.h"
#include "platform/cloud_location.h"
#include "search/embedder.h"
#include "search/embedder_upgrade.h"
#include "store/index_store.h"
#include "store/portable_snapshots.h"
#include "ui/settings/index_health_section.h"
#include "ui/settings/pane_parts.h"
#include "platform/desktop_launcher.h"
#include "platform/xdg_folders.h"
#include "base/log.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#ifndef ORVANE_DATA_STORAGE_ADDRESS
// A value given by the build wins; this default lets the file compile when there is none.
#define ORVANE_DATA_STORAGE_ADDRESS ""
#endif

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Builds the tail of an age: 1 and "hour" give "1 hour ago", 3 gives "3 hours ago".
std::string plural(long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
}

// A file or folder chooser with its title, its button's word and the folder it opens on.
std::optional<fs::path> choose(QWidget* parent, QFileDialog::AcceptMode mode, QFileDialog::FileMode files,
                               const QString& title, const QString& accept, const QString& start,
                               const QString& filter = {}) {
    // The dialog lives on the stack and runs modally, so the call returns once the user has
    // answered. Cancelling gives an empty optional, which callers take as a reason to stop
    // quietly.
    QFileDialog dialog(parent, title, start);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(files);
    dialog.setLabelText(QFileDialog::Accept, accept);
    if (!filter.isEmpty()) dialog.setNameFilter(filter);
    if (files == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
    // When saving, `start` is a full file path, and selecting it fills in the suggested name. The
    // callers that open something pass a folder instead, which needs no selection.
    if (mode == QFileDialog::AcceptSave) dialog.selectFile(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return fs::path(dialog.selectedFiles().front().toStdString());
}

// How often the status line reads the summariser's progress while the pane is shown.
constexpr std::chrono::seconds kDigestReadInterval{3};

// An unknown home becomes an empty path, which abbreviatedPath takes to mean that nothing can be
// shortened.
fs::path homeFolder() { return XdgFolders::home().value_or(fs::path()); }
}  // namespace

namespace index_pane_text {

// The order of the tests is the order of importance: a running pass hides everything else, then a
// word search problem, then the summariser's progress, then a watching problem. Only when none of
// these applies does the line claim to be watching for changes.
std::string statusText(const std::optional<IndexingProgress>& progress, const DigestProgress& digest,
                       const std::optional<std::string>& wordIndexProblem,
                       const std::optional<std::string>& watchProblem) {
    if (progress) {
        // Made for whichever phase is running, though scanning leaves it out of its text.
        const std::string counts = std::to_string(progress->processed) + "/" + std::to_string(progress->total);
        switch (progress->phase) {
        case IndexingProgress::Phase::scanning: return "Scanning…";
        case IndexingProgress::Phase::indexing: return "Indexing " + counts;
        case IndexingProgress::Phase::transcribing: return "Transcribing media " + counts;
        case IndexingProgress::Phase::upgrading: return "Improving search " + counts;
        case IndexingProgress::Phase::wordIndex: return "Preparing word search " + counts;
        }
    }
    if (wordIndexProblem) return "Idle — word search covers part of the library: " + *wordIndexProblem;
    // The test for a total above 0 keeps the division below from dividing by zero, and the line
    // goes away once everything is built.
    if (digest.running && digest.total > 0 && digest.built < digest.total) {
        // The cast to int cuts the fraction off: 199 of 200 is 99.5 and shows as 99%. As built is
        // below total here, the line can't say 100% while work remains.
        const int percent = static_cast<int>(static_cast<double>(digest.built) / digest.total * 100);
        return "Idle — search is ready; building library answers, " + std::to_string(percent) + "% (" +
               std::to_string(digest.built) + " of " + std::to_string(digest.total) + " files)";
    }
    // Not every folder is watched: saying it watches would be untrue.
    if (watchProblem) return "Idle — " + *watchProblem;
    return "Idle — watching for changes";
}

// The embedder in use decides first; a busy loader matters only while that embedder isn't the
// upgrade's target, so loading the active model again isn't called upgrading.
std::string searchModelText(const std::string& embedderId, bool e5Busy) {
    if (embedderId == EmbedderUpgrade::kTargetEmbedderId) return "On-device · multilingual-e5";
    return e5Busy ? "On-device · standard (upgrading…)" : "On-device · standard";
}

// Offered when the model is neither on disk, in use nor on its way. An unanswered approval and a
// refused one both leave the offer standing; only a stored true takes it away.
bool searchUpgradeAvailable(bool e5Downloaded, const std::string& embedderId, bool e5Busy,
                            std::optional<bool> approved) {
    if (e5Downloaded || embedderId == EmbedderUpgrade::kTargetEmbedderId || e5Busy) return false;
    return approved != true;
}

// Picks the largest unit that fits and cuts the rest off. A time in the future gives a negative
// age, which falls into the first test and reads "just now". The health section uses the same
// wording for its last sweep.
std::string lastIndexedText(std::optional<double> lastIndexed, double now) {
    if (!lastIndexed) return "Never";
    const auto ago = static_cast<long long>(std::floor(now - *lastIndexed));
    constexpr long long minute = 60, hour = 3600, day = 86400;
    if (ago < minute) return "just now";
    if (ago < hour) return plural(ago / minute, "minute");
    if (ago < day) return plural(ago / hour, "hour");
    // From 24 up to 48 hours is "yesterday", counted in elapsed time and not by calendar date:
    // 90000 seconds, or 25 hours, lands here.
    if (ago < 2 * day) return "yesterday";
    if (ago < 7 * day) return plural(ago / day, "day");
    // Ten days gives "1 week ago" and 29 days gives "4 weeks ago".
    if (ago < 30 * day) return plural(ago / (7 * day), "week");
    // Months are taken as 30 days and years as 365, so 45 days is "1 month ago", 364 days is "12
    // months ago" and 365 days is "1 year ago".
    if (ago < 365 * day) return plural(ago / (30 * day), "month");
    return plural(ago / (365 * day), "year");
}

std::string dataStorageAddress() { return ORVANE_DATA_STORAGE_ADDRESS; }

// The index gets a folder of its own inside the chosen one: "/mnt/disk" and "/mnt/disk/" both give
// "/mnt/disk/Orvane". Choosing a folder already named Orvane keeps it, so picking the current
// location again doesn't nest a second one.
fs::path relocationTarget(const fs::path& chosen) {
    fs::path folder = chosen;
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
    return folder.filename() == "Orvane" ? folder : folder / "Orvane";
}

// The match has to end at a separator: with home "/home/u", "/home/u/Docs" becomes "~/Docs" but
// "/home/user2" stays whole. An empty home or "/" is ruled out, as either would match the start of
// every absolute path.
std::string abbreviatedPath(const fs::path& path, const fs::path& home) {
    const std::string text = path.string();
    const std::string h = home.string();
    if (!h.empty() && h != "/" && (text == h || text.starts_with(h + "/"))) return "~" + text.substr(h.size());
    return text;
}

}  // namespace index_pane_text

// Builds the widgets first and subscribes to the state last, because the observers call refresh(),
// which uses nearly all the member widgets. The closing refresh() fills them in before the pane is
// first shown.
IndexPane::IndexPane(AppState& state, Hooks hooks, QWidget* parent)
    : QWidget(parent), state_(state), hooks_(std::move(hooks)) {
    setObjectName("indexPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Makes the value labels at the right of the rows; their text can be selected so that it can
    // be copied.
    auto secondary = [](const char* name) {
        auto* label = new QLabel;
        label->setObjectName(name);
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };

    auto* index = new settings_parts::Card;
    size_ = secondary("indexSize");
    index->addRow(settings_parts::row("Index size", size_));
    auto* location = new QWidget;
    auto* locationLine = new QHBoxLayout(location);
    locationLine->setContentsMargins(0, 0, 0, 0);
    locationLine->setSpacing(8);
    location_ = new MiddleElidedLabel;
    location_->setObjectName("location");
    // Its whole path counts in the row's width (it shrinks, elided, only where the
    // pane is narrower): an ignored width would leave it none beside the row's stretch.
    location_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    location_->setForegroundRole(QPalette::PlaceholderText);
    locationLine->addWidget(location_, 1);
    useDefault_ = new QPushButton("Use Default");
    useDefault_->setObjectName("useDefault");
    // The button is made here in any case; refresh() hides it while the index is at its default
    // location.
    connect(useDefault_, &QPushButton::clicked, this, &IndexPane::resetIndexLocation);
    locationLine->addWidget(useDefault_);
    auto* change = new QPushButton("Change…");
    change->setObjectName("changeLocation");
    change->setAccessibleName("Change the index location");
    connect(change, &QPushButton::clicked, this, &IndexPane::chooseIndexLocation);
    locationLine->addWidget(change);
    index->addRow(settings_parts::row("Location", location));
    lastIndexed_ = secondary("lastIndexed");
    index->addRow(settings_parts::row("Last indexed", lastIndexed_));
    auto* model = new QWidget;
    auto* modelLine = new QHBoxLayout(model);
    modelLine->setContentsMargins(0, 0, 0, 0);
    searchModel_ = secondary("searchModel");
    modelLine->addWidget(searchModel_);
    improve_ = new QPushButton("Improve…");
    improve_->setObjectName("improveSearch");
    improve_->setToolTip("Downloads a stronger multilingual search model (about 515 MB) and re-reads your library "
                         "with it.");
    // Refreshing straight after the approval lets the button and the model text follow without
    // waiting for the next notice or timer tick.
    connect(improve_, &QPushButton::clicked, this, [this] {
        state_.approveSearchUpgrade();
        refresh();
    });
    modelLine->addWidget(improve_);
    index->addRow(settings_parts::row("Search model", model));
    status_ = secondary("status");
    // A sentence of why and what to do wraps in the row rather than widening the window.
    status_->setWordWrap(true);
    index->addRow(settings_parts::row("Status", status_));
    layout->addWidget(index);
    layout->addSpacing(10);

    // Ties a checkbox to a stored setting and runs `changed` after each flip. The handler outlives
    // this constructor, so it takes the key and `changed` by copy and reaches the store through
    // `this`.
    auto addSwitch = [&](const char* title, const Setting<bool>& setting, const char* footer, auto changed) {
        auto* card = new settings_parts::Card;
        auto* box = new QCheckBox;
        box->setObjectName(QString::fromUtf8(setting.key.data(), qsizetype(setting.key.size())));
        // Read before toggled is connected, so opening the pane neither rewrites the setting nor
        // runs `changed`.
        box->setChecked(readSetting(state_.settings(), setting));
        connect(box, &QCheckBox::toggled, this, [this, key = setting.key, changed](bool on) {
            // Stored before `changed` runs, so an indexing pass requested there finds the new
            // value already in the settings.
            state_.settings().setValue(key, on);
            changed();
        });
        card->addRow(settings_parts::row(title, box));
        layout->addWidget(card);
        layout->addWidget(settings_parts::footer(footer));
    };
    addSwitch("Index audio & video", Settings::indexAudioVideo,
              "Make your audio and video searchable: Orvane transcribes the spoken words, and for video also reads "
              "any text on screen (slides, screen recordings). Everything is transcribed on this computer — nothing "
              "is uploaded. The first time, a one-time speech model downloads. Transcription runs quietly in the "
              "background, after your documents are indexed. What it hears and reads is kept as searchable plain "
              "text in your index on this computer — the same way the text of your documents is — so a recording's "
              "words become readable text on disk here. Formats the desktop can't play itself are read through the "
              "media tools installed on this computer.",
              [this] { state_.indexer().requestRun(false); });
    addSwitch("OCR comic pages", Settings::ocrComicPages,
              "Comics (.cbz, .cbr, .cb7) always show their cover and preview their pages, and any ComicInfo details "
              "inside are searchable. Turn this on to also read the lettering on every page, so a line of dialogue "
              "can be searched or asked about. It is the same on-device text recognition scanned PDFs get, page by "
              "page — slow for a large collection, and the text is kept in your index on this computer like any "
              "other document's.",
              [] {});

    auto* watched = new settings_parts::Card;
    // Kept as a member because refresh() hides the whole card when no folder is watched.
    watched_ = watched;
    QVBoxLayout* watchedColumn = watched->addColumn(6);
    auto* watchedHeading = new QLabel("WATCHED FOLDERS");
    QFont small = watchedHeading->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    small.setWeight(QFont::DemiBold);
    watchedHeading->setFont(small);
    watchedHeading->setForegroundRole(QPalette::PlaceholderText);
    watchedColumn->addWidget(watchedHeading);
    // The list starts empty; refresh() puts a line in it for each watched folder and rebuilds it
    // when the folders change.
    watchedList_ = new QWidget;
    watchedList_->setObjectName("watchedFolders");
    auto* watchedLines = new QVBoxLayout(watchedList_);
    watchedLines->setContentsMargins(0, 0, 0, 0);
    watchedLines->setSpacing(6);
    watchedColumn->addWidget(watchedList_);
    layout->addWidget(watched_);
    layout->addSpacing(10);

    IndexHealthSection::Hooks health;
    // The overload with an error code doesn't throw. A path that can't be examined gives false, so
    // its row offers no reveal.
    health.exists = [](const std::string& path) {
        std::error_code error;
        return fs::exists(path, error);
    };
    // A hook set by the pane's owner takes the place of the desktop launcher. Without one, a
    // failure goes to the log and no message box appears.
    health.reveal = [this](const std::string& path) {
        if (hooks_.reveal) {
            hooks_.reveal(path);
            return;
        }
        std::string error;
        if (!DesktopLauncher::showInFileManager(path, error)) log("Orvane: could not show ", path, ": ", error);
    };
    health_ = new IndexHealthSection(std::move(health));
    layout->addWidget(health_);

    auto* storage = new settings_parts::Card;
    QVBoxLayout* storageColumn = storage->addColumn(10);
    for (const char* paragraph : {
             "Your index is stored only on this computer. It holds the text and search data extracted from your "
             "files — including the text Orvane reads out of images and scanned PDFs, and the words it transcribes "
             "from audio and video — never the files themselves, and it never leaves your device. You can move it "
             "to any local disk above, including an external drive — but not a cloud-synced or network folder, "
             "which would corrupt the database.",
             "<b>Worth backing up.</b> The searchable part — the extracted text and search data — rebuilds itself "
             "from your files if it's ever lost. Your <b>organizing can't</b>: Cairns, tags, notes, the names "
             "you've given files inside Orvane, Smart Folders and Favourites live here too, and nothing on disk "
             "holds a second copy of them. Include this folder in your backups.",
             "Deleting the folder is safe for your documents — Orvane never stores or moves the originals — but it "
             "starts you over with an empty library, so treat it as a last resort rather than a cleanup step.",
             "On a shared computer the index sits in your own account and is covered by normal account "
             "permissions; with disk encryption on, it's encrypted at rest like everything else.",
         }) {
        // The label's default text format detects rich text by itself, so the paragraph with the
        // <b> tags is rendered with bold words and the others as plain text.
        auto* text = new QLabel(paragraph);
        text->setWordWrap(true);
        text->setForegroundRole(QPalette::PlaceholderText);
        storageColumn->addWidget(text);
    }
    if (const std::string address = index_pane_text::dataStorageAddress(); !address.empty()) {
        auto* link = new QPushButton("How your data is stored");
        link->setObjectName("dataStorageLink");
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setToolTip(QString::fromStdString(address));
        link->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 0; text-align: left; }"
                                    "QPushButton:focus { text-decoration: underline; }")
                                .arg(Theme::honey().name()));
        // The address is a local of this block, so the handler carries its own copy for clicks
        // that come later.
        connect(link, &QPushButton::clicked, this, [this, address] {
            if (hooks_.openLink) hooks_.openLink(address);
            else QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
        });
        storageColumn->addWidget(link, 0, Qt::AlignLeft);
    }
    layout->addWidget(storage);
    layout->addSpacing(10);

    auto* backup = new settings_parts::Card;
    auto* buttons = new QWidget;
    auto* buttonLine = new QHBoxLayout(buttons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    buttonLine->setSpacing(8);
    auto* restore = new QPushButton("Restore…");
    restore->setObjectName("restoreOrganizing");
    connect(restore, &QPushButton::clicked, this, &IndexPane::restoreOrganizing);
    auto* backUp = new QPushButton("Back Up…");
    backUp->setObjectName("backUpOrganizing");
    connect(backUp, &QPushButton::clicked, this, &IndexPane::backUpOrganizing);
    buttonLine->addWidget(restore);
    buttonLine->addWidget(backUp);
    backup->addRow(settings_parts::row("Back up your organizing", buttons));
    layout->addWidget(backup);
    layout->addWidget(settings_parts::footer(
        "Saves your Cairns, tags, notes, the names you've given files, Smart Folders and Favourites to a single "
        "small file. It doesn't include the searchable text or your documents — those rebuild themselves, and your "
        "originals were never in here. Files are matched by their contents, so restoring re-attaches everything "
        "even to files that have since moved or been renamed."));

    auto* reindex = new settings_parts::Card;
    auto* now = new QPushButton("Re-index Now");
    now->setObjectName("reindexNow");
    // Makes the same request as flipping the audio and video switch does.
    connect(now, &QPushButton::clicked, this, [this] { state_.indexer().requestRun(false); });
    reindex->addRow(settings_parts::row("Re-index the library", now));
    layout->addWidget(reindex);
    layout->addWidget(settings_parts::footer(
        "Only new or changed files are re-read on each pass. Scanned, image-only PDFs are read with on-device OCR. "
        "Manage which folders are indexed from the library sidebar."));

    // The pane subscribes to no notice of the summariser's progress, so a timer reads it. It isn't
    // started here: showEvent starts it and hideEvent stops it, so a hidden pane does no polling.
    digestTimer_ = new QTimer(this);
    digestTimer_->setInterval(kDigestReadInterval);
    connect(digestTimer_, &QTimer::timeout, this, &IndexPane::refresh);
    const auto stats = state_.stats.observe([this](const IndexStats&) { refresh(); });
    // A new report marks the shown one as out of date, and is drawn at once only if the pane is
    // visible. Otherwise the cleared flag makes showEvent draw it, so several reports arriving
    // while hidden cost one rebuild.
    const auto healthNotice = state_.health.observe([this](const IndexHealth&) {
        healthShown_ = false;
        if (isVisible()) showHealth();
    });
    const auto progress =
        state_.indexing.progressValue().observe([this](const std::optional<IndexingProgress>&) { refresh(); });
    const auto wordIndex =
        state_.indexing.wordIndexProblem.observe([this](const std::optional<std::string>&) { refresh(); });
    const auto watching =
        state_.indexing.watchProblem.observe([this](const std::optional<std::string>&) { refresh(); });
    // The observers above capture `this`, so they must be gone before the pane is. One closure
    // holds all five tokens for the destructor; a new observer needs its token added here too.
    unobserve_.push_back([this, stats, healthNotice, progress, wordIndex, watching] {
        state_.indexing.watchProblem.unobserve(watching);
        state_.indexing.wordIndexProblem.unobserve(wordIndex);
        state_.stats.unobserve(stats);
        state_.health.unobserve(healthNotice);
        state_.indexing.progressValue().unobserve(progress);
    });
    refresh();
}

void IndexPane::hideEvent(QHideEvent* event) {
    // The labels keep their last text while hidden; showEvent refreshes them before they are seen
    // again.
    digestTimer_->stop();
    QWidget::hideEvent(event);
}

IndexPane::~IndexPane() {
    // Runs while the members and child widgets still exist, so no notice can reach refresh() on a
    // half-destroyed pane.
    for (auto& stop : unobserve_) stop();
}

// Refreshes before starting the timer, whose first tick is a whole interval away and would leave
// old text on view until then.
void IndexPane::showEvent(QShowEvent* event) {
    refresh();
    digestTimer_->start();
    if (!healthShown_) showHealth();
    QWidget::showEvent(event);
}

// Reads everything from the state each time and remembers nothing but the watched folders, so it
// may be called in any order and as often as wanted. The observers, the timer, showEvent and the
// Improve button all rely on that.
void IndexPane::refresh() {
    const IndexStats& stats = state_.stats.get();
    size_->setText(QString::fromStdString(byteCountText(stats.dbSizeBytes)));
    const fs::path folder = state_.indexFolder();
    const bool atDefault = state_.indexIsAtDefaultLocation();
    // The text is shortened to "Default" or a path from "~", while the tooltip set below holds the
    // full path in both cases.
    location_->setFullText(atDefault ? QString("Default")
                                     : QString::fromStdString(index_pane_text::abbreviatedPath(folder, homeFolder())));
    location_->setToolTip(QString::fromStdString(folder.string()));
    useDefault_->setVisible(!atDefault);
    // Whole seconds since 1970, the unit lastIndexedText subtracts in. A clock hook, when set,
    // replaces the system clock.
    const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                               (hooks_.now ? hooks_.now() : std::chrono::system_clock::now())
                                                   .time_since_epoch())
                                               .count());
    lastIndexed_->setText(QString::fromStdString(index_pane_text::lastIndexedText(stats.lastIndexed, now)));

    const std::string embedderId = state_.activeEmbedder().current()->id();
    const auto kind = state_.e5Loader().state().kind;
    // Downloading and loading both count as busy, so the model text says upgrading and the Improve
    // button stays away through both steps.
    const bool e5Busy = kind == ModelLoadState::Kind::downloading || kind == ModelLoadState::Kind::loading;
    searchModel_->setText(QString::fromStdString(index_pane_text::searchModelText(embedderId, e5Busy)));
    improve_->setVisible(index_pane_text::searchUpgradeAvailable(
        state_.e5Loader().isDownloaded(), embedderId, e5Busy, state_.settings().boolValue(Settings::searchUpgradeApproved.key)));

    index_pane_text::DigestProgress digest;
    // There may be no digest at all; the value-initialised progress is passed on then.
    if (const LibraryDigest* d = state_.libraryDigest()) digest = {d->isRunning(), d->built(), d->total()};
    status_->setText(QString::fromStdString(index_pane_text::statusText(state_.indexing.progress(), digest,
                                                                            state_.indexing.wordIndexProblem.get(),
                                                                            state_.indexing.watchProblem.get())));

    watched_->setVisible(!stats.watchedFolders.empty());
    // refresh() runs every few seconds while the pane is shown, so the lines are rebuilt only when
    // the list of folders differs from the one last drawn.
    if (stats.watchedFolders != watchedShown_) {
        watchedShown_ = stats.watchedFolders;
        auto* lines = static_cast<QVBoxLayout*>(watchedList_->layout());
        while (QLayoutItem* item = lines->takeAt(0)) {
            // Deleting the line's widget deletes its icon and label with it; the layout item is
            // separate and has to be deleted as well.
            delete item->widget();
            delete item;
        }
        // Read at each rebuild, so the folder icons take the palette colour in force at that
        // moment.
        const QColor secondary = palette().color(QPalette::PlaceholderText);
        for (const std::string& path : watchedShown_) {
            auto* line = new QWidget;
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            auto* symbol = new QLabel;
            symbol->setPixmap(Theme::symbol("folder-symbolic", secondary, 14).pixmap(14, 14));
            row->addWidget(symbol);
            auto* text = new MiddleElidedLabel(QString::fromStdString(index_pane_text::abbreviatedPath(path, homeFolder())));
            text->setToolTip(QString::fromStdString(path));
            row->addWidget(text, 1);
            lines->addWidget(line);
        }
    }
}

void IndexPane::showHealth() {
    // Marks the report as drawn, so showEvent doesn't rebuild the cards until the health observer
    // clears the flag again.
    healthShown_ = true;
    const auto now = hooks_.now ? hooks_.now() : std::chrono::system_clock::now();
    health_->setHealth(state_.health.get(),
                  static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()));
}

// Returns the index of the button pressed, from a hook if one is set. Callers that ask for consent
// put the action first and go ahead only on 0, so a new question must keep that order.
int IndexPane::alert(const Alert& a) {
    if (hooks_.alert) return hooks_.alert(this, a);
    QMessageBox box(QMessageBox::Warning, "Orvane", QString::fromStdString(a.message), QMessageBox::NoButton, this);
    box.setInformativeText(QString::fromStdString(a.informative));
    std::vector<QAbstractButton*> made;
    // An alert without buttons is a plain notice: it gets a single OK, and the result is 0 however
    // it is closed.
    if (a.buttons.empty()) {
        made.push_back(box.addButton(QMessageBox::Ok));
    } else {
        for (std::size_t i = 0; i < a.buttons.size(); ++i) {
            // The first button accepts and the rest reject, which lets Escape find the Cancel of a
            // two-button question.
            const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
            // "Move & Relaunch" means an ampersand, not a mnemonic on "R".
            made.push_back(box.addButton(QString::fromStdString(a.buttons[i]).replace('&', "&&"), role));
        }
    }
    box.setDefaultButton(static_cast<QPushButton*>(made.front()));
    box.exec();
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (box.clickedButton() == made[i]) return static_cast<int>(i);
    }
    // If no button made here was clicked, the last one is assumed: with "Replace" and "Cancel"
    // that is 1, so closing the box doesn't count as consent.
    return static_cast<int>(made.size()) - 1;
}

// Suggests a name made from the current time, in the home folder when the built-in dialog is used.
// Cancelling ends it silently.
void IndexPane::backUpOrganizing() {
    const auto when = hooks_.now ? hooks_.now() : std::chrono::system_clock::now();
    const std::string name = organising_backup::suggestedFileName(when);
    std::optional<fs::path> file;
    if (hooks_.chooseBackupFile) {
        file = hooks_.chooseBackupFile(this, name);
    } else {
        file = choose(this, QFileDialog::AcceptSave, QFileDialog::AnyFile, "Back Up Organizing", "Back Up",
                      QDir::home().filePath(QString::fromStdString(name)));
    }
    if (!file) return;
    // The export returns a text only when it fails, and that text becomes the body of the alert; a
    // successful save shows nothing.
    if (const auto failure = state_.exportOrganizing(*file)) alert({"Couldn't save the backup", *failure, {}});
}

void IndexPane::restoreOrganizing() {
    std::optional<fs::path> file;
    if (hooks_.chooseRestoreFile) {
        file = hooks_.chooseRestoreFile(this);
    } else {
        file = choose(this, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, "Restore Organizing", "Choose",
                      QDir::homePath(), "Organizing backups (*.orvaneorg *.json);;All files (*)");
    }
    if (!file) return;
    // Read before the question is asked, for two reasons: a file of another kind is turned away
    // without a scare, and the question can say what the backup holds.
    const auto backup = PortableOrg::readFile(file->string());
    if (!backup) {
        alert({"That isn't a Orvane organizing backup", "Pick a file saved by Back Up Organizing.", {}});
        return;
    }
    const Alert confirm{"Replace your current organizing?",
                        "This backup holds " + backup->summary() +
                            ".\n\nYour Cairns, tags, notes, file names, Smart Folders and Favourites will be replaced "
                            "by what's in it. Your documents and the searchable index aren't touched.",
                        {"Replace", "Cancel"}};
    // Nothing has been changed up to this point, so any answer but the first button leaves the
    // current organizing as it was.
    if (alert(confirm) != 0) return;
    // The result arrives through a callback, and the pane may be gone by then. QPointer turns null
    // when the pane is destroyed, so the failure alert is skipped instead of using a dead object.
    QPointer<IndexPane> self(this);
    state_.restoreOrganizing(*file, hooks_.undo, [self](AppState::OrganizingRestore outcome) {
        if (self && outcome.failure) self->alert({"Couldn't restore that backup", *outcome.failure, {}});
    });
}

// Runs in the order choose, cloud check, confirm, move. The chooser opens on the folder the index
// is in now.
void IndexPane::chooseIndexLocation() {
    std::optional<fs::path> chosen;
    const fs::path start = state_.indexFolder();
    if (hooks_.chooseFolder) {
        chosen = hooks_.chooseFolder(this, start);
    } else {
        chosen = choose(this, QFileDialog::AcceptOpen, QFileDialog::Directory,
                        "Choose a folder on a local disk for Orvane's index. Cloud-synced and network folders "
                        "can't be used.",
                        "Choose", QString::fromStdString(start.string()));
    }
    if (!chosen) return;
    // Checked before the confirmation, so the user isn't asked to agree to a move that would then
    // be turned down. The folder as chosen is tested, not the Orvane folder derived from it.
    if (const auto provider = cloudProvider(*chosen)) {
        alert({"That location can't be used", blockReason(*provider), {}});
        return;
    }
    // Worked out once, so the path named in the question is the path handed to relocate().
    const fs::path target = index_pane_text::relocationTarget(*chosen);
    const Alert confirm{"Move the index and relaunch?",
                        "Orvane will move its search index to " + target.string() +
                            " and restart. Your files aren't affected.",
                        {"Move & Relaunch", "Cancel"}};
    if (alert(confirm) != 0) return;
    relocate(target);
}

void IndexPane::resetIndexLocation() {
    const Alert confirm{"Move the index back to the default location?",
                        "Orvane will move its search index back to its own folder on this computer and restart. Your "
                        "files aren't affected.",
                        {"Move & Relaunch", "Cancel"}};
    // The first button is the consent; Cancel or closing the box leaves the index where it is.
    if (alert(confirm) != 0) return;
    const auto outcome = state_.requestIndexRelocation(IndexLocation::defaultApplicationFolder());
    if (outcome.kind == AppState::RelocationOutcome::Kind::relaunchRequired) state_.relaunch();
}

// Asks AppState for the move and acts on its answer. A restart follows only when the outcome calls
// for one; asking for a place that changes nothing ends without a message.
void IndexPane::relocate(const fs::path& target) {
    const auto outcome = state_.requestIndexRelocation(target);
    switch (outcome.kind) {
    case AppState::RelocationOutcome::Kind::relaunchRequired: state_.relaunch(); break;
    case AppState::RelocationOutcome::Kind::unchanged: break;
    case AppState::RelocationOutcome::Kind::refused:
        // A refusal may come without a provider, in which case the reason is worded for the
        // general `other` kind.
        alert({"That location can't be used", blockReason(outcome.provider.value_or(CloudProvider::other)), {}});
        break;
    }
}

}  // namespace orvane
