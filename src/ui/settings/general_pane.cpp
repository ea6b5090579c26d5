/*
 * Builds one card holding the login switch and the shortcut recorder, then an optional note on why
 * shortcuts are unavailable, then the general footer. The switch writes through the referenced
 * LoginItem as it is toggled, and the recorder is handed the settings store and the update
 * callback, so the pane itself keeps no settings.
 */
#include "ui/settings/general_pane.h"

#include "platform/login_item.h"
#include "ui/settings/pane_parts.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace orvane {

GeneralPane::GeneralPane(KeyValueStore& settings, const LoginItem& launchAtLogin, ShortcutRecorder::Update updateHotKey,
                         std::optional<std::string> hotKeyUnavailable, QWidget* parent)
    : QWidget(parent), launchAtLogin_(launchAtLogin) {
    setObjectName("generalPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* card = new settings_parts::Card;

    auto* login = new QCheckBox;
    login->setObjectName("launchAtLogin");
    // Set before toggled is connected, so showing the current state writes nothing.
    login->setChecked(launchAtLogin_.isEnabled());
    connect(login, &QCheckBox::toggled, this, [this, login](bool on) {
        std::string error;
        if (launchAtLogin_.setEnabled(on, &error)) return;
        // The entry could not be written: the switch shows what is true.
        QSignalBlocker block(login);
        // With the box's signals blocked this doesn't emit toggled, which would run the handler
        // again and call setEnabled a second time.
        login->setChecked(launchAtLogin_.isEnabled());
        QMessageBox::warning(this, "Launch at Login", QString::fromStdString("Couldn't change the login item: " + error));
    });
    card->addRow(settings_parts::row("Launch Orvane at login", login));

    auto* recorder = new ShortcutRecorder(settings, std::move(updateHotKey));
    card->addRow(settings_parts::row("Drop shelf shortcut", recorder));
    layout->addWidget(card);

    if (hotKeyUnavailable) {
        auto* note = settings_parts::footer(QString::fromStdString(*hotKeyUnavailable));
        note->setObjectName("hotKeyUnavailable");
        layout->addWidget(note);
    }
    layout->addWidget(settings_parts::footer(kFooter));
    layout->addStretch(1);
}

}  // namespace orvane
