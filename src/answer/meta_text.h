#pragma once
// File metadata for a language model: the "lookUpFiles" tool, which lists
// files by a sort order with optional kind and tag filters, and the LIBRARY
// OVERVIEW block that stands in the prompt in its place. Both render a file
// with the same one line. The facts handed in are the whole world here:
// nothing reads the store or a file. Pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct ModelTool;

struct FileFact {
    std::string name;  // display name
    std::string kind;  // kind text as the library records it
    std::int64_t size = 0;
    double created = 0;  // seconds since 1970
    double modified = 0;
    double added = 0;
    std::vector<std::string> tags;  // in stored order
    bool operator==(const FileFact&) const = default;
};

namespace MetaText {
// "• name — kind, size; added date, modified date[, tags: a, b]", no line break.
std::string line(const FileFact& fact);
// The LIBRARY OVERVIEW block; "" for no facts.
std::string digest(const std::vector<FileFact>& facts);
}  // namespace MetaText

class FileMetadataTool {
public:
    static constexpr const char* kName = "lookUpFiles";
    static const char* const kDescription;

    enum class SortKey { recentlyAdded, recentlyCreated, recentlyModified, largest, smallest, name };
    static constexpr int kMinLimit = 1;
    static constexpr int kMaxLimit = 25;

    struct Arguments {
        SortKey sortBy = SortKey::recentlyAdded;
        int limit = 0;
        std::string kindContains;
        std::string tag;
        bool operator==(const Arguments&) const = default;
    };

    FileMetadataTool(std::string name, std::string description, std::vector<FileFact> facts);

    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    const std::vector<FileFact>& facts() const { return facts_; }

    // The JSON schema of the arguments, with the description of each property.
    static const std::string& parametersSchema();
    // A sort key from its own name ("largest"); absent for any other text.
    static std::optional<SortKey> sortKey(std::string_view name);
    // Arguments from a JSON object by the property names "sortBy", "limit",
    // "kindContains" and "tag" (the last two may be left out). Absent with
    // `error` saying why: a sort name outside the six fails naming the value
    // and `SortKey`.
    static std::optional<Arguments> parseArguments(std::string_view json, std::string* error = nullptr);

    // The tool as a session offers it: arguments parsed, then `call`.
    ModelTool modelTool() const;

    // The listing for one call: header, then at most 25 lines.
    std::string call(const Arguments& arguments) const;

private:
    std::string name_;
    std::string description_;
    std::vector<FileFact> facts_;
};

}  // namespace orvane
