/*
 * Shows the records as a table and reports what the person does through the owner's callbacks. The
 * model supplies each cell's data, the delegate paints it and provides the rename editor, and
 * fitColumns shares the viewport's width among the columns. The lasting column layout lives in
 * ViewOptions: a drag in the header is written there, and a change made there is applied to the
 * header. These paths share applying_: while it is set, the view's own resizes, moves and
 * selection changes are neither stored nor reported. Code that changes the header or the selection
 * therefore has to set it first and put it back afterwards.
 */
#include "ui/files/record_list_view.h"

#include "base/display_text.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "ui/kit/context_menu.h"
#include "ui/files/record_icon.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/sidebar/inline_rename_field.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

namespace orvane {

namespace {

constexpr int kIconSide = 16;
constexpr int kTitleSpacing = 6;
constexpr int kCellLeadingPadding = 6;
constexpr int kTitleLeadingPadding = 4;
constexpr float kSecondaryTextOpacity = 0.62f;
constexpr float kTertiaryTextOpacity = 0.38f;
constexpr float kMissingOpacity = 0.85f;
constexpr float kHighlightOpacity = 0.85f;
constexpr double kRowHeightFactor = 2.0;  // row height over the text size

// Used both for painting and by shownText, so that the two shorten a text at the same width.
QRectF cellTextRect(const QRect& cell) { return QRectF(cell).adjusted(kCellLeadingPadding, 0, -2, 0); }

// What a cell other than the Title shows in `width`: a date too long for it
// without its time, and only then anything shortened; a path keeps its start
// and its end.
QString cellText(const QModelIndex& index, const RecordItem& record, const ViewOptions& options,
                 const QFontMetricsF& metrics, double width) {
    QString text = index.data(Qt::DisplayRole).toString();
    const int column = index.column();
    const bool date = column == RecordTableModel::modified || column == RecordTableModel::created;
    // A row with a negative id keeps the model's text even in a date column. The short form is
    // chosen by the width at hand, so a column narrowed by fitColumns changes its dates without
    // being told.
    if (date && record.id >= 0 && metrics.horizontalAdvance(text) > width)
        text = QString::fromStdString(
            options.shortDateText(column == RecordTableModel::modified ? record.modified : record.created));
    return metrics.elidedText(text, column == RecordTableModel::filepath ? Qt::ElideMiddle : Qt::ElideRight, width);
}

// Draws every cell: the row's background (stripe, tag tint, selection), then
// the cell's own content. Selected rows draw their text black on honey.
class RecordRowDelegate final : public QStyledItemDelegate {
public:
    // The view becomes the QObject parent and deletes the delegate; setItemDelegate takes no
    // ownership.
    RecordRowDelegate(RecordListView& view, ViewOptions& options, ThumbnailCache& thumbnails)
        : QStyledItemDelegate(&view), view_(view), options_(options), thumbnails_(thumbnails) {}

    bool alternating = true;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The role carries a plain pointer to the record, which is used within this call and not
        // kept. Without one the cell stays unpainted.
        const auto* record = static_cast<const RecordItem*>(index.data(RecordTableModel::RecordRole).value<const void*>());
        if (!record) return;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        painter->save();
        // The opaque stripe comes first because the tint and the selection are laid over it; in
        // another order it would wipe them out.
        painter->fillRect(option.rect, alternating && index.row() % 2 ? stripeColor(palette) : surfaceColor(palette));
        const QColor tint = index.data(RecordTableModel::TintRole).value<QColor>();
        if (tint.isValid()) painter->fillRect(option.rect, tint);
        // The selection keeps its full emphasis when the list loses focus, and
        // covers a tag's tint: selected rows read the same in every file view.
        if (selected) painter->fillRect(option.rect, honeyColor());
        const QColor primary = selected ? QColor(Qt::black) : palette.color(QPalette::Text);
        const QColor secondary = selected ? QColor(Qt::black) : withAlpha(primary, kSecondaryTextOpacity);
        const QFont font = options_.rowFont(LibraryDisplayMode::details);
        painter->setFont(font);
        const QFontMetricsF metrics(font);
        if (index.column() == RecordTableModel::title) {
            paintTitle(*painter, option.rect, *record, index, selected, primary, secondary, metrics);
        } else {
            const QRectF textRect = cellTextRect(option.rect);
            painter->setPen(secondary);
            painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                              cellText(index, *record, options_, metrics, textRect.width()));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The constructor and the options' change handler set the rows' default height by the same
        // formula, so the three belong together. A text size of 13 gives 26, and a fraction is cut
        // off: 12.25 gives 24.
        size.setHeight(int(options_.textSize(LibraryDisplayMode::details) * kRowHeightFactor));
        return size;
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        // It has to be a QLineEdit: setEditorData casts to that type unchecked, and
        // setRenamingRecordID looks for it to select part of the name.
        auto* field = new QLineEdit(parent);
        QFont font = field->font();
        font.setPointSizeF(options_.textSize(LibraryDisplayMode::details));
        field->setFont(font);
        field->setFrame(true);
        return field;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* field = static_cast<QLineEdit*>(editor);
        field->setText(index.data(Qt::EditRole).toString());
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The painted name starts 4 + 16 + 6 = 26 points into the cell; the field starts at 23, so
        // that its frame and inner margin do not push the text to the right.
        editor->setGeometry(option.rect.adjusted(kTitleLeadingPadding + kIconSide + kTitleSpacing - 3, 1, -2, -1));
    }

private:
    void paintTitle(QPainter& painter, const QRect& rect, const RecordItem& record, const QModelIndex& index,
                    bool selected, const QColor& primary, const QColor& secondary,
                    const QFontMetricsF& metrics) const {
        double x = rect.left() + kTitleLeadingPadding;
        // QRect::center counts whole pixels, hence the half: a row 25 high has its centre at 12,
        // so the icon starts at 12 - 8 + 0.5 = 4.5 and leaves 4.5 below it as well.
        const QRectF iconSquare(x, rect.center().y() - kIconSide / 2.0 + 0.5, kIconSide, kIconSide);
        paintRecordIcon(painter, iconSquare, record, thumbnails_, options_, selected);
        x += kIconSide + kTitleSpacing;

        const auto style = RecordTableModel::NameStyle(index.data(RecordTableModel::NameStyleRole).toInt());
        const bool meaning = index.data(RecordTableModel::MeaningMatchRole).toBool();
        const bool trash = record.id >= 0 && record.isInTrash();
        const double badge = options_.textSize(LibraryDisplayMode::details) + 2;
        // Room kept at the end for the marks that follow the name.
        double trailing = 0;
        // These sums mirror the steps that draw the marks further down, and a change to one needs
        // the other. With a text size of 13 a badge is 15, so an offline file that is in the Trash
        // keeps 4 + 15 + 6 + 15 = 40 points free behind its name.
        if (style == RecordTableModel::NameStyle::offline) trailing += 4 + badge;
        if (meaning) trailing += kTitleSpacing + metrics.horizontalAdvance(QStringLiteral("≈"));
        if (trash) trailing += kTitleSpacing + badge;
        // In a column narrower than the icon and the marks the difference goes below zero, so the
        // name is given no width instead of a negative one.
        const double available = std::max(0.0, rect.right() - 2 - x - trailing);
        const QString name = metrics.elidedText(QString::fromStdString(record.name), Qt::ElideRight, available);

        QColor colour = primary;
        QFont font = painter.font();
        if (style == RecordTableModel::NameStyle::offline || style == RecordTableModel::NameStyle::remote)
            colour = secondary;
        if (style == RecordTableModel::NameStyle::missing) {
            colour = selected ? primary : withAlpha(QColor(Qt::red), kMissingOpacity);
            font.setItalic(true);
        }
        QTextLayout layout(name, font);
        QList<QTextLayout::FormatRange> formats;
        for (const QVariant& range : index.data(RecordTableModel::HighlightRole).toList()) {
            // A range travels as a point, with the start in x and the end, not included, in y: (2,
            // 5) marks three characters. One that ends beyond the shortened name is dropped whole,
            // not cut.
            const QPoint span = range.toPoint();
            if (span.y() > name.size()) continue;  // elided away
            QTextLayout::FormatRange format;
            format.start = span.x();
            format.length = span.y() - span.x();
            format.format.setBackground(withAlpha(QColor(Qt::yellow), kHighlightOpacity));
            format.format.setForeground(QColor(Qt::black));
            formats << format;
        }
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // The extra unit keeps rounding from breaking a name that just fits; only one line is
        // created, so whatever moved to a second would not be drawn.
        line.setLineWidth(available + 1);
        layout.endLayout();
        painter.setPen(colour);
        const double baselineTop = rect.top() + (rect.height() - line.height()) / 2.0;
        layout.draw(&painter, QPointF(x, baselineTop));
        // The marks follow the end of the text as laid out, not the right edge of the column, so
        // they stay next to a short name.
        x += line.naturalTextWidth();

        if (style == RecordTableModel::NameStyle::offline) {
            x += 4;
            paintOfflineDrive(painter, QRectF(x, rect.center().y() - badge / 2.0 + 0.5, badge, badge));
            x += badge;
        }
        if (meaning) {
            x += kTitleSpacing;
            painter.setPen(selected ? primary : withAlpha(primary, kTertiaryTextOpacity));
            painter.setFont(painter.font());
            painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                             QStringLiteral("≈"));
            x += metrics.horizontalAdvance(QStringLiteral("≈"));
        }
        if (trash) {
            x += kTitleSpacing;
            paintTrashBadge(painter, QRectF(x, rect.center().y() - badge / 2.0 + 0.5, badge, badge));
        }
    }

    // A drive with a cross: the mark of a file on an unplugged removable drive.
    static void paintOfflineDrive(QPainter& painter, const QRectF& square) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor orange(0xFF9500);
        const QRectF drive = square.adjusted(square.width() * 0.05, square.height() * 0.3, -square.width() * 0.3,
                                             -square.height() * 0.2);
        painter.setPen(QPen(orange, std::max(1.0, square.width() / 12)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(drive, 2, 2);
        const QRectF cross(square.right() - square.width() * 0.42, square.top(), square.width() * 0.42,
                           square.width() * 0.42);
        painter.setBrush(orange);
        painter.setPen(Qt::NoPen);
        // Drawn after the drive, since the disc covers its upper right corner: in a square of 15
        // the drive reaches to 10.5 from the left and the disc starts at 8.7.
        painter.drawEllipse(cross);
        painter.setPen(QPen(Qt::white, std::max(1.0, square.width() / 14)));
        const QRectF x = cross.adjusted(cross.width() * 0.3, cross.height() * 0.3, -cross.width() * 0.3,
                                        -cross.height() * 0.3);
        painter.drawLine(x.topLeft(), x.bottomRight());
        painter.drawLine(x.topRight(), x.bottomLeft());
        painter.restore();
    }

    RecordListView& view_;
    ViewOptions& options_;
    ThumbnailCache& thumbnails_;
};

// What the columns need to read whole: a size, a date with its time, a date alone.
struct ColumnFloors {
    int size = 0;
    int date = 0;
    // The size and the full date are the least widths from the start; this one takes over for a
    // date only once the Title has given way.
    int shortDate = 0;
};

// The Title gives no more than this, where most file names still read whole,
// and then, before a column is put away, no more than the second.
constexpr int kReadableTitle = 220;
constexpr int kShortTitle = 190;

int cellMargins(const QWidget& view) {
    // The first two terms are what cellTextRect takes off left and right; the style's focus margin
    // comes on top.
    return kCellLeadingPadding + 2 + view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view);
}

// The width a size needs in the rows' font to read whole: the longest of the
// byte counts' forms (up to "999 bytes"), and a cell's margins.
int wholeSizeWidth(const QWidget& view, const QFont& font) {
    const QFontMetrics metrics(font);
    int widest = 0;
    // Each sample lies just under a thousand of its decimal unit, and the widest of them counts.
    // One average character is added below as slack.
    for (std::int64_t bytes : {std::int64_t{999}, std::int64_t{999'400}, std::int64_t{999'400'000},
                               std::int64_t{999'400'000'000}})
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(byteCountText(bytes))));
    return widest + cellMargins(view) + metrics.averageCharWidth();
}

// The widths a date needs in the rows' font to read whole, with its time and
// in the short form: the widest of every month's late days at a two-digit
// hour, or of the relative forms when dates are relative.
std::pair<int, int> wholeDateWidths(const QWidget& view, const QFont& font, const ViewOptions& options) {
    const QFontMetrics metrics(font);
    // The text for an unknown date is the starting point for both widths, so it fits as well,
    // whatever form the dates take.
    int full = metrics.horizontalAdvance(QString::fromStdString(std::string(kUnknownDateText)));
    int brief = full;
    const auto measure = [&](double when, double now) {
        full = std::max(full, metrics.horizontalAdvance(QString::fromStdString(options.dateText(when, now))));
        brief = std::max(brief, metrics.horizontalAdvance(QString::fromStdString(options.shortDateText(when))));
    };
    if (options.relativeDates()) {
        const double now = 1.8e9;
        // One sample for each unit, near the top of its count: 59 seconds, 59 minutes, 23 hours, 6
        // days, 3 weeks, 11 months of 30 days and 30 years, all measured back from one fixed
        // moment.
        for (double ago : {59.0, 59 * 60.0, 23 * 3600.0, 6 * 86400.0, 3 * 7 * 86400.0, 11 * 30 * 86400.0,
                           30 * 365 * 86400.0})
            measure(now - ago, now);
    } else {
        for (int month = 0; month < 12; ++month) {
            std::tm day{};
            day.tm_year = 2026 - 1900;
            day.tm_mon = month;
            day.tm_mday = 28;
            day.tm_hour = 12;
            day.tm_min = 58;
            // A negative value makes mktime work out whether summer time applies on that day. The
            // 0 of an empty tm would say it does not, and a summer sample could come out an hour
            // off.
            day.tm_isdst = -1;
            measure(double(std::mktime(&day)), 0);
        }
    }
    const int margins = cellMargins(view) + metrics.averageCharWidth();
    return {full + margins, brief + margins};
}

// The shown columns the user has not sized share what the sized ones leave of
// `available`. Each starts at its ideal width; when they do not fit, the others
// give way in proportion toward their least (a size and a date stay whole),
// then, step by step: the Title to a readable width, the dates to their short
// form, the Title a little more, and then the columns a person reads least are
// put away one by one. The Title takes whatever is left over; what still does
// not fit scrolls sideways. A size or a date is never cut short.
void fitColumns(QHeaderView& header, const ColumnCustomization& columns, const std::array<bool, RecordTableModel::kColumnCount>& shown,
                int available, const ColumnFloors& floors) {
    using M = RecordTableModel;
    struct Share {
        int logical;
        int width;
        int min;
    };
    std::vector<Share> shares;
    int room = available;
    for (int logical = 0; logical < M::kColumnCount; ++logical) {
        // Set afresh for every column on each pass, so a column put away in a narrow list comes
        // back when there is room again.
        header.setSectionHidden(logical, !shown[std::size_t(logical)]);
        if (!shown[std::size_t(logical)]) continue;
        const auto& info = M::kColumns[logical];
        // A column the person sized keeps its present section width and only takes up room. It
        // never becomes a share, so nothing below narrows it or puts it away, and the room left
        // may even fall below zero.
        if (columns.width(info.id)) {
            room -= header.sectionSize(logical);
            continue;
        }
        int floor = info.minWidth;
        if (logical == M::size) floor = std::max(floor, floors.size);
        if (logical == M::modified || logical == M::created) floor = std::max(floor, floors.date);
        // A maximum of 0 means there is none. The measured least width wins over the ideal one on
        // the next line, so a large font widens a size or date column from the start.
        const int ideal = std::min(info.idealWidth, info.maxWidth ? info.maxWidth : info.idealWidth);
        shares.push_back({logical, std::max(floor, ideal), floor});
    }
    if (shares.empty()) return;
    int total = 0;
    for (const Share& share : shares) total += share.width;
    // Above zero this is what has to be saved, below zero it is room to spare; the steps that
    // follow work it down towards zero.
    int excess = total - room;
    const auto isTitle = [](const Share& share) { return share.logical == M::title; };
    if (excess > 0) {
        // The others give in proportion to what they have above their least.
        int give = 0;
        for (const Share& share : shares) give += isTitle(share) ? 0 : share.width - share.min;
        const int taken = std::min(excess, give);
        int left = taken;
        for (Share& share : shares) {
            if (isTitle(share) || give == 0) continue;
            // With 100 and 50 to give and 40 wanted, the parts are 100 * 40 / 150 = 26 and 50 * 40
            // / 150 = 13, which leaves 1 over. The product is formed in 64 bits so that it cannot
            // overflow an int.
            const int part = int(static_cast<long long>(share.width - share.min) * taken / give);
            share.width -= part;
            left -= part;
        }
        // Hands out what the divisions cut off, one point a column; in the example the first
        // column gives 27 in the end. One pass is enough: each column that can give lost less than
        // one point to rounding, and it still lies above its least width whenever anything is left
        // over.
        for (Share& share : shares) {
            if (left == 0) break;
            if (isTitle(share) || share.width == share.min) continue;
            --share.width;
            --left;
        }
        excess -= taken;
    }
    const auto narrow = [&](int logical, int floor) {
        for (Share& share : shares) {
            if (share.logical != logical || excess <= 0) continue;
            // The test for excess above also keeps the clamp's limits in order. A Title of 300
            // with a floor of 220 gives 50 when 50 is wanted, and 80 when 100 is, leaving 20 for
            // the next step; a column already under its floor gives nothing.
            const int give = std::clamp(share.width - floor, 0, excess);
            share.width -= give;
            excess -= give;
        }
    };
    narrow(M::title, kReadableTitle);
    narrow(M::modified, floors.shortDate);
    narrow(M::created, floors.shortDate);
    narrow(M::title, kShortTitle);
    // Runs from the first to go to the last. The Title is not in the list and so is never put
    // away, and only the header is changed, not the stored layout.
    for (int logical : {M::notes, M::created, M::filepath, M::filename, M::kind, M::size, M::modified}) {
        if (excess <= 0) break;
        const auto found = std::find_if(shares.begin(), shares.end(), [&](const Share& s) { return s.logical == logical; });
        if (found == shares.end()) continue;
        // The whole width comes back, so this may overshoot: with 30 still to save, hiding a
        // column of 120 leaves -90, and the Title then grows by 90.
        excess -= found->width;
        header.setSectionHidden(logical, true);
        shares.erase(found);
    }
    narrow(M::title, M::kColumns[M::title].minWidth);
    // Room to spare goes to the Title.
    for (Share& share : shares) {
        if (isTitle(share) && excess < 0) share.width -= excess;
    }
    // Widths are set only here, once all of them are final. Each call makes the header emit
    // sectionResized, which would store the fitted width as the person's own choice if the caller
    // had not set applying_.
    for (const Share& share : shares) header.resizeSection(share.logical, share.width);
}

// Calls `resized` whenever the watched widget changes size.
class ResizeWatch final : public QObject {
public:
    // The watched widget is the parent, so the filter lives exactly as long as it does and nobody
    // has to keep the pointer.
    ResizeWatch(QWidget* watched, std::function<void()> resized) : QObject(watched), resized_(std::move(resized)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) resized_();
        // False lets the event go on to the widget, which still has to handle its own resize.
        return false;
    }

private:
    std::function<void()> resized_;
};

}  // namespace

bool searchTextCounts(const std::string& searchText) {
    // Blanks at the ends do not count: " a " comes down to one character and is too short, "ab" is
    // enough.
    return graphemeCount(trimmed(searchText, [](char32_t c) { return c == U' ' || c == U'\t'; })) >= 2;
}

QString noResultsText(const std::string& searchText, const SearchHint& hint, const QColor& secondary) {
    const QString detail = QString::fromStdString(hint.detail.empty() ? "Check the spelling or try a new search." : hint.detail);
    // All three values go into one arg call, which replaces the markers in a single pass, so a
    // "%2" typed into the search stays as it is. They are escaped because the label reads the text
    // as markup.
    QString text = QStringLiteral("<div style='font-size:15pt;font-weight:600'>No Results for “%1”</div>"
                                  "<div style='color:%2'>%3</div>")
                       .arg(QString::fromStdString(searchText).toHtmlEscaped(), secondary.name(QColor::HexArgb),
                            detail.toHtmlEscaped());
    if (hint.suggestion) {
        text += QStringLiteral("<div style='margin-top:8px'>Did you mean <a href='suggestion'>“%1”</a>? "
                               "<span style='color:%2'>(Return)</span></div>")
                    .arg(QString::fromStdString(*hint.suggestion).toHtmlEscaped(), secondary.name(QColor::HexArgb));
    }
    return text;
}

RecordListView::RecordListView(ViewOptions& options, ThumbnailCache& thumbnails, KeyValueStore& settings,
                               QWidget* parent)
    : QTableView(parent), options_(options), thumbnails_(thumbnails), settings_(settings) {
    model_ = new RecordTableModel(options_, this);
    setModel(model_);
    // setAlternatingRows casts the view's delegate back to this class unchecked, so no other kind
    // may be installed.
    auto* delegate = new RecordRowDelegate(*this, options_, thumbnails_);
    setItemDelegate(delegate);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);
    // Tab moves on to the next area of the window, not from cell to cell.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setDragEnabled(true);
    setDragDropMode(DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lets the row height follow the text size alone; the style's own minimum could otherwise keep
    // small rows taller. The header below gets the same treatment, as the columns have limits of
    // their own.
    verticalHeader()->setMinimumSectionSize(1);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(1);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // Turning sorting on sorts at once by the current indicator, and setting the indicator can do
    // so again. The model's sortRequested is connected further down, so the owner hears of
    // neither.
    setSortingEnabled(true);
    header->setSortIndicator(RecordTableModel::title, Qt::AscendingOrder);

    connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
        popUpContextMenu(buildColumnsMenu(), horizontalHeader()->mapToGlobal(at));
    });
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (applying_ || section < 0 || section >= RecordTableModel::kColumnCount) return;
        const auto& column = RecordTableModel::kColumns[section];
        const int clamped = std::clamp(size, column.minWidth, column.maxWidth ? column.maxWidth : 100000);
        if (clamped != size) {
            // Resizing from inside this handler calls it again at once; the flag makes the inner
            // call return. A column with a least width of 60 that is dragged to 40 goes back to 60
            // here, and 60 is what gets stored.
            applying_ = true;
            horizontalHeader()->resizeSection(section, clamped);
            applying_ = false;
        }
        // Has to come before the fitting, which reads the stored layout to see which columns have
        // a width of their own; the other way round, this column would be treated as unsized and
        // its new width lost.
        storeColumnLayout(section);
        // The columns the person has not sized make room for this one.
        const bool was = std::exchange(applying_, true);
        fitColumnsToWidth();
        applying_ = was;
    });
    connect(header, &QHeaderView::sectionMoved, this, [this] {
        if (!applying_) storeColumnLayout();
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { openSelection(); });
    connect(this, &QWidget::customContextMenuRequested, this, &RecordListView::recordMenuAt);
    connect(model_, &RecordTableModel::sortRequested, this, [this](const SortOrder& order) {
        if (actions_.sortOrderChanged) actions_.sortOrderChanged(order);
    });
    connect(model_, &RecordTableModel::renameCommitted, this, [this](std::int64_t id, const QString& name) {
        const int row = model_->rowOf(id);
        if (row < 0 || renamingRecordID_ != id) return;
        // Cleared before anything is reported, so that closeEditor, when it follows the commit,
        // finds no rename in progress and does not report a cancelled one too.
        renamingRecordID_.reset();
        // A copy, because the callback may lead the owner to set new records while the name is
        // being reported.
        const RecordItem record = model_->records()[std::size_t(row)];
        if (actions_.endRename) actions_.endRename(record, name.toStdString());
        takeFocusBackAfterRename(*this);
    });
    connect(&options_, &ViewOptions::changed, this, [this] {
        verticalHeader()->setDefaultSectionSize(int(options_.textSize(LibraryDisplayMode::details) * kRowHeightFactor));
        // A larger text needs a wider Size column.
        const bool was = std::exchange(applying_, true);
        fitColumnsToWidth();
        applying_ = was;
        viewport()->update();
    });
    connect(&options_, &ViewOptions::columnsChanged, this, [this] {
        // Skips the echo of storeColumnLayout, which sets the flag while it writes; what it wrote
        // was read from this header.
        if (!applying_) applyColumnLayout();
    });
    connect(&thumbnails_, &ThumbnailCache::imageStored, viewport(), qOverload<>(&QWidget::update));

    progress_ = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator that shows no share of work done.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    progress_->hide();
    noResults_ = new QLabel(this);
    noResults_->setObjectName("noResults");
    noResults_->setAlignment(Qt::AlignCenter);
    noResults_->setWordWrap(true);
    noResults_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(noResults_, &QLabel::linkActivated, this, [this] {
        if (actions_.acceptSuggestion) actions_.acceptSuggestion();
    });
    noResults_->hide();

    verticalHeader()->setDefaultSectionSize(int(options_.textSize(LibraryDisplayMode::details) * kRowHeightFactor));
    setAlternatingRows(readSetting(settings_, Settings::alternatingListRows));
    applyColumnLayout();
    // The viewport narrows when the window does, and when the vertical scroll bar comes.
    new ResizeWatch(viewport(), [this] {
        const bool was = std::exchange(applying_, true);
        fitColumnsToWidth();
        applying_ = was;
    });
    // setModel created this selection model, so the connection has to come after it, and setting
    // another model later would leave it behind.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!applying_ && actions_.selectionChanged) actions_.selectionChanged(selectedRecordIDs());
    });
    // Put off until the event loop runs, when the constructor and the caller's set-up are done.
    // With the view as context, the call is dropped if the view is gone by then.
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

RecordListView::~RecordListView() = default;

// The same measure that fitColumns uses as the least width of the Size column.
int RecordListView::sizeColumnWidth() const { return wholeSizeWidth(*this, options_.rowFont(LibraryDisplayMode::details)); }

// Sets no flag itself: every caller has to hold applying_, as the resizes made here would
// otherwise be stored as the person's own.
void RecordListView::fitColumnsToWidth() {
    std::array<bool, RecordTableModel::kColumnCount> shown{};
    for (int logical = 0; logical < RecordTableModel::kColumnCount; ++logical)
        shown[std::size_t(logical)] = model_->columnShown(options_.columns(), logical);
    const QFont font = options_.rowFont(LibraryDisplayMode::details);
    const auto [date, shortDate] = wholeDateWidths(*this, font, options_);
    fitColumns(*horizontalHeader(), options_.columns(), shown, viewport()->width(),
               ColumnFloors{wholeSizeWidth(*this, font), date, shortDate});
}

QString RecordListView::shownText(const QModelIndex& index) const {
    const auto* record = static_cast<const RecordItem*>(index.data(RecordTableModel::RecordRole).value<const void*>());
    // The Title comes back whole even where the list shows it shortened; the other columns give
    // exactly the painted text, since they share cellText and its width.
    if (!record || index.column() == RecordTableModel::title) return index.data(Qt::DisplayRole).toString();
    const QFontMetricsF metrics(options_.rowFont(LibraryDisplayMode::details));
    return cellText(index, *record, options_, metrics, cellTextRect(visualRect(index)).width());
}

void RecordListView::setAlternatingRows(bool on) {
    static_cast<RecordRowDelegate*>(itemDelegate())->alternating = on;
    viewport()->update();
}

void RecordListView::setRecords(std::vector<RecordItem> records) {
    // Remembered by id, as rows mean nothing once the records change. An id that is no longer
    // listed drops out of the selection, and the owner is not told through selectionChanged,
    // because the flag is set while the selection is restored.
    const std::set<std::int64_t> selected = selectedRecordIDs();
    applying_ = true;
    model_->setRecords(std::move(records));
    horizontalHeader()->setSectionHidden(RecordTableModel::filename,
                                         !model_->columnShown(options_.columns(), RecordTableModel::filename));
    fitColumnsToWidth();
    applying_ = false;
    setSelectedRecordIDs(selected);
    updateOverlay();
}

void RecordListView::setSelectedRecordIDs(const std::set<std::int64_t>& ids) {
    // The flag ends up cleared here, not put back, so do not call this in the middle of a section
    // that still needs it; setRecords clears its own first. An empty set clears the selection.
    applying_ = true;
    QItemSelection selection;
    for (std::int64_t id : ids) {
        const int row = model_->rowOf(id);
        // Spans all columns because selectedRows, which the other methods read, lists a row only
        // when every column of it is selected. Ids that are not listed are passed over.
        if (row >= 0) selection.select(model_->index(row, 0), model_->index(row, RecordTableModel::kColumnCount - 1));
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    applying_ = false;
}

std::set<std::int64_t> RecordListView::selectedRecordIDs() const {
    std::set<std::int64_t> ids;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        ids.insert(model_->records()[std::size_t(index.row())].id);
    return ids;
}

std::vector<RecordItem> RecordListView::selectedRecords() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    // selectedRows promises no order, while the owner is to get the records from top to bottom.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<RecordItem> records;
    for (const QModelIndex& index : rows) records.push_back(model_->records()[std::size_t(index.row())]);
    return records;
}

void RecordListView::setSearch(std::vector<std::string> terms, bool isSearching, const std::string& searchText) {
    model_->setSearchTerms(std::move(terms));
    isSearching_ = isSearching;
    searchText_ = searchText;
    updateOverlay();
}

void RecordListView::setSearchHint(SearchHint hint) {
    if (hint_ == hint) return;
    hint_ = std::move(hint);
    updateOverlay();
}

void RecordListView::setMountedVolumeUUIDs(std::unordered_set<std::string> uuids) {
    model_->setMountedVolumeUUIDs(std::move(uuids));
}

void RecordListView::setTagColors(std::map<std::string, std::string> colors) { model_->setTagColors(std::move(colors)); }

void RecordListView::setRenamingRecordID(std::optional<std::int64_t> id) {
    if (renamingRecordID_ == id) return;
    // Set before the editor opens: the commit handler compares against it, and closeEditor reports
    // an end only while it is set.
    renamingRecordID_ = id;
    if (!id) return;
    const int row = model_->rowOf(*id);
    if (row < 0) return;
    const QModelIndex index = model_->index(row, RecordTableModel::title);
    scrollTo(index);
    // AllEditTriggers forces the editor open although the list has all its own triggers turned
    // off.
    edit(index, AllEditTriggers, nullptr);
    // After the table's own select-all of a new editor.
    if (auto* field = qobject_cast<QLineEdit*>(indexWidget(index))) selectNameWithoutExtension(*field);
}

void RecordListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTableView::closeEditor(editor, hint);
    // A commit has already reported the name; anything else ends with none.
    if (renamingRecordID_) {
        const std::int64_t id = *renamingRecordID_;
        // Cleared before the owner is called, so that a new rename begun from the callback is not
        // wiped out afterwards.
        renamingRecordID_.reset();
        const int row = model_->rowOf(id);
        if (row >= 0 && actions_.endRename) actions_.endRename(model_->records()[std::size_t(row)], std::nullopt);
        takeFocusBackAfterRename(*this);
    }
}

void RecordListView::requestFocus() {
    if (selectionModel()->selectedRows().isEmpty() && !model_->records().empty()) {
        const RecordItem first = model_->records().front();
        setSelectedRecordIDs({first.id});
        // setSelectedRecordIDs is silent, so the owner has to be told of this selection
        // separately.
        if (actions_.selectSingle) actions_.selectSingle(first);
    }
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

void RecordListView::applyColumnLayout() {
    applying_ = true;
    const ColumnCustomization& columns = options_.columns();
    const std::vector<std::string> declared = RecordTableModel::columnIds();
    const std::vector<std::string> order = columns.order(declared);
    QHeaderView* header = horizontalHeader();
    for (int visual = 0; visual < int(order.size()); ++visual) {
        const int logical = int(std::find(declared.begin(), declared.end(), order[std::size_t(visual)]) - declared.begin());
        // Looked up again on every turn, since each move shifts the sections behind it. To get C,
        // A, B from A, B, C, moving C to the front is enough: A and B are then already in place.
        const int from = header->visualIndex(logical);
        if (from != visual) header->moveSection(from, visual);
    }
    for (int logical = 0; logical < RecordTableModel::kColumnCount; ++logical) {
        const auto& info = RecordTableModel::kColumns[logical];
        header->setSectionHidden(logical, !model_->columnShown(columns, logical));
        int width = columns.width(info.id).value_or(info.idealWidth);
        width = std::clamp(width, info.minWidth, info.maxWidth ? info.maxWidth : 100000);
        // Sized columns must have their width before the fitting, which takes it from the header;
        // for the others this is only a start that the fitting replaces.
        header->resizeSection(logical, width);
    }
    fitColumnsToWidth();
    applying_ = false;
}

void RecordListView::storeColumnLayout(std::optional<int> resized) {
    const ColumnCustomization& current = options_.columns();
    ColumnCustomization layout;
    QHeaderView* header = horizontalHeader();
    // Only the column the person sized keeps its width; the others go on fitting the list.
    for (int visual = 0; visual < RecordTableModel::kColumnCount; ++visual) {
        // Read in the order on screen, because the position in the list is what records the order
        // of the columns.
        const int logical = header->logicalIndex(visual);
        const char* id = RecordTableModel::kColumns[logical].id;
        // After a move, resized is empty and equals no column, so every width stays as it was
        // stored.
        layout.columns.push_back(
            {id, current.visibility(id), logical == resized ? std::optional(header->sectionSize(logical)) : current.width(id)});
    }
    // Without a difference nothing is written, so dragging against a column's limit does not set
    // off needless changes.
    if (layout == current) return;
    applying_ = true;
    options_.setColumns(std::move(layout));
    applying_ = false;
}

QMenu* RecordListView::buildColumnsMenu() {
    auto* menu = new QMenu(this);
    const ColumnCustomization columns = options_.columns();
    for (int column = 0; column < RecordTableModel::kColumnCount; ++column) {
        const auto& info = RecordTableModel::kColumns[column];
        if (column == RecordTableModel::title) continue;
        QAction* action = menu->addAction(info.title);
        action->setCheckable(true);
        // Follows the stored choice and not the header, so a column that fitColumns put away for
        // want of room still shows its tick.
        const bool shown = model_->columnShown(columns, column);
        action->setChecked(shown);
        // The toggle uses the state the menu was built with.
        const std::string id = info.id;
        connect(action, &QAction::triggered, this, [this, id, shown] { options_.setColumn(id, !shown); });
    }
    return menu;
}

void RecordListView::openSelection() {
    if (!actions_.open) return;
    // Works on copies of the records, so a callback may change the list or the selection while the
    // others are still being opened.
    for (const RecordItem& record : selectedRecords()) actions_.open(record);
}

void RecordListView::recordMenuAt(const QPoint& position) {
    // The position is in viewport coordinates, which is what indexAt takes and what is mapped to
    // the screen below. A click below the last row finds no index and brings no menu.
    const QModelIndex index = indexAt(position);
    if (!index.isValid() || !actions_.recordMenu) return;
    QMenu* menu = actions_.recordMenu(model_->records()[std::size_t(index.row())]);
    if (!menu) return;
    popUpContextMenu(menu, viewport()->mapToGlobal(position));
}

void RecordListView::keyPressEvent(QKeyEvent* event) {
    // During a rename none of the shortcuts below apply, and the key goes on to the table.
    const bool renaming = renamingRecordID_.has_value();
    if (!renaming && event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (actions_.quickLookSelection) actions_.quickLookSelection();
        event->accept();
        return;
    }
    // Return opens and F2 renames, as in the desktop's file managers.
    if (!renaming && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !selectionModel()->selectedRows().isEmpty()) {
        openSelection();
        event->accept();
        return;
    }
    if (!renaming && event->key() == Qt::Key_F2) {
        if (actions_.beginRenameSelection && actions_.beginRenameSelection()) {
            event->accept();
            return;
        }
        // When no rename began, the key is left to the parent widgets; returning here also keeps
        // the table from handling it.
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
}

void RecordListView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Comes after the table's own handling, so that the overlays are placed in the viewport's new
    // area.
    updateOverlay();
}

void RecordListView::updateOverlay() {
    const bool empty = model_->records().empty();
    const bool showProgress = empty && isSearching_;
    // The two overlays shut each other out through isSearching_. An empty list with no search, or
    // with a single character typed, shows neither.
    const bool showNoResults = empty && !isSearching_ && searchTextCounts(searchText_);
    // The overlays are children of the view and not of the viewport, so they need the viewport's
    // place within the view; no layout positions them.
    const QRect area = viewport()->geometry();
    progress_->setVisible(showProgress);
    if (showProgress) progress_->move(area.center() - QPoint(progress_->width() / 2, progress_->height() / 2));
    noResults_->setVisible(showNoResults);
    if (showNoResults) {
        noResults_->setText(
            noResultsText(searchText_, hint_, withAlpha(palette().color(QPalette::Text), kSecondaryTextOpacity)));
        // A short plain name for assistive tools, as the label's own text is markup.
        noResults_->setAccessibleName(noResults_->text().isEmpty() ? QString() : QStringLiteral("No Results"));
        noResults_->setGeometry(area.adjusted(20, 0, -20, 0));
    }
}

}  // namespace orvane
