#pragma once
// The toolbar's view-options popover: a row of four mode buttons, then the
// options of the mode on show and the options every mode shares. Every control
// acts at once; picking a mode also closes the popover. It keeps no state: it
// writes the view options, three settings and, through its actions, the
// window's display mode and the view model's sort order.

#include "ui/files/view_options.h"

#include <QFrame>

#include <functional>
#include <optional>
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
