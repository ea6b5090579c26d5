#include "ui/window/library_menu.h"

#include "library/library_view_model.h"
#include "library/sidebar_model.h"
#include "ui/sidebar/sidebar_view.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>

namespace orvane {

namespace {

SidebarMenu translated(const std::vector<MenuEntry>& entries, QWidget* window) {
    SidebarMenu out;
    const auto& overrides = LibraryViewModel::tagColorOverrides();
    for (const MenuEntry& entry : entries) {
        if (entry.separator) {
            out.push_back(SidebarMenuItem::line());
            continue;
        }
        SidebarMenuItem item;
        // Menus have no indentation of their own: nested Cairns step in by em spaces.
        for (int i = 0; i < entry.indent; ++i) item.title += "\u2003";
        item.title += entry.title;
        item.enabled = entry.enabled;
        item.checked = entry.checked;
        item.command = entry.command;
        item.action = entry.action;
        if (entry.tagSwatch) item.swatch = TagColor::color(*entry.tagSwatch, overrides);
        if (entry.colorCurrent && entry.chooseColor) {
            auto choose = entry.chooseColor;
            item.submenu = SidebarMenus::colorMenu(
                *entry.colorCurrent, true, {},
                [choose](const std::string& id) {
                    const bool automatic = std::string_view(id) == std::string_view("automatic");
                    choose(automatic ? std::nullopt : std::optional<std::string>(id));
                },
                [choose, window] {
                    SidebarView::chooseColor(window, [choose](std::uint32_t rgb) { choose(SidebarIconColor::hex(rgb)); });
                });
        } else {
            item.submenu = translated(entry.submenu, window);
        }
        // An entry that only opens its submenu still shows when the submenu is empty.
        if (item.submenu.empty() && !item.action) item.enabled = false;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

QMenu* LibraryMenu::build(const std::vector<MenuEntry>& entries, QWidget* parent) {
    return SidebarView::buildMenu(translated(entries, parent ? parent->window() : nullptr), parent);
}

void SystemClipboard::write(const ClipboardData& data) {
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : data) {
        mime->setData(QString::fromStdString(type), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    QApplication::clipboard()->setMimeData(mime);
}

ClipboardData SystemClipboard::read() {
    ClipboardData out;
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime) return out;
    for (const auto type : FileClipboard::kPasteTypes) {
        const QString name = QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
        if (!mime->hasFormat(name)) continue;
        const QByteArray bytes = mime->data(name);
        out.emplace(std::string(type), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return out;
}

}  // namespace orvane
