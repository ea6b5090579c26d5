#pragma once
// The toolbar's view-options popover: a row of four mode buttons, then the
// options of the mode on show and the options every mode shares. Every control
// acts at once; picking a mode also closes the popover. It keeps no state: it
// writes the view options, three settings and, through its actions, the
// window's display mode and the view model's sort order.

#include "base/unset_members.h"
#include "ui/files/view_options.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;

namespace orvane {

class KeyValueStore;

struct ViewOptionsPopoverActions {
    std::function<void(LibraryDisplayMode)> setDisplayMode;
    std::function<SortOrder()> sortOrder;
    // Replaces the sort order and re-sorts the records.
    std::function<void(SortOrder)> sortBy;
    std::function<void()> refreshRecords;
    // An indexing pass, forced or not; returns at once.
    std::function<void(bool force)> requestIndexRun;

    // Every member, and whether the one who builds it must set it.
    static constexpr auto members() {
        using A = ViewOptionsPopoverActions;
        return memberList(requiredMember("setDisplayMode", &A::setDisplayMode), requiredMember("sortOrder", &A::sortOrder),
                          requiredMember("sortBy", &A::sortBy), requiredMember("refreshRecords", &A::refreshRecords),
                          requiredMember("requestIndexRun", &A::requestIndexRun));
    }
    // The required members still unset.
    std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
};

class ViewOptionsPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 210;

    ViewOptionsPopover(LibraryDisplayMode mode, ViewOptions& options, KeyValueStore& settings,
                       ViewOptionsPopoverActions actions, QWidget* parent = nullptr);

    // The preset (0 small, 1 medium, 2 large) an icon size counts as, if any.
    static std::optional<int> chosenIconPreset(double iconSize);
    // The sort pop-up's index for a sort order: its first key's field, else name.
    static int sortIndex(const SortOrder& order);

    const ViewOptionsPopoverActions& actions() const { return actions_; }

    // Shows the popover under `anchor` (global coordinates).
    void popup(const QPoint& anchor);

signals:
    // A setting of the popover changed ("alternatingListRows", "iconViewSize", …).
    void settingChanged(const QString& key);
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    QWidget* modePicker();
    QWidget* iconSizeRow();
    QWidget* sortRow();

    LibraryDisplayMode mode_;
    ViewOptions& options_;
    KeyValueStore& settings_;
    ViewOptionsPopoverActions actions_;
};

}  // namespace orvane
