/*
 * Builds the popup panel that switches the display mode and edits the options belonging to the
 * current one. The constructor lays out everything through build(), and the controls take their
 * starting values at that point. A change takes effect at once by one of three routes: a
 * ViewOptions setter, which saves and signals by itself; a direct write to the settings store
 * followed by settingChanged; or a callback in the actions, which may be unset and is tested
 * before the call. Picking a mode hides the panel, and hiding it emits closed.
 */
#include "ui/files/view_options_popover.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "ui/files/record_icon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {

namespace {

// `size` is the value a preset button gives the slider, and `word` starts its tooltip, as in
// "Small icons".
struct IconPreset {
    double size;
    const char* word;
};
// chosenIconPreset walks exactly three entries, so its loop changes with this table. Neighbours
// must stay at least twice the tolerance apart for a size to match no more than one; 48 and 64 are
// 16 apart.
constexpr IconPreset kIconPresets[] = {{48, "Small"}, {64, "Medium"}, {96, "Large"}};
// A size this close to a preset counts as that preset.
constexpr double kPresetTolerance = 4;
// Runs parallel to ViewOptions::kAllSortFields: the same index picks the title here and the field
// there, so both must keep one order.
constexpr const char* kSortTitles[] = {"Name", "Kind", "Date Modified", "Size"};
// Includes 11 and 13, the sizes ViewOptions::read derives from the old small-text switch, so the
// box can show them.
constexpr int kTextSizes[] = {10, 11, 12, 13, 14, 15, 16, 20, 24, 30};

// `id` goes to isShown and setColumn and so into the saved layout; changing one would orphan what
// users stored under it. `label` is only displayed.
struct ColumnChoice {
    const char* id;
    const char* label;
};
// "location" names no column of the list; its stored visibility is kept all the same.
constexpr ColumnChoice kColumnChoices[] = {
    {"filename", "File Name"}, {"location", "Location"}, {"notes", "Notes"},     {"filepath", "Path"},
    {"size", "Size"},          {"kind", "Kind"},         {"modified", "Date Modified"}, {"created", "Date Created"},
};

// The four mode glyphs: a 2 × 2 grid, a bulleted list, three columns, squares
// above a rectangle.
QIcon modeIcon(LibraryDisplayMode mode, const QColor& colour) {
    // Drawn at twice the 16-pixel size the buttons show, so the 2.2 pen comes out about 1.1 wide.
    QPixmap pixmap(QSize(32, 32));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.2));
    p.setBrush(Qt::NoBrush);
    switch (mode) {
    case LibraryDisplayMode::icons:
        // Squares start at 6 and 17 and are 9 wide, which leaves a gap of 2 and ends the grid at
        // 26.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) p.drawRoundedRect(QRectF(6 + c * 11, 6 + r * 11, 9, 9), 2, 2);
        break;
    case LibraryDisplayMode::details:
        for (int r = 0; r < 3; ++r) {
            // The brush fills the bullets; the other glyphs are outlines.
            p.setBrush(colour);
            p.drawEllipse(QPointF(7, 9 + r * 7), 1.5, 1.5);
            p.drawLine(QPointF(12, 9 + r * 7), QPointF(26, 9 + r * 7));
        }
        break;
    case LibraryDisplayMode::columns:
        p.drawRoundedRect(QRectF(5, 7, 22, 18), 2, 2);
        // The two lines split the frame's width of 22 into thirds: 5 + 7.3 and 5 + 14.6.
        p.drawLine(QPointF(12.3, 7), QPointF(12.3, 25));
        p.drawLine(QPointF(19.6, 7), QPointF(19.6, 25));
        break;
    case LibraryDisplayMode::gallery:
        p.drawRoundedRect(QRectF(5, 5, 22, 14), 2, 2);
        // The squares lie below the large rectangle, at x = 5, 13 and 21. The last one ends at 27,
        // flush with the rectangle's right edge.
        for (int c = 0; c < 3; ++c) p.drawRect(QRectF(5 + c * 8, 22, 6, 5));
        break;
    }
    return QIcon(pixmap);
}

// Returns the box without a parent; the layout it is added to gives it one.
QCheckBox* checkbox(const char* text, bool on, std::function<void(bool)> changed) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    // Set before connecting, so the starting state does not run `changed` and write the setting
    // back.
    box->setChecked(on);
    QObject::connect(box, &QCheckBox::toggled, box, std::move(changed));
    return box;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the foreground colour, so `color` is what tints it.
    line->setStyleSheet("color: palette(mid);");
    return line;
}

}  // namespace

// Qt::Popup makes this a window of its own that closes on a click outside. build() comes last
// because it reads the mode, options, settings and actions stored above.
ViewOptionsPopover::ViewOptionsPopover(LibraryDisplayMode mode, ViewOptions& options, KeyValueStore& settings,
                                       ViewOptionsPopoverActions actions, QWidget* parent)
    : QFrame(parent, Qt::Popup), mode_(mode), options_(options), settings_(settings), actions_(std::move(actions)) {
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(kWidth);
    build();
}

// The comparison is strict: 51 counts as the 48 preset, while 52 is exactly 4 away and matches
// none. No match means no dot is ringed.
std::optional<int> ViewOptionsPopover::chosenIconPreset(double iconSize) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(iconSize - kIconPresets[i].size) < kPresetTolerance) return i;
    }
    return std::nullopt;
}

// Only the first key of the order counts. An empty order, or a key that matches no field, shows as
// name.
int ViewOptionsPopover::sortIndex(const SortOrder& order) {
    ViewOptions::SortField field = ViewOptions::SortField::name;
    if (!order.empty()) field = ViewOptions::matching(order.front()).value_or(ViewOptions::SortField::name);
    for (int i = 0; i < 4; ++i) {
        if (ViewOptions::kAllSortFields[i] == field) return i;
    }
    return 0;
}

// The anchor becomes the middle of the top edge: a panel 200 wide at x = 500 starts at 400. The
// size is settled first, because the move depends on the width.
void ViewOptionsPopover::popup(const QPoint& anchor) {
    adjustSize();
    move(anchor - QPoint(width() / 2, 0));
    show();
}

// Both ways of closing, a mode button and a click outside, end here, so `closed` needs no other
// sender.
void ViewOptionsPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit closed();
}

// Runs once per panel, since a widget takes only one layout. The mode picker spans the full width;
// the rest sits in a padded box with the mode's own controls above the shared ones.
void ViewOptionsPopover::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(modePicker());
    root->addWidget(divider());

    auto* optionsBox = new QWidget;
    auto* stack = new QVBoxLayout(optionsBox);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);
    QFont small = font();
    // One point below the panel's font, but at least 7. A font sized in pixels reports -1 points
    // and so also ends at 7. Set on the box, the font carries to the controls inside.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1));
    optionsBox->setFont(small);

    switch (mode_) {
    case LibraryDisplayMode::icons:
        stack->addWidget(iconSizeRow());
        stack->addWidget(sortRow());
        stack->addWidget(checkbox("Show icon previews", options_.iconPreviews(),
                                  [this](bool on) { options_.setIconPreviews(on); }));
        stack->addWidget(checkbox("Show item info", options_.iconItemInfo(),
                                  [this](bool on) { options_.setIconItemInfo(on); }));
        break;
    case LibraryDisplayMode::details: {
        auto* columns = new QVBoxLayout;
        columns->setSpacing(6);
        for (const ColumnChoice& choice : kColumnChoices) {
            // Copied into the handler, which runs long after this loop has ended.
            const std::string id = choice.id;
            columns->addWidget(checkbox(choice.label, options_.columns().isShown(id),
                                        [this, id](bool on) { options_.setColumn(id, on); }));
        }
        columns->addWidget(checkbox("Show row colors", readSetting(settings_, Settings::alternatingListRows), [this](bool on) {
            // ViewOptions does not hold this setting, so it is written directly and announced with
            // settingChanged. The write comes first, so a listener that reads the store finds the
            // new value.
            settings_.setValue(Settings::alternatingListRows.key, on);
            emit settingChanged(QString::fromUtf8(Settings::alternatingListRows.key.data(),
                                                  qsizetype(Settings::alternatingListRows.key.size())));
        }));
        stack->addLayout(columns);
        stack->addWidget(divider());
        break;
    }
    case LibraryDisplayMode::columns: stack->addWidget(sortRow()); break;
    case LibraryDisplayMode::gallery:
        stack->addWidget(sortRow());
        stack->addWidget(checkbox("Show icon previews", options_.iconPreviews(),
                                  [this](bool on) { options_.setIconPreviews(on); }));
        break;
    }

    auto* shared = new QVBoxLayout;
    shared->setSpacing(6);
    shared->setContentsMargins(0, 2, 0, 0);
    shared->addWidget(checkbox("Show hidden files", readSetting(settings_, Settings::showHiddenFiles), [this](bool on) {
        // Stored and announced before the two callbacks, so an index run or refresh that looks at
        // the setting sees the new choice.
        settings_.setValue(Settings::showHiddenFiles.key, on);
        emit settingChanged(
            QString::fromUtf8(Settings::showHiddenFiles.key.data(), qsizetype(Settings::showHiddenFiles.key.size())));
        if (actions_.requestIndexRun) actions_.requestIndexRun(false);
        if (actions_.refreshRecords) actions_.refreshRecords();
    }));
    shared->addWidget(checkbox("Cairns above files", options_.cairnsAboveFiles(), [this](bool on) {
        options_.setCairnsAboveFiles(on);
        // The setter has already emitted `changed`; this additionally asks the owner for the
        // records again.
        if (actions_.refreshRecords) actions_.refreshRecords();
    }));
    if (mode_ == LibraryDisplayMode::details || mode_ == LibraryDisplayMode::gallery)
        shared->addWidget(checkbox("Use relative dates", options_.relativeDates(),
                                   [this](bool on) { options_.setRelativeDates(on); }));
    shared->addWidget(checkbox("Use monospace font", options_.monospace(), [this](bool on) { options_.setMonospace(on); }));

    auto* textRow = new QHBoxLayout;
    textRow->setSpacing(8);
    textRow->setContentsMargins(0, 4, 0, 0);
    textRow->addWidget(new QLabel("Text Size:"));
    auto* sizes = new QComboBox;
    sizes->setObjectName("textSize");
    sizes->setAccessibleName("Text Size");
    sizes->setFixedWidth(64);
    // textSize returns a double, while the entries are whole numbers.
    const int current = int(options_.textSize(mode_));
    for (int size : kTextSizes) {
        sizes->addItem(QString::number(size), size);
        if (size == current) sizes->setCurrentIndex(sizes->count() - 1);
    }
    // `activated` fires only when the user picks an entry, so filling the box above writes
    // nothing. The size travels as item data, independent of the entry's position.
    connect(sizes, &QComboBox::activated, this, [this, sizes](int index) {
        options_.setTextSize(sizes->itemData(index).toInt(), mode_);
    });
    textRow->addWidget(sizes);
    textRow->addStretch();
    shared->addLayout(textRow);
    stack->addLayout(shared);
    root->addWidget(optionsBox);
}

// Lays the mode buttons in a rounded capsule, kept centred by the stretch on either side.
QWidget* ViewOptionsPopover::modePicker() {
    auto* picker = new QWidget;
    auto* outer = new QHBoxLayout(picker);
    outer->setContentsMargins(12, 12, 12, 10);
    auto* capsule = new QFrame;
    capsule->setObjectName("modeCapsule");
    const QColor text = palette().color(QPalette::WindowText);
    // The selector names the capsule so the background does not spread to the buttons inside.
    // Buttons 26 high with margins of 3 above and below make 32, and a radius of 16 rounds the
    // ends fully. The alpha of 15 is out of 255, about 6 percent.
    capsule->setStyleSheet(QString("#modeCapsule { background: rgba(%1,%2,%3,15); border-radius: 16px; }")
                               .arg(text.red()).arg(text.green()).arg(text.blue()));
    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(0);
    for (std::size_t i = 0; i < std::size(kAllDisplayModes); ++i) {
        const LibraryDisplayMode mode = kAllDisplayModes[i];
        const bool current = mode == mode_;
        auto* button = new QToolButton;
        button->setAutoRaise(true);
        button->setFixedSize(30, 26);
        button->setIconSize(QSize(16, 16));
        // The current mode's glyph is black because it sits on the honey background, whatever the
        // theme's text colour.
        button->setIcon(modeIcon(mode, current ? QColor(Qt::black) : text));
        const QString name = QString::fromUtf8(label(mode).data(), qsizetype(label(mode).size()));
        button->setToolTip(name);
        button->setAccessibleName(name);
        if (current) {
            const QColor honey = honeyColor();
            // Half the button's height of 26, so its ends are round.
            button->setStyleSheet(QString("QToolButton { background: %1; border-radius: 13px; border: none; }")
                                      .arg(honey.name()));
        } else {
            button->setStyleSheet("QToolButton { background: transparent; border: none; }");
        }
        // The mode is set before hiding, so `closed` goes out after the switch. Clicking the
        // current mode calls the action as well.
        connect(button, &QToolButton::clicked, this, [this, mode] {
            if (actions_.setDisplayMode) actions_.setDisplayMode(mode);
            hide();
        });
        row->addWidget(button);
        // Separators go only between buttons, one fewer than there are modes.
        if (i + 1 < std::size(kAllDisplayModes)) {
            auto* separator = new QFrame;
            separator->setFixedSize(1, 14);
            separator->setStyleSheet(QString("background: rgba(%1,%2,%3,31);")
                                         .arg(text.red()).arg(text.green()).arg(text.blue()));
            row->addWidget(separator);
        }
    }
    outer->addStretch();
    outer->addWidget(capsule);
    outer->addStretch();
    return picker;
}

// The preset buttons do not write the setting; they move the slider, whose valueChanged handler
// saves, repaints the dots and announces. That keeps one path for every change of size.
QWidget* ViewOptionsPopover::iconSizeRow() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(8);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName("iconSize");
    // The range must precede the value: a new slider runs from 0 to 99 and would cut a larger
    // size.
    slider->setRange(int(Settings::iconViewSize.minimum), int(Settings::iconViewSize.maximum));
    // Set before valueChanged is connected, so opening the panel does not save the size again.
    slider->setValue(int(std::lround(readSetting(settings_, Settings::iconViewSize))));
    QPalette tinted = slider->palette();
    tinted.setColor(QPalette::Highlight, honeyColor());
    slider->setPalette(tinted);
    // Called with a button, it adds that button and repaints; called with null, it only repaints.
    // The list sits behind a shared pointer, so copies of the lambda work on the same buttons.
    auto paintDots = [this, dots = std::make_shared<std::vector<QToolButton*>>()](QToolButton* add, double size) mutable {
        if (add) dots->push_back(add);
        const std::optional<int> chosen = chosenIconPreset(size);
        const QColor text = palette().color(QPalette::WindowText);
        for (int i = 0; i < int(dots->size()); ++i) {
            QPixmap pixmap(28, 28);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            QColor dot = text;
            // An empty `chosen` equals no index, so a size between presets leaves all dots at 0.75
            // and without a ring.
            dot.setAlphaF(chosen == i ? 1.0f : 0.75f);
            p.setPen(Qt::NoPen);
            p.setBrush(dot);
            // Dot diameters are 12, 16 and 20 for the three presets, shown at half that because
            // the icon is 14 wide. The ring's radius is 5 more than the dot's.
            const double d = 2 * (6 + 2 * i), ring = 2 * (11 + 2 * i);
            p.drawEllipse(QPointF(14, 14), d / 2, d / 2);
            if (chosen == i) {
                QColor stroke = text;
                stroke.setAlphaF(0.9f);
                p.setPen(QPen(stroke, 3));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QPointF(14, 14), ring / 2, ring / 2);
            }
            // Painting is finished before the pixmap is handed to the icon.
            p.end();
            (*dots)[std::size_t(i)]->setIcon(QIcon(pixmap));
        }
    };
    // The lambda is mutable, and the slot below could not call a plain captured copy; through the
    // pointer it can. The pointer also keeps it alive as long as the connection.
    auto refresh = std::make_shared<decltype(paintDots)>(paintDots);
    for (const IconPreset& preset : kIconPresets) {
        auto* button = new QToolButton;
        button->setAutoRaise(true);
        button->setFixedSize(14, 14);
        button->setIconSize(QSize(14, 14));
        button->setStyleSheet("QToolButton { border: none; }");
        button->setToolTip(QString(preset.word) + " icons");
        const double size = preset.size;
        // Does nothing further when the slider is already at that size, since valueChanged fires
        // only on a real change.
        connect(button, &QToolButton::clicked, slider, [slider, size] { slider->setValue(int(size)); });
        row->addWidget(button);
        (*refresh)(button, readSetting(settings_, Settings::iconViewSize));
    }
    connect(slider, &QSlider::valueChanged, this, [this, refresh](int value) {
        // Saved first, so a receiver of settingChanged that reads the store gets the new size.
        settings_.setValue(Settings::iconViewSize.key, double(value));
        (*refresh)(nullptr, value);
        emit settingChanged(QString::fromUtf8(Settings::iconViewSize.key.data(), qsizetype(Settings::iconViewSize.key.size())));
    });
    row->addWidget(slider, 1);
    return box;
}

// Starts from the order the owner reports; without that callback an empty order is used, which
// sortIndex shows as name.
QWidget* ViewOptionsPopover::sortRow() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new QLabel("Sort By:"));
    auto* popUp = new QComboBox;
    popUp->setObjectName("sortBy");
    for (const char* title : kSortTitles) popUp->addItem(title);
    popUp->setCurrentIndex(sortIndex(actions_.sortOrder ? actions_.sortOrder() : SortOrder{}));
    popUp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Choosing the field already shown sorts again.
    connect(popUp, &QComboBox::activated, this, [this](int index) {
        // Guards the lookup below, which indexes the sort fields directly.
        if (index < 0 || index >= 4) return;
        // Hands over a new order of one key, built by sortKey, rather than adding to the current
        // one.
        if (actions_.sortBy) actions_.sortBy({ViewOptions::sortKey(ViewOptions::kAllSortFields[index])});
    });
    column->addWidget(popUp);
    return box;
}

}  // namespace orvane
