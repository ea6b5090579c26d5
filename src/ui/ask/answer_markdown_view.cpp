/*
 * Draws one turn of the Ask panel: the question, then progress, an answer or a note as the turn's
 * state asks, then chips for the sources and a line on their state. TurnView's constructor builds
 * the fixed parts once, and setTurn() shows, hides and fills them as the turn advances. The answer
 * view remakes just the blocks that differ, so a streamed answer is not rebuilt whole. File
 * statuses come in through a callback, possibly later, and cause the chips to be laid out again.
 * Actions leave through hooks, each tested before its call.
 */
#include "ui/ask/answer_markdown_view.h"

#include "ui/ask/ask_texts.h"
#include "ui/kit/honeycomb.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane {

namespace {

// The panel's sizes are given for a 13-point body text; they scale with the
// desktop's own font so that the panel reads like the rest of the window.
QFont sized(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    // With a 10-point desktop font, 13 gives 10 points and 10 gives about 7.7; with an 8-point
    // one, 10 would give 6.2 and is raised to 6.5. A desktop font set in pixels reports -1 points
    // and so ends at 6.5 too, never at a negative size.
    font.setPointSizeF(std::max(6.5, QFont().pointSizeF() * points / 13.0));
    font.setWeight(weight);
    return font;
}

// The label reads its text as rich text, so callers must pass escaped HTML such as html() returns,
// not the raw words of a model or a file.
QLabel* textLabel(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// Style sheets read the #AARRGGBB form, so a translucent colour keeps its alpha: half-opaque honey
// starts with #80.
QString colourName(const QColor& colour) { return colour.name(QColor::HexArgb); }

}  // namespace

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    // place() uses the whole rectangle it is given and subtracts no margins, so they have to stay
    // zero.
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items but not the widgets in them. Deleting an item leaves its widget alive
// as a child of the parent widget, which destroys it.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

// Qt walks a layout by raising the index until it gets null, so an index out of range must return
// null.
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

// Ownership of the item passes to the caller. The later items move down by one, so calling this
// with 0 until it returns null empties the layout.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// A trial run of the same placement setGeometry() uses, moving nothing, so the height promised to
// the parent is the height the rows then take.
int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
    std::vector<AskTexts::FlowItem> sizes;
    for (auto* item : items_) sizes.push_back({double(item->sizeHint().width()), double(item->sizeHint().height())});
    // No width is given to wrap at, so the preferred size is that of the items laid out without a
    // limit.
    const auto placement = AskTexts::flow(sizes, std::nullopt, gap_);
    return {int(placement.width), int(placement.height)};
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    // The largest width and the largest height of the items, taken separately: the layout may
    // shrink until the widest item fills a row alone.
    for (auto* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
    // The base class records the rectangle, which geometry() returns later; place() does the
    // moving.
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Measures the items at their preferred sizes, has the flow computed for the rectangle's width and
// returns the height needed. Items are moved only when `apply` is set, which lets a const height
// query share the code.
int FlowLayout::place(const QRect& rect, bool apply) const {
    std::vector<AskTexts::FlowItem> sizes;
    for (auto* item : items_) sizes.push_back({double(item->sizeHint().width()), double(item->sizeHint().height())});
    const auto placement = AskTexts::flow(sizes, double(rect.width()), gap_);
    if (apply) {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            // Origins come in the order of the items and count from the layout's corner: in a
            // rectangle at (10, 20), an origin of (56, 0) puts the item at (66, 20).
            const auto [x, y] = placement.origins[i];
            items_[i]->setGeometry(QRect(QPoint(rect.x() + int(x), rect.y() + int(y)), items_[i]->sizeHint()));
        }
    }
    return int(placement.height);
}

// ---- AnswerMarkdownView ----

AnswerMarkdownView::AnswerMarkdownView(QWidget* parent) : QWidget(parent) {
    setObjectName("askAnswer");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
}

// Turns styled runs into the rich text the labels show. The styles of a run nest from code on the
// inside to the link's underline on the outside, and each piece closes its own tags, so runs can
// be joined without looking at their neighbours.
QString AnswerMarkdownView::html(const MarkdownBlocks::AttributedText& text) {
    QString out;
    for (const auto& run : text) {
        // Escaping must come before any tag is added, or the tags would be escaped as well. A bold
        // run "a<b" becomes "<b>a&lt;b</b>", and markup in the answer stays visible text.
        QString piece = QString::fromStdString(run.text).toHtmlEscaped().replace('\n', "<br>");
        if (run.intent.code) piece = "<code>" + piece + "</code>";
        if (run.intent.emphasized) piece = "<i>" + piece + "</i>";
        if (run.intent.stronglyEmphasized) piece = "<b>" + piece + "</b>";
        if (run.intent.strikethrough) piece = "<s>" + piece + "</s>";
        // Links are shown, not followed: an answer's text comes from a model.
        if (!run.link.empty()) piece = "<u>" + piece + "</u>";
        out += piece;
    }
    return out;
}

// Makes the widget for one block as a child of this view and leaves placing it to setText(). Prose
// and list items go through html(); code does not.
QWidget* AnswerMarkdownView::makeBlock(const MarkdownBlocks::Block& block) {
    using Kind = MarkdownBlocks::Block::Kind;
    const QFont body = sized(font(), 13);
    const auto inlineHtml = [](const std::string& text) { return html(MarkdownBlocks::inlineText(text)); };
    switch (block.kind) {
    case Kind::paragraph:
    case Kind::heading: {
        auto* label = textLabel(this, block.kind == Kind::heading ? sized(font(), 13, QFont::DemiBold) : body);
        if (block.kind == Kind::heading) label->setContentsMargins(0, 2, 0, 0);
        label->setText(inlineHtml(block.text));
        return label;
    }
    case Kind::bullets:
    case Kind::numbered: {
        auto* list = new QWidget(this);
        auto* grid = new QGridLayout(list);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(3);
        // The text column takes all the spare width, so the markers stay narrow and wrapped lines
        // align under the text, not under the marker.
        grid->setColumnStretch(1, 1);
        const bool numbered = block.kind == Kind::numbered;
        for (std::size_t i = 0; i < block.items.size(); ++i) {
            // Numbers count from the item's position, so a list starts at 1 whatever number the
            // answer wrote.
            auto* marker = new QLabel(numbered ? QString::number(i + 1) + "." : QString("\u2022"), list);
            marker->setFont(body);
            marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (numbered) {
                // A minimum rather than a fixed width: the grid column grows to its widest marker,
                // so the texts still line up when "10." follows "9.".
                marker->setMinimumWidth(QFontMetrics(body).horizontalAdvance(marker->text()) + 8);
                marker->setContentsMargins(0, 0, 2, 0);
            } else {
                marker->setFixedWidth(16);
            }
            grid->addWidget(marker, int(i), 0, Qt::AlignTop);
            auto* item = textLabel(list, body);
            item->setText(inlineHtml(block.items[i]));
            grid->addWidget(item, int(i), 1);
        }
        return list;
    }
    case Kind::code: {
        auto* code = new QLabel(this);
        code->setObjectName("askCode");
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The fixed font keeps its family and takes just the scaled size, a step below the body
        // text.
        mono.setPointSizeF(sized(font(), 12).pointSizeF());
        code->setFont(mono);
        // Plain text shows angle brackets and ampersands of the code as they are, and keeps its
        // line breaks and indentation.
        code->setTextFormat(Qt::PlainText);
        code->setText(QString::fromStdString(block.text));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        code->setContentsMargins(8, 8, 8, 8);
        code->setWordWrap(false);
        // The selector names this label, so the background does not spread to other labels or to
        // its tooltip.
        code->setStyleSheet(QString("QLabel#askCode { background: %1; border-radius: 6px; }")
                                .arg(colourName(Theme::colors(Theme::isDark(palette())).well)));
        return code;
    }
    }
    // A kind without a case still gets an empty widget, because setText() needs one widget for
    // each block to keep its indexes matched.
    return new QWidget(this);
}

// Called again with the whole text as an answer grows. Block i, widgets_[i] and position i of the
// column belong together before and after the call; blocks that did not change keep their widgets
// and with them any selected text.
void AnswerMarkdownView::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    auto blocks = MarkdownBlocks::parse(text);
    // The indexes cover old and new blocks and must rise, since a new widget is appended when its
    // index is past the end. Going from three blocks to two with the second changed, index 1 is
    // replaced, and index 2 loses its widget and gets no other.
    for (const std::size_t i : AskTexts::changedBlocks(blocks_, blocks)) {
        if (i < widgets_.size()) {
            column_->removeWidget(widgets_[i]);
            // The widget leaves the column at once but is destroyed from the event loop, so an
            // event it is still handling can finish.
            widgets_[i]->deleteLater();
        }
        if (i < blocks.size()) {
            QWidget* widget = makeBlock(blocks[i]);
            ++blockUpdates_;
            if (i < widgets_.size()) widgets_[i] = widget;
            else widgets_.push_back(widget);
            column_->insertWidget(int(i), widget);
        }
    }
    // Cuts off the pointers to widgets removed above when the answer has fewer blocks than before.
    widgets_.resize(blocks.size());
    // Stored last, because the comparison above needs the previous blocks.
    blocks_ = std::move(blocks);
}

// ---- TurnView ----

namespace {

// The common look of the small round buttons. With `accent` it is a honey outline for actions;
// without, a filled chip with left-aligned text that shows honey on hover.
QPushButton* chipButton(QWidget* parent, const QString& text, const QFont& font, bool accent) {
    auto* chip = new QPushButton(text, parent);
    chip->setFont(font);
    chip->setFlat(true);
    chip->setCursor(Qt::PointingHandCursor);
    const ThemeColors colours = Theme::colors(Theme::isDark(parent->palette()));
    const QColor honey = Theme::honey();
    if (accent) {
        QColor edge = honey;
        edge.setAlphaF(0.5);
        chip->setStyleSheet(QString("QPushButton { color: %1; border: 1px solid %2; border-radius: 10px; "
                                    "padding: 3px 8px; background: transparent; }")
                                .arg(colourName(honey), colourName(edge)));
    } else {
        chip->setStyleSheet(QString("QPushButton { color: palette(text); background: %1; border: 1px solid %2; "
                                    "border-radius: 10px; padding: 3px 8px; text-align: left; }"
                                    "QPushButton:hover { border-color: %3; }")
                                .arg(colourName(colours.well), colourName(colours.hairline), colourName(honey)));
    }
    return chip;
}

// A source chip's document symbol; a source that changed, went missing or was
// never read since carries an orange dot on its corner.
QIcon chipSymbol(const QColor& ink, bool drifted) {
    constexpr int kSide = 12;
    const QIcon document = Theme::symbol("text-x-generic-symbolic", ink, kSide);
    if (!drifted) return document;
    const qreal ratio = qApp->devicePixelRatio();
    // The pixmap is made in device pixels and then told its ratio, so drawing stays in units of 12
    // and sharp on dense screens: at ratio 2 it holds 24 by 24 pixels.
    QPixmap badged(QSize(kSide, kSide) * ratio);
    badged.setDevicePixelRatio(ratio);
    badged.fill(Qt::transparent);
    QPainter painter(&badged);
    painter.setRenderHint(QPainter::Antialiasing);
    document.paint(&painter, QRect(0, 0, kSide, kSide));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF9500));
    // The dot fills the lower right quarter, from (6, 6) to (12, 12).
    painter.drawEllipse(QRectF(kSide * 0.5, kSide * 0.5, kSide * 0.5, kSide * 0.5));
    return QIcon(badged);
}

QString elided(const std::string& name, const QFont& font, int width) {
    // Cutting in the middle keeps both the start of a file name and its extension readable.
    return QFontMetrics(font).elidedText(QString::fromStdString(name), Qt::ElideMiddle, width);
}

}  // namespace

TurnView::TurnView(const AskOrvane::Turn& turn, Hooks hooks, QWidget* parent)
    : QWidget(parent), turn_(turn), hooks_(std::move(hooks)) {
    setObjectName("askTurn");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* questionRow = new QHBoxLayout;
    questionRow->addSpacing(40);
    // The fixed space and the stretch push the bubble to the right and keep at least 40 pixels
    // free on its left, even for a long question.
    questionRow->addStretch(1);
    auto* bubble = new QLabel(QString::fromStdString(turn.question), this);
    bubble->setObjectName("askQuestion");
    // The question is typed text, so any tags in it are shown and not interpreted.
    bubble->setTextFormat(Qt::PlainText);
    bubble->setWordWrap(true);
    bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bubble->setFont(sized(font(), 13));
    bubble->setStyleSheet(QString("QLabel#askQuestion { color: black; background: %1; border-radius: 12px; "
                                  "padding: 8px 12px; }")
                              .arg(colourName(Theme::honey())));
    questionRow->addWidget(bubble, 0, Qt::AlignRight);
    column->addLayout(questionRow);

    readingRow_ = new QWidget(this);
    auto* readingLayout = new QHBoxLayout(readingRow_);
    readingLayout->setContentsMargins(0, 0, 0, 0);
    readingLayout->setSpacing(6);
    // The small living honeycomb: it moves while the files are read.
    auto* mark = new HoneycombView(HoneycombView::kSmallBloom, readingRow_);
    mark->setObjectName("askThinking");
    mark->setFixedSize(26, 26);
    // The mark is decoration; the label beside it carries the text for screen readers.
    mark->setAccessibleName(QString());
    // The animation follows the desktop's setting for interface effects.
    mark->setReduceMotion(!QApplication::isEffectEnabled(Qt::UI_General));
    readingLayout->addWidget(mark);
    reading_ = new QLabel(readingRow_);
    reading_->setObjectName("askReading");
    reading_->setFont(sized(font(), 12));
    reading_->setForegroundRole(QPalette::PlaceholderText);
    readingLayout->addWidget(reading_, 1);
    column->addWidget(readingRow_);

    answer_ = new AnswerMarkdownView(this);
    answer_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(answer_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        menu.addAction("Copy Answer", [this] {
            // The answer is read when the action is chosen, so the copy holds what has been
            // streamed by then, not what stood there when the view was made.
            if (hooks_.copy) hooks_.copy(MarkdownBlocks::plainText(turn_.answer));
        });
        menu.exec(answer_->mapToGlobal(at));
    });
    column->addWidget(answer_);

    note_ = new QLabel(this);
    note_->setObjectName("askNote");
    note_->setWordWrap(true);
    note_->setFont(sized(font(), 13));
    column->addWidget(note_);
    // A reply that had no model to answer with offers the pane that gets one.
    noteAction_ = new QPushButton("Open Ask Orvane Settings\u2026", this);
    noteAction_->setObjectName("askNoteAction");
    noteAction_->setToolTip("Settings \u25b8 Ask Orvane downloads and shows the models");
    noteAction_->hide();
    connect(noteAction_, &QPushButton::clicked, this, [this] {
        if (hooks_.showModelSettings) hooks_.showModelSettings();
    });
    column->addWidget(noteAction_, 0, Qt::AlignLeft);

    sources_ = new QWidget(this);
    sources_->setObjectName("askSources");
    auto* sourcesColumn = new QVBoxLayout(sources_);
    sourcesColumn->setContentsMargins(0, 0, 0, 0);
    sourcesColumn->setSpacing(5);
    caption_ = new QLabel(sources_);
    caption_->setObjectName("askSourcesCaption");
    caption_->setFont(sized(font(), 10, QFont::DemiBold));
    caption_->setForegroundRole(QPalette::PlaceholderText);
    sourcesColumn->addWidget(caption_);
    chips_ = new QWidget(sources_);
    chips_->setObjectName("askChips");
    // Passing the parent installs the layout on chips_; rebuildSources() relies on finding exactly
    // this type there.
    new FlowLayout(chips_, 6);
    sourcesColumn->addWidget(chips_);
    trust_ = new QWidget(sources_);
    auto* trustRow = new QHBoxLayout(trust_);
    trustRow->setContentsMargins(0, 2, 0, 0);
    trustRow->setSpacing(8);
    trustText_ = new QLabel(trust_);
    trustText_->setObjectName("askTrust");
    trustText_->setFont(sized(font(), 10));
    trustText_->setWordWrap(true);
    trustText_->setForegroundRole(QPalette::PlaceholderText);
    trustRow->addWidget(trustText_, 1);
    reread_ = chipButton(trust_, "Re-read them", sized(font(), 10), true);
    reread_->setToolTip("Read these files again now, so the answer can be re-asked against what they say today");
    connect(reread_, &QPushButton::clicked, this, [this] {
        // Set before the hook runs, so that a passesChanged() called from within it can clear the
        // flag again. Until then the button stays disabled and a second click cannot ask for the
        // same files.
        recheckRequested_ = true;
        // Worked out anew at the click, so the list reflects the statuses known now and not those
        // of the last redraw.
        const auto line = AskTexts::trustLine(turn_.sources, statuses_, hooks_.now ? hooks_.now() : 0);
        if (hooks_.recheck) hooks_.recheck(line.rereadable);
        updateTrustLine();
    });
    trustRow->addWidget(reread_);
    sourcesColumn->addWidget(trust_);
    column->addWidget(sources_);

    turn_.sources.clear();  // so that the first turn's sources are laid out and read
    setTurn(turn);
}

// Brings the view to the given state of the turn; meant to be called for each step of it. Which
// parts show depends on the state alone, so states may be skipped. The chips, which are dearer to
// make and start a status read, are redone only when the sources differ.
void TurnView::setTurn(const AskOrvane::Turn& turn) {
    using Kind = AskOrvane::TurnState::Kind;
    // Compared before turn_ is overwritten; afterwards the two would be equal and new sources
    // would never be drawn.
    const bool sourcesChanged = turn.sources != turn_.sources;
    turn_ = turn;
    const Kind kind = turn.state.kind;
    readingRow_->setVisible(kind == Kind::thinking);
    if (kind == Kind::thinking) {
        reading_->setText(QString::fromStdString(AskTexts::readingText(turn)));
        reading_->setAccessibleName(reading_->text());
    }
    const bool answering = kind == Kind::streaming || kind == Kind::done;
    answer_->setVisible(answering);
    if (answering) answer_->setText(turn.answer.empty() ? std::string(" ") : turn.answer);
    note_->setVisible(kind == Kind::noContext || kind == Kind::failed);
    noteAction_->setVisible(kind == Kind::failed && turn.state.needsModel);
    if (kind == Kind::noContext) {
        note_->setText("I couldn\u2019t find anything about that in your indexed files. Try rephrasing, or add the "
                       "folder it\u2019s in.");
        // The colour a failure set is taken off first, since a style sheet colour wins over the
        // foreground role.
        note_->setStyleSheet({});
        note_->setForegroundRole(QPalette::PlaceholderText);
    } else if (kind == Kind::failed) {
        note_->setText(QString("\u26a0 ") + QString::fromStdString(turn.state.message));
        note_->setStyleSheet("color: #d9822b;");
    }
    // Sources appear with the first streamed text, not while the files are still being read or
    // when the turn failed.
    sources_->setVisible(answering && !turn.sources.empty());
    caption_->setText(QString::fromStdString(AskTexts::sourcesCaption(turn.sources.size(), turn.passageCount,
                                                                      turn.summaryCount, turn.candidateFileCount)));
    if (sourcesChanged) {
        // The chips are drawn at once with the statuses at hand, then again when the new ones
        // arrive.
        rebuildSources();
        refreshStatus();
    }
}

// Empties the chip area and fills it from turn_.sources, statuses_ and expanded_. It runs after a
// change to any of them and ends with the trust line, which rests on the same data.
void TurnView::rebuildSources() {
    auto* flowLayout = static_cast<FlowLayout*>(chips_->layout());
    while (QLayoutItem* item = flowLayout->takeAt(0)) {
        // The toggle chip calls this function from its own click, so deleting it directly would
        // destroy the button while its signal is still running. The layout item has no such tie
        // and goes at once.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const QFont chipFont = sized(font(), 11);
    const double now = hooks_.now ? hooks_.now() : 0;
    const std::size_t shown = AskTexts::shownSources(turn_.sources.size(), expanded_);
    for (std::size_t i = 0; i < shown; ++i) {
        // A copy, because the chip's handlers keep it and turn_.sources may be replaced while the
        // chip exists.
        const auto source = turn_.sources[i];
        const auto it = statuses_.find(source.fileId);
        // Null means no status has been read for this file. The pointer leads into statuses_ and
        // is used only while this chip is made; the handlers look the file up again.
        const CitationStatus* status = it == statuses_.end() ? nullptr : &it->second;
        auto* chip = chipButton(chips_, elided(source.name, chipFont, 220), chipFont, false);
        chip->setObjectName("askSourceChip");
        chip->setIcon(chipSymbol(palette().color(QPalette::PlaceholderText), AskTexts::isDrifted(status)));
        chip->setAccessibleName(QString::fromStdString("Source: " + source.name));
        chip->setToolTip(QString::fromStdString(AskTexts::chipHelp(source, status, now)));
        connect(chip, &QPushButton::clicked, this, [this, source] {
            if (hooks_.show) hooks_.show(source.fileId, turn_.question);
        });
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, source](const QPoint& at) {
            QMenu menu;
            menu.addAction("Show in Orvane", [this, source] {
                if (hooks_.show) hooks_.show(source.fileId, turn_.question);
            });
            menu.addAction("Open", [this, source] {
                if (hooks_.open) hooks_.open(source.fileId);
            });
            menu.addAction("Show in File Manager", [this, source] {
                if (hooks_.reveal) hooks_.reveal(source.fileId);
            });
            // Asked for when the menu opens, so changes made since the chip was drawn are
            // included.
            const auto names = hooks_.cairnNames ? hooks_.cairnNames(source.fileId) : std::vector<std::string>{};
            if (!names.empty()) {
                menu.addSeparator();
                // One name gives "In Cairn “A”" and skips the loop below; two give "In Cairns: A,
                // B", the comma going before each name but the first.
                std::string text = names.size() == 1 ? "In Cairn \u201c" + names.front() + "\u201d" : "In Cairns: ";
                for (std::size_t n = 0; names.size() > 1 && n < names.size(); ++n)
                    text += (n ? ", " : "") + names[n];
                // Disabled entries serve as lines of information in the menu, here and for the
                // status below.
                menu.addAction(QString::fromStdString(text))->setEnabled(false);
            }
            if (const auto found = statuses_.find(source.fileId); found != statuses_.end()) {
                menu.addSeparator();
                menu.addAction(QString::fromStdString(found->second.driftText()))->setEnabled(false);
                const double time = hooks_.now ? hooks_.now() : 0;
                menu.addAction(QString::fromStdString(found->second.lastCheckedText(time)))->setEnabled(false);
            }
            menu.exec(chip->mapToGlobal(at));
        });
        flowLayout->addWidget(chip);
    }
    // An empty text means that there is nothing to expand or collapse.
    if (const auto toggle = AskTexts::toggleText(turn_.sources.size(), expanded_); !toggle.empty()) {
        auto* chip = chipButton(chips_, QString::fromStdString(toggle), chipFont, true);
        chip->setObjectName("askSourcesToggle");
        connect(chip, &QPushButton::clicked, this, [this] {
            expanded_ = !expanded_;
            rebuildSources();
        });
        flowLayout->addWidget(chip);
    }
    updateTrustLine();
}

// Refreshes the line and its button without touching the chips. It is cheap enough to call
// whenever a status, the indexing flag or a pending request changes.
void TurnView::updateTrustLine() {
    const auto line = AskTexts::trustLine(turn_.sources, statuses_, hooks_.now ? hooks_.now() : 0);
    trust_->setVisible(line.shown);
    trustText_->setText(QString::fromStdString((line.drifted ? "\u26a0 " : "\u2713 ") + line.text));
    // Either reason is enough: after a click the button stays busy through setIndexing(false)
    // until passesChanged() clears the request.
    const bool busy = recheckRequested_ || indexing_;
    // With nothing to read again the button goes away; while busy it stays in place, disabled, so
    // the row does not jump.
    reread_->setVisible(!line.rereadable.empty());
    reread_->setEnabled(!busy);
    reread_->setText(busy ? QString("Re-reading\u2026") : QString::fromStdString(line.rereadLabel));
}

// Asks for the statuses of all the turn's sources, including those behind the toggle, because the
// trust line speaks for all of them. The hook may answer later, but must do so on the GUI thread,
// since the answer rebuilds widgets.
void TurnView::refreshStatus() {
    if (turn_.sources.empty() || !hooks_.readStatuses) return;
    std::vector<std::int64_t> ids;
    for (const auto& source : turn_.sources) ids.push_back(source.fileId);
    // Each read takes the next number. If reads 1 and 2 are under way and 1 ends last, it finds 2
    // in statusGeneration_ and its older result is discarded.
    const std::uint64_t generation = ++statusGeneration_;
    // The view can be destroyed before the answer comes; the guarded pointer is then null, where a
    // captured `this` would dangle.
    QPointer<TurnView> self(this);
    hooks_.readStatuses(std::move(ids), [self, generation](Statuses statuses) {
        // A read that a newer one overtook is dropped, whichever ends last.
        if (!self || generation != self->statusGeneration_) return;
        // The whole map is replaced, so files that are no longer sources leave no stale entries.
        self->statuses_ = std::move(statuses);
        self->rebuildSources();
    });
}

// Ends the wait that a click on the re-read button began. The button is released at once, still
// judged by the old statuses; when the new ones come, rebuildSources() updates the line again.
void TurnView::passesChanged() {
    refreshStatus();
    recheckRequested_ = false;
    updateTrustLine();
}

void TurnView::setIndexing(bool running) {
    // Kept apart from recheckRequested_, so indexing started elsewhere disables the button too,
    // and its end does not cancel a request still waiting.
    indexing_ = running;
    updateTrustLine();
}

}  // namespace orvane
