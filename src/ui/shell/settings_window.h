#pragma once
// SettingsWindow: the "Orvane Settings" window, a searchable list of panes
// beside the selected pane. The shell fills General (launch at login),
// Appearance and About; the other panes are filled by their own modules
// through setPaneContent.

#include <QWidget>

#include <optional>
#include <string_view>

class QLineEdit;
class QListWidget;
class QStackedWidget;

namespace orvane {

class Appearance;
class KeyValueStore;
class LoginItem;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    enum class Pane { general, appearance, sidebar, index, askOrvane, sync, advanced, feedback, about };
    static constexpr int kDefaultWidth = 680;
    static constexpr int kDefaultHeight = 470;

    // The raw names "general" … "about"; any other name gives none.
    static std::optional<Pane> paneFromRawValue(std::string_view raw);
    // The pane the window selects the next time it is shown.
    static std::optional<Pane> pendingPane;

    SettingsWindow(KeyValueStore& settings, Appearance& appearance, const LoginItem& launchAtLogin,
                   QWidget* parent = nullptr);

    // Replaces a pane's page (the modules that own a pane call this once).
    void setPaneContent(Pane pane, QWidget* content);
    void selectPane(Pane pane);
    std::optional<Pane> selectedPane() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeGeneralPane();
    QWidget* makeAppearancePane();
    QWidget* makeAboutPane();
    void filterPanes(const QString& text);

    KeyValueStore& settings_;
    Appearance& appearance_;
    const LoginItem& launchAtLogin_;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QStackedWidget* pages_ = nullptr;
};

}  // namespace orvane
