// Favourites, notes, display names (with their cleaning) and smart-folder rows.

#include "store_fixture.h"

#include "base/text.h"
#include "store/index_store_favorites.h"

using namespace orvane;

// Checks the cleaning of display names on its own, through a table of inputs and expected results,
// and then the stored rows that use it. The store tests cover display names and notes on files,
// the order and removal of favourites, and saving, listing and deleting smart folders. Several of
// them put rows into the tables by hand that the reads cannot interpret, and show that such rows
// are passed over but not deleted.
TEST(CleanName, Table) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one grapheme, five scalars
    // The family counts as one grapheme, so this is 300 graphemes long. Cutting to 255 keeps the
    // family and 254 of the 299 letters.
    const std::string long300 = family + std::string(299, 'x');
    // Exactly 255 graphemes but 259 scalars. The name must stay whole; a limit counted in scalars
    // would cut the family apart.
    const std::string exact255 = std::string(254, 'y') + family;
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain", "plain"},
        {" \t\n\u2028 padded \r\n\u00A0", "padded"},
        {"left\u200Fright", "leftright"},                     // a bidi mark goes without a trace
        {"\u202Egpj.exe\u202C", "gpj.exe"},                    // so do embedding and override controls
        {"\u2066isolated\u2069", "isolated"},
        {"two\nlines", "two lines"},                           // a control character becomes a space
        {"zero\u200Bwidth", "zero width"},                     // so does any other format character
        {"bell\x07", "bell"},                                  // ... and is then trimmed at the end
        {"bad\xFFutf8", "bad\uFFFDutf8"},
        {family + "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",  // joiners and flag tags stay
         family + "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"},
        {" \t \n", ""},
        {long300, family + std::string(254, 'x')},
        {exact255, exact255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IndexStoreTestAccess::cleanName(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(graphemeCount(IndexStoreTestAccess::cleanName(long300)), 255u);
}

TEST_F(StoreTest, DisplayNamesAreCleanedOrCleared) {
    const auto f = addFile("/d/a.txt");
    // Shows a cleared name as the word NULL, which keeps it distinct from an empty string.
    const auto shown = [&] { return run("SELECT IFNULL(display_name, 'NULL') FROM files WHERE id = " + std::to_string(f)); };
    // The direction mark disappears, the newline becomes a space and the outer spaces are trimmed.
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(f, " Mom's\u200E\nplan "));
    EXPECT_EQ(shown(), "Mom's plan");
    // Nothing is left of this name after cleaning, so it clears the column just as nullopt does
    // further down.
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(f, " \t\r\n"));
    EXPECT_EQ(shown(), "NULL");
    // A name equal to the last part of the file's path is stored like any other, not taken as a
    // wish to clear it.
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(f, "a.txt"));
    EXPECT_EQ(shown(), "a.txt");
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(f, std::nullopt));
    EXPECT_EQ(shown(), "NULL");

    // Notes are not cleaned; the brackets in the query make the three kept spaces visible.
    EXPECT_TRUE(store->favoritesFacet().setFileNote(f, "   "));
    EXPECT_EQ(run("SELECT '[' || notes || ']' FROM files WHERE id = " + std::to_string(f)), "[   ]");
}

TEST_F(StoreTest, FavouritesKeepTheirFirstOrder) {
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("t")));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(1)));
    // Adding the tag a second time succeeds but neither duplicates it nor moves it behind the
    // Cairn.
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("t")));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::folder("/it's")));
    // Neither row can be read as a favourite here, so the list below leaves both out.
    run("INSERT INTO favorites(kind, ref) VALUES('smart', '1'), ('file', 'x1')");
    // Removing a favourite that is not there counts as success.
    EXPECT_TRUE(store->favoritesFacet().removeFavorite(FavoriteRef::file(77)));
    EXPECT_EQ(store->favoritesFacet().favorites(), (std::vector<FavoriteRef>{FavoriteRef::tag("t"), FavoriteRef::cairn(1),
                                                            FavoriteRef::folder("/it's")}));
    EXPECT_TRUE(store->favoritesFacet().removeFavorite(FavoriteRef::tag("t")));
    EXPECT_EQ(store->favoritesFacet().favorites().size(), 2u);
    // The Cairn, the folder and the two rows inserted by hand remain.
    EXPECT_EQ(run("SELECT COUNT(*) FROM favorites"), "4");  // unreadable rows stay
}

TEST_F(StoreTest, SmartFolderRows) {
    SmartCriteria criteria;
    criteria.matchAll = true;
    const std::optional<std::int64_t> first = store->favoritesFacet().saveSmartFolder(std::nullopt, "beta", criteria);
    const std::optional<std::int64_t> second = store->favoritesFacet().saveSmartFolder(std::nullopt, "Alpha", {});
    ASSERT_TRUE(first && second);
    // Saving with a known id changes that row and returns the same id. With an unknown id, as on
    // the next line, nothing is saved and no row is created.
    EXPECT_EQ(std::optional<std::int64_t>(store->favoritesFacet().saveSmartFolder(*first, "Beta", criteria)), first);
    EXPECT_EQ(std::optional<std::int64_t>(store->favoritesFacet().saveSmartFolder(9999, "nobody", criteria)), std::nullopt);
    EXPECT_EQ(run("SELECT COUNT(*) FROM smart_folders"), "2");

    run("INSERT INTO smart_folders(name, criteria) VALUES('broken', '{not json')");
    const auto folders = store->favoritesFacet().smartFolders();
    // The row with the malformed criteria is skipped, and the two readable folders are still
    // returned.
    ASSERT_EQ(folders.size(), 2u);
    // Alpha was created second but comes first, so the list is ordered by name.
    EXPECT_EQ(folders[0].name, "Alpha");
    EXPECT_EQ(folders[1], (SmartFolder{*first, "Beta", criteria}));
    EXPECT_TRUE(store->favoritesFacet().deleteSmartFolder(*second));
    // Beta and the row with the malformed criteria are left.
    EXPECT_EQ(run("SELECT COUNT(*) FROM smart_folders"), "2");
}
