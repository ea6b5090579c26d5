/*
 * Shows one organise run for review and carries the user's edits back to the session held by the
 * view model. The model's session flows in through sessionChanged, which refreshes the texts and
 * picks one of three stacked pages: waiting, message or proposals. Edits flow the other way: a
 * control in OrganizeRows calls the edit callback, which hands a small change function to the
 * model. Rows address proposals by position, so they are built anew when the session or its phase
 * changes. Closing runs through done or apply, and the shared closing_ flag keeps the session from
 * being ended after it was applied.
 */
#include "ui/organise/organize_sheet.h"

#include "library/library_view_model.h"
#include "ui/organise/sheet_parts.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont sized(qreal points, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QColor secondary(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }
// Sets the alpha outright rather than scaling it, so whatever alpha the placeholder colour carried
// is replaced by 0.72.
QColor tertiary(const QWidget* w) {
    QColor c = secondary(w);
    c.setAlphaF(0.72);
    return c;
}

QLabel* label(const QString& text, qreal points, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(text, parent);
    l->setFont(sized(points, weight));
    // File names and suggested texts end up here; plain text keeps QLabel from reading something
    // like "<b>" in them as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

void tint(QLabel* l, const QColor& colour) {
    // The label's palette is read-only in place, so a copy is changed and set back. The other
    // colour roles stay as they were.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
}

// A label of at most two wrapped lines.
QLabel* twoLines(const QString& text, qreal points, QWidget* parent) {
    auto* l = label(text, points, parent);
    l->setWordWrap(true);
    // Room for two line heights and two spare pixels: with a line spacing of 14 the cap is 30.
    // Longer text is clipped there, without an ellipsis. Callers add only a left margin, as a top
    // or bottom one would eat into this height.
    l->setMaximumHeight(QFontMetrics(l->font()).lineSpacing() * 2 + 2);
    tint(l, tertiary(parent));
    return l;
}

// A hexagon with a corner at the top.
QPainterPath hexagon(QPointF centre, qreal radius) {
    QPainterPath path;
    for (int i = 0; i < 6; ++i) {
        // The y axis points down, so -90 degrees is straight up. The corners then run clockwise: i
        // = 1 lies at -30 degrees, the upper right.
        const qreal angle = (60.0 * i - 90.0) * M_PI / 180.0;
        const QPointF corner = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        i == 0 ? path.moveTo(corner) : path.lineTo(corner);
    }
    path.closeSubpath();
    return path;
}

QPixmap hexagonMark(int size, const QColor& colour, qreal ratio) {
    // The pixmap is sized in device pixels and drawn in logical ones: size 11 at ratio 2 gives 22
    // by 22 pixels, while the painter still counts to 11. The ratio must be set before the painter
    // opens, or the shape would fill only a part of the pixmap.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel is left free around the corners so that their smoothed edges aren't cut off:
    // size 11 gives a radius of 5.
    p.fillPath(hexagon(QPointF(size / 2.0, size / 2.0), size / 2.0 - 0.5), colour);
    return pixmap;
}

QString fileCount(std::size_t count) { return count == 1 ? "1 file" : QString::number(count) + " files"; }

}  // namespace

// ---- Rows ----

OrganizeRows::OrganizeRows(const OrganizeSession& session, Edit edit, QWidget* parent)
    : QWidget(parent), edit_(std::move(edit)) {
    // The session is read only while the rows are built. Afterwards a row knows its proposal by
    // index alone and reaches it through edit_.
    setObjectName("organizeRows");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    const bool isTags = session.kind == AutoOrganizer::Kind::tags;
    // Only the list that belongs to the session's kind is counted and read; the other is ignored.
    const std::size_t count = isTags ? session.tags.size() : session.cairns.size();
    for (std::size_t i = 0; i < count; ++i) {
        column->addWidget(isTags ? tagRow(session.tags[i], i) : cairnRow(session.cairns[i], i));
        // The hairline sits in a holder of its own, because the indent of 20 that lines it up with
        // the row's content is a layout margin. The holder's layout takes the hairline over as a
        // child.
        auto* line = new QWidget(this);
        auto* indent = new QHBoxLayout(line);
        indent->setContentsMargins(20, 0, 0, 0);
        indent->addWidget(sheet_parts::hairline(this));
        column->addWidget(line);
    }
    // The scroll area stretches this widget to its full height; the stretch takes the slack, so a
    // few rows stay together at the top.
    column->addStretch(1);
}

// Builds a line of file name and tag ticks with the reason below it. The handlers keep positions
// instead of the proposal reference, since they run long after this call has returned.
QWidget* OrganizeRows::tagRow(const AutoOrganizer::TagProposal& proposal, std::size_t index) {
    auto* row = new QWidget(this);
    row->setObjectName("tagRow");
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(20, 7, 20, 7);
    lines->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(Theme::symbol("text-x-generic-symbolic", secondary(this), 11).pixmap(11, 11));
    icon->setFixedWidth(11);
    top->addWidget(icon);
    auto* name = label(qs(proposal.name), 12, row, QFont::Medium);
    name->setToolTip(qs(proposal.readFrom));
    name->setMinimumWidth(60);
    // An ignored width hint lets a long file name give way to the ticks beside it, down to the
    // minimum of 60, instead of pushing the row wider than the sheet.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(name, 1);
    top->addSpacing(8);
    const bool dark = Theme::isDark(palette());
    for (std::size_t t = 0; t < proposal.tags.size(); ++t) {
        const auto& tag = proposal.tags[t];
        auto* box = new QCheckBox(qs(tag.tag), row);
        box->setObjectName("suggestedTag");
        box->setFont(sized(11));
        box->setChecked(tag.accepted);
        box->setAccessibleName(qs("Tag “" + tag.tag + "” for " + proposal.name));
        // Connected after setChecked, so filling in the stored state isn't reported as an edit.
        // The tick of the third tag in the first row writes tags[0].tags[2].accepted.
        connect(box, &QCheckBox::toggled, this, [this, index, t](bool on) {
            edit_([&](OrganizeSession& s) {
                // Both positions are checked against the session as it is now; a tick that no
                // longer has a counterpart changes nothing.
                if (index < s.tags.size() && t < s.tags[index].tags.size()) s.tags[index].tags[t].accepted = on;
            });
        });
        top->addWidget(box);
        if (tag.isNew) {
            auto* badge = label("NEW", 8, row, QFont::Bold);
            badge->setObjectName("newTagBadge");
            badge->setToolTip("A tag you don\u2019t have yet \u2014 it\u2019ll be created if you apply it");
            badge->setContentsMargins(4, 1, 4, 1);
            badge->setStyleSheet(QString("QLabel#newTagBadge { background: %1; color: %2; border-radius: 6px; }")
                                     .arg(Theme::colors(dark).well.name(), secondary(this).name()));
            top->addWidget(badge);
        }
    }
    lines->addLayout(top);
    auto* why = twoLines(qs(proposal.why), 10.5, row);
    // The icon's width of 11 and the spacing of 8 make 19, which puts the reason right under the
    // file name.
    why->setContentsMargins(19, 0, 0, 0);
    lines->addWidget(why);
    return row;
}

// Builds a line of tick, mark, editable name and file count, then the file names and the reason.
// As in tagRow, the handlers go by index.
QWidget* OrganizeRows::cairnRow(const AutoOrganizer::CairnProposal& proposal, std::size_t index) {
    auto* row = new QWidget(this);
    row->setObjectName("cairnRow");
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(20, 8, 20, 8);
    lines->setSpacing(5);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* box = new QCheckBox(row);
    box->setObjectName("acceptCairn");
    box->setChecked(proposal.accepted);
    box->setAccessibleName(qs("Create the Cairn “" + proposal.name + "”"));
    top->addWidget(box);
    auto* mark = new QLabel(row);
    mark->setPixmap(hexagonMark(11, Theme::honey(), devicePixelRatioF()));
    top->addWidget(mark);
    auto* name = new QLineEdit(qs(proposal.name), row);
    name->setObjectName("cairnName");
    name->setPlaceholderText("Cairn name");
    name->setAccessibleName("Cairn name");
    name->setFont(sized(12));
    name->setFixedWidth(220);
    // The name can be edited only while the proposal is ticked. This sets the first state; the
    // toggle handler below keeps it in step.
    name->setEnabled(proposal.accepted);
    top->addWidget(name);
    auto* count = label(fileCount(proposal.fileIds.size()), 11, row);
    tint(count, secondary(this));
    top->addWidget(count);
    top->addStretch(1);
    lines->addLayout(top);
    // The name field may be held as a plain pointer: it and the box are children of the same row
    // and are destroyed together.
    connect(box, &QCheckBox::toggled, this, [this, index, name](bool on) {
        name->setEnabled(on);
        edit_([&](OrganizeSession& s) {
            if (index < s.cairns.size()) s.cairns[index].accepted = on;
        });
    });
    // textEdited reports typing only, not text set by code. Each keystroke is stored as it stands,
    // with no trimming, so a blank name reaches the session too.
    connect(name, &QLineEdit::textEdited, this, [this, index](const QString& text) {
        edit_([&](OrganizeSession& s) {
            if (index < s.cairns.size()) s.cairns[index].name = text.toStdString();
        });
    });
    QStringList names;
    for (const auto& n : proposal.fileNames) names << qs(n);
    auto* files = twoLines(names.join(" \u00b7 "), 11, row);
    // Replaces the fainter colour that twoLines has already given the label, so the file names
    // stand out from the reason below.
    tint(files, secondary(this));
    files->setContentsMargins(26, 0, 0, 0);
    lines->addWidget(files);
    auto* why = twoLines(qs(proposal.why), 10.5, row);
    why->setContentsMargins(26, 0, 0, 0);
    lines->addWidget(why);
    return row;
}

// ---- The waiting mark ----

WaitingCells::WaitingCells(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(30, 30);
    setAccessibleName("Thinking");
    timer_->setInterval(90);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The ring has six cells and the light takes six steps from one to the next, hence 36. At
        // 90 ms a step, a full turn takes 3.24 seconds.
        step_ = (step_ + 1) % 36;
        update();
    });
    timer_->start();
}

// Stopping the timer is also what tells paintEvent to draw the still picture. The explicit update
// is needed because no further tick would ask for a repaint.
void WaitingCells::setReduceMotion(bool on) {
    on ? timer_->stop() : timer_->start();
    step_ = 0;
    update();
}

void WaitingCells::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Seven cells; the light runs round the ring of six.
    const qreal r = 5.2;
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Cells are drawn 0.6 smaller than the grid radius, which leaves a gap of about one pixel
    // between neighbours.
    auto cell = [&](QPointF at, qreal alpha) {
        QColor c = Theme::honey();
        c.setAlphaF(alpha);
        p.fillPath(hexagon(at, r - 0.6), c);
    };
    cell(centre, 1.0);
    // Position of the light on the ring, from 0 up to but not including 6; step 9 puts it at 1.5,
    // halfway between cells 1 and 2.
    const qreal lit = step_ / 6.0;
    for (int i = 0; i < 6; ++i) {
        // In a honeycomb of cells with a corner at the top, the neighbours lie at multiples of 60
        // degrees, and their centres are r times the root of three away, here about 9 pixels.
        const qreal angle = (60.0 * i - 60.0) * M_PI / 180.0;
        // How far the cell lies ahead of the light, wrapped into 0 to 6; adding 6 keeps fmod from
        // returning a negative number. With the light at 1.5, cell 2 is 0.5 ahead and gets an
        // alpha of 0.94, while cell 1, just passed, is 5.5 ahead and gets 0.31. Without the timer
        // the six cells share a flat 0.6.
        const qreal distance = std::fmod(i - lit + 6.0, 6.0);
        cell(centre + QPointF(r * std::sqrt(3.0) * std::cos(angle), r * std::sqrt(3.0) * std::sin(angle)),
             timer_->isActive() ? 0.25 + 0.75 * (1.0 - distance / 6.0) : 0.6);
    }
}

// ---- The sheet ----

OrganizeSheet::OrganizeSheet(std::shared_ptr<LibraryViewModel> model, std::function<void()> showModelSettings,
                             QWidget* parent)
    : QDialog(parent), model_(std::move(model)), showModelSettings_(std::move(showModelSettings)) {
    // Builds the header, the three pages and the footer once. Later changes only refill these
    // widgets, apart from the proposal rows, which are replaced whole.
    setObjectName("organizeSheet");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLines = new QVBoxLayout(header);
    headerLines->setContentsMargins(20, 12, 20, 12);
    headerLines->setSpacing(4);
    title_ = label({}, 13, header, QFont::DemiBold);
    title_->setObjectName("organizeTitle");
    title_->setAlignment(Qt::AlignHCenter);
    subtitle_ = label({}, 11, header);
    subtitle_->setObjectName("organizeSubtitle");
    subtitle_->setAlignment(Qt::AlignHCenter);
    subtitle_->setWordWrap(true);
    tint(subtitle_, secondary(this));
    headerLines->addWidget(title_);
    headerLines->addWidget(subtitle_);
    column->addWidget(header);
    column->addWidget(sheet_parts::hairline(this));

    // rebuildContent selects pages by number, so the order of the addWidget calls matters: 0 is
    // waiting, 1 is the message, 2 is the proposals.
    content_ = new QStackedWidget(this);
    content_->setMinimumHeight(kContentMinimum);
    content_->setMaximumHeight(kContentMaximum);
    auto* working = new QWidget(content_);
    auto* workingRow = new QHBoxLayout(working);
    workingRow->setSpacing(10);
    workingRow->addStretch(1);
    thinking_ = new WaitingCells(working);
    workingRow->addWidget(thinking_);
    auto* thinkingText = label("Thinking\u2026", 12, working);
    thinkingText->setObjectName("thinkingText");
    tint(thinkingText, secondary(this));
    workingRow->addWidget(thinkingText);
    workingRow->addStretch(1);
    content_->addWidget(working);

    auto* message = new QWidget(content_);
    auto* messageLines = new QVBoxLayout(message);
    messageLines->setContentsMargins(40, 20, 40, 20);
    messageLines->setSpacing(6);
    messageLines->addStretch(1);
    auto* icon = new QLabel(message);
    icon->setObjectName("messageIcon");
    icon->setAlignment(Qt::AlignHCenter);
    messageLines->addWidget(icon);
    messageTitle_ = label({}, 15, message, QFont::DemiBold);
    messageTitle_->setObjectName("messageTitle");
    messageTitle_->setAlignment(Qt::AlignHCenter);
    messageLines->addWidget(messageTitle_);
    message_ = label({}, 12, message);
    message_->setObjectName("messageText");
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    tint(message_, secondary(this));
    messageLines->addWidget(message_);
    // Without a model, the way to one.
    getModel_ = new QPushButton("Open Ask Orvane Settings\u2026", message);
    getModel_->setObjectName("organizeGetModel");
    getModel_->hide();
    connect(getModel_, &QPushButton::clicked, this, [this] {
        if (showModelSettings_) showModelSettings_();
    });
    messageLines->addWidget(getModel_, 0, Qt::AlignHCenter);
    messageLines->addStretch(1);
    content_->addWidget(message);

    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName("organizeProposals");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is always there keeps the rows from changing width with the number of
    // proposals.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setAccessibleName("Suggestions");
    content_->addWidget(scroll_);
    column->addWidget(content_, 1);
    column->addWidget(sheet_parts::hairline(this));

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 14, 14, 14);
    footerRow->setSpacing(10);
    footerNote_ = label({}, 11, footer);
    footerNote_->setObjectName("organizeFooterNote");
    footerNote_->setWordWrap(true);
    tint(footerNote_, secondary(this));
    footerRow->addWidget(footerNote_, 1);
    // Keeps the buttons at the trailing edge while the note is hidden.
    footerRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cancel_ = new QPushButton("Cancel", footer);
    cancel_->setObjectName("organizeCancel");
    // Without this, Cancel would take over the default role when it gets the focus, and Return
    // would cancel instead of apply.
    cancel_->setAutoDefault(false);
    // reject ends in the virtual done, so Cancel and Escape both end the session there.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    footerRow->addWidget(cancel_);
    apply_ = new QPushButton("Apply", footer);
    apply_->setObjectName("organizeApply");
    apply_->setDefault(true);
    connect(apply_, &QPushButton::clicked, this, &OrganizeSheet::apply);
    footerRow->addWidget(apply_);
    column->addWidget(footer);

    sheet_parts::makeProminent(apply_);
    icon->setPixmap(Theme::symbol("dialog-warning-symbolic", secondary(this), 28).pixmap(28, 28));
    // Has to come last, since it writes to labels and buttons created above. If the model has no
    // session, the sheet stays on the waiting page with blank texts.
    sessionChanged();
}

void OrganizeSheet::setReduceMotion(bool on) { thinking_->setReduceMotion(on); }

void OrganizeSheet::sessionChanged() {
    const auto& current = model_->organizeSession();
    if (!current) return;
    const OrganizeSession& session = *current;
    // shownPhase_ starts out empty, so the first session is always built, whatever its id. A tick
    // or a typed name changes neither id nor phase, so the row being edited survives with its
    // focus and cursor.
    if (session.id != shownId_ || session.phase != shownPhase_) {
        shownId_ = session.id;
        shownPhase_ = session.phase;
        rebuildContent(session);
    }
    title_->setText(qs(session.title()));
    setWindowTitle(qs(session.title()));
    subtitle_->setText(qs(session.subtitle()));
    footerNote_->setText(session.phase == OrganizeSession::Phase::ready ? qs(session.footerNote()) : QString());
    footerNote_->setVisible(session.phase == OrganizeSession::Phase::ready);
    // Accepted proposals are counted only once the run is ready; until then the button's title is
    // made for zero.
    apply_->setText(qs(session.applyTitle(session.phase == OrganizeSession::Phase::ready ? session.acceptedCount() : 0)));
    apply_->setEnabled(session.canApply());
    apply_->setAccessibleName(apply_->text());
}

// Fills and selects the page for the phase. A ready run without proposals shares the message page
// with a failed one.
void OrganizeSheet::rebuildContent(const OrganizeSession& session) {
    switch (session.phase) {
    case OrganizeSession::Phase::working: content_->setCurrentIndex(0); return;
    case OrganizeSession::Phase::failed:
        messageTitle_->setText("Couldn\u2019t suggest");
        message_->setText(qs(session.failure));
        // The settings button appears only for the one failure that a model would cure, recognised
        // by its exact text, and only if the sheet was given a way to open the settings.
        getModel_->setVisible(session.failure == AutoOrganizer::Failure::kUnavailableText && showModelSettings_);
        content_->setCurrentIndex(1);
        return;
    case OrganizeSession::Phase::ready: break;
    }
    // The button may still be showing from an earlier failure on the shared message page.
    getModel_->hide();
    if (!session.hasProposals()) {
        messageTitle_->setText("Nothing to suggest");
        message_->setText(qs(session.nothingToSuggest()));
        content_->setCurrentIndex(1);
        return;
    }
    // The callback holds the model weakly, so the rows don't prolong its life. An edit made after
    // the model is gone is dropped.
    std::weak_ptr<LibraryViewModel> weak = model_;
    auto* rows = new OrganizeRows(session, [weak](const std::function<void(OrganizeSession&)>& edit) {
        if (auto model = weak.lock()) model->editOrganizeSession(edit);
    });
    // The scroll area owns its widget and deletes the previous rows here, so this must not run
    // from inside a row's own handler. Edits keep to that as long as they leave the session's id
    // and phase alone.
    scroll_->setWidget(rows);
    content_->setCurrentIndex(2);
}

// Return can reach this as well as a click, so the session is checked again. If there is nothing
// to apply, the sheet stays open.
void OrganizeSheet::apply() {
    if (!model_->organizeSession() || !model_->organizeSession()->canApply()) return;
    // Set before the model is called, so that a close arriving while it applies doesn't make done
    // clear the session.
    closing_ = true;
    // A copy, because the model's own session may be replaced or cleared while the changes are
    // applied.
    const OrganizeSession session = *model_->organizeSession();
    hide();
    model_->applyOrganizeSession(session);
    // The base version is called by name; the work of the override is already settled here.
    QDialog::done(QDialog::Accepted);
}

void OrganizeSheet::done(int result) {
    // Every way of closing ends the session; a run still working is stopped.
    if (!closing_) {
        closing_ = true;
        // Only the session on show is ended. If the model has moved on to another run, its id
        // differs and that run is left alone.
        if (model_->organizeSession() && model_->organizeSession()->id == shownId_) model_->setOrganizeSession(std::nullopt);
    }
    QDialog::done(result);
}

}  // namespace orvane
