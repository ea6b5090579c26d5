// Literal word search: required and excluded words and quoted phrases found
// where a word of the stored text begins, the words always bound.

#include "store/index_store_search.h"
#include "store/store_internal.h"

#include "base/text.h"
#include "store/word_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

namespace orvane {

namespace {

// Characters of text before the phrase that the snippet keeps, and its length.
constexpr int kSnippetLead = 130;
constexpr int kSnippetLength = 320;

std::size_t utf8SequenceLength(unsigned char lead) {
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Each word's first letter upper-case, the rest lower-case; words are separated
// by spaces, tabs and line breaks.
std::string capitalized(std::string_view term) {
    const std::string lower = lowercased(term);
    std::string out;
    bool wordStart = true;
    for (std::size_t i = 0; i < lower.size();) {
        const std::size_t length = std::min(utf8SequenceLength(static_cast<unsigned char>(lower[i])), lower.size() - i);
        const std::string_view scalar(lower.data() + i, length);
        const bool separator = scalar == " " || scalar == "\t" || scalar == "\n" || scalar == "\r";
        out += wordStart && !separator ? uppercased(scalar) : std::string(scalar);
        wordStart = separator;
        i += length;
    }
    return out;
}

bool hasNonASCII(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

// ASCII letters are compared in either case, so a term with other letters is
// tried in the case forms people write it in.
std::vector<std::string> caseVariants(const std::string& term) {
    std::vector<std::string> candidates;
    if (hasNonASCII(term)) candidates = {lowercased(term), capitalized(term), uppercased(term), term};
    else candidates = {lowercased(term)};
    std::vector<std::string> variants;
    for (auto& candidate : candidates) {
        if (std::find(variants.begin(), variants.end(), candidate) == variants.end()) {
            variants.push_back(std::move(candidate));
        }
    }
    return variants;
}

struct LiteralClause {
    std::vector<std::string> sql;
    std::vector<std::string> binds;
};

// An empty term is left out: it would match every file, so an empty excluded
// word would hide the whole library.
std::vector<std::string> nonEmpty(const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const auto& term : terms) {
        if (!term.empty()) out.push_back(term);
    }
    return out;
}

LiteralClause literalClause(const std::vector<std::string>& all, const std::vector<std::string>& none) {
    LiteralClause clause;
    auto add = [&](const std::string& term, std::string_view test, std::string_view joiner) {
        std::string sql = "(";
        bool first = true;
        for (const auto& variant : caseVariants(term)) {
            if (!first) sql += joiner;
            first = false;
            sql += test;
            for (int i = 0; i < 3; ++i) clause.binds.push_back(variant);
        }
        clause.sql.push_back(sql + ")");
    };
    for (const auto& term : all) add(term, "word_at(content, ?) OR word_at(name, ?) OR word_at(notes, ?)", " OR ");
    for (const auto& term : none) {
        add(term, "word_at(content, ?) = 0 AND word_at(name, ?) = 0 AND word_at(notes, ?) = 0", " AND ");
    }
    return clause;
}

void wordAt(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* text = sqlite3_value_text(values[0]);
    const auto* term = sqlite3_value_text(values[1]);
    if (!text || !term) {
        sqlite3_result_int64(context, 0);
        return;
    }
    const std::string_view haystack(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
    const std::string_view needle(reinterpret_cast<const char*>(term), static_cast<std::size_t>(sqlite3_value_bytes(values[1])));
    const std::size_t at = findAtWordStart(haystack, needle, 0, true);
    if (at == std::string_view::npos) {
        sqlite3_result_int64(context, 0);
        return;
    }
    // SQLite counts characters of text as code points: every byte but a continuation byte.
    const auto characters = std::count_if(haystack.begin(), haystack.begin() + static_cast<std::ptrdiff_t>(at),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    sqlite3_result_int64(context, 1 + characters);
}

// The WHERE conditions shared by both searches; absent when `among` is an empty
// list, which can match nothing.
std::optional<std::string> searchConditions(const std::optional<std::vector<std::int64_t>>& among,
                                            const LiteralClause& clause) {
    std::string where = "missing = 0";
    if (among) {
        if (among->empty()) return std::nullopt;
        where += " AND id IN (" + joinedIds(*among) + ")";
    }
    for (const auto& sql : clause.sql) where += " AND " + sql;
    return where;
}

}  // namespace

void addWordSearchFunction(sqlite3* db) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "word_at", 2, flags, nullptr, wordAt, nullptr, nullptr, nullptr);
}

SearchFacet IndexStore::searchFacet() { return SearchFacet(*impl_); }

std::vector<std::int64_t> SearchFacet::fileIdsContaining(const std::optional<std::vector<std::int64_t>>& among,
                                                         const std::vector<std::string>& containingAll,
                                                         const std::vector<std::string>& containingNone, int limit) {
    const auto all = nonEmpty(containingAll);
    const auto none = nonEmpty(containingNone);
    if (all.empty() && none.empty()) return among.value_or(std::vector<std::int64_t>{});
    const LiteralClause clause = literalClause(all, none);
    const auto where = searchConditions(among, clause);
    if (!where) return {};
    const std::string sql = "SELECT id FROM files WHERE " + *where + " LIMIT " + std::to_string(limit);
    return impl_->onQueue([&] {
        std::vector<std::int64_t> result;
        Statement stmt = impl_->prepare(sql);
        if (!stmt) return result;
        for (std::size_t i = 0; i < clause.binds.size(); ++i) stmt.bindText(static_cast<int>(i + 1), clause.binds[i]);
        while (stmt.stepRow()) result.push_back(stmt.int64At(0));
        return result;
    });
}

std::vector<ExactMatchRow> SearchFacet::exactMatches(const std::optional<std::vector<std::int64_t>>& among,
                                                     const std::vector<std::string>& containingAll,
                                                     const std::vector<std::string>& containingNone,
                                                     const std::string& snippetAround, int limit) {
    const auto all = nonEmpty(containingAll);
    if (all.empty()) return {};
    const LiteralClause clause = literalClause(all, nonEmpty(containingNone));
    const std::string phrase = lowercased(snippetAround);
    return impl_->onQueue([&] {
        std::vector<ExactMatchRow> result;
        // The files that may hold every term of `all`, sorted, when the word index can
        // tell: those whose chunks hold the words of the first term it can narrow, those
        // whose chunks are not known to hold all their text's words, and those whose
        // name or notes hold that term. Absent when it cannot; the texts are read then.
        const auto filesThatMayHold = [&]() -> std::optional<std::vector<std::int64_t>> {
            for (const auto& term : all) {
                const std::vector<std::string> forms = caseVariants(term);
                const std::vector<std::string> expressions = wordIndexNarrowing(forms);
                if (expressions.empty()) continue;
                auto files = impl_->filesThatMayHoldLocked(expressions);
                if (!files) return std::nullopt;
                // Names and notes are read from the index that covers them, not the rows.
                std::string sql = "SELECT id FROM files WHERE missing = 0 AND (";
                for (std::size_t i = 0; i < forms.size(); ++i) sql += (i ? " OR " : "") + std::string("word_at(name, ?) OR word_at(notes, ?)");
                Statement named = impl_->prepare(sql + ")");
                if (!named) return std::nullopt;
                int bind = 1;
                for (const auto& form : forms) {
                    named.bindText(bind++, form);
                    named.bindText(bind++, form);
                }
                int step = SQLITE_ROW;
                while ((step = named.step()) == SQLITE_ROW) files->push_back(named.int64At(0));
                if (step != SQLITE_DONE) return std::nullopt;
                std::sort(files->begin(), files->end());
                files->erase(std::unique(files->begin(), files->end()), files->end());
                return files;
            }
            return std::nullopt;
        };
        // The word index narrows which files' texts are read; the texts decide.
        auto candidates = among;
        if (auto mayHold = filesThatMayHold()) {
            if (among) {
                std::vector<std::int64_t> both;
                std::vector<std::int64_t> given = *among;
                std::sort(given.begin(), given.end());
                std::set_intersection(given.begin(), given.end(), mayHold->begin(), mayHold->end(), std::back_inserter(both));
                candidates = std::move(both);
            } else {
                candidates = std::move(mayHold);
            }
        }
        const auto where = searchConditions(candidates, clause);
        if (!where) return result;
        const std::string sql = "SELECT id, path,\n       substr(content, max(1, word_at(content, ?) - " +
                                std::to_string(kSnippetLead) + "), " + std::to_string(kSnippetLength) +
                                ")\nFROM files WHERE " + *where + " LIMIT " + std::to_string(limit);
        Statement stmt = impl_->prepare(sql);
        if (!stmt) return result;
        stmt.bindText(1, phrase);
        for (std::size_t i = 0; i < clause.binds.size(); ++i) stmt.bindText(static_cast<int>(i + 2), clause.binds[i]);
        while (stmt.stepRow()) result.push_back({stmt.int64At(0), stmt.textAt(1), stmt.textAt(2)});
        return result;
    });
}

}  // namespace orvane
