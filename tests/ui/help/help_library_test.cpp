// The help's table and its search, and every key an article names held
// against the menus that carry it.
#include "ui/help/help_library.h"

#include "ui/help/onboarding_view.h"

#include "ui/kit/hot_key_choice.h"
#include "ui/kit/key_hints.h"
#include "ui/shell/menu_commands.h"

#include <QKeySequence>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace orvane;

namespace {

// Flattens the groups in their order, so comparing two results checks the order of the groups and
// of the articles within them.
std::vector<std::string> ids(const std::vector<HelpGroup>& groups) {
    std::vector<std::string> out;
    for (const HelpGroup& group : groups) {
        for (const HelpArticle* article : group.articles) out.push_back(article->id);
    }
    return out;
}

std::vector<std::string> categories(const std::vector<HelpGroup>& groups) {
    std::vector<std::string> out;
    for (const HelpGroup& group : groups) out.push_back(group.category);
    return out;
}

// Every text of an article a reader sees, shortcut keys included.
std::vector<std::string> texts(const HelpArticle& article) {
    std::vector<std::string> out;
    for (const HelpBlock& block : article.blocks) {
        if (!block.text.empty()) out.push_back(block.text);
        out.insert(out.end(), block.items.begin(), block.items.end());
        // Keys and action go in as separate strings, so each is scanned on its own.
        for (const auto& [keys, action] : block.shortcuts) {
            out.push_back(keys);
            out.push_back(action);
        }
    }
    return out;
}

}  // namespace

TEST(HelpLibrary, TwentySevenArticlesWithUniqueIdsInEightCategories) {
    const auto& articles = HelpLibrary::articles();
    ASSERT_EQ(articles.size(), 27u);
    std::set<std::string> seen;
    // Each article's category has to be one of those in the sidebar order.
    const auto order = HelpLibrary::categoryOrder();
    const std::set<std::string_view> known(order.begin(), order.end());
    for (const HelpArticle& article : articles) {
        // insert reports false for an id already seen, so the failure names the duplicate.
        EXPECT_TRUE(seen.insert(article.id).second) << article.id;
        EXPECT_TRUE(known.contains(article.category)) << article.id;
        EXPECT_FALSE(article.blocks.empty()) << article.id;
    }
    // The first and last entries are pinned because the numbers in the next test are positions in
    // this table.
    EXPECT_EQ(articles.front().id, "welcome");
    EXPECT_EQ(articles.back().id, "shortcuts");
}

TEST(HelpLibrary, GroupsFollowTheCategoryOrderAndHiddenFilesJoinsViewing) {
    const auto groups = HelpLibrary::grouped();
    EXPECT_EQ(categories(groups), (std::vector<std::string>{"Welcome", "Adding Files", "Finding Things", "Organizing",
                                                            "Viewing", "Managing Files", "Advanced", "Reference"}));
    const auto& articles = HelpLibrary::articles();
    auto numbers = [&](const HelpGroup& group) {
        std::vector<int> out;
        // Turns a pointer into the article's position in the table, counted from 1. This works
        // only because the groups point into the vector that articles() returns. With copies the
        // subtraction would be meaningless.
        for (const HelpArticle* article : group.articles) out.push_back(static_cast<int>(article - articles.data()) + 1);
        return out;
    };
    EXPECT_EQ(numbers(groups[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(numbers(groups[1]), (std::vector<int>{3, 4, 5, 6}));
    // Article 22 stands after 21 in the table but belongs to Viewing, so it follows 17 here and is
    // absent from the Advanced group, which goes from 21 to 23.
    EXPECT_EQ(numbers(groups[4]), (std::vector<int>{15, 16, 17, 22}));
    EXPECT_EQ(numbers(groups[6]), (std::vector<int>{21, 23, 24, 25, 26}));
    EXPECT_EQ(numbers(groups[7]), (std::vector<int>{27}));
}

// What a query lists: every id in sidebar order.
TEST(HelpLibrary, SearchMatchesEveryWordCaseBlindInCategoryThenTableOrder) {
    // The unfiltered order, which serves as the yardstick for every query below.
    const auto everything = ids(HelpLibrary::grouped());
    struct Case {
        std::string query;
        std::function<void(const std::vector<std::string>&)> check;
    };
    // Each case carries its own check, and the rules common to all queries are tested in the loop
    // further down. A query that is empty or only blanks has no word to fail on, so it lists
    // everything.
    const std::vector<Case> cases{
        {"", [&](const auto& found) { EXPECT_EQ(found, everything); }},
        {"   \t ", [&](const auto& found) { EXPECT_EQ(found, everything); }},
        {"SMART   folder",
         [](const auto& found) {
             ASSERT_FALSE(found.empty());
             EXPECT_NE(std::find(found.begin(), found.end(), "smart-folders"), found.end());
             // Every hit must contain both words, though not side by side. The search here is for
             // lower case because the corpus is stored that way, while the query was typed in
             // mixed case with extra spaces.
             for (const auto& id : found) {
                 const std::string corpus = HelpLibrary::article(id)->searchCorpus();
                 EXPECT_NE(corpus.find("smart"), std::string::npos) << id;
                 EXPECT_NE(corpus.find("folder"), std::string::npos) << id;
             }
         }},
        // A category name lists all of its articles, whatever their texts.
        {"organizing",
         [](const auto& found) {
             for (const char* id : {"cairns", "tags", "suggest-organize", "favorites"}) {
                 EXPECT_NE(std::find(found.begin(), found.end(), id), found.end()) << id;
             }
         }},
        // Keys are searchable as they are written.
        {"ctrl+shift+a",
         [](const auto& found) {
             // The combination has to be found both in the table of shortcuts and in the article
             // that explains the action.
             EXPECT_NE(std::find(found.begin(), found.end(), "shortcuts"), found.end());
             EXPECT_NE(std::find(found.begin(), found.end(), "adding-files"), found.end());
         }},
        // An id or an icon name is not in the corpus.
        {"library-overview", [](const auto& found) { EXPECT_TRUE(found.empty()); }},
        {"symbolic", [](const auto& found) { EXPECT_TRUE(found.empty()); }},
        {"zzqx", [](const auto& found) { EXPECT_TRUE(found.empty()); }},
        // A word matches inside a longer one.
        {"fold", [](const auto& found) { EXPECT_NE(std::find(found.begin(), found.end(), "smart-folders"), found.end()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("query \"" + c.query + "\"");
        const auto groups = HelpLibrary::filtered(c.query);
        const auto found = ids(groups);
        c.check(found);
        // Whatever survives keeps the sidebar's order.
        std::vector<std::string> inOrder;
        // Picks the found ids out of the full list in its own order. The comparison then fails on
        // a wrong order, and also on a repeated id, since each one is taken only once here.
        for (const auto& id : everything) {
            if (std::find(found.begin(), found.end(), id) != found.end()) inOrder.push_back(id);
        }
        EXPECT_EQ(found, inOrder);
        // A category without a match must be left out rather than returned empty.
        for (const HelpGroup& group : groups) EXPECT_FALSE(group.articles.empty());
    }
}

TEST(HelpLibrary, TheCorpusHoldsTitleCategoryKeywordsAndShortcutRowsLowerCased) {
    const std::string corpus = HelpLibrary::article("shortcuts")->searchCorpus();
    // Title, category and keywords follow one another with single spaces: "keyboard shortcuts",
    // then "reference", then "shortcuts keys".
    EXPECT_TRUE(corpus.starts_with("keyboard shortcuts reference shortcuts keys")) << corpus.substr(0, 60);
    // A shortcut row enters as its keys, a space and its action, so one query can match on either
    // part.
    EXPECT_NE(corpus.find("ctrl+shift+a add files and folders…"), std::string::npos);
    EXPECT_EQ(corpus.find("input-keyboard"), std::string::npos);
}

// Every combination an article tells the reader to press is one the menus
// carry, written as the menus write it, or the drop shelf's own shortcut.
TEST(HelpLibrary, EveryKeyCombinationAnArticleNamesIsCarriedByAMenuCommand) {
    std::set<QString> carried;
    for (const CommandRow& row : MenuCommands::table()) {
        // Commands without keys are skipped. The rest go in as KeyHints writes them, and the check
        // below compares whole strings, so an article that names the modifiers in another order
        // fails.
        if (!row.keys.empty()) carried.insert(KeyHints::keys(row.id));
    }
    carried.insert(QString::fromStdString(readableHotKeyLabel(std::string(HotKeyChoice::kDefaultLabel))));
    // Plain keys the file views, the search field and the shelf take themselves.
    const std::set<QString> plain{"Return", "Space", "Tab", "Esc", "F2", "Arrow keys"};
    // One or more modifiers, each with its plus sign, and then a key. The function key alternative
    // comes before the single character, so that Ctrl+F5 is captured whole and not as Ctrl+F.
    const QRegularExpression combination(R"((?:(?:Ctrl|Alt|Shift)\+)+(?:F\d{1,2}|Del|[A-Za-z0-9=,.\-?]))");
    // A plus sign is a word boundary, so this also finds the F5 inside Ctrl+F5. A function key
    // named with modifiers must therefore be allowed on its own as well.
    const QRegularExpression functionKey(R"(\bF\d{1,2}\b)");
    // Counts the matches, so that the last check fails if the patterns stop finding anything.
    // Otherwise the test would pass without having compared a single key.
    int named = 0;
    // The tour names keys too, held to the same rule.
    HelpArticle tour{"tour", "Tour", "", "Welcome", {}, {}};
    // Each slide's body becomes a paragraph of a made-up article, so the tour passes through the
    // same loop as the rest.
    for (const OnboardingSlide& slide : OnboardingView::slides()) tour.blocks.push_back({HelpBlock::Kind::paragraph, slide.body, {}, {}});
    // A copy, so adding the tour leaves the library's own table unchanged.
    std::vector<HelpArticle> everything = HelpLibrary::articles();
    everything.push_back(tour);
    for (const HelpArticle& article : everything) {
        for (const std::string& text : texts(article)) {
            const QString line = QString::fromStdString(text);
            for (const QRegularExpression* pattern : {&combination, &functionKey}) {
                for (auto match = pattern->globalMatch(line); match.hasNext();) {
                    const QString keys = match.next().captured();
                    ++named;
                    // Both sets are compared by exact text, case included. F2 on its own passes
                    // through the plain set.
                    EXPECT_TRUE(carried.contains(keys) || plain.contains(keys))
                        << article.id << " names " << keys.toStdString() << " which no menu command carries";
                }
            }
        }
        // Mac key symbols never stand in an article.
        for (const std::string& text : texts(article)) {
            // These are multi-byte characters in UTF-8, where a plain byte search cannot match in
            // the middle of another character.
            for (const char* symbol : {"\u2318", "\u21E7", "\u2325", "\u2303", "\u232B"}) {
                EXPECT_EQ(text.find(symbol), std::string::npos) << article.id << ": " << text;
            }
        }
    }
    // Must stay below the number of keys the articles and the tour really name, so trimming many
    // of them may call for a lower bound.
    EXPECT_GT(named, 30);
}
