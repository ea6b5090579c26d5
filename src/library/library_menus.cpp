// The context menus of file rows, child-Cairn rows and the empty grid.

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "extract/text_extractor.h"
#include "search/search_engine.h"
#include "library/library_view_model.h"
#include "store/favorite_rows.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <filesystem>

namespace orvane {

namespace {

std::string counted(std::size_t n, const std::string& one, const std::string& before, const std::string& after) {
    return n == 1 ? one : before + std::to_string(n) + after;
}

std::string lowercaseExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool lessWithoutCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

// Each action holds the model weakly and does nothing once it is gone.
template <class F>
std::function<void()> weakly(const std::shared_ptr<LibraryViewModel>& model, F body) {
    std::weak_ptr<LibraryViewModel> weak = model;
    return [weak, body] {
        if (auto self = weak.lock()) body(*self);
    };
}

}  // namespace

void LibraryViewModel::askAbout(const std::set<std::int64_t>& fileIds, const std::string& label) {
    if (connections_.askScope) connections_.askScope(fileIds, label);
    setAskPanelOpen(true);
}

void LibraryViewModel::askOrvaneAboutCairn(std::int64_t cairnId, const std::string& label) {
    const auto ids = store_.cairnsFacet().fileIdsInCairnTree(cairnId);
    askAbout({ids.begin(), ids.end()}, label);
}

void LibraryViewModel::askOrvaneAboutTag(const std::string& name) {
    const auto ids = store_.tagsFacet().fileIdsTaggedWith(name);
    askAbout({ids.begin(), ids.end()}, "#" + name);
}

void LibraryViewModel::askOrvaneAboutInbox() {
    askAbout(store_.scopesFacet().fileIdsInScope(LibraryScope::unfiled(), std::nullopt, false), "Inbox");
}

void LibraryViewModel::askOrvaneAboutSavedSearch(const SavedSearch& search) {
    std::set<std::int64_t> ids;
    for (const auto& hit : engine_.search(search.query, kAskSearchLimit)) ids.insert(hit.fileId);
    askAbout(ids, search.name);
}

void LibraryViewModel::askOrvaneAboutSmart(const SmartFolder& folder) {
    const auto scope = LibraryScope::smart(folder.id);
    askAbout(store_.scopesFacet().fileIdsInScope(scope, smartCriteria(scope), false), folder.name);
}

std::vector<MenuEntry> LibraryViewModel::recordMenu(const RecordItem& clicked) {
    if (!selectedRecordIDs().count(clicked.id)) setSelectedRecordIDs({clicked.id});
    if (clicked.id < 0) return cairnRowMenu(clicked);
    auto targets = selectedRecords();
    if (targets.empty()) targets = {clicked};
    return fileMenu(std::move(targets));
}

std::vector<MenuEntry> LibraryViewModel::cairnRowMenu(const RecordItem& row) {
    const auto self = shared_from_this();
    const std::int64_t id = -row.id;
    std::vector<MenuEntry> menu;
    menu.push_back(MenuEntry::item("Open", weakly(self, [row](LibraryViewModel& m) { m.open(row); })));
    menu.push_back(MenuEntry::item("New Nested Cairn", weakly(self, [id](LibraryViewModel& m) { m.createCairnInline(id); })));
    menu.push_back(MenuEntry::item("Get Info", weakly(self, [row](LibraryViewModel& m) {
                                       m.setSelectedRecordIDs({row.id});
                                       m.settings_.setValue(Settings::showInfoSidebar.key, true);
                                   })));
    menu.push_back(
        MenuEntry::item("Rename", weakly(self, [row](LibraryViewModel& m) { m.setRenamingRecordID(row.id); })));
    MenuEntry color;
    color.title = "Color";
    const auto found = cairn(id);
    const auto current = found ? found->color : std::nullopt;
    color.colorCurrent = !current ? "automatic" : current->starts_with("#") ? "custom" : *current;
    std::weak_ptr<LibraryViewModel> weak = self;
    color.chooseColor = [weak, id](const std::optional<std::string>& chosen) {
        if (auto m = weak.lock()) m->setCairnColor(id, chosen == "automatic" ? std::nullopt : chosen);
    };
    menu.push_back(std::move(color));
    menu.push_back(MenuEntry::separatorEntry());
    if (aiEnabled()) {
        menu.push_back(MenuEntry::item("Ask Orvane about this Cairn", weakly(self, [id, row](LibraryViewModel& m) {
                                           m.askOrvaneAboutCairn(id, row.name);
                                       })));
        menu.push_back(MenuEntry::item("Suggest Tags for this Cairn…", weakly(self, [id, row](LibraryViewModel& m) {
                                           m.suggestOrganize(AutoOrganizer::Kind::tags, id, row.name);
                                       })));
        menu.push_back(MenuEntry::item("Group this Cairn into Cairns…", weakly(self, [id, row](LibraryViewModel& m) {
                                           m.suggestOrganize(AutoOrganizer::Kind::cairns, id, row.name);
                                       })));
        menu.push_back(MenuEntry::separatorEntry());
    }
    menu.push_back(MenuEntry::item("Delete Cairn", weakly(self, [id](LibraryViewModel& m) {
                                       if (const auto found = m.cairn(id)) m.deleteCairn(*found);
                                   })));
    return menu;
}

std::vector<MenuEntry> LibraryViewModel::fileMenu(std::vector<RecordItem> targets) {
    const auto self = shared_from_this();
    const std::size_t n = targets.size();
    std::vector<std::int64_t> ids;
    for (const auto& t : targets) ids.push_back(t.id);
    const RecordItem first = targets.front();
    std::vector<MenuEntry> menu;

    menu.push_back(MenuEntry::commandItem(CommandId::openFile, counted(n, "Open", "Open ", " Files"),
                                          weakly(self, [targets](LibraryViewModel& m) {
                                              for (const auto& t : targets) m.open(t);
                                          })));
    MenuEntry openWith;
    openWith.title = "Open With";
    for (const auto& app : openWithApps(first)) {
        openWith.submenu.push_back(MenuEntry::item(app.name + (app.isDefault ? " (default)" : ""),
                                                   weakly(self, [targets, id = app.id](LibraryViewModel& m) {
                                                       for (const auto& t : targets) m.openWith(t, id);
                                                   })));
    }
    menu.push_back(std::move(openWith));
    if (n == 1) {
        menu.push_back(MenuEntry::item("Get Info", weakly(self, [first](LibraryViewModel& m) {
                                           m.setSelectedRecordIDs({first.id});
                                           m.settings_.setValue(Settings::showInfoSidebar.key, true);
                                       })));
    }
    menu.push_back(MenuEntry::item("Show in Folder", weakly(self, [targets](LibraryViewModel& m) {
                                       for (const auto& t : targets) m.showInFileManager(t);
                                   })));
    if (n == 1) {
        menu.push_back(
            MenuEntry::item("Rename", weakly(self, [first](LibraryViewModel& m) { m.setRenamingRecordID(first.id); })));
    }
    menu.push_back(MenuEntry::commandItem(CommandId::copy, counted(n, "Copy", "Copy ", " Files"),
                                          weakly(self, [](LibraryViewModel& m) { m.copySelectionToClipboard(); })));
    menu.push_back(MenuEntry::commandItem(CommandId::print, counted(n, "Print…", "Print ", " Files…"),
                                          weakly(self, [targets](LibraryViewModel& m) { m.printRecords(targets); })));
    if (n == 1) {
        const auto ref = FavoriteRef::file(first.id);
        menu.push_back(MenuEntry::item(isFavorite(ref) ? "Remove from Favorites" : "Add to Favorites",
                                       weakly(self, [ref](LibraryViewModel& m) { m.toggleFavorite(ref); })));
    }
    if (n == 1 && TextExtractor::imageExtensions().count(lowercaseExtension(first.path))) {
        menu.push_back(MenuEntry::item("Find Similar Images",
                                       weakly(self, [first](LibraryViewModel& m) { m.findSimilarImages(first); })));
    }
    menu.push_back(MenuEntry::separatorEntry());
    if (aiEnabled()) {
        const std::string label = n == 1 ? first.name : std::to_string(n) + " files";
        menu.push_back(MenuEntry::item(counted(n, "Ask Orvane about this", "Ask Orvane about these ", " Files"),
                                       weakly(self, [ids, label](LibraryViewModel& m) {
                                           m.askAbout({ids.begin(), ids.end()}, label);
                                       })));
        menu.push_back(MenuEntry::separatorEntry());
        menu.push_back(MenuEntry::item("Suggest Tags…", weakly(self, [ids](LibraryViewModel& m) {
                                           m.suggestOrganize(AutoOrganizer::Kind::tags, ids);
                                       })));
        if (ids.size() >= 2) {
            menu.push_back(MenuEntry::item("Group into Cairns…", weakly(self, [ids](LibraryViewModel& m) {
                                               m.suggestOrganize(AutoOrganizer::Kind::cairns, ids);
                                           })));
        }
        menu.push_back(MenuEntry::separatorEntry());
    }

    MenuEntry addToCairn;
    addToCairn.title = "Add to Cairn";
    addToCairn.submenu.push_back(
        MenuEntry::item("New Cairn…", weakly(self, [ids](LibraryViewModel& m) { m.addFilesToNewCairn(ids); })));
    if (!flatCairns().empty()) addToCairn.submenu.push_back(MenuEntry::separatorEntry());
    for (const auto& [c, depth] : flatCairns()) {
        auto entry = MenuEntry::item(c.name, weakly(self, [ids, cid = c.id](LibraryViewModel& m) { m.addFiles(ids, cid); }));
        entry.indent = depth;
        addToCairn.submenu.push_back(std::move(entry));
    }
    menu.push_back(std::move(addToCairn));
    const auto* shownCairn = selection_ ? std::get_if<SidebarItem::Cairn>(&selection_->value) : nullptr;
    if (shownCairn) {
        const std::int64_t cid = shownCairn->id;
        menu.push_back(MenuEntry::item("Remove from Cairn", weakly(self, [ids](LibraryViewModel& m) {
                                           m.removeFilesFromCurrentCairn(ids);
                                       })));
        menu.push_back(MenuEntry::commandItem(CommandId::newNestedCairn, "New Nested Cairn",
                                              weakly(self, [cid](LibraryViewModel& m) { m.createCairnInline(cid); })));
    }

    MenuEntry addTagEntry;
    addTagEntry.title = "Add Tag";
    for (const auto& tag : sidebar_.tags()) {
        auto entry = MenuEntry::item(tag.name, weakly(self, [ids, name = tag.name](LibraryViewModel& m) {
                                         m.addTag(name, ids);
                                     }));
        entry.enabled = std::any_of(targets.begin(), targets.end(), [&](const RecordItem& t) {
            return std::find(t.tags.begin(), t.tags.end(), tag.name) == t.tags.end();
        });
        entry.tagSwatch = tag.name;
        addTagEntry.submenu.push_back(std::move(entry));
    }
    if (!sidebar_.tags().empty()) addTagEntry.submenu.push_back(MenuEntry::separatorEntry());
    addTagEntry.submenu.push_back(
        MenuEntry::item("New Tag", weakly(self, [ids](LibraryViewModel& m) { m.createTagInline(ids); })));
    menu.push_back(std::move(addTagEntry));

    std::vector<std::string> carried;
    for (const auto& t : targets) {
        for (const auto& tag : t.tags) {
            if (std::find(carried.begin(), carried.end(), tag) == carried.end()) carried.push_back(tag);
        }
    }
    std::stable_sort(carried.begin(), carried.end(), lessWithoutCase);
    if (!carried.empty()) {
        MenuEntry removeTagEntry;
        removeTagEntry.title = "Remove Tag";
        for (const auto& tag : carried) {
            auto entry = MenuEntry::item(tag, weakly(self, [ids, tag](LibraryViewModel& m) { m.removeTag(tag, ids); }));
            entry.tagSwatch = tag;
            removeTagEntry.submenu.push_back(std::move(entry));
        }
        if (carried.size() >= 2) {
            removeTagEntry.submenu.push_back(MenuEntry::separatorEntry());
            removeTagEntry.submenu.push_back(MenuEntry::item("Remove All Tags", weakly(self, [ids, carried](LibraryViewModel& m) {
                                                                 for (const auto& tag : carried) m.removeTag(tag, ids);
                                                             })));
        }
        menu.push_back(std::move(removeTagEntry));
    }

    menu.push_back(MenuEntry::separatorEntry());
    menu.push_back(MenuEntry::commandItem(CommandId::removeFromOrvane,
                                          counted(n, "Remove from Orvane", "Remove ", " Files from Orvane"),
                                          weakly(self, [targets](LibraryViewModel& m) { m.removeFromLibrary(targets); })));
    if (commandShown(CommandId::moveToTrash, settings_)) {
        menu.push_back(MenuEntry::commandItem(CommandId::moveToTrash, counted(n, "Move to Trash", "Move ", " Files to Trash"),
                                              weakly(self, [targets](LibraryViewModel& m) { m.moveToTrash(targets); })));
    }
    return menu;
}

std::vector<MenuEntry> LibraryViewModel::blankAreaMenu() {
    const auto* shownCairn = selection_ ? std::get_if<SidebarItem::Cairn>(&selection_->value) : nullptr;
    if (!shownCairn) return {};
    const std::int64_t cid = shownCairn->id;
    return {MenuEntry::commandItem(CommandId::newNestedCairn, "New Nested Cairn",
                                   weakly(shared_from_this(), [cid](LibraryViewModel& m) { m.createCairnInline(cid); }))};
}

}  // namespace orvane
