/*
 * Builds the Overview page: a centred, scrollable column holding the hero, the search offer, the
 * customise button, the board of tiles and the tray of removed ones. Observers set up in the
 * constructor call refresh(), which reads the current values afresh and passes them to the hero,
 * offer and board, so the view keeps no figures of its own. The tile layout travels another way,
 * through the settings store, which board and tray share. Showing the page reloads that layout,
 * hiding it ends customising, and the destructor takes the observers off.
 */
#include "ui/overview/overview_view.h"

#include "app/app_state.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/unset_members.h"
#include "library/library_view_model.h"
#include "library/overview_layout.h"
#include "search/nl_embedder.h"
#include "ui/overview/overview_board.h"
#include "ui/overview/search_upgrade_offer.h"
#include "ui/kit/honeycomb.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane {
namespace {

// The page's column: at most this wide, padding included, centred.
constexpr int kColumnMaxWidth = 940;
// Must stay at least OverviewBoard::kBleed (24), because the page's side margin is the difference:
// 36 - 24 = 12.
constexpr int kSidePadding = 36;
constexpr int kItemSpacing = 24;
// The hero's honeycomb and how far it overhangs its row.
constexpr int kHoneycombWidth = 420;
// Only the ratio to kHoneycombWidth counts once the honeycomb shrinks; place() scales both by it.
constexpr int kHoneycombHeight = 400;
constexpr int kHoneycombOverhang = 30;
// How far the honeycomb runs past the row's right edge.
constexpr int kHoneycombTrailing = 15;
constexpr int kHeroTextWidth = 400;
constexpr int kHeroTextMinimum = 260;
// How far the text may reach over the honeycomb's glow, and its smallest width.
constexpr int kHoneycombOverlap = 40;
constexpr int kHoneycombSmallest = 200;

// Groups digits the system locale's way, so 12345 reads 12,345 in US English.
QString grouped(std::int64_t n) { return QLocale::system().toString(static_cast<qlonglong>(n)); }

// Works on a copy of the font, so the family and other traits of the one passed in carry over and
// only size and weight change. The size is in pixels and replaces whatever point size the font
// had.
QFont pixels(QFont font, int size, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// The hero's row: the text column beside a honeycomb that overhangs the row.
class HeroRow : public QWidget {
public:
    // Both widgets become children of the row, which then owns them. They overlap, so the
    // honeycomb is lowered behind the text, and it lets the mouse through because it is only
    // decoration.
    HeroRow(QWidget* parent, QWidget* text, HoneycombView* honeycomb) : QWidget(parent), text_(text), honeycomb_(honeycomb) {
        text_->setParent(this);
        honeycomb_->setParent(this);
        honeycomb_->setAttribute(Qt::WA_TransparentForMouseEvents);
        honeycomb_->lower();
        // 400 - 60 + 8 = 348. At full size the honeycomb starts at y = -22 and ends at 378, 30
        // below the row's bottom edge.
        setMinimumHeight(kHoneycombHeight - 2 * kHoneycombOverhang + 8);
        // The text column changes its height when the library fills or empties.
        text_->installEventFilter(this);
    }
    // The 8 is the top offset that place() leaves above the text, so a text column taller than the
    // minimum still fits.
    QSize sizeHint() const override { return QSize(600, std::max(minimumHeight(), text_->sizeHint().height() + 8)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // After the column's own layout has taken the request, not before.
        if (watched == text_ && event->type() == QEvent::LayoutRequest) {
            // A filter sees the event before its target does, so placing at once would measure the
            // old layout. Queuing with this as context also drops the call if the row is destroyed
            // first.
            QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
        }
        // False lets the text column handle the event itself; swallowing it would stop its layout
        // from updating.
        return false;
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // Places both children by hand, since they overlap. Take a text minimum of 300. In a row 868
    // wide the room is 623, capped to 420, so the honeycomb starts at 463 and the text gets 503.
    // In a row 500 wide the room is 255, the honeycomb starts at 260 and the text gets exactly its
    // 300.
    void place() {
        // The text keeps at least its widest unbroken line; on a narrow page the
        // honeycomb shrinks into the room beside it rather than under it.
        const int natural = std::min(width(), std::max(kHeroTextMinimum, text_->minimumSizeHint().width()));
        const int room = width() - natural + kHoneycombTrailing + kHoneycombOverlap;
        // Below 200 the honeycomb stops shrinking, and on very narrow rows it slides further
        // behind the text instead.
        const int honeyWidth = std::clamp(room, kHoneycombSmallest, kHoneycombWidth);
        // Multiply before dividing, as these are integers: 255 * 400 / 420 = 242, whereas 400 /
        // 420 first would give 0.
        const int honeyHeight = honeyWidth * kHoneycombHeight / kHoneycombWidth;
        const int honeyLeft = width() - honeyWidth + kHoneycombTrailing;
        // A shrunken honeycomb stays centred on the full-size one: at height 242 its top is 8 - 30
        // + 79 = 57.
        honeycomb_->setGeometry(honeyLeft, 8 - kHoneycombOverhang + (kHoneycombHeight - honeyHeight) / 2, honeyWidth,
                                honeyHeight);
        const int textWidth = std::max(natural, std::min(width(), honeyLeft + kHoneycombOverlap));
        // heightForWidth() is negative when nothing in the column wraps by width; the size hint
        // stands in then.
        const int textHeight = text_->heightForWidth(textWidth) > 0 ? text_->heightForWidth(textWidth)
                                                                     : text_->sizeHint().height();
        // Centres the text in the space under the 8 pixel offset: in a row 348 high, text 200 high
        // starts at 8 + 70 = 78.
        text_->setGeometry(0, 8 + (height() - 8 - textHeight) / 2, textWidth, textHeight);
    }

    QWidget* text_;
    HoneycombView* honeycomb_;
};

}  // namespace

// The settings and model services are used unchecked and must be set; state may be null, and the
// index figures and the offer are then left out. Widgets are built before any observer is
// registered, because refresh() touches the hero, the offer and the board.
OverviewView::OverviewView(OverviewServices services, QWidget* parent)
    : QScrollArea(parent), services_(std::move(services)) {
    setObjectName("overviewBoard");
    setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, so with the horizontal bar off the content has to
    // fit by wrapping and shrinking.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAccessibleName("Overview");

    auto* column = new QWidget(this);
    column->setObjectName("overviewColumn");
    column->setAutoFillBackground(false);
    // The board reaches into the side padding so that its cards' shadows and
    // remove buttons are not cut; everything else keeps to the padded column.
    auto* page = new QVBoxLayout(column);
    // The inner layout adds kBleed back, so ordinary items sit 12 + 24 = 36 from the edge while
    // the board starts at 12.
    page->setContentsMargins(kSidePadding - OverviewBoard::kBleed, 0, kSidePadding - OverviewBoard::kBleed, kSidePadding);
    // The board already has kTopBleed of empty room above its cards: 10 here plus those 14 make
    // the usual 24.
    page->setSpacing(kItemSpacing - OverviewBoard::kTopBleed);
    // Kept so that resizeEvent() can change the side margins.
    column_ = page;
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(OverviewBoard::kBleed, 0, OverviewBoard::kBleed, 0);
    layout->setSpacing(kItemSpacing);
    page->addLayout(layout);
    layout->setSpacing(kItemSpacing);

    buildHero(column);
    layout->addWidget(hero_);

    offer_ = new SearchUpgradeOffer(column);
    offer_->improve = [this] {
        if (services_.state) services_.state->approveSearchUpgrade();
        refresh();
    };
    // A stored false differs from no answer at all; refresh() reads it back as the offer's
    // decision.
    offer_->decline = [this] {
        services_.settings->setValue(Settings::searchUpgradeApproved.key, false);
        refresh();
    };
    layout->addWidget(offer_);

    // The customise bar, pulled up towards the offer.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addStretch(1);
    customise_ = new QToolButton(column);
    customise_->setObjectName("overviewCustomize");
    customise_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    customise_->setAutoRaise(true);
    customise_->setCursor(Qt::PointingHandCursor);
    customise_->setFont(pixels(customise_->font(), 12, QFont::Medium));
    customise_->setIconSize(QSize(14, 14));
    connect(customise_, &QToolButton::clicked, this, [this] { setEditing(!editing()); });
    bar->addWidget(customise_);
    layout->addLayout(bar);

    // The board keeps a reference to the settings store, so the store must outlive it.
    board_ = new OverviewBoard(*services_.settings, column);
    // The cairns and tags tiles open the first entry of their list; with an empty list the tap
    // does nothing, as front() would be invalid.
    board_->openTile = [this](OverviewTile tile) {
        LibraryViewModel& model = *services_.model;
        switch (tile) {
        case OverviewTile::files: model.setSelection(SidebarItem::all()); break;
        case OverviewTile::cairns:
            if (!model.cairns().empty()) model.setSelection(SidebarItem::cairn(model.cairns().front().id));
            break;
        case OverviewTile::tags:
            if (!model.tags().empty()) model.setSelection(SidebarItem::tag(model.tags().front().name));
            break;
        case OverviewTile::inbox: model.setSelection(SidebarItem::inbox()); break;
        case OverviewTile::index:
        case OverviewTile::searchable: services_.openIndexSettings(); break;
        case OverviewTile::recent: model.setSelection(SidebarItem::builtin(SidebarItem::Builtin::recentlyAdded)); break;
        }
    };
    board_->openRecent = [this](std::int64_t id) {
        // Choosing All Files clears the file selection, so the file is selected after it.
        services_.model->setSelection(SidebarItem::all());
        std::weak_ptr<LibraryViewModel> weak = services_.model;
        // Runs on a later turn of the event loop, after the selection change has returned. The
        // model is held weakly because it may be gone by then, and the timer is dropped if the
        // view is.
        QTimer::singleShot(0, this, [weak, id] {
            if (auto model = weak.lock()) model->setSelectedRecordIDs({id});
        });
    };
    // tray_ is created just below and read only when this runs, so nothing may call layoutChanged
    // before then. The tray's setHidden() takes the list of removed tiles and hides QWidget's
    // function of the same name.
    board_->layoutChanged = [this] { tray_->setHidden(OverviewLayout::hiddenTiles(OverviewLayout::read(*services_.settings))); };
    page->addWidget(board_);

    tray_ = new OverviewTray(column);
    // The order matters: the store is written first, then the board reads it again, then
    // layoutChanged() rebuilds the tray from the same string so the restored tile's chip goes.
    tray_->showTile = [this](OverviewTile tile) {
        OverviewLayout::show(*services_.settings, tile);
        board_->reload();
        board_->layoutChanged();
    };
    tray_->hide();
    auto* trayRow = new QVBoxLayout;
    trayRow->setContentsMargins(OverviewBoard::kBleed, 0, OverviewBoard::kBleed, 0);
    trayRow->addWidget(tray_);
    page->addLayout(trayRow);
    page->addStretch(1);

    // The scroll area takes ownership of the column, whose layout has to be in place before this
    // call.
    setWidget(column);

    // Every figure follows the models it comes from.
    modelToken_ = services_.model->observe([this](LibraryViewModel::Property property) {
        using P = LibraryViewModel::Property;
        // Changes to other properties are ignored; a new figure on this page needs its property
        // added here.
        if (property == P::everything || property == P::totalCount || property == P::cairns || property == P::tags ||
            property == P::unfiledCount || property == P::recentlyAdded) {
            refresh();
        }
    });
    if (AppState* state = services_.state) {
        const auto stats = state->stats.observe([this](const IndexStats&) { refresh(); });
        const auto health = state->health.observe([this](const IndexHealth&) { refresh(); });
        const auto model = state->searchModel.observe([this](const ModelLoadState&) { refresh(); });
        // The tokens are copied but the state is a plain pointer, so AppState must outlive the
        // view for the destructor to run this.
        unobserve_.push_back([state, stats, health, model] {
            state->stats.unobserve(stats);
            state->health.unobserve(health);
            state->searchModel.unobserve(model);
        });
    }
    setReduceMotion(!QApplication::isEffectEnabled(Qt::UI_General));
    refreshCustomiseButton();
    refresh();
}

// The observers capture this, so they must be removed before the view goes, or a later change
// would call into a destroyed object.
OverviewView::~OverviewView() {
    if (services_.model) services_.model->unobserve(modelToken_);
    for (auto& undo : unobserve_) undo();
}

// Builds both forms of the hero once, for a library with files and for an empty one; refreshHero()
// then only switches which is visible. The text widget starts without a parent and HeroRow adopts
// it.
void OverviewView::buildHero(QWidget* column) {
    auto* text = new QWidget;
    auto* textLayout = new QVBoxLayout(text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(0);

    // A library with files: its size, what it is, and where to search.
    heroFull_ = new QWidget(text);
    auto* full = new QVBoxLayout(heroFull_);
    full->setContentsMargins(0, 0, 0, 0);
    full->setSpacing(14);
    heroCount_ = new QLabel(heroFull_);
    heroCount_->setObjectName("overviewHeroCount");
    // refreshHero() colours the number with a span and breaks the line with markup.
    heroCount_->setTextFormat(Qt::RichText);
    heroCount_->setFont(pixels(Theme::brandFont(10), 40, QFont::Bold));
    full->addWidget(heroCount_);
    heroAbout_ = new QLabel(heroFull_);
    heroAbout_->setObjectName("overviewHeroAbout");
    heroAbout_->setFont(pixels(heroAbout_->font(), 14));
    heroAbout_->setForegroundRole(QPalette::PlaceholderText);
    heroAbout_->setWordWrap(true);
    full->addWidget(heroAbout_);
    heroSearch_ = new QPushButton(heroFull_);
    heroSearch_->setObjectName("overviewSearchHint");
    heroSearch_->setFlat(true);
    heroSearch_->setCursor(Qt::PointingHandCursor);
    heroSearch_->setText("Search up there, or press Ctrl+F");
    heroSearch_->setToolTip("Jump to the search field (Ctrl+F)");
    heroSearch_->setAccessibleName("Jump to the search field");
    heroSearch_->setFont(pixels(heroSearch_->font(), 13));
    // refreshHero() replaces this whole sheet to add the text colour, so a change to these rules
    // has to be made there too.
    heroSearch_->setStyleSheet("QPushButton { text-align: left; padding: 0; border: none; }");
    connect(heroSearch_, &QPushButton::clicked, this, [this] { services_.focusSearchField(); });
    full->addSpacing(-4);
    full->addWidget(heroSearch_, 0, Qt::AlignLeft);
    textLayout->addWidget(heroFull_);

    // An empty library: how files come in. Named as the first-launch hint it stands for.
    heroEmpty_ = new QWidget(text);
    heroEmpty_->setObjectName("firstLaunchHint");
    auto* empty = new QVBoxLayout(heroEmpty_);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(14);
    auto* emptyTitle = new QLabel("Your library is empty", heroEmpty_);
    emptyTitle->setObjectName("firstLaunchTitle");
    emptyTitle->setFont(pixels(Theme::brandFont(10), 34, QFont::Bold));
    empty->addWidget(emptyTitle);
    auto* advice = new QLabel("Add a folder and Orvane will index it so you can search inside your files \u2014 not just their names.",
                              heroEmpty_);
    advice->setObjectName("firstLaunchText");
    advice->setFont(pixels(advice->font(), 14));
    advice->setForegroundRole(QPalette::PlaceholderText);
    advice->setWordWrap(true);
    advice->setMaximumWidth(kHeroTextWidth);
    empty->addWidget(advice);
    auto* add = honeyPushButton("Add Files and Folders\u2026", heroEmpty_);
    add->setObjectName("firstLaunchAdd");
    add->setAccessibleName("Add Files and Folders");
    add->setDefault(true);
    add->setMinimumHeight(32);
    connect(add, &QPushButton::clicked, this, [this] {
        services_.addFiles();
        services_.model->refreshAll();
    });
    empty->addSpacing(-6);
    empty->addWidget(add, 0, Qt::AlignLeft);
    textLayout->addWidget(heroEmpty_);

    honeycomb_ = new HoneycombView(HoneycombView::kLargeBloom);
    honeycomb_->setAccessibleName(QString());
    hero_ = new HeroRow(column, text, honeycomb_);
    hero_->setObjectName("overviewHero");
}

SearchReach OverviewView::searchReach() const {
    if (!services_.state) return SearchReach::words;
    // Holding a shared pointer keeps the embedder alive through the cast and the call below, even
    // if another becomes active meanwhile.
    const std::shared_ptr<Embedder> embedder = services_.state->activeEmbedder().current();
    // The built-in embedder matches a file's words in their forms and, with
    // WordNet's word vectors, English words' meanings; the search model, meaning.
    const auto* builtIn = dynamic_cast<const NLEmbedder*>(embedder.get());
    if (!builtIn) return SearchReach::meaning;
    return builtIn->knowsMeanings() ? SearchReach::englishMeaning : SearchReach::words;
}

// Also runs on a palette change, because the colours are written into the label's markup, the icon
// and the style sheet and do not follow the palette by themselves.
void OverviewView::refreshHero() {
    const LibraryViewModel& model = *services_.model;
    const int count = model.totalCount();
    const QString honey = Theme::honey().name();
    // A count of 1 gives "1 file," and 1234 gives "1,234 files," in US English, each followed by
    // the second line.
    heroCount_->setText(QString("<span style=\"color:%1\">%2</span>%3,<br>one search box")
                            .arg(honey, grouped(count), count == 1 ? " file" : " files"));
    // Known only once the sidebar's counts have come in, so a library with
    // files never shows the empty state for a moment at launch.
    heroAbout_->setText(QString::fromUtf8(searchReachSentence(searchReach()).data()));
    // Until the counts are loaded both forms stay hidden; after that the count picks one.
    const bool loaded = model.sidebarLoaded();
    heroFull_->setVisible(loaded && count > 0);
    heroEmpty_->setVisible(loaded && count == 0);
    const QColor ink = palette().color(QPalette::PlaceholderText);
    heroSearch_->setIcon(Theme::symbol("system-search-symbolic", Theme::honey(), 14));
    // HexArgb keeps the colour's alpha, which the plain name would drop, and placeholder text is
    // often translucent.
    heroSearch_->setStyleSheet(QString("QPushButton { text-align: left; padding: 0; border: none; color: %1; }")
                                   .arg(ink.name(QColor::HexArgb)));
}

// Takes a full snapshot on every call instead of tracking what changed, so any observer or handler
// may call it at any time.
void OverviewView::refresh() {
    const LibraryViewModel& model = *services_.model;
    refreshHero();

    OverviewBoard::Content content;
    content.figures.totalCount = model.totalCount();
    content.figures.cairnCount = static_cast<int>(model.cairns().size());
    content.figures.tagCount = static_cast<int>(model.tags().size());
    content.figures.unfiledCount = model.unfiledCount();
    content.recentlyAdded = model.recentlyAdded();
    if (AppState* state = services_.state) {
        const IndexStats& stats = state->stats.get();
        content.figures.statsFileCount = stats.fileCount;
        content.figures.noTextCount = stats.noTextCount;
        content.figures.dbSizeBytes = stats.dbSizeBytes;
        content.figures.reach = searchReach();

        const ModelLoadState& loader = state->searchModel.get();
        SearchOfferInputs offer;
        offer.loaderBusy = loader.kind == ModelLoadState::Kind::downloading || loader.kind == ModelLoadState::Kind::loading;
        offer.loaderFailed = loader.kind == ModelLoadState::Kind::failed;
        if (const auto stored = services_.settings->value(Settings::searchUpgradeApproved.key)) {
            // A stored value of another type gives a null pointer here and counts as no answer.
            if (const bool* answer = std::get_if<bool>(&*stored)) offer.decision = *answer;
        }
        offer.modelOnDisk = state->e5Loader().isDownloaded();
        offer.presentFiles = state->health.get().totalCount;
        offer_->present(searchOfferCard(offer), loader.message);
    }
    board_->setContent(std::move(content));
}

// The label names what the next click does, so it has to be refreshed after the board's editing
// state changes.
void OverviewView::refreshCustomiseButton() {
    const bool on = editing();
    customise_->setText(on ? "Done" : "Customize");
    customise_->setToolTip(on ? "Finish customizing" : "Rearrange, hide, or add tiles");
    customise_->setAccessibleName(on ? "Done" : "Customize");
    const QColor colour = on ? Theme::honey() : palette().color(QPalette::PlaceholderText);
    customise_->setIcon(Theme::symbol(on ? "object-select-symbolic" : "preferences-system-symbolic", colour, 14));
}

// The board alone holds the editing state, so the view and the button cannot disagree with it.
bool OverviewView::editing() const { return board_->editing(); }

// The board is switched first, since refreshCustomiseButton() asks it for the state.
void OverviewView::setEditing(bool on) {
    board_->setEditing(on);
    // Chips are made only on the way in: leaving may happen while the window is torn down.
    if (on) tray_->setHidden(OverviewLayout::hiddenTiles(OverviewLayout::read(*services_.settings)));
    tray_->setVisible(on);
    refreshCustomiseButton();
}

void OverviewView::setReduceMotion(bool on) {
    reduceMotion_ = on;
    board_->setReduceMotion(on);
    honeycomb_->setReduceMotion(on);
}

void OverviewView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Shown anew: the stored layout, out of customise mode, the cards rising into place.
    board_->reload();
    refresh();
    board_->playAppear();
}

void OverviewView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The padded column is at most 940 points wide, centred.
    const int side = std::max(kSidePadding, (viewport()->width() - kColumnMaxWidth) / 2 + kSidePadding);
    // In a viewport 1200 wide, side is 130 + 36 = 166, leaving 868 for the padded content and a
    // margin of 142 here. At 940 or less, side stays at 36 and the margin at 12.
    column_->setContentsMargins(side - OverviewBoard::kBleed, 0, side - OverviewBoard::kBleed, kSidePadding);
}

void OverviewView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // Runs on every hide, customising or not, so turning editing off twice must stay harmless.
    setEditing(false);
}

void OverviewView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // These two hold colours fixed when they were last set; labels that use a foreground role
        // follow the palette unaided.
        refreshHero();
        refreshCustomiseButton();
    }
}

}  // namespace orvane
