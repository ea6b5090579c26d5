/*
 * Builds an article's search text, and groups, searches and looks up the articles in the table
 * that articles() returns. grouped() sorts them under the names in kCategoryOrder, and filtered()
 * starts from that result and drops the articles whose corpus lacks one of the query's words. The
 * groups hold pointers into the table, so the table must stay in place and unchanged while a
 * result is in use.
 */
#include "ui/help/help_library.h"

#include "base/text.h"

#include <algorithm>
#include <array>

namespace orvane {

namespace {

constexpr std::array<std::string_view, 8> kCategoryOrder{
    "Welcome", "Adding Files", "Finding Things", "Organizing", "Viewing", "Managing Files", "Advanced", "Reference",
};

}  // namespace

std::string HelpArticle::searchCorpus() const {
    std::string corpus;
    auto add = [&corpus](std::string_view part) {
        if (!corpus.empty()) corpus += ' ';
        corpus += part;
    };
    add(title);
    add(category);
    for (const std::string& keyword : keywords) add(keyword);
    for (const HelpBlock& block : blocks) {
        if (!block.text.empty()) add(block.text);
        for (const std::string& item : block.items) add(item);
        for (const auto& [keys, action] : block.shortcuts) add(keys + " " + action);
    }
    return lowercased(corpus);
}

std::span<const std::string_view> HelpLibrary::categoryOrder() { return kCategoryOrder; }

std::vector<HelpGroup> HelpLibrary::grouped() {
    std::vector<HelpGroup> groups;
    for (std::string_view category : kCategoryOrder) {
        HelpGroup group{std::string(category), {}};
        for (const HelpArticle& article : articles()) {
            // An article whose category differs from the names in kCategoryOrder, even in case,
            // lands in no group, though article() still finds it by id.
            if (article.category == category) group.articles.push_back(&article);
        }
        if (!group.articles.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<HelpGroup> HelpLibrary::filtered(std::string_view query) {
    const std::string wanted = lowercased(trimmedSpacesAndTabs(query));
    if (wanted.empty()) return grouped();
    // Words split at spaces; several spaces count as one.
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= wanted.size()) {
        // After the last space find gives npos, which min turns into the end of the text. With two
        // spaces in "add  file" the starts are 0, 4 and 5, and the empty piece at 4 is skipped.
        const std::size_t end = std::min(wanted.find(' ', start), wanted.size());
        if (end > start) words.push_back(wanted.substr(start, end - start));
        start = end + 1;
    }
    std::vector<HelpGroup> groups;
    for (HelpGroup& group : grouped()) {
        std::vector<const HelpArticle*> kept;
        for (const HelpArticle* article : group.articles) {
            const std::string corpus = article->searchCorpus();
            bool all = true;
            for (const std::string& word : words) all = all && corpus.find(word) != std::string::npos;
            if (all) kept.push_back(article);
        }
        if (kept.empty()) continue;
        group.articles = std::move(kept);
        groups.push_back(std::move(group));
    }
    return groups;
}

const HelpArticle* HelpLibrary::article(std::string_view id) {
    if (id.empty()) return nullptr;
    for (const HelpArticle& article : articles()) {
        if (article.id == id) return &article;
    }
    return nullptr;
}

}  // namespace orvane
