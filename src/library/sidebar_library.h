#pragma once
// What the sidebar's menus, drops and renames change in the library: a narrow
// view of the library view model, which implements it. Each does nothing until
// overridden, so a test overrides only what it watches.

#include "library/library_values.h"
#include "organise/auto_organizer.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"
#include "store/library_records.h"
#include "store/smart_criteria.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class SidebarLibrary {
public:
    virtual ~SidebarLibrary() = default;

    virtual void createCairnInline(std::optional<std::int64_t> /*parentId*/) {}
    virtual void createTagInline(const std::vector<std::int64_t>& /*applyTo*/) {}
    virtual void commitCairnName(const Cairn& /*cairn*/, const std::optional<std::string>& /*name*/) {}
    virtual void commitTagName(const std::string& /*current*/, const std::optional<std::string>& /*name*/) {}
    // False when refused (onto itself, a descendant or its own parent).
    virtual bool nestCairn(std::int64_t /*id*/, std::int64_t /*under*/) { return false; }
    virtual void addFiles(const std::vector<std::int64_t>& /*fileIds*/, std::int64_t /*toCairn*/) {}
    // Moves the Cairn into `into` (none: the top level) at the sibling index.
    virtual void insertCairn(std::int64_t /*id*/, std::optional<std::int64_t> /*into*/, int /*at*/) {}
    virtual void addTag(const std::string& /*name*/, const std::vector<std::int64_t>& /*toFileIds*/) {}
    virtual void setCairnColor(std::int64_t /*id*/, const std::optional<std::string>& /*color*/) {}
    virtual void setTagColor(const std::string& /*name*/, const std::optional<std::string>& /*color*/) {}
    virtual void disconnectCairn(const Cairn& /*cairn*/) {}
    virtual void deleteCairn(const Cairn& /*cairn*/) {}
    virtual void convertTagToCairn(const std::string& /*name*/) {}
    virtual void deleteTag(const std::string& /*name*/) {}
    virtual void toggleFavorite(const FavoriteRef& /*ref*/) {}
    virtual void askOrvaneAboutCairn(std::int64_t /*cairnId*/, const std::string& /*label*/) {}
    virtual void askOrvaneAboutTag(const std::string& /*name*/) {}
    virtual void askOrvaneAboutInbox() {}
    virtual void askOrvaneAboutSmart(const SmartFolder& /*folder*/) {}
    virtual void askOrvaneAboutSavedSearch(const SavedSearch& /*search*/) {}
    virtual void suggestOrganize(AutoOrganizer::Kind /*kind*/, std::int64_t /*cairnId*/, const std::string& /*name*/) {}
    virtual void newSmartFolder() {}
    virtual void editSmartFolder(const SmartFolder& /*folder*/) {}
    virtual void deleteSmartFolder(const SmartFolder& /*folder*/) {}
};

}  // namespace orvane
