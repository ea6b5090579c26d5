// Context menus as data, and similar-image search.

#include "base/settings_keys.h"
#include "library_fixture.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include "search/visual_index.h"

using namespace orvane;

namespace {

// Compares the context menus the model returns as plain data, then runs chosen entries to see that
// they change the store. titles flattens one menu level to strings, entry finds an item by its
// title, and row fetches the record a menu is asked for. Menus depend on the selection, the
// sidebar and the settings at the time of the call, so each test sets those first and asks
// afterwards. The similar-image test fills its own index, connects it before makeModel, and needs
// settle before a result appears.
class MenusTest : public LibraryTest {
protected:
    // Separators become "-", so their places are compared too. Submenus aren't followed; they need
    // a call of their own.
    std::vector<std::string> titles(const std::vector<MenuEntry>& menu) {
        std::vector<std::string> out;
        for (const auto& e : menu) out.push_back(e.separator ? "-" : e.title);
        return out;
    }
    // The result refers into the menu passed in, so that menu must outlive it. When no title
    // matches, the test is marked failed and a static empty entry is returned, since a local one
    // would be gone by then.
    const MenuEntry& entry(const std::vector<MenuEntry>& menu, const std::string& title) {
        for (const auto& e : menu) {
            if (e.title == title) return e;
        }
        static const MenuEntry none;
        ADD_FAILURE() << "no entry " << title;
        return none;
    }
    // Looks in the loaded list first and then in the store, because a file needn't be in the list
    // shown. The id must exist in the store, as the result is dereferenced unchecked.
    RecordItem row(std::int64_t id) {
        for (const auto& r : model->records()) {
            if (r.id == id) return r;
        }
        return *store->scopesFacet().record(id);
    }
};

}  // namespace

TEST_F(MenusTest, FileMenuTitlesFollowTheTargets) {
    const auto a = addFile("/d/a.txt");
    const auto b = addFile("/d/b.png");
    const auto c = addFile("/d/c.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("beta", {a}));
    EXPECT_TRUE(store->tagsFacet().addTag("Alpha", {b}));
    EXPECT_TRUE(store->tagsFacet().addTag("alpha2", {a, b}));
    makeModel();

    // One unselected file while three are selected: it alone is the target.
    model->setSelectedRecordIDs({a, c});
    const auto single = model->recordMenu(row(b));
    // Asking for the menu of a row outside the selection moves the selection there: {a, c} becomes
    // {b}. As b is an image, its menu offers Find Similar Images, which the text file a doesn't
    // get further down.
    EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>{b});
    EXPECT_EQ(titles(single),
              (std::vector<std::string>{"Open", "Open With", "Get Info", "Show in Folder", "Rename", "Copy", "Print…",
                                        "Add to Favorites", "Find Similar Images",
                                        "-", "Ask Orvane about this", "-", "Suggest Tags…", "-", "Add to Cairn", "Add Tag", "Remove Tag", "-",
                                        "Remove from Orvane"}));

    model->setSelectedRecordIDs({a, b, c});
    // Here the row is part of the selection, so all three stay targets. Entries that suit one file
    // only, such as Get Info and Rename, drop out, and Group into Cairns… appears.
    const auto three = model->recordMenu(row(a));
    EXPECT_EQ(titles(three),
              (std::vector<std::string>{"Open 3 Files", "Open With", "Show in Folder", "Copy 3 Files", "Print 3 Files…", "-",
                                        "Ask Orvane about these 3 Files", "-", "Suggest Tags…", "Group into Cairns…", "-",
                                        "Add to Cairn", "Add Tag", "Remove Tag",
                                        "-", "Remove 3 Files from Orvane"}));
    // Lists every tag that at least one target carries, although none of them is on all three
    // files.
    EXPECT_EQ(titles(entry(three, "Remove Tag").submenu),
              (std::vector<std::string>{"Alpha", "alpha2", "beta", "-", "Remove All Tags"}));
    const auto& addTag = entry(three, "Add Tag").submenu;
    EXPECT_EQ(titles(addTag), (std::vector<std::string>{"Alpha", "alpha2", "beta", "-", "New Tag"}));
    // Index 1 is alpha2 by the order just checked. A tag can still be added while one target is
    // without it.
    EXPECT_TRUE(addTag[1].enabled);  // c lacks alpha2
    EXPECT_EQ(titles(entry(three, "Add to Cairn").submenu), (std::vector<std::string>{"New Cairn…", "-", "Bait Cairn"}));

    // Answering off; trash on; a Cairn shown.
    settings.setValue(Settings::answeringEnabled.key, false);
    // The settings change after the model was made and still show in the next menu, so they are
    // read when the menu is built.
    settings.setValue(Settings::linkedCairnsEnabled.key, true);
    const auto trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().addFiles({a, b}, trip));
    model->setSelection(SidebarItem::cairn(trip));
    settle();
    model->setSelectedRecordIDs({a});
    const auto plain = model->recordMenu(row(a));
    EXPECT_EQ(titles(plain),
              (std::vector<std::string>{"Open", "Open With", "Get Info", "Show in Folder", "Rename", "Copy", "Print…",
                                        "Add to Favorites", "-", "Add to Cairn",
                                        "Remove from Cairn", "New Nested Cairn", "Add Tag", "Remove Tag", "-",
                                        "Remove from Orvane", "Move to Trash"}));
    // Alpha is missing because b carries it and only a is a target now.
    EXPECT_EQ(titles(entry(plain, "Remove Tag").submenu), (std::vector<std::string>{"alpha2", "beta", "-", "Remove All Tags"}));
    EXPECT_FALSE(entry(plain, "Add Tag").submenu[1].enabled);  // a has alpha2
    EXPECT_EQ(titles(model->blankAreaMenu()), std::vector<std::string>{"New Nested Cairn"});

    // Choosing an entry runs its operation.
    entry(entry(plain, "Add Tag").submenu, "Alpha").action();
    // b had Alpha from the start and a has just gained it, which makes two.
    EXPECT_EQ(store->tagsFacet().fileIdsTaggedWith("Alpha").size(), 2u);
}

TEST_F(MenusTest, CairnRowMenuAndColour) {
    const auto trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
    const auto inner = *store->cairnsFacet().createCairn("Inner", trip);
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(inner, "#aabbcc"));
    makeModel();
    model->setSelection(SidebarItem::cairn(trip));
    settle();
    RecordItem cairnRow;
    // The negative id marks the row as a Cairn, which gets a menu of its own.
    cairnRow.id = -inner;
    cairnRow.name = "Inner";
    auto menu = model->recordMenu(cairnRow);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Open", "New Nested Cairn", "Get Info", "Rename", "Color", "-",
                                                       "Ask Orvane about this Cairn", "Suggest Tags for this Cairn…",
                                                       "Group this Cairn into Cairns…", "-", "Delete Cairn"}));
    // A hex colour that isn't one of the named choices is reported as custom.
    EXPECT_EQ(entry(menu, "Color").colorCurrent, "custom");
    // Choosing automatic removes the stored colour instead of saving that word.
    entry(menu, "Color").chooseColor(std::string("automatic"));
    for (const auto& c : store->cairnsFacet().cairns()) {
        if (c.id == inner) {
            EXPECT_FALSE(c.color);
        }
    }
    model->setSelection(SidebarItem::all());
    settle();
    // Outside a Cairn there is nothing to nest a new one in, so the blank area has no menu.
    EXPECT_TRUE(model->blankAreaMenu().empty());
}

TEST_F(MenusTest, SimilarImagesNearestFirstOrABeep) {
    VisualIndex visual;
    connections.visualIndex = &visual;
    int beeps = 0;
    connections.beep = [&] { ++beeps; };
    std::vector<std::int64_t> images;
    for (int i = 0; i < 7; ++i) {
        // The first coordinate is 0 for img0, then 0.4, 0.3, 0.2, 0.1 and 0 for img1 to img5, and
        // 5 for img6. From img1 to img5 nearness runs against the order of insertion, so a result
        // left in insertion order would fail.
        images.push_back(addFile("/d/img" + std::to_string(i) + ".png"));
        // Farther and farther from the first; the last one too far.
        visual.append(images.back(), "/d/img" + std::to_string(i) + ".png",
                      {i == 6 ? 5.0f : 0.1f * static_cast<float>(5 - i) * (i == 0 ? 0 : 1), 1.0f});
    }
    makeModel();
    model->setSelectedRecordIDs({images[0]});
    // The image asked about is left out of its own result, and img6 lies too far away to be
    // included.
    model->findSimilarImages(row(images[0]));
    settle();
    // Distances from img0 (0,1): img5 0.0, img4 0.1, img3 0.2, img2 0.3, img1 0.4.
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{images[5], images[4], images[3], images[2], images[1]}));
    EXPECT_EQ(model->similarToName(), "img0.png");
    EXPECT_TRUE(model->selectedRecordIDs().empty());
    EXPECT_EQ(beeps, 0);

    // The nearest neighbour of img6 is img1, 4.6 away, so nothing qualifies: the list is empty,
    // the name is still set and one beep sounds. The row comes from the store, as the list shown
    // doesn't hold img6.
    model->findSimilarImages(row(images[6]));
    settle();
    EXPECT_TRUE(model->records().empty());
    EXPECT_EQ(model->similarToName(), "img6.png");
    EXPECT_EQ(beeps, 1);

    // The selection changes while the result is being found: it is dropped.
    model->refreshRecords();
    settle();
    // No settle follows this call, so its work is still queued when the sidebar moves to the
    // inbox. The late result must not replace the inbox list.
    model->findSimilarImages(row(images[0]));
    model->setSelection(SidebarItem::inbox());
    settle();
    EXPECT_FALSE(model->similarToName());
}
