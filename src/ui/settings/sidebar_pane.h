#pragma once
// The Sidebar pane: which sections and built-in rows the library's sidebar
// shows, the order of its four sections, its icon and text size, and whether
// rows carry count badges. The list is a live preview: its rows are drawn with
// the sidebar's own glyphs, sizes, tint and badges over fixed sample counts.
// Every control writes its setting at once; the pane redraws on any change of
// those settings, the sidebar's own section moves included.

#include "base/key_value_store.h"

#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

namespace settings_parts {
class Card;
}

class SidebarPane : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIntro = "Show these items in the sidebar (use the arrows to reorder):";
    static constexpr const char* kFooter =
        "Hiding a section only tidies the sidebar — nothing is removed. Section order here and in the main window "
        "always mirror each other.";

    explicit SidebarPane(KeyValueStore& settings, QWidget* parent = nullptr);

    // Moves the section `id` one place (delta −1 or +1) in the stored order and
    // stores the whole order; nothing when the id is unknown or the move would
    // leave the list.
    static void moveSection(KeyValueStore& settings, std::string_view id, int delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* checkRow(const std::string& title, const std::string& symbol, std::optional<std::string_view> key,
                      int sample);

    KeyValueStore& settings_;
    settings_parts::Card* rows_ = nullptr;
    // After a move, the arrow to give the keyboard focus back to: section id and direction.
    std::optional<std::pair<std::string, int>> refocus_;
    SettingsNotice notice_;
};

}  // namespace orvane
