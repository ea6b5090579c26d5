#pragma once
// The Overview: the library window's home page while no sidebar item is
// selected. A scrolling column of the hero with the library's size, the offer
// of the stronger search model, the customise bar, the board of tiles the user
// arranges, and while customising the tray of tiles put away.

#include "base/unset_members.h"
#include <QScrollArea>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class AppState;
class HoneycombView;
class KeyValueStore;
class LibraryViewModel;
class OverviewBoard;
enum class SearchReach;
class OverviewTray;
class SearchUpgradeOffer;

// What the Overview reads and where its tiles lead.
struct OverviewServices {
    std::shared_ptr<LibraryViewModel> model;
    AppState* state = nullptr;
    KeyValueStore* settings = nullptr;
    // Settings at its Index pane (the Index and Searchable tiles).
    std::function<void()> openIndexSettings;
    // The toolbar's search field takes the keyboard.
    std::function<void()> focusSearchField;
    // The chooser of files and folders to add (the empty library's button).
    std::function<void()> addFiles;

    // Every member, and whether the one who builds it must set it.
    static constexpr auto members() {
        using S = OverviewServices;
        return memberList(requiredMember("model", &S::model),
                          requiredMember("state", &S::state),
                          requiredMember("settings", &S::settings),
                          requiredMember("openIndexSettings", &S::openIndexSettings),
                          requiredMember("focusSearchField", &S::focusSearchField),
                          requiredMember("addFiles", &S::addFiles));
    }
    // The required members still unset.
    std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
};

class OverviewView : public QScrollArea {
    Q_OBJECT
public:
    explicit OverviewView(OverviewServices services, QWidget* parent = nullptr);
    ~OverviewView() override;

    const OverviewServices& services() const { return services_; }
    void setReduceMotion(bool on);
    bool editing() const;
    // Turns customising on or off, as the customise button does.
    void setEditing(bool on);

    OverviewBoard* board() const { return board_; }
    SearchUpgradeOffer* offer() const { return offer_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildHero(QWidget* column);
    void refresh();
    void refreshHero();
    // How far search reaches with the embedder in use.
    SearchReach searchReach() const;
    void refreshCustomiseButton();

    OverviewServices services_;
    std::uint64_t modelToken_ = 0;
    std::vector<std::function<void()>> unobserve_;
    bool reduceMotion_ = false;

    QVBoxLayout* column_ = nullptr;
    QWidget* hero_ = nullptr;
    QWidget* heroFull_ = nullptr;
    QLabel* heroCount_ = nullptr;
    QLabel* heroAbout_ = nullptr;  // what search does
    QPushButton* heroSearch_ = nullptr;
    QWidget* heroEmpty_ = nullptr;
    HoneycombView* honeycomb_ = nullptr;
    SearchUpgradeOffer* offer_ = nullptr;
    QToolButton* customise_ = nullptr;
    OverviewBoard* board_ = nullptr;
    OverviewTray* tray_ = nullptr;
};

}  // namespace orvane
