#pragma once
// The General pane: whether Orvane starts when the user logs in (the desktop's
// autostart entry), and the drop shelf's global shortcut with its recorder.
// Where no global shortcut can work (a Wayland session, no X display) the pane
// says so under the shortcut.

#include "base/key_value_store.h"
#include "ui/settings/shortcut_recorder.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace orvane {

class LoginItem;

class GeneralPane : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kFooter =
        "Orvane indexes quietly in the background, even when the library window is closed. The drop shelf "
        "shortcut works system-wide while Orvane is running.";

    // `launchAtLogin` must outlive the pane. `updateHotKey` stores and grabs a
    // recorded shortcut; `hotKeyUnavailable` is why none can work here, absent when one can.
    GeneralPane(KeyValueStore& settings, const LoginItem& launchAtLogin, ShortcutRecorder::Update updateHotKey,
                std::optional<std::string> hotKeyUnavailable, QWidget* parent = nullptr);

private:
    const LoginItem& launchAtLogin_;
};

}  // namespace orvane
