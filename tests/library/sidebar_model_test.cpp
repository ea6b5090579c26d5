/*
 * Checks the sidebar logic without any window: plain data and settings go in, and the sections,
 * rows, badges, tints and menus that come out are compared by value. One sample library feeds the
 * section, badge and menu tests, so its ids and counts reappear there as expected numbers. The
 * colour, drop and rename tests call small parsing functions directly, mostly with malformed
 * input, to fix what each falls back to. Menu tests run the item actions against a recording
 * library, so they cover what a click does as well as which items are listed.
 */
#include "library/sidebar_model.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"

#include "base/key_value_store.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Flattens the sections to their ids in order, so one comparison proves which sections exist and
// how they are arranged.
std::vector<std::string> sectionIds(const std::vector<SidebarSection>& sections) {
    std::vector<std::string> ids;
    for (const auto& s : sections) ids.push_back(s.id);
    return ids;
}

// The pointer points into the vector passed in, so it is good until that vector is reassigned or
// destroyed; a temporary lasts to the end of the full expression. Null means the section was left
// out, which some tests expect.
const SidebarSection* section(const std::vector<SidebarSection>& sections, std::string_view id) {
    for (const auto& s : sections) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

std::vector<std::string> titles(const SidebarSection& s) {
    std::vector<std::string> out;
    for (const auto& r : s.rows) out.push_back(r.title);
    return out;
}

// The values are tied together: Cairn 3 is in the list, the counts, the content set and the
// favourites, and tag "abc" is in both tags and favourites. A favourite can therefore find its
// count of 12 or 4 through its reference, while file 9 has no count to find.
SidebarData sampleData() {
    SidebarData d;
    d.totalCount = 250;
    d.unfiledCount = 7;
    d.untaggedFileCount = 0;
    d.cairns = {Cairn{3, "Taxes", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt}};
    d.cairnCounts = {{3, 12}};
    d.cairnsWithContent = {3};
    d.tags = {{"abc", 4}};
    d.favorites = {{FavoriteRef::cairn(3), "Taxes", "hexagon", std::nullopt},
                   {FavoriteRef::tag("abc"), "abc", "tag", std::nullopt},
                   {FavoriteRef::file(9), "a.pdf", "doc", "/tmp/a.pdf"}};
    return d;
}

TEST(SidebarSectionOrderTest, ParseAndMove) {
    using V = std::vector<std::string>;
    // Parsing repairs a stored order rather than rejecting it. Empty and unknown names are dropped
    // and missing sections are appended in default order, so "search,,nonsense,favorites" gains
    // cairns and tags at the end. Repeats are kept: "tags,tags" gives five entries.
    const struct { const char* raw; V expected; } cases[] = {
        {"", {"favorites", "cairns", "tags", "search"}},
        {"tags", {"tags", "favorites", "cairns", "search"}},
        {"search,,nonsense,favorites", {"search", "favorites", "cairns", "tags"}},
        {"tags,tags", {"tags", "tags", "favorites", "cairns", "search"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SidebarSectionOrder::parse(c.raw), c.expected) << c.raw;

    // A move swaps the section with its neighbour and returns the whole order as text ready to
    // store. At either end there is no neighbour, and nullopt says there is nothing to store.
    EXPECT_EQ(SidebarSectionOrder::moved(SidebarSectionOrder::kDefault, "cairns", -1), "cairns,favorites,tags,search");
    EXPECT_EQ(SidebarSectionOrder::moved(SidebarSectionOrder::kDefault, "search", +1), std::nullopt);
    EXPECT_EQ(SidebarSectionOrder::moved(SidebarSectionOrder::kDefault, "favorites", -1), std::nullopt);
    // The short order is completed before the move: "tags" becomes tags, favorites, cairns,
    // search, and one step down then puts favorites first.
    EXPECT_EQ(SidebarSectionOrder::moved("tags", "tags", +1), "favorites,tags,cairns,search");
}

TEST(SidebarModelTest, SectionsFollowTheStoredOrderAndTheirSwitches) {
    SidebarSettings settings;
    // Two names are stored, yet five sections come back: the section with the empty id leads
    // whatever the order says, and favorites and cairns follow the stored names.
    settings.sectionOrder = "tags,search";
    const auto sections = buildSidebar(sampleData(), settings);
    EXPECT_EQ(sectionIds(sections), (std::vector<std::string>{"", "tags", "search", "favorites", "cairns"}));
    EXPECT_EQ(titles(sections[0]), (std::vector<std::string>{"Overview", "Inbox"}));
    EXPECT_EQ(sections[1].title, "Tags");

    // No favourites, no tags: those sections go; an empty Cairns section shows its hint.
    SidebarData empty;
    const auto bare = buildSidebar(empty, SidebarSettings{});
    EXPECT_EQ(sectionIds(bare), (std::vector<std::string>{"", "cairns", "search"}));
    ASSERT_EQ(section(bare, "cairns")->rows.size(), 1u);
    EXPECT_EQ(section(bare, "cairns")->rows[0].kind, SidebarRow::Kind::hint);
    EXPECT_FALSE(section(bare, "cairns")->rows[0].selectable);

    // Every built-in off and nothing else: no Search section; only All Files on: that row alone.
    SidebarSettings off;
    off.showAllFiles = off.showRecentlyAdded = off.showRecentlyModified = off.showUntagged = false;
    EXPECT_EQ(section(buildSidebar(empty, off), "search"), nullptr);
    off.showAllFiles = true;
    EXPECT_EQ(titles(*section(buildSidebar(empty, off), "search")), (std::vector<std::string>{"All Files"}));
    // A saved search alone brings the section back.
    off.showAllFiles = false;
    empty.savedSearches = {SavedSearch{"s1", "Invoices", "invoice", {}, "current", "anyTime", true}};
    EXPECT_EQ(titles(*section(buildSidebar(empty, off), "search")), (std::vector<std::string>{"Invoices"}));

    // The sample has favourites, Cairns and tags, so here it is the switches that remove the
    // sections, not a lack of data. The leading section and Search do not depend on these three.
    SidebarSettings hidden;
    hidden.showFavorites = hidden.showCairns = hidden.showTags = false;
    EXPECT_EQ(sectionIds(buildSidebar(sampleData(), hidden)), (std::vector<std::string>{"", "search"}));
}

TEST(SidebarModelTest, CountsAndBadges) {
    SidebarSettings settings;
    auto d = sampleData();
    auto sections = buildSidebar(d, settings);
    const auto& search = *section(sections, "search");
    // Stops the test before the indexed checks below if the number of built-in rows has changed.
    ASSERT_EQ(search.rows.size(), 4u);
    EXPECT_EQ(search.rows[0].badge, 250);   // All Files
    EXPECT_EQ(search.rows[1].badge, 100);   // Recently Added, capped
    EXPECT_EQ(search.rows[2].badge, 100);   // Recently Modified
    EXPECT_EQ(search.rows[3].badge, 0);     // Untagged: 0 shows no badge
    EXPECT_EQ(sections[0].rows[1].badge, 7);  // Inbox
    EXPECT_EQ(sections[0].rows[0].badge, 0);  // Overview never
    const auto& favorites = *section(sections, "favorites");
    EXPECT_EQ(favorites.rows[0].badge, 12);  // the Cairn's count
    EXPECT_EQ(favorites.rows[1].badge, 4);   // the tag's count
    EXPECT_EQ(favorites.rows[2].badge, 0);   // a file: none
    EXPECT_EQ(favorites.rows[2].filePath, "/tmp/a.pdf");
    // A favourite takes the tint of what it refers to: "abc" has no override and gets its
    // automatic purple, while the Cairn has no colour and gets the default icon tint.
    EXPECT_EQ(favorites.rows[1].tint, SidebarColor::preset("purple"));
    EXPECT_EQ(favorites.rows[0].tint, SidebarColor::honey());
    const auto& cairn = section(sections, "cairns")->rows[0];
    EXPECT_EQ(cairn.badge, 12);
    EXPECT_TRUE(cairn.hasContent);

    d.totalCount = 40;
    // Reassigning the vector ends the life of the references taken above, so from here each check
    // looks its section up again. The total of 40 is below the cap of 100 and is shown as it is.
    sections = buildSidebar(d, settings);
    EXPECT_EQ(section(sections, "search")->rows[1].badge, 40);
    // Turning counts off sets badges to 0 although the data still holds 40 files and 12 in the
    // Cairn.
    settings.showCounts = false;
    sections = buildSidebar(d, settings);
    EXPECT_EQ(section(sections, "search")->rows[0].badge, 0);
    EXPECT_EQ(section(sections, "cairns")->rows[0].badge, 0);
}

TEST(SidebarModelTest, TextSizesAndSettings) {
    // The stored size is matched with its case: "Large" is not "large" and gets the medium
    // metrics, as does an empty value.
    const struct { const char* raw; SidebarMetrics expected; } cases[] = {
        {"small", {11, 10, 22, 13}}, {"medium", {13, 12, 28, 16}}, {"large", {15, 14, 34, 19}},
        {"Large", {13, 12, 28, 16}}, {"", {13, 12, 28, 16}},
    };
    for (const auto& c : cases) {
        SidebarSettings s;
        s.textSize = c.raw;
        EXPECT_EQ(s.metrics(), c.expected) << c.raw;
    }
    MemoryKeyValueStore store;
    // An empty store must yield the defaults, since a key that was not written yet is the normal
    // state of a new library.
    const auto fresh = SidebarSettings::read(store);
    EXPECT_TRUE(fresh.showFavorites && fresh.showUntagged && fresh.aiEnabled && fresh.showCounts);
    EXPECT_FALSE(fresh.linkedCairnsEnabled);
    EXPECT_EQ(fresh.sectionOrder, "favorites,cairns,tags,search");
    EXPECT_EQ(fresh.iconTint(), SidebarColor::honey());
    store.setValue("sidebarShowTags", KeyValue(false));
    // The colour is spread over two keys: the hex value in the second takes effect because the
    // first says "custom".
    store.setValue("sidebarIconColor", KeyValue(std::string("custom")));
    store.setValue("sidebarIconColorCustom", KeyValue(std::string("#102030")));
    const auto changed = SidebarSettings::read(store);
    EXPECT_FALSE(changed.showTags);
    EXPECT_EQ(changed.iconTint(), SidebarColor::fromRgb(0x102030));
}

TEST(SidebarColorTest, TagAndCairnColours) {
    // The automatic colour is computed from the name and not stored, so these fixed results guard
    // against a change that would recolour tags without an override.
    EXPECT_EQ(TagColor::autoPresetId("abc"), "purple");
    EXPECT_EQ(TagColor::autoPresetId("tax"), "red");
    EXPECT_EQ(TagColor::autoPresetId(""), "graphite");
    for (const char* name : {"a", "b", "Work", "work", "Reise", "家"}) {
        const auto id = TagColor::autoPresetId(name);
        EXPECT_NE(id, "orange");
        EXPECT_NE(id, "yellow");
    }
    // Orange is accepted as an override though the names above are not given it automatically. An
    // override that is neither a known preset nor a six-digit hex, such as "teal" or "#FFF", is
    // ignored and the automatic colour of the tag's name is used.
    const std::map<std::string, std::string> overrides = {
        {"hex", "#00FF00"}, {"o", "orange"}, {"teal", "teal"}, {"short", "#FFF"}};
    EXPECT_EQ(TagColor::color("hex", overrides), SidebarColor::fromRgb(0x00FF00));
    EXPECT_EQ(TagColor::color("o", overrides), SidebarColor::preset("orange"));
    EXPECT_EQ(TagColor::color("teal", overrides), SidebarColor::preset(TagColor::autoPresetId("teal")));
    EXPECT_EQ(TagColor::color("short", overrides), SidebarColor::preset(TagColor::autoPresetId("short")));
    EXPECT_EQ(TagColor::menuCurrentId("hex", overrides), "custom");
    EXPECT_EQ(TagColor::menuCurrentId("abc", overrides), "purple");

    // Number signs are stripped from both ends, then exactly six characters must remain. Scanning
    // stops at the first character that is not a hex digit, so "1Azzzz" gives 0x1A, while "zz0000"
    // has no leading digit and fails.
    EXPECT_EQ(SidebarIconColor::fromHex("##1A2B3C#"), 0x1A2B3Cu);
    EXPECT_EQ(SidebarIconColor::fromHex("1A2B3"), std::nullopt);
    EXPECT_EQ(SidebarIconColor::fromHex("1A2B3C4"), std::nullopt);
    EXPECT_EQ(SidebarIconColor::fromHex("1Azzzz"), 0x1Au);
    EXPECT_EQ(SidebarIconColor::fromHex("zz0000"), std::nullopt);
    EXPECT_EQ(SidebarIconColor::hex(0xFF0000), "#FF0000");
    EXPECT_EQ(SidebarIconColor::resolve("custom", ""), SidebarColor::accent());
    EXPECT_EQ(SidebarIconColor::resolve("blue", "#000000"), SidebarColor::preset("blue"));
    EXPECT_EQ(SidebarIconColor::resolve("automatic", ""), SidebarColor::accent());

    const auto tint = SidebarColor::honey();
    // Without a colour, or with a "#" value that has no leading hex digit, the Cairn takes the
    // tint passed in. A word that is no preset falls back to the accent colour instead.
    EXPECT_EQ(cairnTint(std::nullopt, tint), tint);
    EXPECT_EQ(cairnTint("#12345G", tint), SidebarColor::fromRgb(0x12345));  // scanning stops at G
    EXPECT_EQ(cairnTint("#nothex", tint), tint);
    EXPECT_EQ(cairnTint("custom", tint), SidebarColor::accent());
    EXPECT_EQ(cairnTint("teal", tint), SidebarColor::accent());
    EXPECT_EQ(cairnTint("green", tint), SidebarColor::preset("green"));
}

TEST(SidebarDropTest, WhatADropOnACairnDoes) {
    using namespace SidebarDrop;
    // A Cairn token wins over file ids even when it comes later. If it does not parse, as with
    // "cairn-x", the drop falls through to the file ids.
    EXPECT_EQ(onCairn({"12", "cairn-7"}), Action(Nest{7}));
    EXPECT_EQ(onCairn({"cairn-x", "12"}), Action(AddFiles{{12}}));
    // Only the first token counts, even when a later one would parse.
    EXPECT_EQ(onCairn({"cairn-x", "cairn-8"}), Action(std::monostate{}));
    // Tokens are judged one by one: the inner space, the empty text and the number too large for
    // 64 bits are skipped, and 12 and -3 remain.
    EXPECT_EQ(onCairn({"+12", "-3", "1 2", "", "99999999999999999999"}), Action(AddFiles{{12, -3}}));
    EXPECT_EQ(onCairn({"hello"}), Action(std::monostate{}));
    EXPECT_EQ(fileIds({"cairn-4", "+12"}), (std::vector<std::int64_t>{12}));
    // The smallest 64-bit value is accepted, and one past the largest is refused rather than
    // wrapped.
    EXPECT_EQ(parseId("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseId("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseId("+"), std::nullopt);
}

TEST(SidebarRenameTest, SelectionLeavesTheExtension) {
    // The selection ends before the last dot, so "backup.tar.gz" selects the 10 bytes of
    // "backup.tar". A leading dot does not start an extension: ".profile" is selected whole.
    const struct { const char* name; std::size_t bytes; } cases[] = {
        {"Quarterly report.pdf", 16}, {"backup.tar.gz", 10}, {"Notes", 5}, {".profile", 8}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(renameSelectionBytes(c.name), c.bytes) << c.name;
}

// Separators become "-", so a comparison also fixes how the items are grouped.
std::vector<std::string> menuTitles(const SidebarMenu& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu) out.push_back(i.separator ? "-" : i.title);
    return out;
}

TEST(SidebarMenuTest, CairnTagAndSectionMenus) {
    SidebarSettings settings;
    const auto data = sampleData();
    int toggled = 0;
    std::optional<std::string> chosenColour;
    // Records calls into the test's locals through references, which must be declared before it.
    // The actions hold its address, so it has to be alive whenever a menu action is run.
    struct Library : SidebarLibrary {
        int& toggled;
        std::optional<std::string>& chosenColour;
        Library(int& t, std::optional<std::string>& c) : toggled(t), chosenColour(c) {}
        void toggleFavorite(const FavoriteRef&) override { ++toggled; }
        void setTagColor(const std::string&, const std::optional<std::string>& colour) override { chosenColour = colour; }
    } library(toggled, chosenColour);
    SidebarActions actions;
    actions.library = &library;

    // Cairn 5 is not among the sample's favourites, hence "Add to Favorites". Its folder path,
    // together with the linked Cairns setting, brings the two folder items.
    Cairn linked{5, "Photos", std::nullopt, "/home/ada/Pictures", "#AABBCC", "", std::nullopt};
    settings.linkedCairnsEnabled = true;
    auto menu = SidebarMenus::cairnMenu(linked, data, settings, actions);
    EXPECT_EQ(menuTitles(menu),
              (std::vector<std::string>{"New Nested Cairn", "Get Info", "Rename", "Color", "Add to Favorites", "-",
                                        "Ask Orvane about this Cairn", "Suggest Tags for this Cairn\u2026",
                                        "Group this Cairn into Cairns\u2026", "-", "Reveal Folder in File Manager",
                                        "Disconnect from Folder", "-", "Delete Cairn"}));
    // A "#" colour checks "Choose Color…" and no preset; Automatic leads.
    const auto& colours = menu[3].submenu;
    EXPECT_EQ(colours.front().title, "Automatic");
    EXPECT_TRUE(colours.back().checked);
    EXPECT_EQ(std::count_if(colours.begin(), colours.end(), [](const auto& i) { return i.checked; }), 1);

    settings.aiEnabled = false;
    settings.linkedCairnsEnabled = false;
    const Cairn favourite{3, "Taxes", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt};
    // Replaces the menu that the colour submenu above was taken from, so that reference must not
    // be used after this.
    menu = SidebarMenus::cairnMenu(favourite, data, settings, actions);
    EXPECT_EQ(menuTitles(menu), (std::vector<std::string>{"New Nested Cairn", "Get Info", "Rename", "Color",
                                                          "Remove from Favorites", "-", "Delete Cairn"}));
    menu[4].action();
    EXPECT_EQ(toggled, 1);

    // A tag without an override: its automatic preset is checked; no Automatic, Orange or Yellow.
    const auto tagMenu = SidebarMenus::tagMenu("abc", data, settings, actions);
    const auto& tagColours = tagMenu[2].submenu;
    EXPECT_EQ(menuTitles(tagColours), (std::vector<std::string>{"Red", "Green", "Blue", "Purple", "Pink", "Graphite",
                                                                "-", "Choose Color\u2026"}));
    EXPECT_TRUE(tagColours[3].checked);
    // Choosing the preset that is already checked still hands "purple" to the library as an
    // explicit colour.
    tagColours[3].action();
    EXPECT_EQ(chosenColour, "purple");

    // Headers: with the default order, Cairns can move up; Search cannot move down.
    auto cairns = SidebarMenus::sectionMenu("cairns", settings, actions);
    // Item 0 moves the section up and item 1 moves it down; an end of the order disables its item
    // instead of removing it.
    EXPECT_TRUE(cairns[0].enabled);
    auto search = SidebarMenus::sectionMenu("search", settings, actions);
    EXPECT_TRUE(search[0].enabled);
    EXPECT_FALSE(search[1].enabled);
    EXPECT_FALSE(SidebarMenus::sectionMenu("favorites", settings, actions)[0].enabled);
    // Items whose operation was not handed in do nothing.
    SidebarMenus::addMenu(SidebarActions{})[0].action();
}

}  // namespace
}  // namespace orvane
