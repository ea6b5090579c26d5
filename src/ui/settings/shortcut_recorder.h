#pragma once
// ShortcutRecorder: a button that shows the drop shelf's shortcut in this
// desktop's key names and, once clicked, takes the next key press in the
// application as the new shortcut. Escape ends the recording unchanged; a key
// pressed with neither Ctrl, Alt nor Super (Shift alone does not count) is
// refused with the alert sound; modifier keys pressed on their own are waited
// past. The stored shortcut is what the settings hold; the button follows them.

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "ui/kit/hot_key_choice.h"

#include <QPushButton>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

namespace orvane {

// The choice a shortcut recorder makes of a pressed key with its held modifiers
// (Ctrl, Alt, Shift, Super); absent for a key that cannot be a shortcut here.
std::optional<HotKeyChoice> hotKeyChoice(const QKeyEvent& event);

class ShortcutRecorder : public QPushButton {
    Q_OBJECT
public:
    // Stores the choice and grabs it; the recorder calls it with every shortcut it records.
    using Update = std::function<void(const HotKeyChoice&)>;

    static constexpr const char* kRecordingTitle = "Type shortcut…";
    static constexpr int kMinimumWidth = 90;

    ShortcutRecorder(KeyValueStore& settings, Update update, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    bool recording() const { return recording_; }
    void start();
    void stop();

signals:
    // A key press was refused (no Ctrl, Alt or Super held).
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showStored();
    void take(const QKeyEvent& key);

    KeyValueStore& settings_;
    Update update_;
    bool recording_ = false;
    SettingsNotices notices_{settings_};
    SettingsNotice notice_;
};

}  // namespace orvane
