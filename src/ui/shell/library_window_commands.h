#pragma once
// The menu commands' way into the open library window: its view model for
// everything the library does, the application's selection flags, and the
// services that only some versions of the window have.

#include "base/unset_members.h"
#include "ui/shell/menu_commands.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class AppState;
class LibraryViewModel;

class LibraryWindowCommands final : public LibraryCommandTarget {
public:
    // The window's services beyond its view model. An unset one leaves its
    // command disabled, and the menu says why.
    struct Hooks {
        std::function<void()> toggleFullScreenPreview;
        std::function<void()> toggleAskPanel;
        std::function<void()> showOverview;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(optionalMember("toggleFullScreenPreview", &S::toggleFullScreenPreview,
                                  "built with the full-screen viewer; until then its command is disabled and says so"),
                              optionalMember("toggleAskPanel", &S::toggleAskPanel,
                                  "built with the Ask panel's conversation; until then its command is disabled and says so"),
                              requiredMember("showOverview", &S::showOverview));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    // `state` outlives the target; the model is held only while it lives.
    LibraryWindowCommands(std::weak_ptr<LibraryViewModel> model, AppState& state, Hooks hooks);

    const Hooks& hooks() const { return hooks_; }

    std::optional<std::int64_t> selectedCairnId() const override;
    bool isRenamingInline() const override;
    bool openableFileSelected() const override;
    bool anythingSelected() const override;
    void createCairnInline(std::optional<std::int64_t> parentId) override;
    void createTagInline() override;
    void newSmartFolder() override;
    void openSelectedRecords() override;
    void printSelection() override;
    void removeSelectedFromLibrary() override;
    void moveSelectedToTrash() override;
    void showOverview() override;
    void showInbox() override;
    void toggleAskPanel() override;
    void refreshRecords() override;
    void toggleFullScreenPreview() override;
    bool offers(Service service) const override;

private:
    // Runs `action` on the model while it exists.
    void withModel(const std::function<void(LibraryViewModel&)>& action) const;

    std::weak_ptr<LibraryViewModel> model_;
    AppState& state_;
    Hooks hooks_;
};

}  // namespace orvane
