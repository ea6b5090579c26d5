#pragma once
// The Appearance pane: follow the desktop, light or dark; the icon size the
// icon view starts at on each launch; the font and size of plain-text and
// Markdown previews. Each control writes its setting at once; what reads the
// settings (the appearance, the icon view, the previews) follows their change
// notices. A typed size outside its limits is stored clamped.

#include "base/key_value_store.h"
#include "base/settings_keys.h"

#include <QWidget>

class QLineEdit;

namespace orvane {

class FontFamilyPicker;

class AppearancePane : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kFooter =
        "Default icon size (40–128 pt) is what icon view starts at on each launch — the icon-size slider and "
        "Ctrl+= / Ctrl+− adjust it from there. The preview font applies to plain text and Markdown previews; PDFs "
        "and formatted documents keep their own fonts.";

    explicit AppearancePane(KeyValueStore& settings, QWidget* parent = nullptr);

    // The typed default icon size, clamped, under both icon-size keys, so an
    // open icon view takes it at once.
    static void storeDefaultIconSize(KeyValueStore& settings, double typed);
    // The typed preview font size, clamped.
    static void storePreviewFontSize(KeyValueStore& settings, double typed);

private:
    void showStoredNumber(QLineEdit& field, const RangedSetting& setting);

    KeyValueStore& settings_;
    QLineEdit* iconSize_ = nullptr;
    QLineEdit* fontSize_ = nullptr;
    FontFamilyPicker* font_ = nullptr;
    SettingsNotices notices_{settings_};
    SettingsNotice notice_;
};

}  // namespace orvane
