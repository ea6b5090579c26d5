#pragma once
// The built-in help: a constant table of articles compiled into the program,
// grouped by category, and the search over them. Nothing is read from disk or
// the network, and nothing about the help is stored.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// One block of an article. Texts are inline markdown (**bold**, *italic*,
// `code`) except headings and shortcut keys, which are plain.
struct HelpBlock {
    enum class Kind { heading, paragraph, bullets, steps, tip, shortcuts };
    Kind kind = Kind::paragraph;
    std::string text;                                            // heading, paragraph, tip
    std::vector<std::string> items;                              // bullets, steps
    std::vector<std::pair<std::string, std::string>> shortcuts;  // keys, action
};

struct HelpArticle {
    std::string id;  // stable lower-case slug, unique
    std::string title;
    std::string icon;      // a freedesktop symbolic icon name
    std::string category;  // one of HelpLibrary::categoryOrder()
    std::vector<std::string> keywords;
    std::vector<HelpBlock> blocks;

    // The lower-cased text search matches: title, category, keywords and every
    // block's text (a shortcut row as its keys, a space and its action); never
    // the id or the icon.
    std::string searchCorpus() const;
    bool operator==(const HelpArticle& other) const { return id == other.id; }
};

struct HelpGroup {
    std::string category;
    std::vector<const HelpArticle*> articles;
};

namespace HelpLibrary {
// The 26 articles, in table order (their order within a category).
const std::vector<HelpArticle>& articles();
// The eight category names in display order.
std::span<const std::string_view> categoryOrder();
// One group per category that has articles, in category order, the articles in table order.
std::vector<HelpGroup> grouped();
// The groups the sidebar shows for `query`: spaces and tabs trimmed and case
// ignored, every space-separated word a substring of an article's corpus; an
// empty query shows every group. Groups keep category order, articles table order.
std::vector<HelpGroup> filtered(std::string_view query);
// The article with this id, or null.
const HelpArticle* article(std::string_view id);
}  // namespace HelpLibrary

}  // namespace orvane
