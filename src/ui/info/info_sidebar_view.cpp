/*
 * Draws the details pane for whatever the library model has selected: nothing, a Cairn, one file,
 * a small comparison or a summary of a larger selection. A model change may first start a load,
 * which puts up cheap file cards at once and hands the slower inspection to a background runner;
 * results return through the GUI event loop and count only if their load number is still current.
 * A refresh then derives the state afresh, picks a page of the stack and rebuilds cards only when
 * a key describing them has changed. Clearing those keys is therefore how new values or colours
 * are forced onto the screen. Note and tag edits go straight back to the model through callbacks
 * bound to the record on show.
 */
#include "ui/info/info_sidebar_view.h"

#include "base/display_text.h"
#include "base/key_value_store.h"
#include "base/serial_queue.h"
#include "library/library_view_model.h"
#include "library/sidebar_model.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "ui/kit/clear_button.h"
#include "ui/sidebar/cairn_comb.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QCompleter>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace orvane {

namespace {

using Kind = InfoPaneState::Kind;
using Property = LibraryViewModel::Property;

// Card and field geometry, in points.
constexpr int kColumnSpacing = 14;
// Room under the last card: the Ask Orvane button floats over the window's
// bottom right, and the last rows must scroll clear of it.
constexpr int kBelowLastCard = 64;
constexpr int kCardHeaderGap = 5;
constexpr qreal kCardRadius = 7;
constexpr qreal kDiffRadius = 4;
constexpr qreal kNoteRadius = 10;
constexpr qreal kIdentityRadius = 12;
constexpr qreal kHeaderPointSize = 11;
constexpr qreal kRowPointSize = 11;
// This minimum serves twice: it decides whether compared columns fit side by side, and it is the
// width against which a row is judged too long for one line. Changing it moves both thresholds
// together.
constexpr int kCompareColumnMinimum = 230;
constexpr int kCompareColumnMargin = 10;
constexpr int kRowSideMargin = 8;
constexpr int kRowSpacing = 8;
constexpr int kCompareColumnMaximum = 360;
// The note grows with its text up to this many lines, then scrolls inside.
constexpr int kNoteMostLines = 8;
// Rows still loading (another file's cards) are drawn this faint.
constexpr qreal kStaleOpacity = 0.4;
// The stripe behind every other row, and the flag behind a differing one.
constexpr qreal kStripeAlpha = 0.035;
constexpr qreal kDifferAlpha = 0.18;

const char* const kDash = "\u2014";

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The desktop icon standing for a card's symbol.
QString iconName(const std::string& symbol) {
    // Built once, on first use, and searched from the top. A linear scan is enough for so short a
    // list.
    static const std::vector<std::pair<std::string, QString>> names = {
        {"doc", "text-x-generic-symbolic"},
        {"doc.text", "document-properties-symbolic"},
        {"film", "video-x-generic-symbolic"},
        {"waveform", "audio-x-generic-symbolic"},
        {"shippingbox", "package-x-generic-symbolic"},
        {"sparkle.magnifyingglass", "system-search-symbolic"},
        {"square.on.square", "edit-copy-symbolic"},
        {"note.text", "document-edit-symbolic"},
        {"tag", "bookmark-new-symbolic"},
        {"info.circle", "help-about-symbolic"},
    };
    for (const auto& [key, name] : names) {
        if (key == symbol) return name;
    }
    // An unlisted symbol falls back to the plain document icon, the same one that "doc" gets, so a
    // new kind of card still shows an icon.
    return "text-x-generic-symbolic";
}

// Light or dark is read from the widget's own palette at each call. Painting code that calls this
// follows a theme change by itself, while colours copied into a label or style sheet stay until
// the widget is made anew.
ThemeColors colours(const QWidget* w) { return Theme::colors(Theme::isDark(w->palette())); }

QColor secondaryText(const QWidget* w) {
    // Dimming works through alpha rather than a fixed grey, so the text keeps its relation to the
    // background in light and dark palettes alike.
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.62f);
    return c;
}

// A card or field header: a symbol and a title in the icon colour.
QWidget* header(const std::string& symbol, const QString& title, const QColor& colour, QWidget* parent,
                bool oneLine = false) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* icon = new QLabel(row);
    icon->setPixmap(Theme::symbol(iconName(symbol), colour, 13).pixmap(13, 13));
    icon->setAccessibleName(title + " symbol");
    auto* text = new QLabel(title, row);
    QFont font = text->font();
    font.setPointSizeF(kHeaderPointSize);
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, colour);
    text->setPalette(p);
    // Comparison headers ask for one line. If a title could wrap in a narrow column but not in its
    // neighbour, the cards below would no longer line up.
    text->setWordWrap(!oneLine);
    text->setAccessibleName(title);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

// One label/value line of a card.
// A value that can wrap anywhere it must: a run of more than kUnbrokenRun
// characters without a space (a PNG's "date:create", a PDF's "PTEX.Fullbanner",
// a hash) gets a zero-width break opportunity after each kUnbrokenRun of them,
// so that one value never widens the whole column.
constexpr int kUnbrokenRun = 16;
QString wrappable(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / kUnbrokenRun);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        // A character outside the basic plane takes two QChars, and a break between them would
        // split it, so the break waits for the second half. For example, 20 letters without a
        // space get one break after the 16th, and the last four are left as they are.
        if (run >= kUnbrokenRun && !c.isHighSurrogate()) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

// Wide rows, used for a single file, wrap their value and let it be selected with the mouse.
// Compact rows, used in comparisons, elide it to a single line and leave the full text to the
// tooltip. The stripe and the flag are background painting only and do not affect the layout.
class CardRow : public QWidget {
public:
    // `value` absent: a compared file without this row, shown as a dash with no tooltip.
    // `stacked` (compact only): the value on a line of its own below the label.
    CardRow(const QString& label, const std::optional<QString>& value, bool compact, bool striped, bool flagged,
            QWidget* parent, bool stacked = false)
        : QWidget(parent), striped_(striped), flagged_(flagged) {
        // The cast gives both branches of the conditional one type. From here on the code works
        // with the common base, and only the spacing, the alignment and the way the widgets are
        // added depend on the direction.
        QBoxLayout* layout = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(this)) : new QHBoxLayout(this);
        layout->setContentsMargins(kRowSideMargin, 3, kRowSideMargin, 3);
        layout->setSpacing(stacked ? 0 : kRowSpacing);
        QFont font = this->font();
        font.setPointSizeF(kRowPointSize);
        auto* name = new QLabel(label, this);
        name->setFont(font);
        QPalette p = name->palette();
        p.setColor(QPalette::WindowText, secondaryText(parent));
        name->setPalette(p);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QFont strong = font;
        strong.setWeight(QFont::Medium);
        QLabel* shown = nullptr;
        const QString text = value.value_or(kDash);
        if (compact) {
            // The label is given the whole text and elides for the width it has. An absent value
            // shows the dash but gets an empty tooltip, so a missing row can be told from one that
            // holds text.
            shown = new MiddleElidedLabel(text, this);
            shown->setToolTip(value.value_or(QString()));
        } else {
            // Only the displayed text carries the break marks; the tooltip and the accessible
            // description below use the plain value.
            shown = new QLabel(wrappable(text), this);
            shown->setToolTip(text);
            shown->setWordWrap(true);
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
            name->setWordWrap(true);
        }
        shown->setFont(strong);
        shown->setAlignment((stacked ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
        shown->setAccessibleName(label);
        shown->setAccessibleDescription(text);
        if (stacked) {
            layout->addWidget(name);
            layout->addWidget(shown);
            return;
        }
        // In a wide row label and value share the width 2 to 3, so a long label wraps instead of
        // pushing the value out. In a compact row the label has stretch 0, keeps the width it
        // needs, and the value takes the rest.
        layout->addWidget(name, compact ? 0 : 2, Qt::AlignTop);
        layout->addSpacing(compact ? 0 : 4);
        layout->addWidget(shown, 3, Qt::AlignTop);
    }

    // Whether a compact row of `label` leaves `value` too little room beside it
    // in a compared column of the least width.
    static bool needsStacking(const QString& label, const QString& value, const QFont& base) {
        // The fonts must match those the constructor sets, regular for the label and medium for
        // the value. If one place changes without the other, rows will stack too early or too
        // late.
        QFont font = base;
        font.setPointSizeF(kRowPointSize);
        QFont strong = font;
        strong.setWeight(QFont::Medium);
        // The room is the column minimum less the column's and the row's side margins: 230 - 20 -
        // 16 = 194. A label 60 wide with a value 126 wide comes to 60 + 8 + 126 = 194 and still
        // fits; a value one unit wider is stacked.
        const int room = kCompareColumnMinimum - 2 * kCompareColumnMargin - 2 * kRowSideMargin;
        return QFontMetrics(font).horizontalAdvance(label) + kRowSpacing + QFontMetrics(strong).horizontalAdvance(value) >
               room;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!striped_ && !flagged_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The flag for differing values wins over the stripe. It is inset by 2 at each side with
        // rounded corners, whereas the stripe runs the full width of the card.
        if (flagged_) {
            QColor yellow(255, 204, 0);
            yellow.setAlphaF(static_cast<float>(kDifferAlpha));
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(2, 0, -2, 0), kDiffRadius, kDiffRadius);
            p.fillPath(path, yellow);
        } else {
            QColor stripe = palette().color(QPalette::WindowText);
            stripe.setAlphaF(static_cast<float>(kStripeAlpha));
            p.fillRect(rect(), stripe);
        }
    }

private:
    bool striped_;
    bool flagged_;
};

// The rounded body of a card, on the theme's surface colour.
class CardBody : public QWidget {
public:
    // Rows are added through layout() by the card builders. The 4 above and below keep the first
    // and last rows, with their square-cornered stripes, off the rounded corners.
    explicit CardBody(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
        p.fillPath(path, colours(this).surface);
    }
};

QWidget* sectionCard(const InfoSection& section, const QColor& colour, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setAccessibleName(qs(section.title));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kCardHeaderGap);
    layout->addWidget(header(section.icon, qs(section.title), colour, card));
    // A section without rows is just its header; an empty body would still paint a thin strip from
    // its margins.
    if (section.rows.empty()) return card;
    auto* body = new CardBody(card);
    for (std::size_t i = 0; i < section.rows.size(); ++i) {
        const auto& row = section.rows[i];
        // Counting starts at 0, so the second, fourth and later even rows are striped and the
        // first is plain.
        body->layout()->addWidget(new CardRow(qs(row.label), qs(row.value), false, i % 2 == 1, false, body));
    }
    layout->addWidget(body);
    return card;
}

// Builds one file's version of a section. It is called once per column with the same section, so
// every column gets the same rows in the same order and only the values picked by the column index
// differ.
QWidget* compareCard(const CompareSection& section, std::size_t column, const QColor& colour, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setAccessibleName(qs(section.title));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kCardHeaderGap);
    layout->addWidget(header(section.icon, qs(section.title), colour, card, true));
    auto* body = new CardBody(card);
    for (const auto& row : section.rows) {
        std::optional<QString> value;
        // A row may hold fewer values than there are columns, or an empty slot for this file. Both
        // leave the value absent, and the row then shows a dash instead of disappearing.
        if (column < row.values.size() && row.values[column]) value = qs(*row.values[column]);
        // A row is stacked in every column alike, so that the rows stay level across them.
        const bool stacked = std::any_of(row.values.begin(), row.values.end(), [&](const auto& each) {
            return each && CardRow::needsStacking(qs(row.label), qs(*each), card->font());
        });
        body->layout()->addWidget(new CardRow(qs(row.label), value, true, false, row.differs, body, stacked));
    }
    layout->addWidget(body);
    return card;
}

// The header card of a Cairn: its hexagon, name and item count.
class CairnIdentityCard : public QWidget {
public:
    // The hexagon is painted, not a child widget, so the layout cannot know about it. The left
    // margin reserves its place: 12 before it, 30 for the glyph and 11 after it, 53 in all. A
    // change to the glyph's size or position has to be made in both places.
    CairnIdentityCard(const InfoPaneState& state, QWidget* parent)
        : QWidget(parent), hasContent_(state.cairnHasContent) {
        setAccessibleName("Cairn " + qs(state.cairnName));
        tint_ = sidebarColor(cairnTint(state.cairnColor, SidebarColor::honey()), palette());
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12 + kGlyph + 11, 12, 12, 12);
        layout->setSpacing(11);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto* name = new QLabel(qs(state.cairnName), this);
        QFont font = name->font();
        font.setPointSizeF(15);
        font.setWeight(QFont::DemiBold);
        name->setFont(font);
        name->setWordWrap(true);
        // Caps a long wrapped name at two lines, with 2 spare so that the second line is not cut
        // at its lower edge.
        name->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
        name->setAccessibleName("Cairn name");
        const int n = state.cairnCount;
        auto* count = new QLabel(QString::number(n) + (n == 1 ? " item" : " items"), this);
        QPalette p = count->palette();
        p.setColor(QPalette::WindowText, secondaryText(this));
        count->setPalette(p);
        count->setAccessibleName("Item count");
        count->setObjectName("cairnItemCount");
        lines->addWidget(name);
        lines->addWidget(count);
        layout->addLayout(lines, 1);
        // 30 for the glyph plus 12 above and below makes 54, so the hexagon has its margin even if
        // the two text lines are lower than that.
        setMinimumHeight(kGlyph + 24);
    }
    QColor tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kIdentityRadius, kIdentityRadius);
        p.fillPath(path, colours(this).well);
        // Centred by the actual height: at the minimum of 54 the top is (54 - 30) / 2 = 12, and it
        // moves down as a two-line name makes the card taller.
        const QRectF glyph(12, (height() - kGlyph) / 2.0, kGlyph, kGlyph);
        paintCairnComb(p, glyph, hasContent_, tint_, false, 1.6);
    }

private:
    static constexpr int kGlyph = 30;
    bool hasContent_;
    QColor tint_;
};

// A scroll area sizes its content anew only when a layout change reaches it;
// cards rebuilt inside a column it already holds, or on a page of the stack
// that is hidden, never do, and the new cards are squashed into the old size.
// This tells it once the changes are in.
void remeasure(QScrollArea* area) { QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest)); }

SerialQueue& inspectionQueue() {
    // Process-wide and never joined: closing a window never waits for a probe.
    static SerialQueue* queue = new SerialQueue(std::string(IndexStore::kBundleIdentifier) + ".info");
    return *queue;
}

// The readings queued or running, so that the application can wait for them
// before it ends: a reading runs the media tools and asks the desktop's file
// types, whose data goes with the process's static objects.
struct Inspections {
    // The count covers work that is queued as well as work that is running, and is touched only
    // while the lock is held.
    std::mutex lock;
    std::condition_variable idle;
    int count = 0;
};
Inspections& inspections() {
    // Allocated once and left in place, like the queue above: a reading that ends while the
    // process is shutting down still has a lock and a counter to use.
    static Inspections* shared = new Inspections;
    return *shared;
}

void inspectInBackground(std::function<void()> work) {
    Inspections& counted = inspections();
    {
        std::lock_guard hold(counted.lock);
        // Counted before the work is queued. If the count went up inside the job, a wait that
        // began between the two would see zero and return with a reading still to come.
        ++counted.count;
    }
    inspectionQueue().async([work = std::move(work)] {
        work();
        Inspections& counted = inspections();
        std::lock_guard hold(counted.lock);
        // Waiters are woken only when the last outstanding reading ends, and under the same lock
        // that their condition is tested with, so the change to zero cannot slip past a thread
        // about to sleep.
        if (--counted.count == 0) counted.idle.notify_all();
    });
}

// Decides whether a file must be inspected again while it stays selected. The note is not among
// the compared fields, so typing in the note field does not start a new reading with each
// keystroke. A field that a card depends on has to be added here, or a change to it in place will
// leave the old card standing.
bool sameFacts(const RecordItem& a, const RecordItem& b) {
    return a.id == b.id && a.path == b.path && a.name == b.name && a.diskName == b.diskName && a.tags == b.tags &&
           a.missing == b.missing && a.size == b.size && a.kind == b.kind;
}

}  // namespace

// ---- Choice of state ----

InfoPaneState InfoPaneState::of(const LibraryViewModel& model) {
    // The choice is made from the model alone, with no memory of what was shown before, so it can
    // be asked for at each refresh. Selected rows come first, and the sidebar's choice counts only
    // when no row is selected.
    InfoPaneState state;
    state.records = model.selectedRecords();
    const std::size_t n = state.records.size();
    const auto cairnPane = [&](std::int64_t id, std::string name, int count, bool hasContent,
                               std::optional<std::string> color) {
        state.kind = Kind::cairn;
        state.cairnId = id;
        state.cairnName = std::move(name);
        state.cairnCount = count;
        state.cairnHasContent = hasContent;
        state.cairnColor = std::move(color);
    };
    if (n == 0) {
        const auto& selection = model.selection();
        const auto* chosen = selection ? std::get_if<SidebarItem::Cairn>(&selection->value) : nullptr;
        if (chosen) {
            // The sidebar may still name a Cairn that the model does not find. The state is then
            // returned as it was made, without Cairn details. A Cairn that has no entry in the
            // counts is shown with 0 items.
            if (const auto cairn = model.cairn(chosen->id)) {
                const auto count = model.cairnCounts().find(chosen->id);
                cairnPane(chosen->id, cairn->name, count == model.cairnCounts().end() ? 0 : count->second,
                          model.cairnsWithContent().contains(chosen->id), cairn->color);
            }
        }
        return state;
    }
    if (n == 1) {
        if (const auto r = model.selectedRecord()) {
            // A negative id marks a row that stands for a Cairn rather than a file, and the
            // Cairn's own id is the same number made positive: row -7 is Cairn 7. In such a row
            // the size field carries the item count, not bytes.
            if (r->id < 0) {
                cairnPane(-r->id, r->name, static_cast<int>(r->size), r->cairnHasContent, r->cairnColor);
            } else {
                state.kind = Kind::file;
                state.records = {*r};
            }
            return state;
        }
    }
    // Up to and including kMostCompared records are set side by side; one more turns the pane into
    // a summary of totals. startLoad uses the same limit to decide whether files are read at all,
    // so the two must agree.
    state.kind = n > InfoSidebarView::kMostCompared ? Kind::summary : Kind::comparison;
    return state;
}

// Waits for the readings started through the built-in background runner; those given to a runner
// passed into the constructor are not counted. It returns true once none is left and false if the
// limit runs out first. With a limit of zero it simply reports whether the queue is idle.
bool InfoSidebarView::waitForInspections(std::chrono::milliseconds limit) {
    Inspections& counted = inspections();
    std::unique_lock hold(counted.lock);
    return counted.idle.wait_for(hold, limit, [&] { return counted.count == 0; });
}

MediaInspector::FileType desktopFileType(const std::string& extension) {
    MediaInspector::FileType type;
    if (extension.empty()) return type;
    static const QMimeDatabase database;
    // The name is made up and no file is opened: MatchExtension looks at the suffix only. For
    // "mp4" the lookup is for "file.mp4", which gives video/mp4 and so counts as audiovisual.
    const QMimeType mime = database.mimeTypeForFile("file." + qs(extension), QMimeDatabase::MatchExtension);
    // Qt answers an unknown extension with its default type, not with an invalid one. Both cases
    // return the empty result, so a generic description is not passed off as knowledge about the
    // file.
    if (!mime.isValid() || mime.isDefault()) return type;
    const auto isMedia = [](const QString& name) { return name.startsWith("audio/") || name.startsWith("video/"); };
    const QStringList ancestors = mime.allAncestors();
    // The ancestors are checked too, because a type may be registered under another prefix and
    // still derive from an audio or video type.
    type.audiovisual = isMedia(mime.name()) || std::any_of(ancestors.begin(), ancestors.end(), isMedia);
    if (!mime.comment().isEmpty()) type.description = mime.comment().toStdString();
    return type;
}

// ---- Note field ----

InfoNotesField::InfoNotesField(const std::string& initial, std::function<void(const std::string&)> onChange,
                               QColor labelColour, QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange)) {
    setObjectName("infoNote");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kCardHeaderGap);
    layout->addWidget(header("note.text", "Note", labelColour, this));
    editor_ = new QPlainTextEdit(this);
    editor_->setPlaceholderText("Add a note\u2026");
    editor_->setAccessibleName("Note");
    // Tab leaves the field instead of typing a tab character, so the pane can be walked through
    // with the keyboard.
    editor_->setTabChangesFocus(true);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The colours are written into the style sheet as text here, so they do not follow a later
    // palette change. The pane handles that by building a new field.
    const ThemeColors c = colours(parent ? parent : this);
    // The first arg call fills %1 and %2 together and the second fills %3. HexArgb keeps the alpha
    // channel, which a plain colour name would drop.
    editor_->setStyleSheet(QString("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: %3px; "
                                   "padding: 5px; }")
                               .arg(c.well.name(QColor::HexArgb), c.hairline.name(QColor::HexArgb))
                               .arg(kNoteRadius));
    layout->addWidget(editor_);
    // Shown: the stored note, then every change is saved whole at once.
    editor_->setPlainText(qs(initial));
    loaded_ = true;
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // The height is adjusted before the callback runs, so the field already fits its text when
        // the model reacts to the change.
        fitHeight();
        if (loaded_ && onChange_) onChange_(editor_->toPlainText().toStdString());
    });
    fitHeight();
}

// A new width changes where lines wrap, and with that the number of lines, so the height has to be
// worked out again.
void InfoNotesField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

// Works out how many lines the text takes at the present width and fixes the editor's height to
// match. Each paragraph is measured by itself and the results are added up.
void InfoNotesField::fitHeight() {
    const QFontMetrics metrics(editor_->font());
    int lines = 0;
    const int width = std::max(40, editor_->viewport()->width() - 8);
    for (QTextBlock block = editor_->document()->begin(); block.isValid(); block = block.next()) {
        const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, block.text());
        // An empty paragraph measures zero high but still takes a line on screen, hence the lower
        // bound of 1. The inner bound keeps the division from a zero line spacing.
        lines += std::max(1, bounds.height() / std::max(1, metrics.lineSpacing()));
    }
    lines = std::clamp(lines, 1, kNoteMostLines);
    // The 24 added covers padding, border and the document's margin. With a line spacing of 16,
    // three lines give 72, and anything from eight lines up gives 152 and scrolls inside.
    editor_->setFixedHeight(lines * metrics.lineSpacing() + 2 * 11 + 2);
}

// ---- Tags field ----

InfoTagsField::InfoTagsField(QColor labelColour, QWidget* parent) : QWidget(parent), labelColour_(labelColour) {
    setObjectName("infoTags");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kCardHeaderGap);
    label_ = header("tag", "Tags", labelColour, this);
    layout->addWidget(label_);
    chips_ = new QWidget(this);
    auto* flow = new QVBoxLayout(chips_);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(4);
    layout->addWidget(chips_);
    input_ = new QLineEdit(this);
    input_->setPlaceholderText("Add a tag\u2026");
    input_->setAccessibleName("Add a tag");
    enableClearButton(*input_, "Clear");
    connect(input_, &QLineEdit::returnPressed, this, &InfoTagsField::add);
    layout->addWidget(input_);
}

void InfoTagsField::setLabelColour(QColor colour) {
    if (colour == labelColour_) return;
    labelColour_ = colour;
    QWidget* made = header("tag", "Tags", colour, this);
    // replaceWidget returns the layout item that held the old header and leaves it to the caller,
    // so the item is deleted here. The old widget is a separate object and goes by deleteLater.
    delete layout()->replaceWidget(label_, made);
    label_->deleteLater();
    label_ = made;
}

// Shows a record's tags and binds edits to that record. Each refresh calls this, so it has to be
// cheap when nothing has changed and must leave the text being typed alone.
void InfoTagsField::setTags(const std::vector<std::string>& tags, const std::vector<std::string>& known,
                            std::function<void(std::vector<std::string>)> onChange) {
    // The callback is replaced even when the lists are equal. Two files can carry the same tags,
    // and returning first would leave the buttons editing the file selected before.
    onChange_ = std::move(onChange);
    if (tags == tags_ && known == known_ && chips_->layout()->count() > 0) return;
    tags_ = tags;
    known_ = known;
    QStringList names;
    for (const auto& k : known) names << qs(k);
    auto* completer = new QCompleter(names, input_);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The old completer is a child of the input and would otherwise stay until the input itself
    // goes, one more for each change of tags.
    if (auto* old = input_->completer()) old->deleteLater();
    input_->setCompleter(completer);

    QLayout* flow = chips_->layout();
    while (QLayoutItem* item = flow->takeAt(0)) {
        // A chip's click can lead through the model back into this method while that chip is still
        // handling the click. deleteLater keeps it alive until control is back in the event loop.
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                // Each row is a nested layout, and its chips are children of chips_, not of that
                // layout. Deleting only the layout would leave the old buttons on screen. The
                // stretch in a row has no widget, hence the test.
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    // Chips wrap by rows of what fits a narrow pane; a tag's own button removes it.
    QHBoxLayout* row = nullptr;
    int used = 0;
    // The available width is never taken as less than 160, and a width of 0 counts as 240. Rows
    // are divided when the tags are set, not on each resize.
    const int room = std::max(160, chips_->width() > 0 ? chips_->width() : 240);
    for (const auto& tag : tags_) {
        auto* chip = new QToolButton(chips_);
        chip->setText(qs(tag) + "  \u00d7");
        chip->setAccessibleName("Remove tag " + qs(tag));
        chip->setToolTip("Remove the tag \u201c" + qs(tag) + "\u201d");
        chip->setAutoRaise(false);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QToolButton::clicked, this, [this, tag] {
            // The new list is built from the tags held at the moment of the click and passed on
            // whole. tags_ itself stays as it is until setTags is called with a new list.
            std::vector<std::string> next = tags_;
            std::erase(next, tag);
            if (onChange_) onChange_(next);
        });
        const int w = chip->sizeHint().width() + 4;
        // With room for 160, chips of 70, 60 and 50 give 130 after two, and the third would make
        // 180, so it starts a new row. A chip wider than the room gets a row of its own, because a
        // row is only made when a chip is about to go into it.
        if (!row || used + w > room) {
            row = new QHBoxLayout;
            row->setSpacing(4);
            row->setContentsMargins(0, 0, 0, 0);
            static_cast<QVBoxLayout*>(flow)->addLayout(row);
            row->addStretch(1);
            used = 0;
        }
        // Inserted before the trailing stretch, which keeps the chips in order and pushed to the
        // left.
        row->insertWidget(row->count() - 1, chip);
        used += w;
    }
    chips_->setVisible(!tags_.empty());
}

void InfoTagsField::add() {
    const std::string typed = input_->text().trimmed().toStdString();
    if (typed.empty()) return;
    // The field is emptied even when the tag is already there, so Enter has a visible effect. The
    // test for a duplicate is exact: "Draft" and "draft" are two tags here, although the completer
    // ignores case.
    input_->clear();
    if (std::find(tags_.begin(), tags_.end(), typed) != tags_.end()) return;
    std::vector<std::string> next = tags_;
    next.push_back(typed);
    if (onChange_) onChange_(next);
}

// ---- The pane ----

InfoSidebarView::InfoSidebarView(std::shared_ptr<LibraryViewModel> model, KeyValueStore& settings, Runner runInBackground,
                                 Inspector inspector, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      settings_(settings),
      runInBackground_(std::move(runInBackground)),
      inspector_(std::move(inspector)),
      generation_(std::make_shared<std::uint64_t>(0)) {
    setObjectName("infoPane");
    setAccessibleName("Info");
    // Both collaborators can be passed in, for instance to run readings at once or to return fixed
    // sections. Empty ones are replaced by the shared background queue and the real inspector.
    if (!runInBackground_) runInBackground_ = inspectInBackground;
    if (!inspector_) inspector_ = MediaInspector::sections;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    empty_ = new QWidget(stack_);
    empty_->setObjectName("infoEmpty");
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->addStretch(1);
    auto* symbol = new QLabel(empty_);
    symbol->setPixmap(Theme::symbol(iconName("info.circle"), secondaryText(this), 40).pixmap(40, 40));
    symbol->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel("No Selection", empty_);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto* description = new QLabel("Select a file to see its details.", empty_);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    QPalette dim = description->palette();
    dim.setColor(QPalette::WindowText, secondaryText(this));
    description->setPalette(dim);
    for (QLabel* l : {symbol, title, description}) emptyLayout->addWidget(l);
    emptyLayout->addStretch(1);
    stack_->addWidget(empty_);

    scroll_ = new QScrollArea(stack_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAccessibleName("Details");
    // Made without a parent because setWidget below hands it to the scroll area, which owns it
    // from then on. compareRow_ is treated the same way.
    column_ = new QWidget;
    column_->setAutoFillBackground(false);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setSpacing(kColumnSpacing);
    columnLayout_->setContentsMargins(12, 10, 12, kBelowLastCard);
    tags_ = new InfoTagsField(iconColour(), column_);
    columnLayout_->addWidget(tags_);
    cards_ = new QWidget(column_);
    cards_->setObjectName("infoCards");
    auto* cardsLayout = new QVBoxLayout(cards_);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(kColumnSpacing);
    // The effect sits on the cards alone, so note and tags keep full strength while the cards
    // under them are faded.
    cardsDim_ = new QGraphicsOpacityEffect(cards_);
    cardsDim_->setOpacity(1.0);
    cards_->setGraphicsEffect(cardsDim_);
    columnLayout_->addWidget(cards_);
    columnLayout_->addStretch(1);
    scroll_->setWidget(column_);
    scroll_->viewport()->setAutoFillBackground(false);
    column_->setAutoFillBackground(false);
    stack_->addWidget(scroll_);

    compareScroll_ = new QScrollArea(stack_);
    compareScroll_->setWidgetResizable(true);
    compareScroll_->setFrameShape(QFrame::NoFrame);
    compareScroll_->setAccessibleName("Comparison");
    compareScroll_->viewport()->setAutoFillBackground(false);
    compareRow_ = new QWidget;
    compareRow_->setObjectName("infoComparison");
    new QHBoxLayout(compareRow_);
    compareRow_->layout()->setContentsMargins(0, 0, 0, 0);
    compareRow_->layout()->setSpacing(0);
    compareDim_ = new QGraphicsOpacityEffect(compareRow_);
    compareRow_->setGraphicsEffect(compareDim_);
    compareScroll_->setWidget(compareRow_);
    stack_->addWidget(compareScroll_);

    // Observing starts only after all the widgets exist, since a notification leads straight into
    // code that uses them. startLoad returns early when nothing is selected, so refresh is still
    // needed to choose the first page.
    observer_ = model_->observe([this](Property property) { modelChanged(static_cast<int>(property)); });
    startLoad();
    refresh();
}

InfoSidebarView::~InfoSidebarView() {
    // Notifications stop first, so the model cannot call into a pane that is being taken down.
    // Raising the number then tells a running background job that its load is over.
    model_->unobserve(observer_);
    ++*generation_;
}

void InfoSidebarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // The pane hears of the change before the widgets inside it, whose
        // colours the cards and the note field are made from: they are made
        // anew once all have it.
        QTimer::singleShot(0, this, [this] {
            // Neither key nor note identity says anything about the palette, so with them in place
            // the refresh would find everything unchanged and keep the old colours.
            cardsKey_.clear();
            compareKey_.clear();
            notesIdentity_.clear();
            if (stack_) refresh();
        });
    }
}

QColor InfoSidebarView::iconColour() const {
    const std::string id = settings_.stringValue(SidebarSettings::kIconColor, "automatic");
    if (id == "automatic") return Theme::honey();
    return sidebarColor(SidebarIconColor::resolve(id, settings_.stringValue(SidebarSettings::kIconColorCustom, "")),
                        palette());
}

void InfoSidebarView::modelChanged(int property) {
    switch (static_cast<Property>(property)) {
    case Property::selectedRecordIDs:
    case Property::records:
    case Property::everything:
        // Loading goes first because it replaces the section data that refresh draws. The refresh
        // after it is still needed: startLoad returns without drawing when the selection is
        // unchanged or is not one that gets read.
        startLoad();
        refresh();
        break;
    case Property::selection:
    case Property::cairns:
    case Property::cairnCounts:
    case Property::cairnsWithContent:
    case Property::selectionDurationText:
    case Property::tags:
        refresh();
        break;
    default: break;
    }
}

// Starts a reading for the present selection unless that same reading has already been asked for.
// One file, or two up to kMostCompared records, are read; an empty selection, a single Cairn row
// and larger selections are not.
void InfoSidebarView::startLoad() {
    const std::vector<RecordItem> rows = model_->selectedRecords();
    std::set<std::int64_t> ids;
    for (const auto& r : rows) ids.insert(r.id);
    const bool single = rows.size() == 1 && rows.front().id >= 0;
    const bool several = rows.size() >= 2 && rows.size() <= kMostCompared;
    // Keyed by the selected ids; a file whose facts changed in place (its tags,
    // its name) is read again too.
    const bool sameSelection = ids == requestedFor_ && (!single || sameFacts(rows.front(), requestedRecord_));
    if (sameSelection) return;
    requestedFor_ = ids;
    requestedRecord_ = single ? rows.front() : RecordItem{};
    // The number is raised before the return below, so moving to a selection that needs no reading
    // also retires the one still in progress.
    const std::uint64_t load = ++*generation_;
    currentLoad_ = load;
    if (!single && !several) return;

    MediaInspector::Environment environment;
    environment.mountedVolumeUUIDs = model_->mountedVolumeUUIDs();
    environment.fileType = desktopFileType;
    environment.partialReading = [store = &model_->store()](std::int64_t fileId) { return store->filesFacet().partialReading(fileId); };
    // The File cards come from the rows at once; the tools' cards follow when they answer.
    std::vector<std::vector<InfoSection>> fileCards;
    for (const auto& row : rows) fileCards.push_back({MediaInspector::fileCard(row, environment)});
    // These cards already count as belonging to the selection, so the pane shows them at full
    // strength while the slower ones are awaited. They are replaced as a whole when the
    // inspector's lists arrive.
    takeCards(rows, std::move(fileCards));
    QPointer<InfoSidebarView> self(this);
    std::weak_ptr<std::uint64_t> generation = generation_;
    runInBackground_([self, generation, load, rows, environment, inspector = inspector_] {
        std::vector<std::vector<InfoSection>> lists;
        for (const auto& row : rows) {
            // A selection the user has already left is not read any further.
            const auto current = generation.lock();
            if (!current || *current != load) return;
            lists.push_back(inspector(row, environment));
        }
        // The result is posted to the application object rather than to the pane, which may be
        // gone by then. Only there, on the GUI thread, is the pane looked at: if it has been
        // destroyed or has begun another load, the lists are dropped.
        QMetaObject::invokeMethod(
            qApp,
            [self, load, rows, lists = std::move(lists)]() mutable {
                if (!self || self->currentLoad_ != load) return;
                self->takeCards(rows, std::move(lists));
                // loadedFor_ is set only here, after the full lists are in, whereas shownFor_ is
                // also set by the quick file cards. The signal therefore marks a finished reading
                // and not a first display.
                self->loadedFor_ = self->shownFor_;
                emit self->loaded();
            },
            Qt::QueuedConnection);
    });
}

void InfoSidebarView::setBottomInset(int inset) {
    if (inset == bottomInset_) return;
    bottomInset_ = inset;
    // The single column never goes below its standing 64 at the bottom: an inset of 40 leaves 64
    // and one of 90 gives 90. The comparison takes the inset as it is.
    columnLayout_->setContentsMargins(12, 10, 12, std::max(kBelowLastCard, inset));
    compareRow_->layout()->setContentsMargins(0, 0, 0, inset);
}

// Takes over one list of sections for each row, in the same order, and redraws. There must be at
// least one row, because the single case takes the first list and the other compares them all.
void InfoSidebarView::takeCards(const std::vector<RecordItem>& rows, std::vector<std::vector<InfoSection>> lists) {
    if (rows.size() == 1) {
        sections_ = std::move(lists.front());
    } else {
        compareNames_.clear();
        for (const auto& r : rows) compareNames_.push_back(r.name);
        compare_ = MediaInspector::compare(lists);
    }
    shownFor_.clear();
    for (const auto& r : rows) shownFor_.insert(r.id);
    // The keys hold section ids but not the values in the rows. The full reading often brings the
    // same ids as the cards before it, so without clearing them the new values would not be drawn.
    cardsKey_.clear();
    compareKey_.clear();
    refresh();
}

// Puts the note field for one record or Cairn at the top of the column. As long as the identity
// stays the same the existing field is kept and the initial text ignored, so a refresh caused by
// the user's own typing does not reset the cursor or the undo history.
void InfoSidebarView::showNote(const std::string& identity, const std::string& initial,
                               std::function<void(const std::string&)> save) {
    if (notes_ && notesIdentity_ == identity) {
        notes_->show();
        return;
    }
    // Another file or Cairn gets a fresh field holding its own stored note.
    const bool hadFocus = notes_ && notes_->editor()->hasFocus() && notesIdentity_ == identity;
    if (notes_) {
        // Out of sight at once: inside a menu's event loop (a right-click on a
        // sidebar row) the deletion waits until the menu closes.
        notes_->hide();
        columnLayout_->removeWidget(notes_);
        notes_->deleteLater();
    }
    notes_ = new InfoNotesField(initial, std::move(save), iconColour(), column_);
    // Position 0 puts the note above tags and cards, whatever was in the column before.
    columnLayout_->insertWidget(0, notes_);
    notesIdentity_ = identity;
    if (hadFocus) notes_->editor()->setFocus();
}

// Brings all parts of the pane in line with the model. It may be called at any time and as often
// as needed, since the steps it calls compare with what is already shown and skip the rebuilding
// where they can.
void InfoSidebarView::refresh() {
    const InfoPaneState state = InfoPaneState::of(*model_);
    shown_ = state.kind;
    LibraryViewModel* model = model_.get();
    switch (state.kind) {
    case Kind::nothing:
        stack_->setCurrentWidget(empty_);
        return;
    case Kind::comparison:
        rebuildComparison();
        // The cards are faded whenever they belong to another set of records than the one now
        // selected, so old values are not read as those of the new selection.
        compareDim_->setOpacity(shownFor_ == model->selectedRecordIDs() ? 1.0 : kStaleOpacity);
        stack_->setCurrentWidget(compareScroll_);
        remeasure(compareScroll_);
        return;
    case Kind::cairn: {
        const std::int64_t id = state.cairnId;
        const auto cairn = model->cairn(id);
        // The prefix keeps Cairns and files apart: Cairn 7 and file 7 have the identities
        // "cairn-7" and "note-7", so going from one to the other replaces the field and its save
        // callback.
        showNote("cairn-" + std::to_string(id), cairn ? cairn->notes : std::string(),
                 [model, id](const std::string& text) { model->setCairnNote(text, id); });
        tags_->hide();
        break;
    }
    case Kind::file: {
        const RecordItem& r = state.records.front();
        showNote("note-" + std::to_string(r.id), r.notes, [model, r](const std::string& text) { model->setNote(text, r); });
        std::vector<std::string> known;
        for (const auto& t : model->tags()) known.push_back(t.name);
        tags_->setLabelColour(iconColour());
        tags_->setTags(r.tags, known, [model, r](std::vector<std::string> next) { model->setTags(next, r); });
        tags_->show();
        break;
    }
    case Kind::summary:
        // The field is only hidden. If the user returns to the same record, showNote finds the
        // identity unchanged and shows it again.
        if (notes_) notes_->hide();
        tags_->hide();
        break;
    }
    rebuildCards(state);
    // Only a file can be out of date here, because a Cairn's header and the summary are built from
    // the state at hand and wait for no reading.
    const bool current = state.kind != Kind::file || shownFor_ == std::set<std::int64_t>{state.records.front().id};
    cardsDim_->setOpacity(current ? 1.0 : kStaleOpacity);
    stack_->setCurrentWidget(scroll_);
    remeasure(scroll_);
}

// Builds a key from what the cards will show and leaves them alone if it equals the last one.
// Anything newly drawn has to go into the key as well, or a change to it will not appear until
// something else changes.
void InfoSidebarView::rebuildCards(const InfoPaneState& state) {
    const QColor colour = iconColour();
    std::string key = std::to_string(static_cast<int>(state.kind)) + "|" + colour.name().toStdString() + "|";
    std::vector<InfoSection> shown;
    if (state.kind == Kind::cairn) {
        key += std::to_string(state.cairnId) + "|" + state.cairnName + "|" + std::to_string(state.cairnCount) + "|" +
               (state.cairnHasContent ? "1" : "0") + "|" + state.cairnColor.value_or("");
    } else if (state.kind == Kind::summary) {
        std::int64_t total = 0;
        for (const auto& r : state.records) total += r.size;
        InfoSection summary;
        summary.title = std::to_string(state.records.size()) + " Items Selected";
        summary.icon = "square.on.square";
        summary.rows.push_back({"", "Items", std::to_string(state.records.size())});
        summary.rows.push_back({"", "Total Size", byteCountText(total)});
        // The duration row appears only when the model has a text for it. Because the rows go into
        // the key, a duration that arrives later rebuilds the summary.
        if (const auto& duration = model_->selectionDurationText()) summary.rows.push_back({"", "Media Duration", *duration});
        for (const auto& row : summary.rows) key += row.label + "=" + row.value + "|";
        shown.push_back(std::move(summary));
    } else {
        for (const auto& s : sections_) key += s.id + "|";
        shown = sections_;
    }
    if (key == cardsKey_) return;
    cardsKey_ = key;
    QLayout* layout = cards_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The layout item can be deleted at once, but the widget goes by deleteLater, as this may
        // run while an event from inside one of the cards is being handled.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (state.kind == Kind::cairn) {
        layout->addWidget(new CairnIdentityCard(state, cards_));
        return;
    }
    const QColor secondary = secondaryText(this);
    for (const auto& s : shown) {
        layout->addWidget(sectionCard(s, state.kind == Kind::summary ? secondary : colour, cards_));
    }
}

// Builds a column for each compared record, with a divider between neighbours. The data are those
// of the last load, compare_ and compareNames_, and not the selection itself.
void InfoSidebarView::rebuildComparison() {
    const QColor colour = iconColour();
    std::string key = colour.name().toStdString() + "|";
    for (const auto& s : compare_) key += s.id + "|";
    for (const auto& n : compareNames_) key += n + "|";
    if (key == compareKey_) return;
    compareKey_ = key;
    QLayout* layout = compareRow_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (std::size_t i = 0; i < compareNames_.size(); ++i) {
        auto* column = new QWidget(compareRow_);
        column->setObjectName("infoCompareColumn");
        column->setAccessibleName(qs(compareNames_[i]));
        auto* v = new QVBoxLayout(column);
        v->setContentsMargins(kCompareColumnMargin, 10, kCompareColumnMargin, 10);
        v->setSpacing(kColumnSpacing);
        auto* name = new QWidget(column);
        auto* nameRow = new QHBoxLayout(name);
        nameRow->setContentsMargins(0, 0, 0, 0);
        nameRow->setSpacing(5);
        auto* icon = new QLabel(name);
        icon->setPixmap(Theme::symbol(iconName("doc"), palette().color(QPalette::WindowText), 13).pixmap(13, 13));
        auto* label = new MiddleElidedLabel(qs(compareNames_[i]), name);
        QFont font = label->font();
        font.setPointSizeF(kHeaderPointSize);
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        nameRow->addWidget(icon);
        nameRow->addWidget(label, 1);
        v->addWidget(name);
        // Each column runs through all the sections, including those its file has nothing in, so
        // that the same card stands at the same place in every column.
        for (const auto& s : compare_) v->addWidget(compareCard(s, i, colour, column));
        v->addStretch(1);
        layout->addWidget(column);
        // No divider follows the last column: three records give three columns and two dividers,
        // which is what fitComparison counts on.
        if (i + 1 < compareNames_.size()) {
            auto* divider = new QFrame(compareRow_);
            divider->setObjectName("infoCompareDivider");
            QPalette p = divider->palette();
            p.setColor(QPalette::WindowText, colours(this).hairline);
            divider->setPalette(p);
            layout->addWidget(divider);
        }
    }
    // The stretch takes up the space left once the columns have reached their maximum width. It
    // has no widget, so the clearing loop above just deletes its item.
    static_cast<QHBoxLayout*>(layout)->addStretch(1);
    // New columns and dividers have no size limits or frame shape yet; these are set here and not
    // only at the next resize.
    fitComparison();
}

// Chooses between columns side by side and columns one below the other by the pane's width, and
// sets the sizes to suit. It can be repeated freely, since each branch sets everything the other
// one changed.
void InfoSidebarView::fitComparison() {
    const int n = static_cast<int>(compareNames_.size());
    // Each column needs 230 and each divider 1, so three records need 3 * 230 + 2 = 692. At 691
    // they are stacked. With no records the test is false, which keeps the arithmetic from
    // mattering.
    const bool sideBySide = n > 0 && stack_->width() >= n * kCompareColumnMinimum + (n - 1);
    auto* layout = static_cast<QBoxLayout*>(compareRow_->layout());
    // Turning the existing layout keeps the widgets in place, so cards do not have to be rebuilt
    // when the pane is dragged wider or narrower.
    layout->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    compareScroll_->setHorizontalScrollBarPolicy(sideBySide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    for (QWidget* part : compareRow_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (part->objectName() == "infoCompareColumn") {
            part->setMinimumWidth(sideBySide ? kCompareColumnMinimum : 0);
            // In the stacked form the limits are lifted, so a column can fill the pane even if
            // that is narrower than 230 or wider than 360.
            part->setMaximumWidth(sideBySide ? kCompareColumnMaximum : QWIDGETSIZE_MAX);
        } else if (auto* divider = qobject_cast<QFrame*>(part); divider && part->objectName() == "infoCompareDivider") {
            divider->setFrameShape(sideBySide ? QFrame::VLine : QFrame::HLine);
            // The fixed width or height from the other direction must be lifted first. A divider
            // that was 1 wide between columns would otherwise stay 1 wide and be a dot instead of
            // a line across the pane.
            divider->setMinimumSize(0, 0);
            divider->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            if (sideBySide) {
                divider->setFixedWidth(1);
            } else {
                divider->setFixedHeight(1);
            }
        }
    }
}

void InfoSidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // This runs whichever page is showing, so the comparison already has the right direction when
    // the stack switches to it.
    fitComparison();
}

}  // namespace orvane
