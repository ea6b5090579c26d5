/*
 * Builds the Ask panel as a column of header, history bar, scope bar, banners, page stack and
 * question field, and keeps it in step with the services passed in. Observers registered in the
 * constructor call the refresh methods, which read the current state again and redraw from it, so
 * the widgets hold little truth of their own. A question goes from the field through submit() to
 * the AskOrvane object, and the turns it then holds come back through refreshTurns() as one
 * TurnView per turn id. Library selections and dropped files take another way in: they propose or
 * widen the scope that questions are answered from. Choosing an engine or model that is not on
 * disk first passes through askToDownload().
 */
#include "ui/ask/ask_panel_view.h"

#include "answer/background_summariser.h"
#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "app/indexing_status.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/unset_members.h"
#include "library/library_view_model.h"
#include "ui/ask/answer_markdown_view.h"
#include "ui/ask/ask_texts.h"
#include "ui/ask/model_download_sheet.h"
#include "ui/kit/honeycomb.h"
#include "ui/kit/key_hints.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {

namespace {

// Sizes are written as if the application font were 13 points and scaled to the real one. With a
// 9-point application font, 13 gives 9 and 10 gives about 6.9; with an 8-point one, 10 would give
// about 6.2 and is held at 6.5.
QFont sized(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(std::max(6.5, QFont().pointSizeF() * points / 13.0));
    font.setWeight(weight);
    return font;
}

// The bytes are read as UTF-8, which is also what toStdString() writes on the way back.
QString q(const std::string& text) { return QString::fromStdString(text); }

// A history row's title, unmarked, for renaming it.
constexpr int kHistoryTitleRole = Qt::UserRole + 1;
// The widest a history row's title is drawn before it is shortened.
constexpr int kHistoryTitleWidth = 300;

// Labels wrap unless the caller turns it off, as the single-line titles do. A secondary label
// takes its colour from a palette role, not a fixed colour, so it follows a change of appearance
// without being restyled.
QLabel* label(QWidget* parent, const QString& text, const QFont& font, bool secondary = false) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// Written as #AARRGGBB, which Qt style sheets read, so the alpha set by faded() survives the trip
// through the sheet's text.
QString hex(const QColor& colour) { return colour.name(QColor::HexArgb); }

// Replaces the colour's alpha instead of multiplying it: an already half-transparent colour faded
// to 0.35 ends at 0.35.
QColor faded(QColor colour, double alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// The example questions' cards and the line over the question field, in the
// colours of the palette's appearance.
QString exampleStyle(const QPalette& palette) {
    // The colours are fixed in the returned text at the moment of the call, so changeEvent() has
    // to build the sheet again when the palette changes.
    const ThemeColors colours = Theme::colors(Theme::isDark(palette));
    return QString("QPushButton { text-align: left; padding: 9px 12px; border-radius: 8px; "
                   "background: %1; border: 1px solid %2; color: palette(text); }"
                   "QPushButton:hover { border-color: %3; }")
        .arg(hex(colours.well), hex(colours.hairline), hex(Theme::honey()));
}
QString composerLineStyle(const QPalette& palette) {
    return QString("background: %1; border: none;").arg(hex(faded(Theme::colors(Theme::isDark(palette)).hairline, 0.35)));
}

QWidget* markLabel(QWidget* parent, int size) { return new HoneycombMark(size, parent); }

QPushButton* flatButton(QWidget* parent, const QString& text, const QFont& font) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The layout must come in without a parent, since the new widget takes it over here. Widgets the
// caller adds to it afterwards are laid out inside the returned bar.
QWidget* bar(QWidget* parent, const char* name, QBoxLayout* layout, QMargins margins) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setLayout(layout);
    layout->setContentsMargins(margins);
    return widget;
}

// The composer's field sends on Return and breaks the line on Shift+Return.
class ComposerField : public QPlainTextEdit {
public:
    explicit ComposerField(QWidget* parent) : QPlainTextEdit(parent) {}
    std::function<void()> onSubmit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Both the main and the keypad Return count, and only Shift keeps the line break:
        // Ctrl+Return submits too. Returning without calling the base class keeps a newline from
        // being typed into the question.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & Qt::ShiftModifier)) {
            if (onSubmit) onSubmit();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

}  // namespace

// The order matters: widgets first, then observers, then the remembered engine and model, and
// refresh() last, because it touches nearly all of them. refresh() dereferences services_.ask, so
// the panel needs one from the start; most of the other services may be absent and are checked
// where used.
AskPanelView::AskPanelView(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
    setObjectName("askPanelView");
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(makeHistoryBar());
    column->addWidget(scopeBar_ = makeScopeBar());
    // makeBanner() fills the three members passed by reference, so the same code serves the
    // engine's banner and the digest's. Their button members are valid from here on.
    column->addWidget(engineBanner_ = makeBanner(engineText_, engineProgress_, retry_));
    column->addWidget(digestBanner_ = makeBanner(digestText_, digestProgress_, digestAction_));
    digestAction_->hide();
    // The engine is looked up at the click, not captured, because the person may have switched
    // between Fast and Big since the banner was built. bannerAction_ is what refreshBanners() last
    // showed, so the button does what its label says: a download asks first, anything else tries
    // to load.
    connect(retry_, &QPushButton::clicked, this, [this] {
        LocalModelEngine* engine = services_.ask->useBigModel() ? services_.local : services_.standard;
        if (!engine) return;
        if (bannerAction_ == AskTexts::Banner::Action::download) askToDownload(*engine, engine->model(), nullptr);
        else engine->ensureLoaded();
    });

    // The pages must be added in the order of AskTexts::Content, because refresh() casts that enum
    // straight to a page index: unavailable, chooser, conversation, empty. Adding or moving a page
    // here without the enum shows the wrong one.
    content_ = new QStackedWidget(this);
    content_->addWidget(makeUnavailable());
    content_->addWidget(makeChooser());
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("askConversation");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* turns = new QWidget(scroll_);
    turns->setObjectName("askTurns");
    turns->setAutoFillBackground(false);
    turnsColumn_ = new QVBoxLayout(turns);
    turnsColumn_->setContentsMargins(20, 20, 20, 20);
    turnsColumn_->setSpacing(22);
    // The stretch stays last: refreshTurns() inserts views in front of it, so a short conversation
    // sits at the top instead of spreading over the height.
    turnsColumn_->addStretch(1);
    scroll_->setWidget(turns);
    scroll_->viewport()->setAutoFillBackground(false);
    // Whether the reader is at the end is worked out again on each scroll. The bar's maximum is
    // the last top position, so the full length is maximum plus page step: with maximum 600 and
    // page step 400 the content is 1000 long, and value 600 shows its end.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const QScrollBar* bar = scroll_->verticalScrollBar();
        pinned_ = AskTexts::atEnd(value, bar->maximum() + bar->pageStep(), bar->pageStep());
    });
    // A growing answer changes the range without moving the value, which would leave the newest
    // text below the view. It is followed only while pinned_, so someone who scrolled up to read
    // is not pulled back down.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (pinned_) followEnd();
    });
    content_->addWidget(scroll_);
    content_->addWidget(makeEmpty());
    column->addWidget(content_, 1);
    column->addWidget(composerRow_ = makeComposer());

    // The returned tokens are kept because the destructor needs them to take the observers off
    // again.
    if (services_.ask) askToken_ = services_.ask->observe([this] { refresh(); });
    // The local engine's changes touch just the banners and the engine button, so the rest is not
    // redrawn. The standard engine below gets a full refresh(), since the unavailable page's
    // download button depends on its state too.
    if (services_.local) localToken_ = services_.local->observe([this] { refreshBanners(); refreshEngineMenu(); });
    if (services_.standard) standardToken_ = services_.standard->observe([this] { refresh(); });
    if (services_.model) {
        // Opening the panel runs the whole of appeared(), while a changed selection merely renews
        // the proposed scope. proposeFromLibrary() returns at once while the panel is closed, so
        // browsing the library then costs nothing here.
        modelToken_ = services_.model->observe([this](LibraryViewModel::Property property) {
            using P = LibraryViewModel::Property;
            if (property == P::askPanelOpen && services_.model->askPanelOpen()) appeared();
            if (property == P::selectedRecordIDs || property == P::selection) proposeFromLibrary();
        });
    }
    if (services_.passClock) {
        passesToken_ = services_.passClock->passes.observe([this](const int&) {
            for (auto* view : turnViews()) view->passesChanged();
        });
        // This reaches the views that exist when the value changes; refreshTurns() hands the
        // current value to views made later.
        runningToken_ = services_.passClock->running.observe([this](const bool& running) {
            for (auto* view : turnViews()) view->setIndexing(running);
        });
    }
    // The summaries fill in over minutes; their banner is read again every few seconds.
    auto* digestTimer = new QTimer(this);
    // Hidden panels skip the work, and refresh() brings the banners up to date when appeared()
    // runs.
    digestTimer->setInterval(3000);
    connect(digestTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) refreshBanners();
    });
    digestTimer->start();
    // Remembering the starting engine and model before the first refresh() keeps it from taking
    // them for a change and calling ensureLoaded() merely because the panel was built.
    if (services_.ask) wasBig_ = services_.ask->useBigModel();
    if (services_.local) lastLocalModel_ = services_.local->model().id;
    refresh();
}

// The observers capture this, so they must be gone before the view is. The checks mirror those in
// the constructor: a token exists just for a service that was present there.
AskPanelView::~AskPanelView() {
    if (services_.ask) services_.ask->unobserve(askToken_);
    if (services_.local) services_.local->unobserve(localToken_);
    if (services_.standard) services_.standard->unobserve(standardToken_);
    if (services_.model) services_.model->unobserve(modelToken_);
    if (services_.passClock) {
        services_.passClock->passes.unobserve(passesToken_);
        services_.passClock->running.unobserve(runningToken_);
    }
}

// The engine button's text is left empty here and set by refreshEngineMenu().
QWidget* AskPanelView::makeHeader() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QWidget* header = bar(this, "askHeader", row, {14, 10, 14, 10});
    row->addWidget(markLabel(header, 17));
    auto* title = label(header, "Ask Orvane", sized(font(), 13, QFont::DemiBold));
    title->setWordWrap(false);
    row->addWidget(title);
    row->addStretch(1);
    engine_ = new QToolButton(header);
    engine_->setObjectName("askEngine");
    engine_->setAutoRaise(true);
    engine_->setPopupMode(QToolButton::InstantPopup);
    engine_->setFont(sized(font(), 11, QFont::Medium));
    engine_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    engine_->setToolTip("Choose the model that answers \u2014 both run privately on this computer");
    engine_->setAccessibleName("Answering engine");
    engine_->setMenu(new QMenu(engine_));
    // The menu is filled each time it is about to open, so its ticks, names and download states
    // are those of that moment and need no upkeep while it is closed. The menu object itself has
    // to exist already, or InstantPopup would have nothing to show.
    connect(engine_->menu(), &QMenu::aboutToShow, this, [this] { fillEngineMenu(); });
    row->addWidget(engine_);
    auto* close = new QToolButton(header);
    close->setObjectName("askClose");
    close->setAutoRaise(true);
    close->setText("\u2715");
    close->setFont(sized(font(), 11, QFont::Medium));
    close->setToolTip(KeyHints::withKeys("Close Ask Orvane", CommandId::askOrvane));
    close->setAccessibleName("Close Ask Orvane");
    // Whether the panel is open is the view model's to hold, so closing goes through it instead of
    // hiding this widget; proposeFromLibrary() and the drop handlers ask the model for that same
    // state.
    connect(close, &QToolButton::clicked, this, [this] {
        if (services_.model) services_.model->setAskPanelOpen(false);
    });
    row->addWidget(close);
    return header;
}

// The history button's text, the current conversation's title, comes from refresh(), which also
// disables the New button while there are no turns to leave behind.
QWidget* AskPanelView::makeHistoryBar() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QWidget* historyBar = bar(this, "askHistoryBar", row, {16, 6, 16, 6});
    history_ = new QToolButton(historyBar);
    history_->setObjectName("askHistory");
    history_->setAutoRaise(true);
    history_->setFont(sized(font(), 11));
    history_->setToolTip("Open a previous conversation");
    history_->setAccessibleName("Conversation history");
    history_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(history_, &QToolButton::clicked, this, [this] { showHistory(); });
    row->addWidget(history_, 1, Qt::AlignLeft);
    newButton_ = flatButton(historyBar, "\u270e New", sized(font(), 11));
    newButton_->setObjectName("askNew");
    newButton_->setToolTip("Start a new conversation \u2014 this one stays saved");
    newButton_->setAccessibleName("New conversation");
    connect(newButton_, &QPushButton::clicked, this, [this] { services_.ask->newConversation(); });
    row->addWidget(newButton_);
    return historyBar;
}

QWidget* AskPanelView::makeScopeBar() {
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    QWidget* scope = bar(this, "askScopeBar", column, {16, 8, 16, 8});
    // Without the filled background the honey tint that refreshScope() puts in the Window colour
    // would not be painted.
    scope->setAutoFillBackground(true);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    scopeTitle_ = label(scope, {}, sized(font(), 11));
    scopeTitle_->setObjectName("askScopeTitle");
    // refreshScope() writes markup into this label, so it must escape the scope's own name before
    // joining it in.
    scopeTitle_->setTextFormat(Qt::RichText);
    header->addWidget(scopeTitle_, 1);
    auto* clear = new QToolButton(scope);
    clear->setObjectName("askScopeClear");
    clear->setAutoRaise(true);
    clear->setText("\u2715");
    clear->setToolTip("Ask about the whole library again");
    clear->setAccessibleName("Ask about the whole library again");
    connect(clear, &QToolButton::clicked, this, [this] { services_.ask->setScope(std::nullopt); });
    header->addWidget(clear);
    column->addLayout(header);
    scopeChips_ = new QWidget(scope);
    scopeChips_->setObjectName("askScopeChips");
    // refreshScope() gets this layout back through layout() and casts it to FlowLayout without a
    // check, so the chips' widget must keep this layout type.
    new FlowLayout(scopeChips_, 5);
    column->addWidget(scopeChips_);
    return scope;
}

// Returns a hidden banner and hands its three parts back through the references; refreshBanners()
// decides from then on whether the banner, its bar and its button show. The button's label is a
// starting text that the engine's banner replaces.
QWidget* AskPanelView::makeBanner(QLabel*& text, QProgressBar*& progress, QPushButton*& action) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QWidget* banner = bar(this, "askBanner", row, {16, 7, 16, 7});
    progress = new QProgressBar(banner);
    progress->setFixedWidth(90);
    progress->setTextVisible(false);
    progress->setMaximumHeight(8);
    row->addWidget(progress);
    text = label(banner, {}, sized(font(), 11), true);
    // Caps the text at two lines, with 2 pixels to spare, so that a long engine message cannot
    // push the conversation down. The full text is in the tooltip set by refreshBanners().
    text->setMaximumHeight(QFontMetrics(text->font()).lineSpacing() * 2 + 2);
    row->addWidget(text, 1);
    action = new QPushButton("Retry", banner);
    action->setFont(sized(font(), 11));
    row->addWidget(action);
    banner->hide();
    return banner;
}

// Page 0 of the stack. The reason and the download button's text and visibility are filled in by
// refresh(); the rest is fixed.
QWidget* AskPanelView::makeUnavailable() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    auto* symbol = label(page, "\u2205", sized(font(), 34), true);
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* title = label(page, "Ask Orvane isn\u2019t available", sized(font(), 15, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    unavailableReason_ = label(page, {}, sized(font(), 13), true);
    unavailableReason_->setObjectName("askUnavailableReason");
    unavailableReason_->setAlignment(Qt::AlignCenter);
    column->addWidget(unavailableReason_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* again = new QPushButton("Check Again", page);
    connect(again, &QPushButton::clicked, this, [this] { services_.ask->refreshAvailability(); });
    buttons->addWidget(again);
    getStandard_ = new QPushButton(page);
    getStandard_->setObjectName("askGetModel");
    getStandard_->setDefault(true);
    getStandard_->setToolTip("Asks first, with its size and the free space on the disk");
    // The null callback means that accepting the download changes no setting: this button fetches
    // the standard model without switching the engine.
    connect(getStandard_, &QPushButton::clicked, this, [this] {
        if (services_.standard) askToDownload(*services_.standard, services_.standard->model(), nullptr);
    });
    buttons->addWidget(getStandard_);
    auto* settingsButton = new QPushButton("Ask Orvane Settings\u2026", page);
    settingsButton->setObjectName("askModelSettings");
    settingsButton->setToolTip("Settings \u25b8 Ask Orvane shows every model, its download and why one stopped");
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        if (services_.showModelSettings) services_.showModelSettings();
    });
    buttons->addWidget(settingsButton);
    auto* big = new QPushButton("Use the Big Local Model", page);
    // Goes through chooseBig(), so a big model that is not on disk is asked about before the
    // engine changes.
    connect(big, &QPushButton::clicked, this, [this] { chooseBig(); });
    buttons->addWidget(big);
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* note = label(page,
                       "Both engines run entirely on this computer. Fast uses the small standard model; Big a larger "
                       "one, for better answers. Each downloads once, after you say yes.",
                       sized(font(), 11), true);
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);
    column->addStretch(1);
    return page;
}

// Page 1 of the stack, offered while there is a proposed scope to accept or turn down. The two
// buttons get their two-line texts from refresh(), which is why they are made without any.
QWidget* AskPanelView::makeChooser() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addStretch(1);
    column->addWidget(markLabel(page, 40), 0, Qt::AlignHCenter);
    auto* title = label(page, "What should I answer from?", sized(font(), 15, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    chooserText_ = label(page, {}, sized(font(), 12.5), true);
    chooserText_->setAlignment(Qt::AlignCenter);
    column->addWidget(chooserText_);
    // Captures by reference, which is fine because it runs just within this method; the click
    // handlers below capture this by value instead.
    const auto option = [&](const char* name) {
        auto* button = new QPushButton(page);
        button->setObjectName(name);
        button->setMinimumHeight(46);
        button->setCursor(Qt::PointingHandCursor);
        column->addWidget(button);
        return button;
    };
    chooserKeep_ = option("askChooserKeep");
    chooserKeep_->setDefault(true);
    connect(chooserKeep_, &QPushButton::clicked, this, [this] { services_.ask->acceptProposedScope(); });
    chooserAll_ = option("askChooserAll");
    // Withdraws the proposal with the same call proposeFromLibrary() makes when the library has
    // nothing open, so the scope already in force is not set here.
    connect(chooserAll_, &QPushButton::clicked, this, [this] { services_.ask->proposeScope(std::nullopt); });
    column->addStretch(1);
    return page;
}

// Shown when there is neither a conversation nor a choice to make. The title and text depend on
// the scope and are set by refresh().
QWidget* AskPanelView::makeEmpty() {
    auto* page = new QWidget(this);
    page->setObjectName("askEmpty");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addStretch(1);
    column->addWidget(markLabel(page, 46), 0, Qt::AlignHCenter);
    emptyTitle_ = label(page, {}, sized(font(), 17, QFont::DemiBold));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    column->addWidget(emptyTitle_);
    emptyText_ = label(page, {}, sized(font(), 13), true);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setContentsMargins(0, 0, 0, 6);
    column->addWidget(emptyText_);
    for (const char* example : AskTexts::kExamples) {
        auto* button = new QPushButton(QString("\u2197  ") + example, page);
        // The shared object name is how changeEvent() finds these buttons to restyle them.
        button->setObjectName("askExample");
        button->setFont(sized(font(), 13));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(exampleStyle(palette()));
        // The example goes through the question field and submit(), so it meets the same checks as
        // a typed question; if asking is not possible just then, it stays in the field. The
        // handler keeps the bare pointer, so the texts in kExamples must live as long as the
        // buttons.
        connect(button, &QPushButton::clicked, this, [this, example] {
            composer_->setPlainText(example);
            submit();
        });
        column->addWidget(button);
    }
    column->addStretch(1);
    return page;
}

// The field and the send button share one state: fit() follows what is typed, and refresh()
// follows what AskOrvane reports.
QWidget* AskPanelView::makeComposer() {
    auto* composer = new QWidget(this);
    composer->setObjectName("askComposer");
    auto* column = new QVBoxLayout(composer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new QFrame(composer);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setObjectName("askComposerLine");
    line->setStyleSheet(composerLineStyle(palette()));
    column->addWidget(line);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    auto* field = new ComposerField(composer);
    field->onSubmit = [this] { submit(); };
    composer_ = field;
    composer_->setObjectName("askQuestionField");
    composer_->setAccessibleName("Your question");
    composer_->setFont(sized(font(), 13));
    composer_->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control instead of typing a tab, so the keyboard can leave the
    // field.
    composer_->setTabChangesFocus(true);
    composer_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    composer_->viewport()->setAutoFillBackground(false);
    composer_->setStyleSheet("QPlainTextEdit { background: transparent; }");
    const auto fit = [this] {
        // A plain text document reports its height in lines, not pixels, wrapped lines included.
        // The field grows from 1 to 6 lines and scrolls beyond that.
        const int lines = std::clamp(int(composer_->document()->size().height()), 1, 6);
        // With a line spacing of 16, a document margin of 4 and three lines, this gives 48 + 8 + 2
        // = 58 pixels.
        const int height = QFontMetrics(composer_->font()).lineSpacing() * lines +
                           int(composer_->document()->documentMargin() * 2) + 2;
        composer_->setFixedHeight(height);
        // refresh() makes the same decision, but typing does not run it, so the button is settled
        // here as well. While an answer is running the button stays enabled even over an empty
        // field, because it then stops the answer.
        const bool active = services_.ask->isAnswering() ||
                            AskTexts::canSubmit(services_.ask->canAsk(), composer_->toPlainText().toStdString());
        send_->setEnabled(active);
        styleSend(active);
    };
    row->addWidget(composer_, 1, Qt::AlignBottom);
    send_ = new QPushButton(composer);
    send_->setObjectName("askSend");
    send_->setFixedSize(30, 30);
    send_->setCursor(Qt::PointingHandCursor);
    // One button sends and stops; the state is read at the click, so it does not depend on the
    // symbol drawn last.
    connect(send_, &QPushButton::clicked, this, [this] {
        if (services_.ask->isAnswering()) services_.ask->cancel();
        else submit();
    });
    row->addWidget(send_, 0, Qt::AlignBottom);
    column->addLayout(row);
    // Connected after send_ has been made, since fit() uses it.
    connect(composer_, &QPlainTextEdit::textChanged, this, fit);
    // The first fit waits for the event loop, after the constructor has finished, because the
    // number of wrapped lines depends on the field's width.
    QTimer::singleShot(0, this, fit);
    return composer;
}

void AskPanelView::styleSend(bool active) {
    // A style sheet is costly to apply; it changes only with the button's state.
    if (sendStyled_ == int(active)) return;
    // Holds 0 or 1 once a style is set. changeEvent() writes -1, which equals neither, to get past
    // the check above.
    sendStyled_ = int(active);
    const QColor honey = Theme::honey();
    // The radius of 15 is half the button's fixed 30 pixels, which makes it a circle.
    send_->setStyleSheet(QString("QPushButton { border-radius: 15px; font-weight: bold; font-size: 15px; "
                                 "color: %1; background: %2; border: none; }")
                             .arg(active ? "black" : hex(faded(palette().color(QPalette::Text), 0.5)),
                                  active ? hex(honey) : hex(faded(honey, 0.18))));
}

// The common end of Return, the send button and the examples. When the question cannot be
// submitted it returns before touching the field, so nothing typed is lost.
void AskPanelView::submit() {
    AskOrvane& ask = *services_.ask;
    // Copied out first, because the field is cleared before the question is handed over.
    const std::string question = composer_->toPlainText().toStdString();
    if (!AskTexts::canSubmit(ask.canAsk(), question)) return;
    // Someone may type straight away instead of pressing a button on the chooser page. Accepting
    // the proposal before asking means the question is answered from the scope that was on offer.
    ask.acceptProposedScope();
    // Clearing fires textChanged, so fit() shrinks the field back to one line and settles the send
    // button.
    composer_->clear();
    ask.ask(question);
    composer_->setFocus();
}

// Runs when the view model reports the panel open. Availability, the digest's progress and the
// proposal are renewed before refresh(), so that the redraw shows the new state.
void AskPanelView::appeared() {
    AskOrvane& ask = *services_.ask;
    ask.refreshAvailability();
    // Two things may be missing: the function that returns the digest, and the digest itself.
    if (LibraryDigest* digest = services_.digest ? services_.digest() : nullptr) digest->refreshProgress();
    proposeFromLibrary();
    scopeExpanded_ = false;
    // Makes a reopened conversation follow its end again, wherever it was scrolled to before.
    pinned_ = true;
    refresh();
    // Focus waits for the event loop, because a widget that is not visible yet cannot usefully
    // take it. The guarded pointer and the visibility check cover a panel that was closed or
    // destroyed in the meantime.
    QTimer::singleShot(0, composer_, [field = QPointer<QPlainTextEdit>(composer_)] {
        if (field && field->isVisible()) field->setFocus();
    });
}

// Offers what is open or selected in the library as a scope; it is a proposal, and the scope in
// force changes just when it is accepted. Changes made while the panel is closed are skipped,
// since appeared() calls this again on opening.
void AskPanelView::proposeFromLibrary() {
    if (!services_.model || !services_.model->askPanelOpen()) return;
    const auto context = services_.model->askContext();
    if (!context) {
        // An earlier proposal has to be withdrawn, or the chooser would go on offering something
        // no longer open in the library.
        services_.ask->proposeScope(std::nullopt);
        return;
    }
    services_.ask->proposeScope(AskOrvane::ProposedScope{{context->fileIds.begin(), context->fileIds.end()},
                                                         context->label});
}

// Redraws the panel from the services' current state. It may run at any time and any number of
// times: apart from the load on a switch to Big, it just sets widgets to what the state says, and
// the costly parts, chips, turn views and style sheets, are rebuilt when their input changed.
void AskPanelView::refresh() {
    AskOrvane& ask = *services_.ask;
    using C = AskTexts::Content;
    // The page depends on four inputs: the engine, its availability, whether a scope is proposed
    // and whether there are turns.
    const C shown = AskTexts::content(ask.useBigModel(), ask.availability(), ask.proposedScope().has_value(),
                                      !ask.turns().empty());
    content_->setCurrentIndex(int(shown));
    unavailableReason_->setText(q(ask.availability().message));
    if (services_.standard) {
        const LocalModel& standard = services_.standard->model();
        const bool coming = services_.standard->downloadProgress().contains(standard.id);
        getStandard_->setText(q("Download " + standard.name + " (~" + LocalModel::sizeText(standard.approxGB) + ")\u2026"));
        // Hidden both when the model is on disk and while it is downloading, so a second download
        // cannot be started from here.
        getStandard_->setVisible(!services_.standard->isDownloaded(standard) && !coming);
    }
    if (const auto& proposal = ask.proposedScope()) {
        chooserText_->setText(q("You had " + proposal->label +
                                " open, so I can keep to that \u2014 or read everything you\u2019ve indexed."));
        chooserKeep_->setText(q("\u25ce  " + proposal->label + "\n     " + AskTexts::chooserDetail(*proposal)));
        chooserAll_->setText(q("\u25a6  Your whole library\n     " + AskTexts::libraryDetail(ask.libraryFileCount())));
    }
    const auto& scope = ask.scope();
    emptyTitle_->setText(scope ? q("Ask about " + scope->label) : QString("Ask about your files"));
    emptyText_->setText(scope ? QString("Orvane will answer using only these files. Drag more files here to widen "
                                        "the scope, or clear it to ask about your whole library.")
                              : QString("Orvane reads your indexed documents and answers your question \u2014 "
                                        "grounded in what they actually say. It all happens privately, on this "
                                        "computer."));
    composerRow_->setVisible(AskTexts::showComposer(ask.useBigModel(), ask.availability()));
    composer_->setPlaceholderText(q(AskTexts::placeholder(scope, ask.proposedScope())));
    const bool answering = ask.isAnswering();
    // The field's text is checked again because the answer to canAsk() may have changed while the
    // text did not.
    const bool sendable = AskTexts::canSubmit(ask.canAsk(), composer_->toPlainText().toStdString());
    send_->setText(answering ? "\u25a0" : "\u2191");
    send_->setToolTip(answering ? "Stop the answer" : "Send the question (Return)");
    send_->setAccessibleName(answering ? "Stop" : "Send");
    send_->setEnabled(answering || sendable);
    styleSend(answering || sendable);
    history_->setText(q("\u21ba  " + AskTexts::currentTitle(ask.conversations(), ask.currentId(), ask.turns()) +
                        "  \u25be"));
    newButton_->setEnabled(!ask.turns().empty());
    // Acts on the switch, not the state: the big model is loaded once when Fast turns into Big,
    // and later refreshes leave it alone. A change of model while Big stays on is caught in
    // refreshBanners().
    if (ask.useBigModel() != wasBig_) {
        wasBig_ = ask.useBigModel();
        if (wasBig_ && services_.local) services_.local->ensureLoaded();
    }
    refreshScope();
    refreshTurns();
    refreshBanners();
    refreshEngineMenu();
}

// Matches views to turns by id. A known turn gets its new content through setTurn(), so its view
// keeps its own state while an answer streams in; a view is created or dropped just when its turn
// comes or goes.
void AskPanelView::refreshTurns() {
    const auto& turns = services_.ask->turns();
    std::vector<std::uint64_t> order;
    for (const auto& turn : turns) order.push_back(turn.id);
    // Taken before turnOrder_ is replaced further down, as the old size is needed for it.
    const bool countChanged = order.size() != turnOrder_.size();
    if (order != turnOrder_) {
        // Turns that left (a new conversation, another one opened) go; new ones are added in order.
        for (auto it = turnViews_.begin(); it != turnViews_.end();) {
            if (std::find(order.begin(), order.end(), it->first) == order.end()) {
                // Deleted later, not at once, because this refresh may have been started by a
                // click inside that very view. It leaves the map right away, so turnViews() no
                // longer reaches it.
                it->second->deleteLater();
                it = turnViews_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // One set of hooks is filled per refresh and copied into the views made in it. Several capture
    // this, so the views must not outlive the panel; they are its descendants.
    TurnView::Hooks hooks;
    hooks.open = [this](std::int64_t id) { openFile(id); };
    hooks.show = [this](std::int64_t id, const std::string& question) {
        if (!services_.model) return;
        const auto terms = services_.highlightTerms ? services_.highlightTerms(question) : std::vector<std::string>{};
        // The panel closes just when the library could show the file; otherwise it stays open, so
        // the click does not end in an empty screen.
        if (services_.model->showInLibrary(id, terms)) services_.model->setAskPanelOpen(false);
    };
    hooks.reveal = [this](std::int64_t id) {
        // Needs both a path for the id and a way to reveal it; with either absent the click does
        // nothing.
        if (const auto path = services_.filePath ? services_.filePath(id) : std::nullopt; path && services_.revealPath)
            services_.revealPath(*path);
    };
    hooks.recheck = services_.recheck;
    hooks.cairnNames = [this](std::int64_t id) { return cairnNames(id); };
    hooks.readStatuses = services_.readStatuses;
    hooks.now = services_.now;
    hooks.copy = [](const std::string& text) { QApplication::clipboard()->setText(q(text)); };
    hooks.showModelSettings = services_.showModelSettings;
    int position = 0;
    for (const auto& turn : turns) {
        auto found = turnViews_.find(turn.id);
        if (found == turnViews_.end()) {
            auto* view = new TurnView(turn, hooks, turnsColumn_->parentWidget());
            // A view made during an indexing run would otherwise not know of it until the running
            // value next changed.
            if (services_.passClock) view->setIndexing(services_.passClock->running.get());
            found = turnViews_.emplace(turn.id, view).first;
            // Views awaiting deletion still sit in the layout, but new ones go in front of them:
            // replacing turns A and B by C and D gives C, D, A, B and then the stretch, until A
            // and B are gone.
            turnsColumn_->insertWidget(position, view);
        } else {
            found->second->setTurn(turn);
        }
        ++position;
    }
    turnOrder_ = std::move(order);
    // A turn added or removed brings the view to the end, even if the reader had scrolled up. Text
    // arriving in an existing turn leaves the count alone, and with it the reader's place.
    if (countChanged) {
        pinned_ = true;
        followEnd();
    }
}

void AskPanelView::followEnd() {
    // Waits for the event loop, because the layout has not yet measured the new content and the
    // bar's maximum is still the old one. The bar is held by a guarded pointer in case it is gone
    // by then.
    QTimer::singleShot(0, scroll_, [bar = QPointer<QScrollBar>(scroll_->verticalScrollBar())] {
        if (bar) bar->setValue(bar->maximum());
    });
}

// Follows the conversation's order, which the map keyed by id does not promise.
std::vector<TurnView*> AskPanelView::turnViews() const {
    std::vector<TurnView*> views;
    for (const auto id : turnOrder_)
        if (const auto it = turnViews_.find(id); it != turnViews_.end()) views.push_back(it->second);
    return views;
}

// The title and tint are set on each call, but the chips are rebuilt only when needed, since
// refresh() comes here on every change while an answer is running.
void AskPanelView::refreshScope() {
    const auto& scope = services_.ask->scope();
    // A different scope starts collapsed again; the same one keeps the state the person chose.
    if (scope != shownScope_) scopeExpanded_ = false;
    // The chips' property tells whether they have been built: its presence counts, not its value.
    // The toggle chips clear it to force a rebuild when the scope itself is unchanged.
    const bool rebuild = scope != shownScope_ || !scopeChips_->property("built").isValid();
    shownScope_ = scope;
    scopeBar_->setVisible(scope.has_value());
    // The old chips stay in the hidden bar. Since shownScope_ is now empty, the next scope differs
    // from it and rebuilds them, even if it is the same one again.
    if (!scope) return;
    QPalette tinted = scopeBar_->palette();
    tinted.setColor(QPalette::Window, faded(Theme::honey(), 0.12));
    scopeBar_->setPalette(tinted);
    // The scope's title can hold a file or folder name with markup characters, so it is escaped: a
    // name like "a<b" appears as written.
    scopeTitle_->setText(QString("<span style='color:%1'>\u25ce</span> Answering from <b>%2</b>")
                             .arg(hex(Theme::honey()), q(AskTexts::scopeTitle(*scope)).toHtmlEscaped()));
    if (!rebuild) return;
    scopeChips_->setProperty("built", scopeExpanded_);
    auto* flowLayout = static_cast<FlowLayout*>(scopeChips_->layout());
    // takeAt() hands over the item but not its widget, so both are disposed of here. The widget
    // goes later, because the rebuild may have been started by the toggle chip among them, whose
    // click is still being handled.
    while (QLayoutItem* item = flowLayout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // The listing decides how many chips appear and what follows them. Its shown count must not
    // exceed the number of files, as the loop below indexes with it unchecked.
    const auto listing = AskTexts::scopeListing(scope->files.size(), scopeExpanded_);
    const QFont chipFont = sized(font(), 10);
    const ThemeColors colours = Theme::colors(Theme::isDark(palette()));
    const QString fileStyle = QString("QPushButton { color: palette(text); background: %1; border-radius: 9px; "
                                      "padding: 2px 7px; border: none; }")
                                  .arg(hex(colours.surface));
    const QString accentStyle = QString("QPushButton { color: %1; border: 1px solid %2; border-radius: 9px; "
                                        "padding: 2px 7px; background: transparent; }")
                                    .arg(hex(Theme::honey()), hex(faded(Theme::honey(), 0.5)));
    for (std::size_t i = 0; i < listing.shown; ++i) {
        const auto file = scope->files[i];
        // Names wider than 180 pixels are shortened in the middle, which keeps the beginning and
        // the file extension readable. The tooltip has the whole name.
        auto* chip = flatButton(scopeChips_, QFontMetrics(chipFont).elidedText(q(file.name), Qt::ElideMiddle, 180),
                                chipFont);
        chip->setStyleSheet(fileStyle);
        chip->setToolTip(q("Open \u201c" + file.name + "\u201d"));
        // Captures the id by value, as the file is a copy local to this round of the loop.
        connect(chip, &QPushButton::clicked, this, [this, id = file.fileId] { openFile(id); });
        flowLayout->addWidget(chip);
    }
    // The outer function refers to locals and is used up before this method returns; the handler
    // that lives on captures just this and the wanted state.
    const auto toggle = [&](const QString& text, const QString& tip, bool expand) {
        auto* chip = flatButton(scopeChips_, text, chipFont);
        chip->setStyleSheet(accentStyle);
        chip->setToolTip(tip);
        connect(chip, &QPushButton::clicked, this, [this, expand] {
            scopeExpanded_ = expand;
            // An empty variant removes the property, so the call below rebuilds the chips although
            // the scope has not changed.
            scopeChips_->setProperty("built", QVariant());
            refreshScope();
        });
        flowLayout->addWidget(chip);
    };
    // This count is a chip that opens the rest of the list, while the next one is plain text:
    // files counted there are not reachable by a click.
    if (listing.expandCount)
        toggle(QString("+%1 more").arg(*listing.expandCount), "Show every file in scope", true);
    if (listing.noteCount) {
        auto* note = label(scopeChips_, QString("+%1 more").arg(*listing.noteCount), chipFont, true);
        note->setWordWrap(false);
        flowLayout->addWidget(note);
    }
    if (listing.collapseChip) toggle("Show less", {}, false);
    scopeChips_->setVisible(!scope->files.empty());
}

// Draws both banners from what AskTexts makes of the current state. It runs from observers, from
// the timer and at the end of refresh(), so a load that must happen once is tied to a change of
// model, not to the call.
void AskPanelView::refreshBanners() {
    const auto showBanner = [](QWidget* banner, QLabel* text, QProgressBar* progress, QPushButton* action,
                               const AskTexts::Banner& shown) {
        banner->setVisible(shown.kind != AskTexts::Banner::Kind::none);
        std::string line = shown.text;
        // The percentage is added to the visible line alone; the tooltip keeps the message without
        // it.
        if (shown.progress) line += "  " + AskTexts::percent(*shown.progress);
        text->setText(q(line));
        text->setToolTip(q(shown.text));
        progress->setVisible(shown.kind == AskTexts::Banner::Kind::progress);
        // A range from 0 to 0 makes Qt draw a moving busy bar, used while the progress is unknown.
        // Otherwise the fraction is shown in thousandths: 0.425 becomes 425 of 1000.
        progress->setRange(0, shown.progress ? 1000 : 0);
        if (shown.progress) progress->setValue(int(*shown.progress * 1000));
        // The button needs a failure that has something to do about it; a failure without an
        // action shows its text alone.
        action->setVisible(shown.kind == AskTexts::Banner::Kind::failure &&
                           shown.action != AskTexts::Banner::Action::none);
    };
    const bool big = services_.ask->useBigModel();
    if (LocalModelEngine* chosen = big ? services_.local : services_.standard) {
        // The Fast engine's missing model is the unavailable page's to explain; the Big one's the banner's.
        LocalModelEngine& engine = *chosen;
        const auto banner = AskTexts::engineBanner(engine.state(), engine.model(), engine.isDownloaded(engine.model()),
                                                   engine.stateMessage(), big);
        // Kept for the button's click handler, which must carry out the action whose label is set
        // just below.
        bannerAction_ = banner.action;
        showBanner(engineBanner_, engineText_, engineProgress_, retry_, banner);
        retry_->setText(q(AskTexts::actionLabel(banner.action)));
        retry_->setAccessibleName(q(AskTexts::actionLabel(banner.action)));
    }
    // A model chosen for the Big engine is loaded once it is on disk; nothing is downloaded here.
    if (services_.local) {
        // Compares ids, so repeated calls with the same model do not load again.
        if (big && services_.local->model().id != lastLocalModel_) services_.local->ensureLoaded();
        // Recorded while Fast is in use as well. A model changed then is not loaded here;
        // refresh() loads it on the switch to Big.
        lastLocalModel_ = services_.local->model().id;
    }
    LibraryDigest* digest = services_.digest ? services_.digest() : nullptr;
    showBanner(digestBanner_, digestText_, digestProgress_, digestAction_,
               digest ? AskTexts::digestBanner(digest->isRunning(), digest->built(), digest->total())
                      : AskTexts::Banner{});
}

void AskPanelView::refreshEngineMenu() {
    AskOrvane& ask = *services_.ask;
    const bool big = ask.useBigModel();
    engine_->setText(big && services_.local ? q("\u2699 " + services_.local->model().name) : QString("\u26a1 Fast"));
}

// Runs each time the menu is about to open and starts from nothing, since the names, ticks and the
// presence of the model list can all have changed since the last time.
void AskPanelView::fillEngineMenu() {
    AskOrvane& ask = *services_.ask;
    const bool big = ask.useBigModel();
    QMenu* menu = engine_->menu();
    {
        menu->clear();
        menu->addSection("Engine");
        auto* fast = menu->addAction(
            q("Fast \u00b7 " + (services_.standard ? services_.standard->model().name + ", " : std::string()) +
              "the standard model"),
            this, [this] { chooseFast(); });
        fast->setCheckable(true);
        fast->setChecked(!big);
        auto* large = menu->addAction(
            q("Big \u00b7 " + (services_.local ? services_.local->model().name + ", " : std::string()) + "a larger model"),
            this, [this] { chooseBig(); });
        large->setCheckable(true);
        large->setChecked(big);
        // The models are listed while Big is in use, because the choice applies to that engine;
        // after a switch they appear the next time the menu opens.
        if (big && services_.local) {
            menu->addSection("Model");
            // Without a service to report it, the memory is passed on as 0.
            const std::uint64_t memory = services_.physicalMemory ? services_.physicalMemory() : 0;
            // The handler below copies the model, since it runs long after the loop's reference
            // has gone.
            for (const auto& model : LocalModel::catalog()) {
                auto* item = menu->addAction(
                    q(AskTexts::modelItemText(model, memory, services_.local->isDownloaded(model))), this,
                    [this, model] { chooseModel(model); });
                item->setCheckable(true);
                item->setChecked(services_.local->model() == model);
            }
        }
    }
}

// The one way from this panel to a download. Callers put the switch they want into accepted
// instead of making it themselves; an empty function means there is nothing to switch.
void AskPanelView::askToDownload(LocalModelEngine& engine, const LocalModel& model, std::function<void()> accepted) {
    const std::uint64_t memory = services_.physicalMemory ? services_.physicalMemory() : 0;
    ModelDownloadSheet::ask(this, engine, model, memory, std::move(accepted));
}

namespace {
// On disk or on its way: choosing it needs no question.
bool isHereOrComing(const LocalModelEngine& engine, const LocalModel& model) {
    return engine.isDownloaded(model) || engine.downloadProgress().contains(model.id);
}
}  // namespace

// Switches at once when no download is needed, and otherwise leaves the switch to the callback
// given to askToDownload(), so the engine in use does not change in this method.
void AskPanelView::chooseFast() {
    // Answering already works (a model of the environment's), or the standard model is here or coming.
    if (!services_.standard || services_.ask->availability().kind == AskOrvane::Availability::Kind::available ||
        isHereOrComing(*services_.standard, services_.standard->model())) {
        services_.ask->setUseBigModel(false);
        return;
    }
    // The callback holds the AskOrvane pointer and not this view, so it does not depend on the
    // panel still being there when it runs.
    askToDownload(*services_.standard, services_.standard->model(), [ask = services_.ask] { ask->setUseBigModel(false); });
}

// Works as chooseFast() does, without the shortcut for answering that is already available.
void AskPanelView::chooseBig() {
    if (!services_.local || isHereOrComing(*services_.local, services_.local->model())) {
        services_.ask->setUseBigModel(true);
        return;
    }
    // The big engine's model is not here yet: nothing changes until the person says yes.
    askToDownload(*services_.local, services_.local->model(), [ask = services_.ask] { ask->setUseBigModel(true); });
}

// Called from the menu's model items, which are made only when there is a local engine, so it is
// dereferenced unchecked. Choosing the current model does nothing.
void AskPanelView::chooseModel(const LocalModel& model) {
    LocalModelEngine& local = *services_.local;
    if (local.model() == model) return;
    if (isHereOrComing(local, model)) {
        // Loading is not done here: refreshBanners() sees the new id the next time it runs and
        // loads it while Big is in use.
        local.setModel(model);
        return;
    }
    // The engine is held by reference and must outlive the question; the model is copied, because
    // the parameter may refer to something that is gone by then.
    askToDownload(local, model, [&local, model] { local.setModel(model); });
}

// Builds a new popup each time instead of updating one, so its rows are those of the moment it
// opened. Whatever changes the list, sorting, renaming or deleting, therefore closes it.
void AskPanelView::showHistory() {
    AskOrvane& ask = *services_.ask;
    auto* popup = new QFrame(this, Qt::Popup);
    // Closing also destroys the popup, so the handlers may use it up to close() and need no
    // clean-up after.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName("askHistoryPopup");
    popup->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(label(popup, "CONVERSATIONS", sized(font(), 10, QFont::DemiBold), true));
    header->addStretch(1);
    const bool oldestFirst = readSetting(*services_.settings, Settings::askHistoryOldestFirst);
    const auto rows = AskTexts::ordered(ask.conversations(), oldestFirst);
    // Sorting is pointless with fewer than two conversations, so the button is left out.
    if (rows.size() >= 2) {
        auto* sort = flatButton(popup, oldestFirst ? "\u2191 Oldest" : "\u2193 Newest", sized(font(), 10));
        sort->setToolTip(oldestFirst ? "Showing oldest first \u2014 switch to newest"
                                     : "Showing newest first \u2014 switch to oldest");
        // Stores the opposite of the order this popup was built with, closes it and opens a new
        // one, which reads the setting again.
        connect(sort, &QPushButton::clicked, this, [this, popup, oldestFirst] {
            services_.settings->setValue(Settings::askHistoryOldestFirst.key, !oldestFirst);
            popup->close();
            showHistory();
        });
        header->addWidget(sort);
    }
    column->addLayout(header);
    if (rows.empty()) {
        column->addWidget(label(popup, "Conversations you have are saved here automatically.", sized(font(), 12), true));
    } else {
        auto* list = new QListWidget(popup);
        list->setObjectName("askHistoryList");
        list->setAccessibleName("Conversations");
        list->setFrameShape(QFrame::NoFrame);
        list->viewport()->setAutoFillBackground(false);
        list->setStyleSheet("QListWidget { background: transparent; }");
        list->setMinimumWidth(320);
        const double now = services_.now ? services_.now() : 0;
        // Starts with 4 pixels to spare and adds up the rows, so the list can be exactly as tall
        // as its content.
        int height = 4;
        for (const auto& row : rows) {
            // Each row: its title, marked when it is the open conversation, over its age and length.
            const QString title = q(row.title);
            const QString subtitle = q(AskTexts::subtitle(row, now));
            auto* item = new QListWidgetItem(list);
            // The id is stored with the row and read back with toLongLong() by the handlers, so
            // opening, renaming and deleting do not depend on the row's position in the list.
            item->setData(Qt::UserRole, qlonglong(row.id));
            item->setData(kHistoryTitleRole, title);
            // The item has no text of its own, as its cell widget does the drawing, so a screen
            // reader is given the title and subtitle here.
            item->setData(Qt::AccessibleTextRole, title + ", " + subtitle);
            auto* cell = new QWidget;
            auto* lines = new QVBoxLayout(cell);
            lines->setContentsMargins(8, 5, 8, 5);
            lines->setSpacing(1);
            const bool open = ask.currentId() == row.id;
            const QFont titleFont = sized(font(), 12, open ? QFont::DemiBold : QFont::Normal);
            auto* name = label(cell,
                               (open ? QString("\u2713 ") : QString()) +
                                   QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, kHistoryTitleWidth),
                               titleFont);
            name->setWordWrap(false);
            // Shown as typed: without this a title that looks like markup would be rendered as
            // rich text.
            name->setTextFormat(Qt::PlainText);
            name->setToolTip(title);
            lines->addWidget(name);
            lines->addWidget(label(cell, subtitle, sized(font(), 10), true));
            // The list sizes a row by its item, not by the widget placed in it, so the size is
            // copied over once both labels are in the cell.
            item->setSizeHint(cell->sizeHint());
            // From here on the list owns the cell, which was made without a parent.
            list->setItemWidget(item, cell);
            height += cell->sizeHint().height();
        }
        // Taller lists scroll: five rows of 40 pixels give 204, while ten would give 404 and are
        // held at 360.
        list->setFixedHeight(std::min(height, 360));
        connect(list, &QListWidget::itemActivated, this, [this, popup](QListWidgetItem* item) {
            services_.ask->open(item->data(Qt::UserRole).toLongLong());
            popup->close();
        });
        // Passing clicks on as activations lets one handler serve both the mouse and the keyboard.
        connect(list, &QListWidget::itemClicked, list, &QListWidget::itemActivated);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this, list, popup](const QPoint& at) {
            QListWidgetItem* item = list->itemAt(at);
            if (!item) return;
            // The id and title are copied into the menu's handlers, so they do not hold on to the
            // list's item while a dialog is open.
            const std::int64_t id = item->data(Qt::UserRole).toLongLong();
            const QString title = item->data(kHistoryTitleRole).toString();
            QMenu menu;
            menu.addAction("Rename\u2026", this, [this, popup, id, title] {
                bool ok = false;
                const QString name =
                    QInputDialog::getText(this, "Rename Conversation", "Name", QLineEdit::Normal, title, &ok);
                // The name is passed on as entered, an empty one included; cancelling the dialog
                // leaves the old name. The popup closes in both cases.
                if (ok) services_.ask->rename(id, name.toStdString());
                popup->close();
            });
            // Cancel is the default button, so pressing Return by habit does not delete anything.
            menu.addAction("Delete\u2026", this, [this, popup, id, title] {
                // Deleting cannot be undone, so it is asked once.
                const auto answer = QMessageBox::question(
                    this, "Delete Conversation", QString("Delete \u201c%1\u201d? This can\u2019t be undone.").arg(title),
                    QMessageBox::Cancel | QMessageBox::Yes, QMessageBox::Cancel);
                if (answer == QMessageBox::Yes) services_.ask->remove(id);
                popup->close();
            });
            // The position is relative to the list's viewport, the same coordinates itemAt()
            // takes, so the viewport does the mapping. exec() returns when the menu closes, which
            // is why the menu can be a local variable.
            menu.exec(list->viewport()->mapToGlobal(at));
        });
        column->addWidget(list);
    }
    // Sized before it is shown. The popup is a window of its own, so its place below the history
    // button is given in screen coordinates.
    popup->adjustSize();
    popup->move(history_->mapToGlobal(QPoint(0, history_->height())));
    popup->show();
}

// Used by the scope chips and by the open hook of the turns. An id without a path, or no service
// to open it, makes this do nothing.
void AskPanelView::openFile(std::int64_t fileId) {
    const auto path = services_.filePath ? services_.filePath(fileId) : std::nullopt;
    if (path && services_.openPath) services_.openPath(*path);
}

// Keeps the order of the ids and leaves out those for which the model finds no cairn, so the
// result can be shorter than the id list.
std::vector<std::string> AskPanelView::cairnNames(std::int64_t fileId) {
    std::vector<std::string> names;
    if (!services_.cairnIds || !services_.model) return names;
    for (const auto id : services_.cairnIds(fileId))
        if (const auto cairn = services_.model->cairn(id)) names.push_back(cairn->name);
    return names;
}

// Returns true only when ids were found and added, which is what dropEvent() uses to accept or
// refuse the drop. The ids are added to the scope, not put in its place.
bool AskPanelView::dropTexts(const std::vector<std::string>& texts) {
    if (!services_.model || !services_.model->askPanelOpen()) return false;
    const auto ids = AskTexts::droppedFileIds(texts);
    if (ids.empty()) return false;
    services_.ask->addToScope(ids);
    return true;
}

namespace {
std::vector<std::string> droppedTexts(const QMimeData* data) {
    std::vector<std::string> texts;
    if (!data || !data->hasText()) return texts;
    // One entry per line, trimmed: "12\n\n 7 " gives "12" and "7". Trimming also takes off the
    // carriage return of Windows line ends.
    for (const auto& line : data->text().split('\n', Qt::SkipEmptyParts)) texts.push_back(line.trimmed().toStdString());
    return texts;
}
}  // namespace

namespace {

// The dashed cover while files are dragged over the panel; clicks pass through.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName("askDropOverlay");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn 4 pixels inside the edge, so the 2-pixel line is not cut off by the widget's
        // bounds.
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        QPen pen(Theme::honey(), 2, Qt::CustomDashLine);
        // Dashes are measured in pen widths: with a pen of 2, the 3 and 3 give dashes and gaps of
        // 6 pixels each.
        pen.setDashPattern({3, 3});
        p.setPen(pen);
        p.setBrush(faded(Theme::honey(), 0.06));
        p.drawRoundedRect(box, 6, 6);
        p.setFont(sized(font(), 13, QFont::Medium));
        p.drawText(box, Qt::AlignCenter, "\u25ce  Scope to these files");
    }
};

}  // namespace

// The overlay is made on the first drag and reused after that. It belongs to no layout, so its
// geometry is set here and followed in resizeEvent().
void AskPanelView::setDropTargeted(bool targeted) {
    dropTargeted_ = targeted;
    if (!dropOverlay_) dropOverlay_ = new DropOverlay(this);
    dropOverlay_->setGeometry(rect());
    dropOverlay_->setVisible(targeted);
    // Raised so that the panel's other children do not cover it.
    if (targeted) dropOverlay_->raise();
}

void AskPanelView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still running, before there is a
    // question field; the widgets then take the new colours as they are made.
    if (event->type() != QEvent::PaletteChange || !composer_) return;
    // A style sheet holds on to the colours its widget had when it was set:
    // set again, the question field takes those of the new appearance.
    const QString sheet = composer_->styleSheet();
    composer_->setStyleSheet(QString());
    composer_->setStyleSheet(sheet);
    // The sheets that name colours of their own are made anew from the palette.
    for (auto* example : findChildren<QPushButton*>("askExample")) example->setStyleSheet(exampleStyle(palette()));
    if (auto* line = findChild<QFrame*>("askComposerLine")) line->setStyleSheet(composerLineStyle(palette()));
    // The button's state has not changed, so styleSend() would return early; resetting the marker
    // makes it apply the sheet with the new palette. A button that has not been styled yet is left
    // for its first styling.
    if (sendStyled_ >= 0) {
        const bool active = sendStyled_ == 1;
        sendStyled_ = -1;
        styleSend(active);
    }
}

void AskPanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is not in the column layout, so it would keep its old size if the panel were
    // resized during a drag.
    if (dropOverlay_) dropOverlay_->setGeometry(rect());
}

void AskPanelView::dragEnterEvent(QDragEnterEvent* event) {
    const bool open = services_.model && services_.model->askPanelOpen();
    // The texts are parsed already on entry, so a drag without file ids is not accepted and the
    // cover does not appear for something that could not be dropped.
    if (open && !AskTexts::droppedFileIds(droppedTexts(event->mimeData())).empty()) {
        event->acceptProposedAction();
        setDropTargeted(true);
    }
}

void AskPanelView::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void AskPanelView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the cover has to be taken away here, whether or
    // not the drop is accepted.
    setDropTargeted(false);
    if (dropTexts(droppedTexts(event->mimeData()))) event->acceptProposedAction();
    else event->ignore();
}

}  // namespace orvane
