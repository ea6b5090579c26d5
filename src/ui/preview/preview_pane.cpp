/*
 * Shows the selected record: a header with its facts and zoom controls above either a placeholder
 * card or the file's own preview. Model notifications lead to refresh, which works out the
 * content, rebuilds the header when the record changed, and then either passes the new zoom to the
 * preview in place or replaces the body. The header has to come before the body, because a new
 * preview takes its zoom from the controls the header just built. Zoom and page layout live in the
 * settings store; the controls write there first and then signal the pane, which forwards the
 * change to the current preview.
 */
#include "ui/preview/preview_pane.h"

#include "base/settings_keys.h"
#include "library/library_view_model.h"
#include "ui/files/placeholder_card.h"
#include "ui/files/record_icon.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/view_options.h"
#include "ui/preview/preview_dispatch.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/theme.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace orvane {

namespace {

using Property = LibraryViewModel::Property;
using Shows = PreviewPaneRules::Shows;

constexpr int kHeaderIconSide = 36;
constexpr int kFolderTextWidth = 320;

// Gives a font 1.5 points smaller than the base but not below 7: a base of 10 gives 8.5, and 8
// gives 7. A font sized in pixels reports -1 as its point size and so also ends at 7.
QFont captionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1.5));
    return font;
}

// An abbreviated date with a short time, as the Info pane writes it.
QString headerCaption(const RecordItem& record) {
    return recordFactsLine(record, QString::fromStdString(ViewOptions::abbreviatedDateText(record.modified)));
}

// Changes one role in a copy of the widget's own palette, so its other colours stay. Without the
// auto fill a plain child widget would not paint that colour at all.
void paintBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The header's folder: a flat button of one line whose path gives way from its
// start, keeping the folder's own name in sight, in as much room as the pane
// leaves beside the zoom controls (never wider than kFolderTextWidth).
class FolderButton : public QToolButton {
public:
    using QToolButton::QToolButton;

    // The geometry update is needed even when the shortened text comes out the same, since
    // sizeHint depends on the full path.
    void setFolder(const QString& folder) {
        folder_ = folder;
        elide();
        updateGeometry();
    }
    // The base hint measures the text now shown, which may be shortened; this swaps that width for
    // the full path's, capped. With a base hint of 130 for a text 100 wide and a path of 500, the
    // result is 130 + 320 - 100 = 350. Asking for the shortened width instead would keep the
    // button from growing back when the pane widens.
    QSize sizeHint() const override {
        QSize size = QToolButton::sizeHint();
        size.rwidth() += std::min(kFolderTextWidth, fontMetrics().horizontalAdvance(folder_)) -
                         fontMetrics().horizontalAdvance(text());
        return size;
    }
    // A minimum width of zero lets the layout squeeze the button as far as it must; elide then
    // fits the text to what is left.
    QSize minimumSizeHint() const override { return {0, QToolButton::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QToolButton::resizeEvent(event);
        elide();
    }

private:
    // The base class's hint minus its text leaves the button's own padding, so the call must stay
    // qualified: the override here already counts the full path. At a width of 200 with 30 of
    // padding, the path gets 170; a button narrower than its padding gets 0, not a negative width.
    void elide() {
        const int chrome = QToolButton::sizeHint().width() - fontMetrics().horizontalAdvance(text());
        const int room = std::max(0, std::min(kFolderTextWidth, width() - chrome));
        const QString shown = fontMetrics().elidedText(folder_, Qt::ElideLeft, room);
        if (shown != text()) setText(shown);
    }
    QString folder_;
};

}  // namespace

// ---- Controls ----

PreviewControls::PreviewControls(KeyValueStore& settings, bool showsLayout, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName("previewControls");
    setToolTip("Preview zoom");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    const QColor ink = palette().color(QPalette::PlaceholderText);
    auto* smaller = new QLabel(this);
    smaller->setPixmap(Theme::symbol("zoom-out-symbolic", ink, 12).pixmap(12, 12));
    row->addWidget(smaller);
    // The slider's handle reaches the ends of its groove: a little air keeps
    // it off the glyphs on either side.
    row->addSpacing(3);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("previewZoomSlider");
    slider_->setAccessibleName("Preview zoom");
    slider_->setRange(static_cast<int>(Settings::previewZoom.minimum), static_cast<int>(Settings::previewZoom.maximum));
    slider_->setFixedWidth(100);
    // Set before the signal is connected, so building the controls writes nothing to the settings.
    slider_->setValue(static_cast<int>(zoom()));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // The slider holds whole numbers while the store may hold a fraction. With 133.7 stored, a
        // slider at 133 counts as unchanged and the fraction is kept.
        if (static_cast<int>(zoom()) != value) store(value);
    });
    row->addWidget(slider_);
    row->addSpacing(3);
    auto* larger = new QLabel(this);
    larger->setPixmap(Theme::symbol("zoom-in-symbolic", ink, 13).pixmap(13, 13));
    row->addWidget(larger);

    readout_ = new QToolButton(this);
    readout_->setObjectName("previewZoomReadout");
    readout_->setAutoRaise(true);
    readout_->setToolTip("Click to type a zoom percentage");
    readout_->setAccessibleName("Zoom percentage");
    readout_->setFixedWidth(44);
    connect(readout_, &QToolButton::clicked, this, [this] { beginEditing(); });
    row->addWidget(readout_);
    field_ = new QLineEdit(this);
    field_->setObjectName("previewZoomField");
    field_->setAccessibleName("Zoom percentage");
    field_->setAlignment(Qt::AlignRight);
    field_->setFixedWidth(48);
    field_->hide();
    // The filter sees Escape and the loss of focus before the field does.
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::returnPressed, this, [this] { commitEditing(); });
    row->addWidget(field_);

    if (showsLayout) {
        auto* rule = new QFrame(this);
        rule->setFrameShape(QFrame::VLine);
        rule->setFixedHeight(12);
        row->addWidget(rule);
        // A button group is exclusive by default, so checking one button unchecks the other. That
        // is why listening to the two-page button alone covers both directions.
        auto* group = new QButtonGroup(this);
        const auto layoutButton = [&](const char* name, const char* icon, const QString& tip) {
            auto* button = new QToolButton(this);
            button->setObjectName(name);
            button->setCheckable(true);
            button->setAutoRaise(true);
            button->setIcon(Theme::symbol(icon, palette().color(QPalette::WindowText), 14));
            button->setToolTip(tip);
            button->setAccessibleName(tip);
            group->addButton(button);
            row->addWidget(button);
            return button;
        };
        single_ = layoutButton("previewSinglePage", "view-paged-symbolic", "Single page");
        two_ = layoutButton("previewTwoPages", "view-dual-symbolic", "Two pages side by side");
        // The stored choice is checked before the connection below, so restoring it neither writes
        // the setting nor emits twoUpEdited.
        const bool twoUp = readSetting(settings_, Settings::previewTwoUp);
        (twoUp ? two_ : single_)->setChecked(true);
        connect(two_, &QToolButton::toggled, this, [this](bool on) {
            settings_.setValue(Settings::previewTwoUp.key, on);
            emit twoUpEdited(on);
        });
    }
    showReadout();
}

// Reads the store each time instead of keeping a copy, so a zoom written elsewhere is picked up. A
// stored value outside the range reads as the nearer end.
double PreviewControls::zoom() const {
    return std::clamp(readSetting(settings_, Settings::previewZoom), Settings::previewZoom.minimum,
                      Settings::previewZoom.maximum);
}

// Asks whether the field itself was hidden, not whether it is on screen, so the answer holds even
// while the pane around it is not visible.
bool PreviewControls::editing() const { return !field_->isHidden(); }

// The setting is written first because showReadout reads it back, and listeners of zoomEdited then
// find the store already up to date.
void PreviewControls::store(double percent) {
    settings_.setValue(Settings::previewZoom.key, percent);
    showReadout();
    emit zoomEdited(percent);
}

// Cuts the fraction off rather than rounding: 133.7 reads as 133%. The slider is moved with its
// signals blocked, so showing a value cannot store one.
void PreviewControls::showReadout() {
    readout_->setText(QString::number(static_cast<int>(std::trunc(zoom()))) + "%");
    const QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(zoom()));
}

void PreviewControls::zoomChanged() { showReadout(); }

// The text is filled in before the field appears. Taking the focus waits for the next turn of the
// event loop, with the field as the timer's context, so the call is dropped if the field is
// destroyed first.
void PreviewControls::beginEditing() {
    field_->setText(QString::number(static_cast<int>(std::trunc(zoom()))));
    readout_->hide();
    field_->show();
    // After the field is laid out and can take the focus.
    QTimer::singleShot(0, field_, [this] {
        field_->setFocus(Qt::OtherFocusReason);
        field_->selectAll();
    });
}

// Hiding a focused field makes it lose the focus, which the event filter turns into another
// commit; ending_ stops that second pass. When the typed text gives no zoom, nothing is stored and
// the readout returns with its former value.
void PreviewControls::commitEditing() {
    if (field_->isHidden() || ending_) return;
    ending_ = true;
    const std::string typed = field_->text().toStdString();
    field_->hide();
    readout_->show();
    if (const auto percent = PreviewPaneRules::committedZoom(typed)) store(*percent);
    ending_ = false;
}

void PreviewControls::cancelEditing() {
    if (field_->isHidden()) return;
    // Set around the hide, because the focus loss it causes would otherwise commit the very text
    // being abandoned.
    ending_ = true;
    field_->hide();
    readout_->show();
    ending_ = false;
}

bool PreviewControls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancelEditing();
            // Escape ends here and is not passed on. A focus loss, by contrast, is committed and
            // still goes through to the field, which has its own work to do on it.
            return true;
        }
        if (event->type() == QEvent::FocusOut) commitEditing();
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewControls::paintEvent(QPaintEvent*) {
    const ThemeColors colours = Theme::colors(Theme::isDark(palette()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the one-pixel outline on whole pixels inside the widget. A
    // control 24 high gives a capsule of 23 and a corner radius of 11.5, which makes the ends half
    // circles.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colours.hairline, 1));
    painter.setBrush(colours.well);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
}

// ---- Pane ----

PreviewPane::PreviewPane(std::shared_ptr<LibraryViewModel> model, KeyValueStore& settings, ViewOptions& options,
                         ThumbnailCache& thumbnails, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), settings_(settings), options_(options), thumbnails_(thumbnails) {
    setObjectName("previewPane");
    setAccessibleName("Preview");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    header_ = new QWidget(this);
    header_->setObjectName("recordHeader");
    layout_->addWidget(header_);
    // A hairline in the theme's colour (a frame's line takes the style's, too bright in dark).
    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    layout_->addWidget(divider_);
    body_ = new QWidget(this);
    body_->setObjectName("previewBody");
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the body whatever height the header and the hairline leave.
    layout_->addWidget(body_, 1);
    card_ = new PlaceholderCard(body_);
    bodyLayout->addWidget(card_);

    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(10, 10, 10, 10);
    headerRow->setSpacing(10);
    icon_ = new QLabel(header_);
    icon_->setFixedSize(kHeaderIconSide, kHeaderIconSide);
    headerRow->addWidget(icon_, 0, Qt::AlignTop);
    auto* facts = new QVBoxLayout;
    facts->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    // The name and the facts give way to the zoom controls, shortened in the
    // middle, rather than pushing them over each other in a narrow pane.
    auto* name = new MiddleElidedLabel({}, header_);
    name->setObjectName("recordHeaderName");
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    nameRow->addWidget(name);
    trashBadge_ = new QLabel("In Trash", header_);
    trashBadge_->setObjectName("inTrashBadge");
    trashBadge_->setToolTip("This file is in the Trash \u2014 emptying the Trash will delete it");
    trashBadge_->setFont(captionFont(font()));
    trashBadge_->setContentsMargins(6, 1, 6, 1);
    nameRow->addWidget(trashBadge_);
    nameRow->addStretch(1);
    facts->addLayout(nameRow);
    caption_ = new MiddleElidedLabel({}, header_);
    caption_->setObjectName("recordHeaderCaption");
    // Kind, size and date go onto a line each as the room needs, so the date reads whole.
    caption_->setWrapsAt(QStringLiteral(" \u00B7 "));
    caption_->setFont(captionFont(font()));
    caption_->setForegroundRole(QPalette::PlaceholderText);
    facts->addWidget(caption_);
    folder_ = new FolderButton(header_);
    folder_->setObjectName("recordHeaderFolder");
    folder_->setAutoRaise(true);
    folder_->setToolTip("Show in Folder");
    folder_->setFont(captionFont(font()));
    connect(folder_, &QToolButton::clicked, this, [this] {
        // Reads the record at the time of the click, so this one connection serves each row the
        // header goes on to show. Rows with a negative id are not treated as files and open
        // nothing.
        if (headerRecord_ && headerRecord_->id >= 0) model_->showInFileManager(*headerRecord_);
    });
    facts->addWidget(folder_, 0, Qt::AlignLeft);
    headerRow->addLayout(facts, 1);

    // The observer holds a bare pointer to the pane; the token is what the destructor needs to
    // take it back.
    token_ = model_->observe([this](Property property) { modelChanged(static_cast<int>(property)); });
    applyColours();
    // Shows the state the model already has, without waiting for a change.
    refresh();
}

// The model is shared and may outlive the pane, so the observer has to go before the pane does.
PreviewPane::~PreviewPane() { model_->unobserve(token_); }

PlaceholderCard* PreviewPane::card() const { return card_->isHidden() ? nullptr : card_; }

// Takes the property as an int because the header only forward-declares the model, whose nested
// enum cannot be named there. Properties not listed leave the pane as it is.
void PreviewPane::modelChanged(int raw) {
    switch (static_cast<Property>(raw)) {
    case Property::selectedRecordIDs:
    case Property::records:
    case Property::mountedVolumeUUIDs:
    case Property::searchText:
    case Property::searchTerms:
    case Property::citationHighlightTerms:
    case Property::everything: refresh(); break;
    default: break;
    }
}

// The order matters: the zoom reset comes before new controls read the setting, the terms are
// stored before showBody puts them into the request, and shown_ is replaced last because the
// comparison needs the previous content.
void PreviewPane::refresh() {
    const LibraryViewModel& model = *model_;
    const auto selected = model.selectedRecord();
    PreviewPaneRules::Content content =
        PreviewPaneRules::content(selected, model.selectedRecords().size(), model.mountedVolumeUUIDs());
    if (content.record) {
        // Another row while one is shown starts again at 100%; coming back
        // from no selection keeps the zoom the user left.
        if (shownId_ && *shownId_ != content.record->id)
            settings_.setValue(Settings::previewZoom.key, Settings::previewZoom.fallback);
        shownId_ = content.record->id;
    } else {
        shownId_.reset();
    }
    std::vector<std::string> terms =
        PreviewPaneRules::highlightTerms(model.searchText(), model.searchTerms(), model.citationHighlightTerms());

    // The preview is kept only if row, path and highlight terms are unchanged, so a file that
    // moved under the same id is loaded again. This has to be worked out before terms_ is
    // overwritten below.
    const bool samePreview = preview_ && content.shows == Shows::preview && shown_.shows == Shows::preview &&
                             shown_.record && content.record->id == shown_.record->id &&
                             content.record->path == shown_.record->path && terms == terms_;
    terms_ = std::move(terms);
    header_->setVisible(content.record.has_value());
    divider_->setVisible(content.record.has_value());
    // Rebuilding replaces the zoom controls, so an unchanged record is left alone; a new search
    // term then does not end a zoom being typed.
    if (content.record && headerRecord_ != content.record) buildHeader(*content.record);
    if (!content.record) headerRecord_.reset();
    // A reset above went straight to the settings, so controls that were kept must read it again.
    if (controls_) controls_->zoomChanged();
    if (samePreview) {
        preview_->setZoomPercent(controls_ ? controls_->zoom() : Settings::previewZoom.fallback);
    } else {
        showBody(content);
    }
    // The zoom is offered only where it changes what the preview shows.
    if (controls_) controls_->setVisible(preview_ && preview_->zooms());
    shown_ = std::move(content);
}

// On a palette change the argument refers to the value inside headerRecord_ itself. The optional
// must therefore not be cleared before the record has been used.
void PreviewPane::buildHeader(const RecordItem& record) {
    headerRecord_ = record;
    auto* row = static_cast<QHBoxLayout*>(header_->layout());
    const qreal ratio = devicePixelRatioF();
    // The pixmap has device pixels but is painted in logical units: at a ratio of 2 it holds 72 by
    // 72 pixels for an icon of 36 by 36.
    QPixmap icon(QSize(kHeaderIconSide, kHeaderIconSide) * ratio);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label.
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        paintRecordIcon(painter, QRectF(0, 0, kHeaderIconSide, kHeaderIconSide), record, thumbnails_, options_);
    }
    icon_->setPixmap(icon);
    // The name label has no member of its own and is found by its object name, which must match
    // the one set in the constructor.
    header_->findChild<MiddleElidedLabel*>("recordHeaderName")->setFullText(QString::fromStdString(record.name));
    trashBadge_->setVisible(record.id >= 0 && record.isInTrash());
    caption_->setFullText(headerCaption(record));
    const bool file = record.id >= 0;
    // A file held only by another computer has no folder here to show.
    folder_->setVisible(file && !record.remoteDevice);
    if (file && !record.remoteDevice) {
        const QString folder = QString::fromStdString(std::filesystem::path(record.path).parent_path().string());
        // The member is declared as a plain tool button because FolderButton is local to this
        // source; the constructor creates it as one, so the cast holds.
        static_cast<FolderButton*>(folder_)->setFolder(folder);
        folder_->setAccessibleName("Show in Folder: " + folder);
    }
    if (controls_) {
        row->removeWidget(controls_);
        // Deletion waits for the event loop, so a rebuild started from one of the controls' own
        // signals does not destroy them in the middle of it.
        controls_->deleteLater();
        controls_ = nullptr;
    }
    if (file) {
        // Whether the page-layout buttons exist is fixed at construction and depends on the path,
        // so each rebuild needs new controls. Without them, the preview uses the default zoom.
        controls_ = new PreviewControls(settings_, ZoomablePreview::isPaged(record.path), header_);
        connect(controls_, &PreviewControls::zoomEdited, this, [this](double percent) {
            // Looks up the preview when the signal arrives, since the body may have been replaced
            // or emptied after the connection was made.
            if (preview_) preview_->setZoomPercent(percent);
        });
        connect(controls_, &PreviewControls::twoUpEdited, this, [this](bool on) {
            if (preview_) preview_->setTwoUp(on);
        });
        row->addWidget(controls_, 0, Qt::AlignVCenter);
    }
    applyColours();
}

void PreviewPane::clearBody() {
    if (preview_) {
        // Hidden at once because the deletion comes later; otherwise the old preview would still
        // take up room beside its successor.
        preview_->hide();
        preview_->deleteLater();
        preview_ = nullptr;
    }
}

// Expects terms_ and the controls to be current already, as both go into the request. Content that
// calls for a preview must carry a record, which is read without a check.
void PreviewPane::showBody(const PreviewPaneRules::Content& content) {
    clearBody();
    if (content.shows != Shows::preview) {
        card_->setContent(QString::fromStdString(content.card.title), QString::fromStdString(content.card.symbol),
                          QString::fromStdString(content.card.description));
        card_->show();
        return;
    }
    card_->hide();
    PreviewRequest request;
    request.record = *content.record;
    request.zoomPercent = controls_ ? controls_->zoom() : Settings::previewZoom.fallback;
    request.twoUp = readSetting(settings_, Settings::previewTwoUp);
    request.searchTerms = terms_;
    preview_ = PreviewDispatch::makePreview(request, PreviewServices{model_, &thumbnails_}, body_);
    body_->layout()->addWidget(preview_);
    // A file in the Trash is previewed like any other; the header carries the badge.
    preview_->show();
}

void PreviewPane::applyColours() {
    const ThemeColors colours = Theme::colors(Theme::isDark(palette()));
    paintBackground(header_, colours.canvas);
    paintBackground(body_, colours.surface);
    paintBackground(divider_, colours.hairline);
    QPalette badge = trashBadge_->palette();
    QColor fill = palette().color(QPalette::PlaceholderText);
    // The badge is filled with the placeholder text colour at 15% opacity, so it follows the
    // palette.
    fill.setAlphaF(0.15f);
    badge.setColor(QPalette::Window, fill);
    trashBadge_->setPalette(badge);
    trashBadge_->setAutoFillBackground(true);
}

void PreviewPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
        // The icon and the zoom glyphs are pixmaps drawn in the old colours, so new backgrounds
        // alone are not enough and the header is built again.
        if (headerRecord_) buildHeader(*headerRecord_);
    }
    QWidget::changeEvent(event);
}

}  // namespace orvane
