#pragma once
// SettingsWindow: the "Orvane Settings" window. A 200-point column with a
// search field over the list of panes beside the selected pane, which scrolls.
// The window is 680 wide and at least 470 high, taller as the user likes, and
// keeps its frame under "orvane.settings.frame". It builds the General,
// Appearance, Sidebar and About panes itself; the panes that reach into the
// application state (Index, Ask Orvane, Advanced, Feedback) are placed by the
// shell through setPaneContent. The Sync pane is never listed: it shows only
// when the window is opened at it by name.

#include "base/unset_members.h"
#include "base/settings_keys.h"
#include "ui/settings/about_pane.h"
#include "ui/settings/settings_panes.h"
#include "ui/kit/hot_key_choice.h"

#include "base/key_value_store.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

namespace orvane {

class LoginItem;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    using Pane = SettingsPane;
    static constexpr int kDefaultWidth = 680;
    static constexpr int kDefaultHeight = 470;
    static constexpr int kPaneColumnWidth = 200;
    static constexpr std::string_view kFrameKey = Settings::settingsWindowFrame.key;
    static constexpr const char* kNoResults = "No Results";

    // What the General and About panes reach outside the window.
    struct Services {
        // Stores the drop shelf's recorded shortcut and grabs it.
        std::function<void(const HotKeyChoice&)> updateHotKey;
        // Why no global shortcut can work in this session; absent when one can.
        std::function<std::optional<std::string>()> hotKeyUnavailableReason;
        // The libraries the program links with their licences; absent when the build's list is missing.
        std::function<std::optional<std::vector<AboutPane::Library>>()> libraries;
        // The version shown in About; absent when unknown.
        std::optional<std::string> version;
        // The build's credit line in About.
        std::string credit;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Services;
            return memberList(requiredMember("updateHotKey", &S::updateHotKey),
                              requiredMember("hotKeyUnavailableReason", &S::hotKeyUnavailableReason),
                              requiredMember("libraries", &S::libraries),
                              optionalMember("version", &S::version, "a value; About shows none when unknown"),
                              optionalMember("credit", &S::credit, "a value"));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    // The raw names "general" … "about" and "sync"; any other name gives none.
    static std::optional<Pane> paneFromRawValue(std::string_view raw) { return settingsPaneFromRawValue(raw); }
    // The pane the window selects the next time it comes on screen.
    static std::optional<Pane> pendingPane;

    // `settings` and `launchAtLogin` must outlive the window.
    SettingsWindow(KeyValueStore& settings, const LoginItem& launchAtLogin, Services services,
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Replaces a pane's page (the modules that own a pane call this once).
    void setPaneContent(Pane pane, QWidget* content);
    // Selects `pane` and shows it; the Sync pane shows with no row highlighted.
    void selectPane(Pane pane);
    // The selected pane; none while a search matches nothing (General is shown then).
    std::optional<Pane> selectedPane() const { return selection_; }
    // The pane whose page is shown.
    Pane shownPane() const { return selection_.value_or(Pane::general); }
    // The panes the list offers for the present search.
    const std::vector<Pane>& visiblePanes() const { return visible_; }
    const Services& services() const { return services_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void searchChanged(const QString& text);
    void showPane(std::optional<Pane> pane);
    void styleRows();
    void placeNoResults();
    bool persistsFrame() const;

    KeyValueStore& settings_;
    Services services_;
    std::optional<Pane> selection_ = Pane::general;
    std::vector<Pane> visible_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* noResults_ = nullptr;
    QLabel* title_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    SettingsNotices notices_{settings_};
    SettingsNotice notice_;
};

}  // namespace orvane
