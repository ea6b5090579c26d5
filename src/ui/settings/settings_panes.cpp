/*
 * Keeps one constant table of the settings panes, with the raw name, title, icon and search words
 * of each, and answers questions from it. A pane is looked up by its enumerator or by its raw
 * name. A search runs over a separate list of the panes on offer and yields those whose title or
 * words contain the query. That result is meant to be passed on to reselectedSettingsPane, which
 * settles what stays selected.
 */
#include "ui/settings/settings_panes.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <string>

namespace orvane {

namespace {

using namespace std::string_view_literals;

// A query has to lie within a single word: "log" finds "login", while "login startup" finds
// nothing here.
constexpr std::array kGeneralWords{"launch"sv, "login"sv, "startup"sv, "background"sv};
// Words may recur between panes: "size" brings up Appearance, Sidebar and Index together.
constexpr std::array kAppearanceWords{"liquid"sv, "glass"sv,    "theme"sv,   "style"sv,     "material"sv, "toolbar"sv,
                                      "look"sv,   "translucent"sv, "design"sv, "icon"sv,      "size"sv,     "small"sv,
                                      "large"sv,  "default"sv,  "animate"sv, "animation"sv, "motion"sv,   "preview"sv,
                                      "slide"sv,  "tag"sv,      "highlight"sv, "row"sv,      "color"sv};
// An entry may hold a space, so "all f" still matches "all files".
constexpr std::array kSidebarWords{"sidebar"sv,  "sections"sv, "favorites"sv, "cairns"sv,    "tags"sv,  "show"sv,
                                   "hide"sv,     "all files"sv, "recently"sv, "untagged"sv,  "search for"sv,
                                   "reorder"sv,  "order"sv,    "icon"sv,      "color"sv,     "size"sv,  "small"sv,
                                   "large"sv,    "badge"sv,    "badges"sv,    "count"sv,     "counts"sv};
constexpr std::array kIndexWords{"index"sv,  "reindex"sv, "re-index"sv, "folders"sv,   "documents"sv,
                                 "files"sv,  "size"sv,    "status"sv,   "ocr"sv,       "scan"sv,
                                 "watch"sv,  "embedding"sv, "database"sv};
// Short words match inside longer ones elsewhere: "ai" also brings up Sidebar and Advanced through
// "cairns" and Feedback through "email".
constexpr std::array kAskWords{"ai"sv,       "ask"sv,    "assistant"sv, "chat"sv,    "question"sv, "answer"sv,
                               "model"sv,    "models"sv, "download"sv,  "downloads"sv, "pause"sv,  "delete"sv,
                               "qwen"sv,     "local"sv,  "private"sv,   "intelligence"sv, "brain"sv, "llm"sv};
constexpr std::array kSyncWords{"sync"sv,   "icloud"sv, "cloud"sv,  "cloudkit"sv, "devices"sv, "macs"sv,
                                "mac"sv,    "across"sv, "account"sv, "share"sv,   "other"sv};
constexpr std::array kAdvancedWords{"linked"sv, "connected"sv, "cairns"sv,    "folder"sv,  "sync"sv,
                                    "watch"sv,  "automatic"sv, "import"sv,    "discovery"sv, "advanced"sv,
                                    "hub"sv,    "mirror"sv,    "updates"sv,   "feed"sv,      "address"sv};
constexpr std::array kFeedbackWords{"feedback"sv, "bug"sv,    "report"sv,     "problem"sv, "issue"sv,
                                    "contact"sv,  "email"sv,  "support"sv,    "help"sv,    "diagnostic"sv,
                                    "crash"sv,    "stuck"sv,  "frozen"sv,     "slow"sv,    "hello"sv};
constexpr std::array kAboutWords{"about"sv, "version"sv, "build"sv,   "credits"sv, "author"sv,
                                 "developer"sv, "privacy"sv, "offline"sv, "semantic"sv};

// In declaration order, so that a pane's place is its enumerator's value.
const std::array<SettingsPaneInfo, 9> kPanes{{
    {SettingsPane::general, "general", "General", "emblem-system-symbolic", kGeneralWords},
    {SettingsPane::appearance, "appearance", "Appearance", "preferences-desktop-appearance-symbolic", kAppearanceWords},
    {SettingsPane::sidebar, "sidebar", "Sidebar", "sidebar-show-symbolic", kSidebarWords},
    {SettingsPane::index, "index", "Index", "drive-harddisk-symbolic", kIndexWords},
    {SettingsPane::askOrvane, "askOrvane", "Ask Orvane", "chat-message-new-symbolic", kAskWords},
    {SettingsPane::sync, "sync", "Sync", "view-refresh-symbolic", kSyncWords},
    {SettingsPane::advanced, "advanced", "Advanced", "preferences-other-symbolic", kAdvancedWords},
    {SettingsPane::feedback, "feedback", "Feedback", "mail-send-symbolic", kFeedbackWords},
    {SettingsPane::about, "about", "About", "help-about-symbolic", kAboutWords},
}};

// Folds only the text, so the needle must come in already folded. An empty needle would match
// everything.
bool containsFolded(std::string_view text, const std::string& foldedNeedle) {
    return caseFolded(text).find(foldedNeedle) != std::string::npos;
}

}  // namespace

// Indexes without a bounds check, so a new pane needs its row in kPanes at the position of its
// enumerator.
const SettingsPaneInfo& settingsPaneInfo(SettingsPane pane) { return kPanes[static_cast<std::size_t>(pane)]; }

// The comparison is exact, case included: "askOrvane" is found, "askorvane" gives nullopt.
std::optional<SettingsPane> settingsPaneFromRawValue(std::string_view raw) {
    for (const SettingsPaneInfo& info : kPanes) {
        if (info.raw == raw) return info.pane;
    }
    return std::nullopt;
}

const std::vector<SettingsPane>& listedSettingsPanes() {
    // Sets both the panes a search can reach and their order. Sync is left out though kPanes has
    // its row: the lookups above still find it, but searching "sync" yields Advanced, through that
    // pane's own word.
    static const std::vector<SettingsPane> listed{SettingsPane::general,   SettingsPane::appearance,
                                                  SettingsPane::sidebar,   SettingsPane::index,
                                                  SettingsPane::askOrvane, SettingsPane::advanced,
                                                  SettingsPane::feedback,  SettingsPane::about};
    return listed;
}

std::vector<SettingsPane> visibleSettingsPanes(std::string_view searchText) {
    const std::string_view query = trimmed(searchText, isBlankCodePoint);
    // A query of nothing but blanks counts as no search and gives the full list.
    if (query.empty()) return listedSettingsPanes();
    const std::string needle = caseFolded(query);
    std::vector<SettingsPane> visible;
    for (const SettingsPane pane : listedSettingsPanes()) {
        const SettingsPaneInfo& info = settingsPaneInfo(pane);
        // The title is tried first and is needed in its own right: "orvane" is in no word list and
        // matches only by the title.
        const bool matches = containsFolded(info.title, needle) ||
                             std::any_of(info.keywords.begin(), info.keywords.end(),
                                         [&](std::string_view word) { return containsFolded(word, needle); });
        // Matches keep the listed order, without ranking, and a pane appears once however many of
        // its words match.
        if (matches) visible.push_back(pane);
    }
    return visible;
}

std::optional<SettingsPane> reselectedSettingsPane(std::optional<SettingsPane> selection,
                                                   const std::vector<SettingsPane>& visible) {
    // A selection that is still visible stays, even when it is not the first match.
    if (selection && std::find(visible.begin(), visible.end(), *selection) != visible.end()) return selection;
    // Must come before front(), which is undefined on an empty vector.
    if (visible.empty()) return std::nullopt;
    // Also taken when nothing was selected. With General selected, a search for "size" moves the
    // selection to Appearance.
    return visible.front();
}

}  // namespace orvane
