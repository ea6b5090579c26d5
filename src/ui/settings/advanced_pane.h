#pragma once
// AdvancedPane: the switch for linked Cairns, the addresses of the model hub
// and of the update feed (a mirror can stand in for the hub), and the reset of
// the whole application to a clean install, which stores
// "pendingFactoryReset" (synced to disk) before it asks for the relaunch that
// carries it out.

#include "base/unset_members.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class KeyValueStore;

namespace advanced_pane_text {
// Why an address typed into the pane is refused; absent for an http(s)
// address or an empty field (the default).
std::optional<std::string> addressError(const std::string& text);
}  // namespace advanced_pane_text

class AdvancedPane : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Writes the settings through to disk.
        std::function<void()> syncSettings;
        // Starts a new instance and ends this one; false when it could not.
        std::function<bool()> relaunch;
        // Asks the user to confirm the reset; true for "Reset" (absent: the alert).
        std::function<bool(QWidget* parent)> confirmReset;
        // Shows the Sync pane, which the pane list does not offer.
        std::function<void()> showSync;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(requiredMember("syncSettings", &S::syncSettings),
                              requiredMember("relaunch", &S::relaunch),
                              optionalMember("confirmReset", &S::confirmReset, "the reset alert stands in"),
                              requiredMember("showSync", &S::showSync));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    AdvancedPane(KeyValueStore& settings, Hooks hooks, QWidget* parent = nullptr);
    // What it was given to reach outside itself.
    const Hooks& hooks() const { return hooks_; }

    // The confirmation, then the flag and the relaunch.
    void confirmReset();
    static bool askToReset(QWidget* parent);

private:
    QWidget* addressRow(const QString& title, const QString& name, std::string_view key, const QString& placeholder);

    KeyValueStore& settings_;
    Hooks hooks_;
};

}  // namespace orvane
