#include "ui/window/main_window_view.h"

#include "organise/auto_organizer.h"
#include "ui/organise/organize_sheet.h"
#include "ui/organise/smart_folder_editor.h"

#include "answer/ask_orvane.h"
#include "app/app_state.h"
#include "app/import_queue.h"
#include "app/index_location.h"
#include "app/watched_folders.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/unset_members.h"
#include "library/library_view_model.h"
#include "library/window_texts.h"
#include "sync/sync_status_model.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/view_options.h"
#include "ui/files/view_options_popover.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/preview/full_screen_viewer.h"
#include "ui/preview/preview_pane.h"
#include "ui/preview/quick_look_panel.h"
#include "ui/preview/record_printer.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/window/add_files_chooser.h"
#include "ui/window/file_views.h"
#include "ui/kit/key_hints.h"
#include "ui/window/library_menu.h"
#include "ui/window/pane_split.h"
#include "ui/window/search_field.h"
#include "ui/window/status_bar.h"
#include "ui/kit/theme.h"
#include "ui/window/window_overlays.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QMimeData>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

namespace orvane {

namespace {
// Room for a sidebar, a file list and the Info pane side by side, and above
// each other for the list, a preview pane at its least and the status bar:
// with the toolbar, a title bar and a desktop panel, the window still fits a
// 1366 × 768 screen and a 900-pixel-high one at 150 % (600 points).
constexpr int kMinimumWidth = 860;
constexpr int kMinimumHeight = 440;
constexpr int kDefaultWidth = 1080;
constexpr int kDefaultHeight = 700;
// What a title bar and a desktop panel take of the screen's height, about.
constexpr int kWindowFrameAllowance = 80;
// The Ask column's distance from the window's trailing and bottom edges.
constexpr int kAskTrailing = 18;
constexpr int kAskBottomInScope = 42;
constexpr int kAskBottomOnOverview = 20;
constexpr int kAskSpacing = 10;
// The Ask panel's entrance and exit.
constexpr int kAskMotionMillis = 160;
// The first-launch text keeps to a readable line length.
constexpr int kFirstLaunchTextWidth = 420;

using Property = LibraryViewModel::Property;

std::string localeNumber(std::int64_t value) { return QLocale::system().toString(static_cast<qlonglong>(value)).toStdString(); }

QString symbolFor(LibraryDisplayMode mode) {
    switch (mode) {
    case LibraryDisplayMode::icons: return "view-grid-symbolic";
    case LibraryDisplayMode::details: return "view-list-bullet-symbolic";
    case LibraryDisplayMode::columns: return "view-dual-symbolic";
    case LibraryDisplayMode::gallery: return "view-paged-symbolic";
    }
    return "view-list-symbolic";
}

// An empty panel standing where a later pane's content goes.
QWidget* emptyPane(const char* name, const QString& text, QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName(name);
    pane->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(pane);
    auto* label = new QLabel(text, pane);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    return pane;
}

// The application's way into this window's library: files added through the
// open panel and folders being watched reach the model through it.
class WindowLibrary final : public ActiveLibrary {
public:
    explicit WindowLibrary(std::weak_ptr<LibraryViewModel> model) : model_(std::move(model)) {}
    void showCairn(std::int64_t cairnId) override {
        if (auto model = model_.lock()) model->setSelection(SidebarItem::cairn(cairnId));
    }
    std::optional<std::int64_t> selectedCairn() const override {
        const auto model = model_.lock();
        if (!model || !model->selection()) return std::nullopt;
        const auto* cairn = std::get_if<SidebarItem::Cairn>(&model->selection()->value);
        return cairn ? std::optional(cairn->id) : std::nullopt;
    }
    void filesImported(const std::vector<std::int64_t>& fileIds, std::optional<std::int64_t> cairnId) override {
        if (auto model = model_.lock()) model->filesImported(fileIds, cairnId);
    }

private:
    std::weak_ptr<LibraryViewModel> model_;
};

// What the window shows in place of the overview while the library holds no
// file: how files come in, and a button that opens the chooser.
QWidget* firstLaunchHint(QWidget* parent, const std::function<void()>& addFiles) {
    auto* hint = new QWidget(parent);
    hint->setObjectName("firstLaunchHint");
    auto* layout = new QVBoxLayout(hint);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto* title = new QLabel("Add your files to Orvane", hint);
    title->setObjectName("firstLaunchTitle");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* text = new QLabel("Choose files and folders, or drag them from your file manager onto this window. Orvane "
                            "reads them where they are, so you can find them by what they say.",
                            hint);
    text->setObjectName("firstLaunchText");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setForegroundRole(QPalette::PlaceholderText);
    text->setFixedWidth(kFirstLaunchTextWidth);
    // The pane's layout does not ask a wrapped label for its height; it gets all of its lines.
    text->setMinimumHeight(text->heightForWidth(kFirstLaunchTextWidth));
    layout->addWidget(text, 0, Qt::AlignHCenter);
    auto* add = new QPushButton("Add Files and Folders\u2026", hint);
    add->setObjectName("firstLaunchAdd");
    add->setAccessibleName("Add Files and Folders");
    add->setDefault(true);
    QObject::connect(add, &QPushButton::clicked, hint, [addFiles] {
        if (addFiles) addFiles();
    });
    layout->addWidget(add, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return hint;
}

class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent, double opacity = 1.0) : QWidget(parent), opacity_(opacity) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor colour = Theme::colors(Theme::isDark(palette())).hairline;
        colour.setAlphaF(static_cast<float>(std::min(1.0, colour.alphaF() * opacity_ * 2.5)));
        p.fillRect(rect(), colour);
    }

private:
    double opacity_;
};

}  // namespace

MainWindowView::MainWindowView(KeyValueStore& settings, MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), settings_(settings), services_(std::move(services)) {
    setObjectName("library");
    setWindowTitle("Orvane");
    setAcceptDrops(true);
    // The display options over this window's settings: a process-wide object
    // would outlive the settings of a shell that is made again (as tests do).
    viewOptions_ = std::make_unique<ViewOptions>(settings_);
    buildContent();
    buildToolbar();
    connectModel();
    connectIndexing();
    connectSync();
    applyTheme();
    // The desktop's animation setting stands for reduced motion.
    setReduceMotion(!QApplication::isEffectEnabled(Qt::UI_General));
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(initialSize(screen ? screen->availableSize() : QSize(kDefaultWidth, kDefaultHeight + kWindowFrameAllowance)));
    applySidebarVisibility();
    applyPanes();
    refreshOverview();
    refreshStatus();
    notices_.on(Settings::showSidebar, [this] { applySidebarVisibility(); })
        .onAny({Settings::showPreviewPane.key, Settings::showInfoSidebar.key, Settings::displayMode.key,
                Settings::previewPaneHeight.key, Settings::infoSidebarWidth.key},
               [this] { applyPanes(); })
        .on(Settings::displayMode, [this] { fileViews_->setMode(displayMode()); })
        .on(Settings::answeringEnabled, [this] { placeOverlays(); });
}

QSize MainWindowView::initialSize(const QSize& room) {
    return QSize(kDefaultWidth, kDefaultHeight)
        .boundedTo(QSize(room.width(), room.height() - kWindowFrameAllowance))
        .expandedTo(QSize(kMinimumWidth, kMinimumHeight));
}

QRect MainWindowView::fittedFrame(const QRect& frame, const QRect& room, const QSize& least) {
    QRect fitted(frame.topLeft(), frame.size().boundedTo(room.size()).expandedTo(least));
    fitted.moveLeft(std::max(room.left(), std::min(fitted.left(), room.left() + room.width() - fitted.width())));
    fitted.moveTop(std::max(room.top(), std::min(fitted.top(), room.top() + room.height() - fitted.height())));
    return fitted;
}

void MainWindowView::fitToScreen() {
    const QScreen* shown = screen();
    if (!shown) return;
    // The room the window's own area has once its title bar and edges are counted.
    const QRect outer = frameGeometry(), inner = geometry();
    const QMargins edges(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QRect room = shown->availableGeometry().marginsRemoved(edges);
    const QRect fitted = fittedFrame(inner, room, minimumSizeHint().expandedTo(minimumSize()));
    if (fitted != inner) setGeometry(fitted);
}

MainWindowView::~MainWindowView() {
    // Widgets torn down below may still write settings; their echo is not for us.
    closing_ = true;
    if (appState_ && appState_->activeLibraryModel() == activeLibrary_.get()) appState_->setActiveLibraryModel(nullptr);
    if (services_.model) services_.model->unobserve(modelToken_);
    for (auto& undo : unsubscribe_) undo();
}

void MainWindowView::joinApplication(AppState& state) {
    activeLibrary_ = std::make_unique<WindowLibrary>(services_.model);
    appState_ = &state;
    state.setActiveLibraryModel(activeLibrary_.get());
    quickLook_ = new QuickLookPanel(ThumbnailCache::shared(), this);
    quickLook_->setModel(services_.model);
}

// ---- Building ----

void MainWindowView::buildContent() {
    canvas_ = new WarmCanvas(this);
    canvas_->setMinimumSize(kMinimumWidth, kMinimumHeight);
    setCentralWidget(canvas_);
    auto* outer = new QVBoxLayout(canvas_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    splitter_ = new QSplitter(Qt::Horizontal, canvas_);
    splitter_->setObjectName("sidebarSplitter");
    splitter_->setHandleWidth(1);
    splitter_->setChildrenCollapsible(true);
    outer->addWidget(splitter_);

    sidebarColumn_ = new QWidget(splitter_);
    sidebarColumn_->setObjectName("sidebarColumn");
    sidebarColumn_->setMinimumWidth(PaneSizes::kSidebarMinimum);
    sidebarColumn_->setMaximumWidth(PaneSizes::kSidebarMaximum);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn_);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebar_ = new QWidget(sidebarColumn_);
    sidebar_->setObjectName("sidebarPlaceholder");
    sidebarLayout->addWidget(sidebar_);
    splitter_->addWidget(sidebarColumn_);

    detail_ = new QWidget(splitter_);
    detail_->setObjectName("detailArea");
    splitter_->addWidget(detail_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setCollapsible(1, false);
    splitter_->setSizes({PaneSizes::kSidebarIdeal, kDefaultWidth - PaneSizes::kSidebarIdeal});
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (applyingSidebar_) return;
        const bool shown = splitter_->sizes().value(0) > 0;
        if (shown != readSetting(settings_, Settings::showSidebar)) {
            settings_.setValue(Settings::showSidebar.key, shown);
            refreshStatus();
        }
    });

    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    fileArea_ = new QWidget(detail_);
    fileArea_->setObjectName("fileArea");
    detailLayout->addWidget(fileArea_);
    overview_ = emptyPane("overview", "", detail_);
    overview_->setAutoFillBackground(false);
    firstLaunch_ = firstLaunchHint(overview_, [this] {
        if (services_.addFiles) services_.addFiles();
    });
    overview_->layout()->addWidget(firstLaunch_);
    detailLayout->addWidget(overview_);

    auto* fileLayout = new QVBoxLayout(fileArea_);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(0);
    fileLayout->addWidget(new Hairline(fileArea_, 0.6));

    auto* mainColumn = new QWidget;
    auto* mainLayout = new QVBoxLayout(mainColumn);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    banner_ = new SimilarImagesBanner(mainColumn);
    banner_->hide();
    banner_->onClear = [this] {
        if (services_.model->similarToName()) services_.model->refreshRecords();
    };
    mainLayout->addWidget(banner_);

    fileViews_ = new FileViews(services_.model, *viewOptions_, ThumbnailCache::shared(), settings_);
    fileViews_->setMode(displayMode());
    previewPane_ = new PreviewPane(services_.model, settings_, *viewOptions_, ThumbnailCache::shared());
    auto* preview = previewPane_;
    previewSplit_ = new PaneSplit(Qt::Vertical, settings_, Settings::previewPaneHeight, fileViews_, preview, mainColumn);
    mainLayout->addWidget(previewSplit_, 1);

    // Drawn on the canvas colour; it loads its files' cards on a worker of its own.
    infoPane_ = new InfoSidebarView(services_.model, settings_);
    infoPane_->setAutoFillBackground(true);
    auto* info = infoPane_;
    infoSplit_ = new PaneSplit(Qt::Horizontal, settings_, Settings::infoSidebarWidth, mainColumn, info, fileArea_);
    fileLayout->addWidget(infoSplit_, 1);
    // The Info pane keeps its last rows clear of the Ask button wherever the pane ends.
    infoSplit_->installEventFilter(this);
    fileLayout->addWidget(new Hairline(fileArea_));
    statusBar_ = new StatusBar(fileArea_);
    fileLayout->addWidget(statusBar_);
    statusBar_->setActions({[this] { toggleSetting(Settings::showSidebar); }, [this] { toggleSetting(Settings::showPreviewPane); },
                            [this] { toggleSetting(Settings::showInfoSidebar); },
                            [this] { services_.model->setSearchScope(SearchScope::everywhere); },
                            [this] { if (showSyncSettings_) showSyncSettings_(); }});
    overviewSyncBar_ = new StatusBar(detail_, StatusBar::Parts::syncOnly);
    overviewSyncBar_->setActions({.openSyncSettings = [this] { if (showSyncSettings_) showSyncSettings_(); }});
    overviewSyncBar_->hide();
    detailLayout->addWidget(overviewSyncBar_);

    askPanel_ = new AskPanelFrame(canvas_);
    askPanel_->hide();
    // The fade draws the panel through an effect only while it moves.
    auto* opacity = new QGraphicsOpacityEffect(askPanel_);
    opacity->setOpacity(1.0);
    opacity->setEnabled(false);
    askPanel_->setGraphicsEffect(opacity);
    askMotion_ = new QParallelAnimationGroup(this);
    askSlide_ = new QPropertyAnimation(askPanel_, "pos", askMotion_);
    askFade_ = new QPropertyAnimation(opacity, "opacity", askMotion_);
    for (QPropertyAnimation* part : {askSlide_, askFade_}) {
        part->setDuration(kAskMotionMillis);
        part->setEasingCurve(QEasingCurve::OutCubic);
        askMotion_->addAnimation(part);
    }
    connect(askMotion_, &QAbstractAnimation::finished, this, [this, opacity] {
        opacity->setEnabled(false);
        if (!askShown_) askPanel_->hide();
    });
    launcher_ = new AskLauncher(canvas_);
    connect(launcher_, &AskLauncher::clicked, this,
            [this] { services_.model->setAskPanelOpen(!services_.model->askPanelOpen()); });

    cover_ = new IndexReconnectCover(this);
    cover_->retry = [this] { if (services_.relaunch) services_.relaunch(); };
    cover_->useLocalIndex = [this] { if (services_.useLocalIndexInstead) services_.useLocalIndexInstead(); };
    glow_ = new DropGlow(this);
}

void MainWindowView::buildToolbar() {
    auto* toolbar = new QToolBar("Toolbar", this);
    toolbar->setObjectName("libraryToolbar");
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setIconSize(QSize(18, 18));
    addToolBar(Qt::TopToolBarArea, toolbar);

    auto* leading = new QWidget(toolbar);
    auto* row = new QHBoxLayout(leading);
    row->setContentsMargins(10, 4, 0, 4);
    row->setSpacing(8);
    title_ = new QLabel(leading);
    title_->setObjectName("scopeTitle");
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(11.5);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    row->addWidget(title_);
    spinner_ = new QProgressBar(leading);
    spinner_->setObjectName("indexingSpinner");
    spinner_->setAccessibleName("Indexing");
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(36, 6);
    QSizePolicy keep = spinner_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    spinner_->setSizePolicy(keep);
    row->addWidget(spinner_);
    leading->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    toolbar->addWidget(leading);

    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    viewOptionsButton_ = new QToolButton(toolbar);
    viewOptionsButton_->setObjectName("viewOptionsButton");
    viewOptionsButton_->setAutoRaise(true);
    viewOptionsButton_->setAccessibleName("View Options");
    viewOptionsButton_->setToolTip("View options \u2014 icons, list, columns or gallery (" + KeyHints::keys(CommandId::asIcons) +
                                   "\u2013" + KeyHints::keys(CommandId::asGallery) + "), and how each looks");
    connect(viewOptionsButton_, &QToolButton::clicked, this, [this] {
        const LibraryDisplayMode mode = displayMode();
        ViewOptionsPopoverActions actions;
        actions.setDisplayMode = [this](LibraryDisplayMode chosen) {
            settings_.setValue(Settings::displayMode.key, std::string(rawValue(chosen)));
            settingChanged(Settings::displayMode.key);
        };
        actions.sortOrder = [this] { return services_.model->sortOrder(); };
        actions.sortBy = [this](SortOrder order) { services_.model->setSortOrder(std::move(order)); };
        actions.refreshRecords = [this] { services_.model->refreshRecords(); };
        actions.requestIndexRun = services_.requestIndexRun;
        auto* popover = new ViewOptionsPopover(mode, *viewOptions_, settings_, std::move(actions), this);
        popover->setAttribute(Qt::WA_DeleteOnClose);
        connect(popover, &ViewOptionsPopover::settingChanged, this,
                [this](const QString& key) { settingChanged(key.toStdString()); });
        popover->popup(viewOptionsButton_->mapToGlobal(QPoint(viewOptionsButton_->width() / 2, viewOptionsButton_->height())));
    });
    toolbar->addWidget(viewOptionsButton_);

    share_ = new QToolButton(toolbar);
    share_->setObjectName("shareButton");
    share_->setAccessibleName("Share");
    share_->setAutoRaise(true);
    share_->setToolTip("Share the selected files");
    share_->setText("Share");
    share_->setPopupMode(QToolButton::InstantPopup);
    // The ways this desktop hands files on, offered afresh on each click.
    auto* shareMenu = new QMenu(share_);
    connect(shareMenu, &QMenu::aboutToShow, this, [this, shareMenu] {
        shareMenu->clear();
        shareMenu->addAction("Copy Files", this, [this] { services_.model->copySelectionToClipboard(); });
        const QString mailer = QStandardPaths::findExecutable("xdg-email");
        if (!mailer.isEmpty()) {
            shareMenu->addAction("Send by Email\u2026", this, [this, mailer] {
                QStringList arguments;
                for (const std::string& path : fileViews_->shareablePaths())
                    arguments << "--attach" << QFile::decodeName(QByteArray::fromStdString(path));
                QProcess::startDetached(mailer, arguments);
            });
        }
    });
    share_->setMenu(shareMenu);
    toolbar->addWidget(share_);

    searchField_ = new ToolbarSearchField(services_.model->search(), settings_, toolbar);
    ToolbarSearchField::Actions actions;
    actions.saveCurrent = [this] { saveCurrentSearch(); };
    actions.moveToResults = [this] { services_.model->requestFileViewFocus(); };
    searchField_->setActions(std::move(actions));
    auto* fieldHolder = new QWidget(toolbar);
    auto* fieldRow = new QHBoxLayout(fieldHolder);
    fieldRow->setContentsMargins(8, 4, 10, 4);
    fieldRow->addWidget(searchField_);
    toolbar->addWidget(fieldHolder);
}

// ---- The model ----

void MainWindowView::connectModel() {
    LibraryViewModel& model = *services_.model;
    modelToken_ = model.observe([this](Property property) { modelChanged(static_cast<int>(property)); });
    modelChanged(static_cast<int>(Property::everything));
}

void MainWindowView::modelChanged(int raw) {
    const auto property = static_cast<Property>(raw);
    LibraryViewModel& model = *services_.model;
    const bool all = property == Property::everything;
    fileViews_->modelChanged(property);
    if (all || property == Property::searchText) searchField_->showText(model.searchText());
    if (all || property == Property::searchScope || property == Property::selection) {
        searchField_->setScopeLabel(model.search().scopeLabel());
    }
    if (all || property == Property::kindFilter || property == Property::dateFilter) {
        searchField_->showFilter(model.search().filterName());
    }
    if (all || property == Property::similarToName) {
        banner_->setVisible(model.similarToName().has_value());
        if (model.similarToName()) banner_->setName(*model.similarToName());
    }
    if (all || property == Property::selection || property == Property::folderTree || property == Property::cairns ||
        property == Property::smartFolders || property == Property::totalCount) {
        refreshOverview();
    }
    if (all || property == Property::askPanelOpen) placeOverlays();
    if (all || property == Property::organizeSession) presentOrganizeSheet();
    if (all || property == Property::showingSmartFolderEditor) presentSmartFolderEditor();
    if (all || property == Property::selectedRecordIDs) applyPanes();
    refreshStatus();
}

OrganizeSheet* MainWindowView::organizeSheet() const { return organizeSheet_.data(); }
SmartFolderEditor* MainWindowView::smartFolderEditor() const { return smartFolderEditor_.data(); }

void MainWindowView::presentOrganizeSheet() {
    const auto& session = services_.model->organizeSession();
    if (organizeSheet_ && (!session || session->id != organizeSheet_->sessionId())) {
        // Closed through the model, or replaced by a new run's sheet.
        QPointer<OrganizeSheet> old = organizeSheet_;
        organizeSheet_ = nullptr;
        old->hide();
        old->deleteLater();
    }
    if (!session) return;
    if (organizeSheet_) return organizeSheet_->sessionChanged();
    organizeSheet_ = new OrganizeSheet(services_.model, showModelSettings_, this);
    organizeSheet_->setReduceMotion(reduceMotion_);
    organizeSheet_->open();
}

void MainWindowView::presentSmartFolderEditor() {
    LibraryViewModel& model = *services_.model;
    if (!model.showingSmartFolderEditor()) {
        if (QPointer<SmartFolderEditor> old = std::exchange(smartFolderEditor_, nullptr)) {
            old->hide();
            old->deleteLater();
        }
        return;
    }
    if (smartFolderEditor_ || !model.editingSmartFolder()) return;
    smartFolderEditor_ = new SmartFolderEditor(services_.model, *model.editingSmartFolder(), this);
    smartFolderEditor_->open();
}

void MainWindowView::connectIndexing() {
    if (services_.indexing) {
        IndexingStatus& status = *services_.indexing;
        auto refresh = [this](const auto&) { refreshStatus(); };
        const auto a = status.progressValue().observe(refresh);
        const auto b = status.importing.observe(refresh);
        const auto c = status.pendingReread.observe(refresh);
        const auto d = status.surplusBeyondPass.observe(refresh);
        const auto e = status.pendingRereadReason.observe(refresh);
        const auto f = status.pendingTranscription.observe(refresh);
        const auto g = status.transcriptionBlocked.observe(refresh);
        const auto h = status.blockedFiles.observe(refresh);
        const auto w = status.wordIndexProblem.observe(refresh);
        const auto l = status.watchProblem.observe(refresh);
        unsubscribe_.push_back([&status, a, b, c, d, e, f, g, h, w, l] {
            status.watchProblem.unobserve(l);
            status.wordIndexProblem.unobserve(w);
            status.blockedFiles.unobserve(h);
            status.progressValue().unobserve(a);
            status.importing.unobserve(b);
            status.pendingReread.unobserve(c);
            status.surplusBeyondPass.unobserve(d);
            status.pendingRereadReason.unobserve(e);
            status.pendingTranscription.unobserve(f);
            status.transcriptionBlocked.unobserve(g);
        });
    }
    if (services_.availability) {
        auto& drive = services_.availability->blockedDrive;
        const auto token = drive.observe([this](const std::optional<std::string>& name) { cover_->setBlockedDrive(name); });
        unsubscribe_.push_back([&drive, token] { drive.unobserve(token); });
        cover_->setBlockedDrive(drive.get());
    }
}

void MainWindowView::connectSync() {
    for (SyncStatusModel* status : {services_.folderSyncStatus, services_.recordsSyncStatus}) {
        if (!status) continue;
        const auto token = status->phase.observe([this](const SyncStatusModel::Phase&) { refreshStatus(); });
        unsubscribe_.push_back([status, token] { status->phase.unobserve(token); });
    }
}

void MainWindowView::refreshStatus() {
    const LibraryViewModel& model = *services_.model;
    StatusBar::Content content;
    content.recordCount = model.records().size();
    content.selectedCount = model.selectedRecordIDs().size();
    content.breakdown = StatusTexts::searchBreakdown(model.searchText(), model.isSearching(), model.records());
    // Over a few results the better spelling is offered here; over none, in the list.
    if (const auto& suggestion = model.search().suggestion(); suggestion && !model.records().empty()) {
        content.breakdown = content.breakdown.value_or(std::string()) +
                            (content.breakdown ? " \u00B7 " : "") + "Did you mean \u201C" + *suggestion + "\u201D? (Return)";
    }
    content.offerSearchAllFiles = StatusTexts::offerSearchAllFiles(model.searchText(), model.isSearching(),
                                                                   model.searchScopeLabel(), model.records().size());
    content.scopeTitle = model.scopeTitle();
    content.duration = model.selectionDurationText();
    if (services_.indexing) {
        const auto snapshot = StatusTexts::snapshot(*services_.indexing);
        content.indexing = StatusTexts::indexing(snapshot, localeNumber);
        content.indexingRunning = StatusTexts::isWorking(snapshot);
    }
    content.showSidebar = readSetting(settings_, Settings::showSidebar);
    content.showPreviewPane = readSetting(settings_, Settings::showPreviewPane);
    content.showInfoSidebar = readSetting(settings_, Settings::showInfoSidebar);
    const LibraryDisplayMode mode = displayMode();
    content.gallery = mode == LibraryDisplayMode::gallery;
    if (services_.folderSyncStatus && services_.recordsSyncStatus) {
        if (const auto problem = SyncStatusModel::problemLine(readSetting(settings_, Settings::syncMethod),
                                                              !readSetting(settings_, Settings::syncFolderPath).empty(),
                                                              *services_.folderSyncStatus, *services_.recordsSyncStatus)) {
            content.syncProblem = problem->line;
            content.syncProblemDetail = problem->detail;
        }
    }
    statusBar_->setContent(content);
    overviewSyncBar_->setContent(content);
    overviewSyncBar_->setVisible(!model.selection().has_value() && content.syncProblem.has_value());
    const QColor ink = palette().color(QPalette::WindowText);
    viewOptionsButton_->setIcon(Theme::symbol(symbolFor(mode), ink, 18));
    share_->setIcon(Theme::symbol("send-to-symbolic", ink, 18));

    const bool passRuns = services_.indexing && services_.indexing->progress().has_value();
    spinner_->setVisible(passRuns);
    spinner_->setToolTip(passRuns ? "Indexing\u2026" : "");
    share_->setEnabled(model.selection().has_value() && !fileViews_->shareablePaths().empty());
}

void MainWindowView::setOverview(QWidget* overview) {
    // The board carries its own empty-library state.
    delete firstLaunch_;
    firstLaunch_ = nullptr;
    for (QLabel* placeholder : overview_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) delete placeholder;
    overviewContent_ = overview;
    overview_->layout()->setContentsMargins(0, 0, 0, 0);
    overview_->layout()->addWidget(overview);
    refreshOverview();
}

void MainWindowView::refreshOverview() {
    const LibraryViewModel& model = *services_.model;
    const bool scope = model.selection().has_value();
    fileArea_->setVisible(scope);
    overview_->setVisible(!scope);
    overviewSyncBar_->setVisible(!scope && statusBar_->content().syncProblem.has_value());
    // Known only once the sidebar's counts have come in, so a library with
    // files never shows it for a moment at launch.
    if (firstLaunch_) firstLaunch_->setVisible(model.sidebarLoaded() && model.totalCount() == 0);
    viewOptionsButton_->setVisible(scope);
    share_->setVisible(scope);
    const QString title = QString::fromStdString(model.scopeTitle());
    title_->setText(title);
    setWindowTitle(scope ? title + " \u2014 Orvane" : "Orvane");
    placeOverlays();
}

// ---- Settings ----


LibraryDisplayMode MainWindowView::displayMode() const {
    return parseDisplayMode(readSetting(settings_, Settings::displayMode)).value_or(LibraryDisplayMode::details);
}

RecordListView* MainWindowView::recordList() const { return fileViews_->list(); }

void MainWindowView::toggleFullScreenPreview() {
    if (!fullScreen_) fullScreen_ = std::make_unique<FullScreenViewer>(ThumbnailCache::shared());
    fullScreen_->toggle(services_.model);
}

void MainWindowView::setReduceMotion(bool on) {
    reduceMotion_ = on;
    fileViews_->setReduceMotion(on);
    launcher_->setReduceMotion(on);
}

void MainWindowView::toggleSetting(const Setting<bool>& setting) {
    settings_.setValue(setting.key, !readSetting(settings_, setting));
    settingChanged(setting.key);
}

void MainWindowView::settingChanged(std::string_view key) {
    if (closing_) return;
    notices_.changed(key);
    if (SidebarSettings::reads(key)) {
        if (auto* sidebar = qobject_cast<SidebarView*>(sidebar_)) sidebar->reloadSettings();
    }
    fileViews_->settingChanged(key);
    refreshStatus();
}

void MainWindowView::applySidebarVisibility() {
    applyingSidebar_ = true;
    const bool shown = readSetting(settings_, Settings::showSidebar);
    const int total = std::max(splitter_->width(), kMinimumWidth);
    const int sidebar = shown ? std::max(PaneSizes::kSidebarIdeal, std::min(splitter_->sizes().value(0), PaneSizes::kSidebarMaximum)) : 0;
    sidebarColumn_->setVisible(shown);
    if (shown) splitter_->setSizes({sidebar, total - sidebar});
    applyingSidebar_ = false;
}

void MainWindowView::applyPanes() {
    const bool gallery = readSetting(settings_, Settings::displayMode) == "gallery";
    // With nothing selected the pane stays and says so ("No Selection"): a pane
    // that came and went with the selection would move the list under the pointer.
    previewSplit_->setOpen(readSetting(settings_, Settings::showPreviewPane) && !gallery);
    infoSplit_->setOpen(readSetting(settings_, Settings::showInfoSidebar));
    // A stored size changed elsewhere: lay out again at the new wish.
    previewSplit_->setOpen(!previewSplit_->isOpen());
    previewSplit_->setOpen(!previewSplit_->isOpen());
    infoSplit_->setOpen(!infoSplit_->isOpen());
    infoSplit_->setOpen(!infoSplit_->isOpen());
}

void MainWindowView::setSidebar(QWidget* sidebar) {
    auto* layout = sidebarColumn_->layout();
    layout->removeWidget(sidebar_);
    if (sidebar_->objectName() == "sidebarPlaceholder") sidebar_->deleteLater();
    sidebar_ = sidebar;
    layout->addWidget(sidebar);
    if (auto* view = qobject_cast<SidebarView*>(sidebar)) {
        connect(view, &SidebarView::importTargetedChanged, this, [this](bool targeted) {
            sidebarImportTargeted_ = targeted;
            showDropGlow();
        });
    }
}

// ---- Overlays ----

void MainWindowView::placeOverlays() {
    if (!launcher_) return;
    const LibraryViewModel& model = *services_.model;
    const bool ai = model.aiEnabled();
    const bool scope = model.selection().has_value();
    const QRect area = canvas_->rect();
    const int bottom = scope ? kAskBottomInScope : kAskBottomOnOverview;
    launcher_->setVisible(ai);
    launcher_->setOpen(model.askPanelOpen());
    const QSize hint = launcher_->sizeHint();
    launcher_->setGeometry(area.right() - kAskTrailing - hint.width() + 1, area.bottom() - bottom - hint.height() + 1,
                           hint.width(), hint.height());
    launcher_->raise();
    // The Info pane's last rows scroll up clear of the button.
    int inset = 0;
    if (ai) {
        const QRect pane(infoSplit_->mapTo(canvas_, QPoint(0, 0)), infoSplit_->size());
        inset = std::max(0, pane.bottom() - launcher_->geometry().top() + 1 + kAskSpacing);
    }
    infoPane_->setBottomInset(inset);
    const bool open = ai && model.askPanelOpen();
    const int height = static_cast<int>(PaneSizes::askPanelHeight(area.height()));
    const QRect rest(area.right() - kAskTrailing - AskPanelFrame::kWidth + 1,
                     launcher_->geometry().top() - kAskSpacing - height, AskPanelFrame::kWidth, height);
    // Opening and closing move the panel in from the bottom edge with a fade;
    // without motion, or with Ask switched off, it comes and goes at once.
    const bool animate = ai && !reduceMotion_ && isVisible();
    if (open != askShown_) {
        askShown_ = open;
        askMotion_->stop();
        const QRect away = rest.translated(0, area.bottom() - rest.top());
        if (open) askPanel_->show();
        if (animate) {
            askSlide_->setStartValue(open ? away.topLeft() : askPanel_->pos());
            askSlide_->setEndValue(open ? rest.topLeft() : away.topLeft());
            askFade_->setStartValue(open ? 0.0 : 1.0);
            askFade_->setEndValue(open ? 1.0 : 0.0);
            askPanel_->graphicsEffect()->setEnabled(true);
            askMotion_->start();
        } else {
            askPanel_->graphicsEffect()->setEnabled(false);
            if (!open) askPanel_->hide();
        }
    }
    if (open) {
        askPanel_->resize(rest.size());
        if (askMotion_->state() != QAbstractAnimation::Running) askPanel_->move(rest.topLeft());
        else askSlide_->setEndValue(rest.topLeft());
        askPanel_->raise();
    }
    if (cover_->isVisible()) {
        cover_->setGeometry(rect());
        cover_->raise();
    }
    if (glow_->isVisible()) glow_->raise();
}

void MainWindowView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Asked once the window is up; the flag is cleared first, so only once a launch.
    QTimer::singleShot(0, this, [this] { handleGestureReset(); });
}

void MainWindowView::handleGestureReset() {
    if (!services_.takeGestureReset || !services_.takeGestureReset()) return;
    LibraryAlert alert;
    alert.style = LibraryAlert::Style::warning;
    alert.message = "Are you sure you want to reset Orvane to defaults?";
    alert.informative = "Your current settings and database will be lost. This cannot be undone.";
    alert.buttons = {"Reset", "Cancel"};
    if (!services_.presentAlert || services_.presentAlert(alert).button != 0) return;
    // The reset itself happens at the next launch.
    settings_.setValue(Settings::pendingFactoryReset.key, true);
    if (services_.relaunch) services_.relaunch();
}

bool MainWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == infoSplit_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placeOverlays();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    placeOverlays();
}

// ---- Drops ----

namespace {
// Files dragged out of the library's own views carry their record ids; they are
// already in the library, so the window takes only drags from elsewhere.
bool importable(const QMimeData* mime) { return mime->hasUrls() && !mime->hasFormat(kRecordIdsMimeType); }
}  // namespace

void MainWindowView::dragEnterEvent(QDragEnterEvent* event) {
    if (!importable(event->mimeData())) return;
    event->acceptProposedAction();
    importTargeted_ = true;
    showDropGlow();
}

void MainWindowView::dragMoveEvent(QDragMoveEvent* event) {
    if (importable(event->mimeData())) event->acceptProposedAction();
}

void MainWindowView::dragLeaveEvent(QDragLeaveEvent*) {
    importTargeted_ = false;
    showDropGlow();
}

void MainWindowView::dropEvent(QDropEvent* event) {
    importTargeted_ = false;
    showDropGlow();
    if (!importable(event->mimeData())) return;
    std::vector<std::string> items;
    for (const QUrl& url : event->mimeData()->urls()) {
        items.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString());
    }
    // Always accepted; a drop with nothing importable imports nothing.
    event->acceptProposedAction();
    importItems(std::move(items), selectedCairn());
}

void MainWindowView::showDropGlow() { glow_->setActive(importTargeted_ || sidebarImportTargeted_); }

std::optional<std::int64_t> MainWindowView::selectedCairn() const {
    if (const auto& selection = services_.model->selection()) {
        if (const auto* c = std::get_if<SidebarItem::Cairn>(&selection->value)) return c->id;
    }
    return std::nullopt;
}

void MainWindowView::importItems(std::vector<std::string> items, std::optional<std::int64_t> cairn) {
    if (!services_.importDropped) return;
    // The import may end after the window is gone; the model it files into may not.
    auto done = services_.model->whenImported(items, cairn);
    services_.importDropped(std::move(items), std::move(done));
}

// ---- Theme ----

void MainWindowView::applyTheme() {
    QPalette palette = QApplication::palette();
    Theme::applyTo(palette, Theme::isDark(palette));
    setPalette(palette);
    // The toolbar's symbols are drawn in the text colour.
    refreshStatus();
}

bool MainWindowView::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // The window's palette holds the theme's colours for the appearance it was
    // made in; a switch between light and dark makes it anew from the new one.
    if (event->type() == QEvent::ApplicationPaletteChange) applyTheme();
    return handled;
}

// ---- Saving a search ----

void MainWindowView::saveCurrentSearch() {
    LibraryViewModel& model = *services_.model;
    QInputDialog dialog(this);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowTitle("Save Search");
    dialog.setLabelText("Name this search to re-run it later with the same query and filters.");
    dialog.setTextValue(QString::fromStdString(model.searchText()));
    dialog.setOkButtonText("Save");
    dialog.setCancelButtonText("Cancel");
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string name = SearchMenu::trimmedName(dialog.textValue().toStdString());
    if (name.empty()) return;
    SavedSearch saved;
    saved.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    saved.name = name;
    saved.query = model.searchText();
    for (FileKindFilter kind : model.kindFilter()) saved.kinds.emplace_back(FileKinds::rawValue(kind));
    saved.scope = std::string(SearchScopes::rawValue(model.searchScope()));
    saved.date = std::string(SearchDateWindows::rawValue(model.dateFilter()));
    saved.matchNames = model.matchFileNames();
    std::vector<SavedSearch> searches = model.savedSearches();
    searches.push_back(std::move(saved));
    model.setSavedSearches(std::move(searches));
}

}  // namespace orvane
