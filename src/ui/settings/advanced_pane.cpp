/*
 * Builds a settings page of four cards and writes what the user changes straight to the key-value
 * store, with no separate apply step. The controls take their stored values once, at construction,
 * and do not follow later changes made elsewhere. Whatever reaches beyond the pane goes through
 * the hooks: showing the sync page, writing to disk and relaunching. The reset clears nothing
 * here; it stores a flag and asks for a relaunch, so the flag has to be on disk before the
 * relaunch hook runs.
 */
#include "ui/settings/advanced_pane.h"

#include "base/settings_keys.h"

#include "app/index_location.h"
#include "app/update_checker.h"
#include "base/key_value_store.h"
#include "ml/hub_client.h"
#include "library/library_view_model.h"
#include "ui/settings/pane_parts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

// The store is held by reference and used from the signal handlers, so it must outlive the pane;
// the hooks are the pane's own.
AdvancedPane::AdvancedPane(KeyValueStore& settings, Hooks hooks, QWidget* parent)
    : QWidget(parent), settings_(settings), hooks_(std::move(hooks)) {
    setObjectName("advancedPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* linkedCard = new settings_parts::Card;
    auto* linked = new QCheckBox;
    linked->setObjectName("linkedCairns");
    // Set before the signal is connected, so showing the stored state does not write it back.
    linked->setChecked(readSetting(settings_, Settings::linkedCairnsEnabled));
    connect(linked, &QCheckBox::toggled, this, [this](bool on) { settings_.setValue(Settings::linkedCairnsEnabled.key, on); });
    linkedCard->addRow(settings_parts::row("Linked Cairns", linked));
    layout->addWidget(linkedCard);
    layout->addWidget(settings_parts::footer(
        "A Linked Cairn stays connected to a folder on disk: importing a folder mirrors its structure as Cairns, and "
        "new files that appear in the folder join the matching Cairn automatically. With Linked Cairns off, "
        "importing a folder brings its files in once and the Cairn lives on its own afterward — nothing on disk is "
        "watched. Existing links pause while this is off and pick up again when it's turned back on."));

    auto* syncCard = new settings_parts::Card;
    auto* sync = new QPushButton("Sync Settings\u2026");
    sync->setObjectName("showSyncPane");
    sync->setAccessibleName("Sync Settings");
    connect(sync, &QPushButton::clicked, this, [this] {
        // Without the hook, a click does nothing.
        if (hooks_.showSync) hooks_.showSync();
    });
    syncCard->addRow(settings_parts::row("Sync Between Computers", sync));
    layout->addWidget(syncCard);
    layout->addWidget(settings_parts::footer(
        "Keeps your Cairns, tags and index the same on your other computers, through a folder that a sync service "
        "you already use keeps equal on all of them. Off until you choose how."));

    auto* addresses = new settings_parts::Card;
    addresses->setObjectName("addressesCard");
    // The default appears only as placeholder text and is never stored, so an untouched field
    // leaves its key unset.
    addresses->addRow(addressRow("Model Hub", "hubEndpoint", HubClient::kEndpointKey, HubClient::kDefaultEndpoint));
    addresses->addRow(addressRow("Update Feed", "updateFeed", UpdateChecker::kFeedKey, "None \u2014 no update checks"));
    layout->addWidget(addresses);
    layout->addWidget(settings_parts::footer(
        "Models are downloaded from the model hub; a mirror's address can stand in for it. Help \u25b8 Check for "
        "Updates\u2026 asks the update feed, an appcast at the address you give, and only says what it finds; "
        "nothing is ever installed. Leave a field empty for the default."));

    auto* resetCard = new settings_parts::Card;
    auto* reset = new QPushButton("Reset to Defaults…");
    reset->setObjectName("resetToDefaults");
    connect(reset, &QPushButton::clicked, this, &AdvancedPane::confirmReset);
    resetCard->addRow(settings_parts::row("Reset Orvane", reset));
    layout->addWidget(resetCard);
    layout->addWidget(settings_parts::footer(
        "Clears your settings and index and returns Orvane to a clean install. Your actual files are never touched "
        "— Orvane only stores pointers, and the previous library is moved aside so a mistake is recoverable."));
}

namespace advanced_pane_text {

std::optional<std::string> addressError(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (const std::string_view scheme : {"https://", "http://"})
        if (text.starts_with(scheme) && text.size() > scheme.size() && text.find_first_of(" \t") == std::string::npos)
            return std::nullopt;
    return "An address starts with https:// (or http://) and has no spaces; the one before it is kept.";
}

}  // namespace advanced_pane_text

// The field and its error label share one box, so the message appears right under the field it
// belongs to. The key is kept as a view by the handler below, so its characters must outlive the
// pane; a temporary string would not do.
QWidget* AdvancedPane::addressRow(const QString& title, const QString& name, std::string_view key, const QString& placeholder) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setAccessibleName(title);
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(260);
    field->setClearButtonEnabled(true);
    // The stored value is shown as it is, without a check; addressError runs only once an edit
    // ends.
    field->setText(QString::fromStdString(settings_.stringValue(key, "")));
    column->addWidget(field);
    auto* error = new QLabel;
    error->setObjectName(name + "Error");
    error->setWordWrap(true);
    error->setStyleSheet("color: #c0392b;");
    error->hide();
    column->addWidget(error);
    // Fires on Return or when the field loses focus, not at each keystroke, so a half-typed
    // address is neither stored nor reported.
    connect(field, &QLineEdit::editingFinished, this, [this, field, error, key] {
        const std::string text = field->text().trimmed().toStdString();
        if (const auto why = advanced_pane_text::addressError(text)) {
            error->setText(QString::fromStdString(*why));
            error->show();
            // The refused text stays in the field to be corrected, while the store keeps its
            // previous value.
            return;
        }
        error->hide();
        // Removing the key, rather than storing an empty string, leaves it as if it had never been
        // set.
        if (text.empty()) settings_.removeValue(key);
        else settings_.setValue(key, text);
    });
    return settings_parts::row(title, box);
}

bool AdvancedPane::askToReset(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, "Reset Orvane", "Are you sure you want to reset Orvane to defaults?",
                    QMessageBox::NoButton, parent);
    box.setInformativeText("Your current settings and database will be lost. This cannot be undone.");
    QPushButton* reset = box.addButton("Reset", QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(reset);
    box.exec();
    // Only the Reset button counts as a yes; Cancel, Escape or closing the box gives false.
    return box.clickedButton() == reset;
}

// Runs in a fixed order: confirm, store the flag, sync, relaunch. A confirmReset hook replaces the
// message box entirely, so its answer alone decides; on a no, nothing has been stored.
void AdvancedPane::confirmReset() {
    const bool confirmed = hooks_.confirmReset ? hooks_.confirmReset(this) : askToReset(this);
    if (!confirmed) return;
    // Stored and on disk before the relaunch: a new instance that fails to
    // start still leaves the reset to the next launch.
    settings_.setValue(Settings::pendingFactoryReset.key, true);
    if (hooks_.syncSettings) hooks_.syncSettings();
    // The flag stays set when the relaunch fails, which is why the message can tell the user to
    // quit and open the program again.
    if (hooks_.relaunch && !hooks_.relaunch()) {
        QMessageBox::warning(this, "Reset Orvane",
                             "Orvane couldn't restart itself. Quit and open it again to finish the reset.");
    }
}

}  // namespace orvane
