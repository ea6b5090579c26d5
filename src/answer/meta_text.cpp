/*
 * Turns file facts into plain text for a language model, either as a fixed digest of the whole
 * library or as the answer to a tool call. Both ways order pointers to the facts with one stable
 * sort and print them through MetaText::line, so a file reads the same in each. A tool call passes
 * its JSON to parseArguments, which refuses malformed input with a reason, and then to call, which
 * filters, sorts and cuts the list. One table of sort names feeds the schema, the parser and the
 * answer's heading, which keeps the three in agreement.
 */
#include "answer/meta_text.h"

#include "answer/model_reply_json.h"
#include "answer/system_language_model.h"
#include "base/display_text.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace orvane {

namespace {

// These bound the digest's length whatever the size of the library. A file may appear in both the
// recent and the largest list.
constexpr std::size_t kOverviewKinds = 8;
constexpr std::size_t kOverviewRecent = 20;
constexpr std::size_t kOverviewLargest = 10;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// A negative size counts as zero, so sizes 500, -1 and 200 give 700. The sort by size still
// compares the raw values.
std::int64_t totalSize(const std::vector<const FileFact*>& facts) {
    std::int64_t total = 0;
    for (const auto* fact : facts) total += std::max<std::int64_t>(fact->size, 0);
    return total;
}

// Stable: equal keys keep the order of the list.
void sortFacts(std::vector<const FileFact*>& facts, FileMetadataTool::SortKey key) {
    using Key = FileMetadataTool::SortKey;
    // Each comparison is strict because std::stable_sort needs equal keys to compare false both
    // ways; >= or <= would break that.
    std::stable_sort(facts.begin(), facts.end(), [key](const FileFact* a, const FileFact* b) {
        switch (key) {
        case Key::recentlyAdded: return a->added > b->added;
        case Key::recentlyCreated: return a->created > b->created;
        case Key::recentlyModified: return a->modified > b->modified;
        case Key::largest: return a->size > b->size;
        case Key::smallest: return a->size < b->size;
        case Key::name: return localizedStandardLess(a->name, b->name);
        }
        return false;
    });
}

struct SortName {
    FileMetadataTool::SortKey key;
    const char* name;
    const char* label;
};
// The name is what the schema offers and sortKey accepts; the label is only for the answer's
// heading. A new sort key needs a row here, the array's count raised, and a case in sortFacts.
constexpr std::array<SortName, 6> kSortNames{{
    {FileMetadataTool::SortKey::recentlyAdded, "recentlyAdded", "most recently added"},
    {FileMetadataTool::SortKey::recentlyCreated, "recentlyCreated", "most recently created"},
    {FileMetadataTool::SortKey::recentlyModified, "recentlyModified", "most recently modified"},
    {FileMetadataTool::SortKey::largest, "largest", "largest"},
    {FileMetadataTool::SortKey::smallest, "smallest", "smallest"},
    {FileMetadataTool::SortKey::name, "name", "name"},
}};

const SortName& sortName(FileMetadataTool::SortKey key) {
    for (const auto& entry : kSortNames)
        if (entry.key == key) return entry;
    return kSortNames[0];
}

std::string lowerTrimmed(std::string_view text) { return lowercased(trimmedWhitespace(text)); }

// Takes the facts in the order given, so callers sort first. A list shorter than the count is
// printed whole.
std::vector<std::string> lines(const std::vector<const FileFact*>& facts, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < facts.size() && i < count; ++i) out.push_back(MetaText::line(*facts[i]));
    return out;
}

}  // namespace

std::string MetaText::line(const FileFact& fact) {
    std::string out = "• " + fact.name + " — " + fact.kind + ", " + byteCountText(fact.size);
    out += "; added " + mediumDateText(fact.added) + ", modified " + mediumDateText(fact.modified);
    // A file without tags gets no tags part at all; the tags "tax" and "home" add ", tags: tax,
    // home".
    if (!fact.tags.empty()) out += ", tags: " + joined(fact.tags, ", ");
    return out;
}

std::string MetaText::digest(const std::vector<FileFact>& facts) {
    if (facts.empty()) return {};
    // Pointers into the caller's list let it be ordered several ways without copying the facts;
    // they must not outlive this call.
    std::vector<const FileFact*> all;
    all.reserve(facts.size());
    for (const auto& fact : facts) all.push_back(&fact);

    std::map<std::string, std::size_t> counts;
    for (const auto* fact : all) ++counts[fact->kind];
    // The map yields kinds in byte order and the stable sort keeps that order among equal counts,
    // so the text does not depend on the order of the files. Counts of PDF 3, Image 5 and Audio 3
    // read "5 × Image, 3 × Audio, 3 × PDF".
    std::vector<std::pair<std::string, std::size_t>> kinds(counts.begin(), counts.end());
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // Rarer kinds are dropped without a note, while the file count and total size below still
    // include their files.
    if (kinds.size() > kOverviewKinds) kinds.resize(kOverviewKinds);
    std::vector<std::string> kindParts;
    for (const auto& [kind, count] : kinds) kindParts.push_back(std::to_string(count) + " × " + kind);

    auto recent = all;
    sortFacts(recent, FileMetadataTool::SortKey::recentlyAdded);
    // Starts again from the original order, so files of equal size keep the library's order and
    // not that of the recent list.
    auto largest = all;
    sortFacts(largest, FileMetadataTool::SortKey::largest);

    std::string out = "LIBRARY OVERVIEW (file metadata — use this for questions about the files themselves):\n";
    out += std::to_string(facts.size()) + " files, " + byteCountText(totalSize(all)) + " total. Kinds: ";
    out += joined(kindParts, ", ") + ".\n\nMost recently added:\n";
    out += joined(lines(recent, kOverviewRecent), "\n");
    out += "\n\nLargest files:\n";
    out += joined(lines(largest, kOverviewLargest), "\n");
    return out;
}

const char* const FileMetadataTool::kDescription =
    "Look up the user's own files by metadata. Sort by when each file was added to Orvane, when it was created, "
    "or when it was last modified, or by file size; optionally filter by kind or by tag. Use this for questions "
    "about the library itself — what was saved or changed recently, which files are largest or most detailed, how "
    "many files of a kind, or files carrying a given tag — rather than questions about what a file says inside.";

FileMetadataTool::FileMetadataTool(std::string name, std::string description, std::vector<FileFact> facts)
    : name_(std::move(name)), description_(std::move(description)), facts_(std::move(facts)) {}

const std::string& FileMetadataTool::parametersSchema() {
    // Built on the first call and shared afterwards. The ordered JSON type keeps the properties as
    // written here, where the plain one would sort them by name.
    static const std::string schema = [] {
        nlohmann::ordered_json sortNames = nlohmann::ordered_json::array();
        for (const auto& entry : kSortNames) sortNames.push_back(entry.name);
        nlohmann::ordered_json properties;
        properties["sortBy"] = {{"type", "string"},
                                {"title", "SortKey"},
                                {"enum", sortNames},
                                {"description", "How to order the files before taking the top ones."}};
        // The range in this text is not derived from kMinLimit and kMaxLimit, so a change to those
        // has to be repeated here.
        properties["limit"] = {{"type", "integer"}, {"description", "How many files to return, 1 to 25."}};
        properties["kindContains"] = {
            {"type", "string"},
            {"description", "Leave EMPTY unless the user explicitly asked to restrict to a file type. When set, keeps "
                            "only files whose kind contains this text, e.g. 'PDF' or 'image'."}};
        properties["tag"] = {{"type", "string"},
                             {"description", "Leave EMPTY unless the user explicitly named a tag. When set, keeps "
                                             "only files carrying that tag."}};
        // The schema asks for all four properties, but parseArguments is more lenient and takes a
        // missing or null filter as empty.
        nlohmann::ordered_json object = {{"type", "object"},
                                         {"properties", properties},
                                         {"required", {"sortBy", "limit", "kindContains", "tag"}}};
        return object.dump();
    }();
    return schema;
}

ModelTool FileMetadataTool::modelTool() const {
    // The callback holds its own copy of the tool, facts included, so it works after this object
    // is gone and answers from the facts as they were when it was made. It returns nothing only
    // when the arguments are refused.
    return {name_, description_, parametersSchema(),
            [tool = *this](std::string_view argumentsJson, std::string* error) -> std::optional<std::string> {
                const auto arguments = parseArguments(argumentsJson, error);
                if (!arguments) return std::nullopt;
                return tool.call(*arguments);
            }};
}

// The match is exact, case included: "largest" is found, "Largest" is not.
std::optional<FileMetadataTool::SortKey> FileMetadataTool::sortKey(std::string_view name) {
    for (const auto& entry : kSortNames)
        if (name == entry.name) return entry.key;
    return std::nullopt;
}

std::optional<FileMetadataTool::Arguments> FileMetadataTool::parseArguments(std::string_view json,
                                                                            std::string* error) {
    // The error pointer may be null; the reason is then dropped and the empty result alone tells
    // of the failure.
    auto fail = [error](std::string why) -> std::optional<Arguments> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::string refused;
    const auto parsed = ModelReplyJson::parse(json, refused);
    // Tested before the missing result so that the parser's own reason reaches the model instead
    // of the general one.
    if (!refused.empty()) return fail("the arguments are refused: " + refused);
    if (!parsed || !parsed->is_object()) return fail("the arguments are not a JSON object");
    const nlohmann::json& object = *parsed;
    Arguments arguments;
    const auto sort = object.find("sortBy");
    if (sort == object.end() || !sort->is_string()) return fail("\"sortBy\" is missing or not text");
    const auto key = sortKey(sort->get<std::string>());
    if (!key) return fail("\"" + sort->get<std::string>() + "\" is not a case of SortKey");
    arguments.sortBy = *key;
    const auto limit = object.find("limit");
    if (limit == object.end() || !limit->is_number()) return fail("\"limit\" is missing or not a number");
    const double value = limit->get<double>();
    // The limit is bounded while still a double, because converting a value outside the range of
    // int is undefined. A limit of 1e300 becomes kMaxLimit, and a fraction within the range is
    // cut, 7.9 to 7.
    arguments.limit = value >= kMaxLimit ? kMaxLimit : value <= kMinLimit ? kMinLimit : static_cast<int>(value);
    // A missing or null filter leaves its argument untouched, meaning no filter; another type,
    // such as a number for the tag, refuses the whole call.
    for (auto [property, target] : {std::pair{"kindContains", &arguments.kindContains}, {"tag", &arguments.tag}}) {
        const auto found = object.find(property);
        if (found == object.end() || found->is_null()) continue;
        if (!found->is_string()) return fail(std::string("\"") + property + "\" is not text");
        *target = found->get<std::string>();
    }
    return arguments;
}

std::string FileMetadataTool::call(const Arguments& arguments) const {
    if (facts_.empty()) return "The library has no files.";
    // A filter of nothing but whitespace becomes empty here and so does not filter.
    const std::string kindQuery = lowerTrimmed(arguments.kindContains);
    const std::string tagQuery = lowerTrimmed(arguments.tag);

    std::vector<const FileFact*> working;
    for (const auto& fact : facts_) {
        // The kind matches on any part, the tag only as a whole, both ignoring case: "pdf" finds
        // the kind "PDF document", but "tax" does not find the tag "taxes". With both set, a file
        // must pass both.
        if (!kindQuery.empty() && lowercased(fact.kind).find(kindQuery) == std::string::npos) continue;
        if (!tagQuery.empty() &&
            std::none_of(fact.tags.begin(), fact.tags.end(), [&](const auto& t) { return lowercased(t) == tagQuery; }))
            continue;
        working.push_back(&fact);
    }
    std::string note;
    // When no file passes, the answer falls back to the whole library and says so, quoting the
    // filters as they were given and listing the existing kinds, from which the model can choose a
    // better filter.
    if (working.empty()) {
        for (const auto& fact : facts_) working.push_back(&fact);
        note = " — nothing matched";
        if (!kindQuery.empty()) note += " kind “" + arguments.kindContains + "”";
        if (!tagQuery.empty()) note += " tag “" + arguments.tag + "”";
        std::set<std::string> kinds;  // byte order of UTF-8 is code point order
        for (const auto& fact : facts_) kinds.insert(fact.kind);
        note += "; the library's kinds are: " + joined({kinds.begin(), kinds.end()}, ", ") + ". Showing all files instead:";
    }
    sortFacts(working, arguments.sortBy);
    // Arguments need not come from parseArguments, so the limit is bounded again. A negative one
    // would otherwise turn into a huge unsigned count.
    const auto limit = static_cast<std::size_t>(std::clamp(arguments.limit, kMinLimit, kMaxLimit));

    // Count and total cover all the files that passed, not just those listed: 40 matches with a
    // limit of 10 read "40 files", then "Top 10 by" and the label. After a fallback the note takes
    // the place of that heading.
    std::string out = std::to_string(working.size()) + (working.size() == 1 ? " file" : " files");
    out += " (" + byteCountText(totalSize(working)) + " total)";
    if (!note.empty())
        out += note;
    else
        out += ". Top " + std::to_string(std::min(working.size(), limit)) + " by " + sortName(arguments.sortBy).label + ":";
    for (const auto& text : lines(working, limit)) out += "\n" + text;
    return out;
}

}  // namespace orvane
