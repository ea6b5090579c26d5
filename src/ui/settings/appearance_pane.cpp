/*
 * Builds one card of four rows, and keeps what the controls show apart from what they write. A
 * control's own signal handler only writes to the store; what is displayed comes from the handlers
 * registered in notices_, one per setting key. The constructor makes the controls, registers the
 * handlers, runs each of them once for the first fill, and then follows the store so that later
 * changes take the same path. That order matters, because the handlers dereference the control
 * pointers.
 */
#include "ui/settings/appearance_pane.h"

#include "base/settings_keys.h"
#include "ui/settings/font_family_picker.h"
#include "ui/settings/pane_parts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace orvane {

namespace {

constexpr int kFieldWidth = 56;
constexpr int kFontPickerWidth = 184;
constexpr int kFontSampleSize = 14;

struct Mode {
    const char* raw;
    const char* title;
};
constexpr std::array kModes{Mode{"system", "System"}, Mode{"light", "Light"}, Mode{"dark", "Dark"}};

// Halves round away from zero, so 13.5 is shown as 14. The text is in the default locale, which is
// also the one the editingFinished handlers parse with.
QString shown(double value) { return QLocale().toString(static_cast<qlonglong>(std::llround(value))); }

// A number field with its unit, as the pane's two size rows have it.
QWidget* sizeField(QLineEdit*& field, const QString& placeholder, const QString& name) {
    // The layout makes group the parent of the field and the unit label, so the pane's pointer to
    // the field is valid only as long as group lives.
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(kFieldWidth);
    row->addWidget(field);
    auto* unit = new QLabel("pt");
    unit->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(unit);
    return group;
}

}  // namespace

void AppearancePane::storeDefaultIconSize(KeyValueStore& settings, double typed) {
    // Clamped once and written twice, so both keys hold the same number: with limits of 40 to 128,
    // typing 200 stores 128 under each.
    const double size = Settings::defaultIconViewSize.clamped(typed);
    settings.setValue(Settings::defaultIconViewSize.key, size);
    settings.setValue(Settings::iconViewSize.key, size);
}

void AppearancePane::storePreviewFontSize(KeyValueStore& settings, double typed) {
    settings.setValue(Settings::previewFontSize.key, Settings::previewFontSize.clamped(typed));
}

AppearancePane::AppearancePane(KeyValueStore& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setObjectName("appearancePane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* card = new settings_parts::Card;

    // Follow the desktop, light or dark: three segments, one checked.
    auto* segments = new QWidget;
    segments->setObjectName("appearanceMode");
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the others, so the
    // notice handler below only has to check the right one.
    auto* group = new QButtonGroup(segments);
    for (const Mode& mode : kModes) {
        auto* button = new QToolButton;
        button->setText(mode.title);
        // The notice handler finds the segment by this name, so the prefix here and there must
        // match.
        button->setObjectName(QString("appearance-") + mode.raw);
        button->setAccessibleName(QString("Appearance: ") + mode.title);
        button->setCheckable(true);
        button->setAutoRaise(false);
        group->addButton(button);
        segmentRow->addWidget(button);
        // clicked comes from a press and not from setChecked, so showing the stored mode does not
        // write it back.
        connect(button, &QToolButton::clicked, this,
                [this, raw = std::string(mode.raw)] { settings_.setValue(Settings::appearanceMode.key, raw); });
    }
    settings_parts::styleSegments(segments);
    card->addRow(settings_parts::row("Appearance", segments));

    card->addRow(settings_parts::row("Default icon size", sizeField(iconSize_, "64", "defaultIconSize")));
    iconSize_->setAccessibleName("Default icon size");
    connect(iconSize_, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double typed = QLocale().toDouble(iconSize_->text(), &ok);
        // Empty or unreadable text stores nothing. Without the test, the 0 of a failed conversion
        // would be clamped into range and saved.
        if (ok) storeDefaultIconSize(settings_, typed);
        // Called whether or not something was stored, so that once focus has left the field, text
        // that did not parse or was clamped gives way to the stored number.
        notices_.changed(Settings::defaultIconViewSize.key);
    });

    font_ = new FontFamilyPicker(readSetting(settings_, Settings::previewFontName),
                                 [this](const std::string& family) {
                                     // The picker passes an empty string for its system default
                                     // entry, so that is what an empty stored name means.
                                     settings_.setValue(Settings::previewFontName.key, family);
                                 },
                                 kFontSampleSize, kFontPickerWidth);
    card->addRow(settings_parts::row("Preview font", font_));

    card->addRow(settings_parts::row("Preview font size", sizeField(fontSize_, "13", "previewFontSize")));
    fontSize_->setAccessibleName("Preview font size");
    connect(fontSize_, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double typed = QLocale().toDouble(fontSize_->text(), &ok);
        if (ok) storePreviewFontSize(settings_, typed);
        notices_.changed(Settings::previewFontSize.key);
    });

    layout->addWidget(card);
    layout->addWidget(settings_parts::footer(kFooter));
    layout->addStretch(1);

    using namespace Settings;
    notices_
        .on(appearanceMode,
            [this](std::string mode) {
                // An unknown stored mode follows the desktop.
                if (mode != "light" && mode != "dark") mode = "system";
                if (auto* button = findChild<QToolButton*>(QString("appearance-") + QString::fromStdString(mode)))
                    button->setChecked(true);
            })
        .on(defaultIconViewSize, [this] { showStoredNumber(*iconSize_, defaultIconViewSize); })
        .on(previewFontName,
            [this](const std::string& family) {
                font_->selectFamily(family);
                // With the system default chosen the family is empty, and the size field is
                // disabled.
                fontSize_->setEnabled(!family.empty());
            })
        .on(previewFontSize, [this] { showStoredNumber(*fontSize_, previewFontSize); });
    for (const auto key : {appearanceMode.key, defaultIconViewSize.key, previewFontName.key, previewFontSize.key})
        notices_.changed(key);
    notice_ = settings_parts::followSettings(this, settings_, [this](const std::string& key) { notices_.changed(key); });
}

// Leaves the text alone while someone is typing, that is while the field has focus and is
// modified, so a change from elsewhere does not wipe a half-typed number.
void AppearancePane::showStoredNumber(QLineEdit& field, const RangedSetting& setting) {
    // The stored value as it is: one outside the limits stays until the field is edited.
    if (!field.hasFocus() || !field.isModified())
        field.setText(shown(settings_.doubleValue(setting.key, setting.fallback)));
    // Cleared on both paths, so the next call writes the stored number unless more has been typed
    // in between.
    field.setModified(false);
}

}  // namespace orvane
