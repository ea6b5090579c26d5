/*
 * Shows one selected record as a large preview with a caption, or a placeholder card, above a
 * strip of thumbnails. Input goes out as calls on the view model. Its announcements come back
 * through modelChanged, which refills or repaints the strip and runs refreshMainArea to choose the
 * area and rebuild the preview only when it has to. The strip holds its own copy of the records
 * and remembers hover and press as indexes into that copy, so both are cleared whenever the copy
 * is replaced. A rename lives in the model: refreshCaption opens or closes the name field to match
 * it, and eventFilter and the Return handler end it.
 */
#include "ui/files/gallery_view.h"

#include "base/text.h"
#include "ui/kit/context_menu.h"
#include "ui/files/placeholder_card.h"
#include "ui/files/record_icon.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/view_options.h"
#include "ui/kit/theme.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace orvane {

namespace {

using Property = LibraryViewModel::Property;
using Area = GalleryRules::Area;

constexpr int kStripPaddingX = 12;
// Only a lower bound: the 64-pixel thumbs in the 88-pixel strip are centred at y = 12, which
// already exceeds it.
constexpr int kStripPaddingY = 8;
// A press that moves less than this on both axes is a click.
constexpr int kClickSlop = 4;
// The name capsule's tint of the record's first tag.
constexpr double kTagTintOpacity = 0.28;
// Limits both the name label and the rename field. Eliding has to allow for the label's own
// margins within it.
constexpr int kMaxNameWidth = 420;

QString infoLine(const RecordItem& record, const ViewOptions& options) {
    return recordFactsLine(record, QString::fromStdString(options.dateText(record.modified)));
}

// A placed trash badge that draws itself and names itself for assistive tools.
class TrashBadgeView : public QWidget {
public:
    TrashBadgeView(int diameter, QWidget* parent) : QWidget(parent) {
        setFixedSize(diameter, diameter);
        setToolTip(kTrashBadgeTooltip);
        setAccessibleName("In the Trash");
        // The badge lies on top of the preview and must receive the mouse itself for its tooltip
        // to appear.
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintTrashBadge(painter, QRectF(rect()));
    }
};

}  // namespace

// ---- Gallery ----

GalleryView::GalleryView(std::shared_ptr<LibraryViewModel> model, ViewOptions& options, ThumbnailCache& thumbnails,
                         PreviewMaker makePreview, std::function<QMenu*(const RecordItem&)> recordMenu,
                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)), options_(options), thumbnails_(thumbnails),
      makePreview_(std::move(makePreview)), recordMenu_(std::move(recordMenu)) {
    // The options and the thumbnail cache are held by reference, here and in the strip, so both
    // must outlive the gallery. The model is shared.
    setObjectName("galleryView");
    setAccessibleName("Gallery");
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    main_ = new QWidget(this);
    main_->setObjectName("galleryMainArea");
    mainLayout_ = new QVBoxLayout(main_);
    mainLayout_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->setSpacing(8);
    // The card and the preview box carry the same stretch and are never shown together, so
    // whichever is visible takes all the height the caption leaves.
    card_ = new PlaceholderCard(main_);
    mainLayout_->addWidget(card_, 1);
    previewBox_ = new QWidget(main_);
    previewBox_->setObjectName("galleryPreviewBox");
    auto* boxLayout = new QVBoxLayout(previewBox_);
    boxLayout->setContentsMargins(20, 14, 20, 0);
    mainLayout_->addWidget(previewBox_, 1);

    name_ = new QLabel(main_);
    // refreshCaption's style sheet selects the label by this object name; changing it in one place
    // only would lose the rounded, tinted capsule.
    name_->setObjectName("galleryName");
    name_->setAlignment(Qt::AlignCenter);
    name_->setContentsMargins(8, 2, 8, 2);
    name_->setMaximumWidth(kMaxNameWidth);
    mainLayout_->addWidget(name_, 0, Qt::AlignHCenter);
    renameField_ = new QLineEdit(main_);
    renameField_->setObjectName("galleryRenameField");
    renameField_->setAccessibleName("Name");
    renameField_->setAlignment(Qt::AlignCenter);
    renameField_->setMaximumWidth(kMaxNameWidth);
    renameField_->setMinimumWidth(240);
    renameField_->hide();
    mainLayout_->addWidget(renameField_, 0, Qt::AlignHCenter);
    // Return commits only while the model is still renaming the record on show, so a late key
    // press can't rename another one.
    connect(renameField_, &QLineEdit::returnPressed, this, [this] {
        if (shown_ && model_->renamingRecordID() == shown_->id) model_->endRename(*shown_, renameField_->text().toStdString());
    });
    // The field's Escape and loss of focus are handled in eventFilter.
    renameField_->installEventFilter(this);
    info_ = new QLabel(main_);
    info_->setObjectName("galleryInfo");
    info_->setAlignment(Qt::AlignCenter);
    info_->setForegroundRole(QPalette::PlaceholderText);
    mainLayout_->addWidget(info_, 0, Qt::AlignHCenter);
    mainLayout_->addSpacing(10);
    layout->addWidget(main_, 1);

    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    layout->addWidget(divider_);
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName("galleryFilmstrip");
    scroller_->setAccessibleName("Filmstrip");
    scroller_->setFixedHeight(kFilmstripHeight);
    scroller_->setFrameShape(QFrame::NoFrame);
    // The strip has a fixed height of 88, so a scroll bar would cover part of the thumbs.
    // scrollToSelection brings the selected thumb into view instead.
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keys are handled by the gallery, so the scroll area must not take the focus from it.
    scroller_->setFocusPolicy(Qt::NoFocus);
    strip_ = new GalleryFilmstrip(*model_, thumbnails_, options_, recordMenu_, scroller_);
    scroller_->setWidget(strip_);
    // The strip sizes itself in setRecords; a resizable scroll area would stretch it to the
    // viewport.
    scroller_->setWidgetResizable(false);
    layout->addWidget(scroller_);

    // A newly stored picture needs just a repaint, since paintEvent asks the cache again for each
    // thumb it draws. With the strip as context the connection ends when the strip is destroyed.
    connect(&thumbnails_, &ThumbnailCache::imageStored, strip_, [this] { strip_->update(); });
    // From here on all the child widgets exist, which applyColours and refreshMainArea both rely
    // on.
    strip_->setRecords(model_->records());
    applyColours();
    refreshMainArea();
}

GalleryView::~GalleryView() = default;

// Tests isHidden rather than isVisible, so the answer is right even before the window itself has
// been shown.
PlaceholderCard* GalleryView::card() const { return card_->isHidden() ? nullptr : card_; }

// A new record list replaces the strip's copy, while a new selection only repaints it, because
// paintEvent reads the selection from the model. The strip scrolls for a single selected record
// only; with several there is no one thumb to aim at.
void GalleryView::modelChanged(Property property) {
    switch (property) {
    case Property::records:
    case Property::everything:
        strip_->setRecords(model_->records());
        refreshMainArea();
        break;
    case Property::selectedRecordIDs:
        strip_->update();
        refreshMainArea();
        if (model_->selectedRecordIDs().size() == 1) scrollToSelection();
        break;
    case Property::searchText:
    case Property::searchTerms:
    case Property::renamingRecordID:
    case Property::tags: refreshMainArea(); break;
    case Property::fileViewFocusRequest: requestFocus(); break;
    default: break;
    }
}

// The focus is taken on the next turn of the event loop, after the event now being handled has
// finished. The timer is bound to the gallery, so it is dropped if the gallery is destroyed first.
void GalleryView::requestFocus() {
    if (model_->selectedRecordIDs().empty() && !model_->records().empty()) model_->selectSingle(model_->records().front());
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void GalleryView::selectAll() { model_->selectAllRecords(); }

void GalleryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestFocus();
    // Queued after requestFocus, which may just have selected the first record, and delayed so
    // that the scroll area can get its size before the position is worked out.
    QTimer::singleShot(0, this, [this] { scrollToSelection(); });
}

// Picks the area from the model's state, fills the card or the caption, and then replaces the
// preview only if the record's id or path or the search terms differ from those shown. It can
// therefore be called for any announcement without disturbing a preview that is still right.
void GalleryView::refreshMainArea() {
    const auto selected = model_->selectedRecord();
    const auto count = model_->selectedRecords().size();
    area_ = GalleryRules::mainArea(selected.has_value(), count, model_->records().empty(), model_->searchText());
    const bool record = area_ == Area::record;
    card_->setVisible(!record);
    previewBox_->setVisible(record);
    name_->setVisible(record);
    info_->setVisible(record);
    switch (area_) {
    case Area::record: break;
    case Area::severalSelected:
        card_->setContent(QString::number(count) + " documents selected", "edit-select-all-symbolic",
                          "Select a single document to preview it here.");
        break;
    case Area::noSelection:
        card_->setContent("No Selection", "edit-find-symbolic", "Select a document below.");
        break;
    case Area::noResults:
        card_->setContent("No Results for \u201C" +
                              QString::fromStdString(std::string(trimmedSpacesAndTabs(model_->searchText()))) + "\u201D",
                          "edit-find-symbolic", "Check the spelling or try a new search.");
        break;
    case Area::emptyLibrary:
        card_->setContent("Nothing Here Yet", "folder-symbolic",
                          "Add files and folders to Orvane with Ctrl+Shift+A, or drop them onto the window.");
        break;
    }
    if (!record) {
        // Hidden while shown_ is still set: if the field has the focus, hiding it sends a
        // focus-out event, and eventFilter needs shown_ to commit the typed name to the right
        // record.
        renameField_->hide();
        if (preview_) {
            // Deleted later, not at once, because this call may have started from an event that
            // the preview itself is still handling.
            preview_->deleteLater();
            preview_ = nullptr;
        }
        shown_.reset();
        return;
    }
    const std::vector<std::string> terms = model_->searchTerms();
    // A change to the tags or the name alone leaves this true, so the caption is updated while the
    // preview stays as it is.
    const bool same = shown_ && shown_->id == selected->id && shown_->path == selected->path && terms == shownTerms_;
    // Must come before shown_ changes. If record A is being renamed and B gets selected, this
    // hides the field, and the resulting focus-out commits the text to A, which shown_ still
    // holds.
    refreshCaption(*selected);
    if (same) {
        // Stores the fresh copy even though the preview stays, since later renames pass this
        // record to the model.
        shown_ = selected;
        return;
    }
    shown_ = selected;
    shownTerms_ = terms;
    if (preview_) {
        // Hidden at once, because the actual deletion waits for the event loop and the old preview
        // would otherwise share the box with the new one until then.
        preview_->hide();
        preview_->deleteLater();
        preview_ = nullptr;
    }
    if (previewBadge_) {
        previewBadge_->deleteLater();
        previewBadge_ = nullptr;
    }
    if (selected->id < 0) {
        // A Cairn: its glyph, large, in all the room there is.
        auto* glyph = new QLabel(previewBox_);
        const qreal ratio = devicePixelRatioF();
        // Allocated in device pixels but painted in logical ones: at a ratio of 2 the pixmap is
        // 256 by 256, and the 128-unit rectangle below still fills it sharply.
        QPixmap pixmap(QSize(128, 128) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintRecordIcon(painter, QRectF(0, 0, 128, 128), *selected, thumbnails_, options_);
        // Painting has to end before the pixmap is handed to the label.
        painter.end();
        glyph->setPixmap(pixmap);
        glyph->setAlignment(Qt::AlignCenter);
        preview_ = glyph;
    } else {
        // With no maker set, an empty widget stands in, so that preview_ is not null below. A
        // maker must return a widget too, as it is added and shown straight away.
        preview_ = makePreview_ ? makePreview_(*selected, terms, previewBox_) : new QWidget(previewBox_);
        if (selected->isInTrash()) {
            // A child of the preview, so its position is counted from the preview's own top left
            // corner.
            previewBadge_ = new TrashBadgeView(kPreviewBadgeDiameter, preview_);
            previewBadge_->setObjectName("galleryTrashBadge");
        }
    }
    previewBox_->layout()->addWidget(preview_);
    preview_->show();
    if (previewBadge_) {
        // 8 points inside the preview's trailing edge and 6 below its top.
        previewBadge_->move(std::max(0, preview_->width() - kPreviewBadgeDiameter - 8), 6);
        previewBadge_->show();
        previewBadge_->raise();
        // The new preview may not have its final width until the layout has run, so the badge is
        // placed again afterwards. The timer belongs to the badge, a child of the preview, so it
        // can't fire once either has been deleted.
        QTimer::singleShot(0, previewBadge_, [badge = previewBadge_, preview = preview_] {
            badge->move(std::max(0, preview->width() - kPreviewBadgeDiameter - 8), 6);
        });
    }
}

// Brings the name field in line with the model, then redraws the label. The field is filled only
// at the moment it opens; later refreshes during the same rename leave the typed text and the
// cursor alone.
void GalleryView::refreshCaption(const RecordItem& record) {
    const bool renaming = model_->renamingRecordID() == record.id;
    if (renaming && renameField_->isHidden()) {
        renameField_->setText(QString::fromStdString(record.name));
        // Finds the extension so that typing replaces the stem alone: "report.pdf" gives 6 and
        // selects "report", "archive.tar.gz" gives 11 and selects "archive.tar". A leading dot
        // gives 0, and a record with a negative id gives -1; both select the whole name.
        const int dot = record.id >= 0 ? static_cast<int>(QString::fromStdString(record.name).lastIndexOf('.')) : -1;
        renameField_->show();
        renameField_->setFocus(Qt::OtherFocusReason);
        renameField_->setSelection(0, dot > 0 ? dot : renameField_->text().size());
    } else if (!renaming && !renameField_->isHidden()) {
        renameField_->hide();
        // Gives the keyboard back to the gallery, so that the arrow keys work again straight after
        // a rename.
        setFocus(Qt::OtherFocusReason);
    }
    name_->setVisible(!renaming);
    QFont font = options_.rowFont(LibraryDisplayMode::gallery, 2, QFont::DemiBold);
    name_->setFont(font);
    const QString name = QString::fromStdString(record.name);
    // The 16 is the label's left and right margin of 8 each, leaving 404 for the text. The font
    // must already be set, as the label's metrics measure the name. The middle is cut so that the
    // start and the extension stay readable.
    name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideMiddle, kMaxNameWidth - 16));
    const bool meaning = !model_->searchTerms().empty() && record.matchKind == MatchKind::meaning;
    name_->setToolTip(meaning ? "Related by meaning \u2014 your words aren't in this file"
                              : QString::fromStdString(record.path));
    // The whole sheet is rebuilt each time, so going from a tagged record to an untagged one also
    // removes the old tint.
    QString style = "QLabel#galleryName { border-radius: 10px; ";
    if (!record.tags.empty()) {
        const QColor tint = withAlpha(tagColorFrom(LibraryViewModel::tagColorOverrides(), record.tags.front()),
                                      kTagTintOpacity);
        style += QString("background: rgba(%1, %2, %3, %4); ")
                     .arg(tint.red())
                     .arg(tint.green())
                     .arg(tint.blue())
                     .arg(tint.alphaF());
    }
    name_->setStyleSheet(style + "}");
    info_->setFont(options_.rowFont(LibraryDisplayMode::gallery, -1));
    info_->setText(infoLine(record, options_));
}

void GalleryView::scrollToSelection() {
    const auto& ids = model_->selectedRecordIDs();
    if (ids.size() != 1) return;
    if (const auto index = strip_->indexOf(*ids.begin())) {
        const QRect thumb = strip_->thumbRect(*index);
        // The margin is measured from the centre: 32 + 8 = 40 keeps the whole thumb and the gap
        // beside it in view. The thumb at index 10 starts at x = 732 with its centre at 763, so
        // 723 to 803 is brought into view.
        scroller_->ensureVisible(thumb.center().x(), thumb.center().y(), thumb.width() / 2 + kThumbSpacing, 0);
    }
}

// Keys that find nothing to do, such as an arrow when the selection can't move or Return with
// nothing selected, go on to the base class, which leaves them for the parent. Space is always
// consumed.
void GalleryView::keyPressEvent(QKeyEvent* event) {
    if (model_->renamingRecordID()) {
        // Ignored rather than swallowed, so the parent still gets the key while a name is being
        // edited.
        event->ignore();
        return;
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (model_->moveSelection(event->key() == Qt::Key_Left ? -1 : 1)) {
            event->accept();
            return;
        }
        break;
    case Qt::Key_Space: model_->quickLookSelection(); event->accept(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!model_->selectedRecordIDs().empty()) {
            model_->openSelectedRecords();
            event->accept();
            return;
        }
        break;
    case Qt::Key_F2:
        if (model_->beginRenameSelection()) {
            event->accept();
            return;
        }
        break;
    case Qt::Key_A:
        if (ctrl) {
            selectAll();
            event->accept();
            return;
        }
        break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

// Ends a rename from the name field: Escape passes no name, while losing the focus commits the
// text. The check on renamingRecordID stops the focus-out that follows a finished rename, when the
// field is hidden, from ending it a second time.
bool GalleryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == renameField_ && shown_ && model_->renamingRecordID() == shown_->id) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            model_->endRename(*shown_, std::nullopt);
            // Consumed, so that Escape doesn't also reach the field or whatever lies around it.
            return true;
        }
        // Not consumed, because the line edit still has to process its own loss of focus.
        if (event->type() == QEvent::FocusOut) model_->endRename(*shown_, renameField_->text().toStdString());
    }
    return QWidget::eventFilter(watched, event);
}

// Starts from the gallery's current palette and changes only the Window colour, which is the one
// auto-fill paints with. The scroll area's viewport needs it as well as the strip, since it shows
// wherever the strip is shorter than the window.
void GalleryView::applyColours() {
    QPalette surface = palette();
    surface.setColor(QPalette::Window, Theme::colors(Theme::isDark(palette())).surface);
    for (QWidget* part : {main_, scroller_->viewport(), static_cast<QWidget*>(strip_)}) {
        part->setPalette(surface);
        part->setAutoFillBackground(true);
    }
    QPalette hairline = palette();
    hairline.setColor(QPalette::Window, Theme::colors(Theme::isDark(palette())).hairline);
    divider_->setPalette(hairline);
    divider_->setAutoFillBackground(true);
}

void GalleryView::changeEvent(QEvent* event) {
    // The flag keeps a palette change that arrives during applyColours from starting it again.
    if (event->type() == QEvent::PaletteChange && !applying_) {
        applying_ = true;
        applyColours();
        applying_ = false;
    }
    QWidget::changeEvent(event);
}

// ---- Filmstrip ----

GalleryFilmstrip::GalleryFilmstrip(LibraryViewModel& model, ThumbnailCache& thumbnails, ViewOptions& options,
                                   std::function<QMenu*(const RecordItem&)> recordMenu, QWidget* parent)
    : QWidget(parent), model_(model), thumbnails_(thumbnails), options_(options), recordMenu_(std::move(recordMenu)) {
    // Without tracking, move events come only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

void GalleryFilmstrip::setRecords(std::vector<RecordItem> records) {
    records_ = std::move(records);
    // Both are indexes into the old list; kept, they could name another record or lie past the
    // end. A press in progress is thereby dropped, and its release selects nothing.
    hovered_.reset();
    pressed_.reset();
    // The scroll area doesn't resize the strip, so its width must follow the number of records
    // here.
    resize(sizeHint());
    update();
}

QSize GalleryFilmstrip::sizeHint() const {
    const int count = static_cast<int>(records_.size());
    // Three records give 24 + 3 * 64 + 2 * 8 = 232. The max keeps an empty list from subtracting a
    // gap, leaving the padding of 24.
    const int width = 2 * kStripPaddingX + count * GalleryView::kThumbSide +
                      std::max(0, count - 1) * GalleryView::kThumbSpacing;
    return {width, GalleryView::kFilmstripHeight};
}

// Index 2 gives x = 12 + 2 * 72 = 156. The index isn't checked against the list; painting,
// scrolling and hit testing all share this one formula.
QRect GalleryFilmstrip::thumbRect(std::size_t index) const {
    const int x = kStripPaddingX + static_cast<int>(index) * (GalleryView::kThumbSide + GalleryView::kThumbSpacing);
    const int y = (GalleryView::kFilmstripHeight - GalleryView::kThumbSide) / 2;
    return {x, std::max(kStripPaddingY, y), GalleryView::kThumbSide, GalleryView::kThumbSide};
}

std::optional<std::size_t> GalleryFilmstrip::indexOf(std::int64_t id) const {
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].id == id) return i;
    return std::nullopt;
}

// Divides to find the candidate, then tests its rectangle, because each step of 72 includes a gap:
// x = 80 gives index 0, but that thumb ends at 75, so nothing is hit.
std::optional<std::size_t> GalleryFilmstrip::hit(const QPoint& point) const {
    if (records_.empty()) return std::nullopt;
    const int step = GalleryView::kThumbSide + GalleryView::kThumbSpacing;
    const int index = (point.x() - kStripPaddingX) / step;
    // The division rounds towards zero, so x = 5 would give index 0; the left padding has to be
    // ruled out separately.
    if (point.x() < kStripPaddingX || index < 0 || index >= static_cast<int>(records_.size())) return std::nullopt;
    if (!thumbRect(static_cast<std::size_t>(index)).contains(point)) return std::nullopt;
    return static_cast<std::size_t>(index);
}

void GalleryFilmstrip::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& selected = model_.selectedRecordIDs();
    const QColor separator = palette().color(QPalette::Mid);
    const QColor background = palette().color(QPalette::Base);
    const int step = GalleryView::kThumbSide + GalleryView::kThumbSpacing;
    // Only the thumbs in the visible part are drawn, and only theirs are asked for.
    const int first = std::max(0, (event->rect().left() - kStripPaddingX) / step);
    // An exposed part from x = 300 to 600 gives 288 / 72 = 4 up to 588 / 72 = 8. With no records
    // this is -1 and the loop doesn't run.
    const int last = std::min(static_cast<int>(records_.size()) - 1, (event->rect().right() - kStripPaddingX) / step);
    for (int i = first; i <= last; ++i) {
        const RecordItem& record = records_[static_cast<std::size_t>(i)];
        const bool hovering = hovered_ == static_cast<std::size_t>(i);
        QRectF frame = thumbRect(static_cast<std::size_t>(i));
        if (hovering) {
            const QPointF centre = frame.center();
            // The hovered thumb grows from 64 to 67.84 about its centre, under 2 pixels a side,
            // and so stays within the gap of 8.
            frame.setSize(frame.size() * 1.06);
            frame.moveCenter(centre);
        }
        QPainterPath clip;
        clip.addRoundedRect(frame, 6, 6);
        painter.save();
        painter.setClipPath(clip);
        painter.fillPath(clip, background);
        if (record.id < 0) {
            paintRecordIcon(painter, frame.adjusted(6, 6, -6, -6), record, thumbnails_, options_);
        } else {
            // Every file's picture, whatever the icon-preview option and even when missing.
            QImage image = thumbnails_.thumbnail(record.path, GalleryView::kThumbSide);
            if (image.isNull()) image = ThumbnailCache::iconImage(record.path, GalleryView::kThumbSide * 2);
            // Fits the picture inside the frame without distortion: 400 by 200 becomes 64 by 32,
            // centred, with the background showing above and below.
            const QSizeF fitted = QSizeF(image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), fitted);
            target.moveCenter(frame.center());
            painter.drawImage(target, image);
        }
        // Lifts the clip before the border and badge are drawn, so that they lie on top of the
        // picture uncut.
        painter.restore();
        const bool isSelected = selected.count(record.id) > 0;
        QColor border = isSelected ? honeyColor() : hovering ? withAlpha(honeyColor(), 0.5) : separator;
        const double width = isSelected ? 3 : 1;
        painter.setPen(QPen(border, width));
        painter.setBrush(Qt::NoBrush);
        // Moved inwards by half the pen width, so that even the 3-pixel border of a selected thumb
        // stays inside the frame.
        painter.drawRoundedRect(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2), 6, 6);
        if (record.id >= 0 && record.isInTrash()) {
            const double d = GalleryView::kThumbBadgeDiameter;
            paintTrashBadge(painter, QRectF(frame.right() - d - 3, frame.bottom() - d - 3, d, d));
        }
    }
}

// Reports the press to the model at once and remembers it; mouseReleaseEvent then reports the
// click, or mouseMoveEvent turns the press into a drag. Only the left button reaches the model
// here.
void GalleryFilmstrip::mousePressEvent(QMouseEvent* event) {
    pressed_ = hit(event->pos());
    pressPoint_ = event->pos();
    if (event->button() == Qt::LeftButton && pressed_) {
        const auto held = event->modifiers();
        model_.gridPress(records_[*pressed_], {bool(held & Qt::ShiftModifier), bool(held & Qt::ControlModifier)});
    }
    // The scroll area refuses the focus, so a click has to hand it to the gallery explicitly for
    // the keys to work.
    for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
        if (auto* gallery = qobject_cast<GalleryView*>(above)) {
            gallery->setFocus(Qt::MouseFocusReason);
            break;
        }
    }
}

void GalleryFilmstrip::mouseMoveEvent(QMouseEvent* event) {
    const QPoint moved = event->pos() - pressPoint_;
    if ((event->buttons() & Qt::LeftButton) && pressed_ &&
        (std::abs(moved.x()) >= kClickSlop || std::abs(moved.y()) >= kClickSlop)) {
        // Dragged out: the record's payload, as from the list and the grid. The
        // release that follows is no click, so a multiple selection survives.
        const RecordItem record = records_[*pressed_];
        pressed_.reset();
        auto* drag = new QDrag(this);
        drag->setMimeData(recordMimeData({&record}));
        QImage image = record.id >= 0 ? thumbnails_.thumbnail(record.path, GalleryView::kThumbSide) : QImage();
        if (image.isNull() && record.id >= 0) image = ThumbnailCache::iconImage(record.path, GalleryView::kThumbSide);
        if (!image.isNull()) drag->setPixmap(QPixmap::fromImage(image.scaled(48, 48, Qt::KeepAspectRatio)));
        // Offers copy and link but not move, so a drop target isn't offered the original to take
        // away.
        drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
        return;
    }
    const auto now = hit(event->pos());
    // Repaints only when the pointer reaches another thumb or a gap, not on each move.
    if (now != hovered_) {
        hovered_ = now;
        update();
    }
}

void GalleryFilmstrip::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint moved = event->pos() - pressPoint_;
    // Both axes must stay below 4: a move of (3, 3) is still a click, (4, 0) is not.
    if (event->button() == Qt::LeftButton && pressed_ && std::abs(moved.x()) < kClickSlop &&
        std::abs(moved.y()) < kClickSlop) {
        const auto held = event->modifiers();
        model_.gridSelect(records_[*pressed_], LibraryViewModel::ClickPhase::release,
                          {bool(held & Qt::ShiftModifier), bool(held & Qt::ControlModifier)});
    }
    pressed_.reset();
}

// Doesn't call the base class, which would treat this as another press. The first release has
// already cleared pressed_, so the release after a double click selects nothing more.
void GalleryFilmstrip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (const auto index = hit(event->pos())) model_.open(records_[*index]);
}

void GalleryFilmstrip::contextMenuEvent(QContextMenuEvent* event) {
    const auto index = hit(event->pos());
    if (!index || !recordMenu_) return;
    // Copied before the menu is built, so the record stays valid if the list is replaced
    // meanwhile.
    const RecordItem record = records_[*index];
    if (QMenu* menu = recordMenu_(record)) popUpContextMenu(menu, event->globalPos());
}

void GalleryFilmstrip::leaveEvent(QEvent* event) {
    hovered_.reset();
    update();
    QWidget::leaveEvent(event);
}

bool GalleryFilmstrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto index = hit(help->pos())) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(records_[*index].name), this);
        } else {
            // Over a gap or the padding, the last name shown must not linger.
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace orvane
