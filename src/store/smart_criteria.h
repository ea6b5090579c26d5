#pragma once
// Smart folders: saved rules over file attributes. The rules travel as JSON (the
// `criteria` column and the portable organisation snapshot) and the store
// compiles them into one SQL condition over the files table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct SmartRule {
    // The raw values below are the labels the editor shows and the JSON stores.
    enum class Field {
        title, fileName, fileExtension, path, content, kind, size, cairn, tag, dateAdded, dateCreated, dateModified
    };
    enum class Op { contains, notContains, equals, isAfter, isBefore, inLast, greaterThan, lessThan };

    static constexpr std::array<Field, 12> allFields = {
        Field::title, Field::fileName, Field::fileExtension, Field::path, Field::content, Field::kind,
        Field::size, Field::cairn, Field::tag, Field::dateAdded, Field::dateCreated, Field::dateModified};
    static constexpr std::array<Op, 8> allOps = {Op::contains, Op::notContains, Op::equals, Op::isAfter,
                                                 Op::isBefore, Op::inLast, Op::greaterThan, Op::lessThan};

    std::string id;  // UUID, canonical upper-case 8-4-4-4-12 text
    Field field = Field::title;
    Op op = Op::contains;
    std::string text;  // text operand, or mebibytes for size, or days for inLast
    double date = 0;   // seconds since 1970, the operand of isAfter and isBefore

    // A rule with a fresh random id, dated now, with the default field and operator.
    static SmartRule make();

    static std::string_view rawValue(Field field);
    static std::string_view rawValue(Op op);
    static std::optional<Field> fieldFromRaw(std::string_view raw);
    static std::optional<Op> opFromRaw(std::string_view raw);
    static bool isDate(Field field);
    // The operators the editor offers for a field, in menu order.
    static std::vector<Op> options(Field field);

    bool operator==(const SmartRule&) const = default;
};

struct SmartCriteria {
    bool matchAll = false;  // true: every rule; false: any rule
    std::vector<SmartRule> rules;

    // Compact JSON: {"matchAll": bool, "rules": [{"id","field","op","text","date"}]},
    // dates in seconds since 2001-01-01 UTC.
    std::string toJSON() const;
    // Absent when the text is not JSON, a key is missing or mistyped, or a field
    // or operator is unknown. Extra keys are ignored.
    static std::optional<SmartCriteria> fromJSON(std::string_view json);

    bool operator==(const SmartCriteria&) const = default;
};

struct SmartFolder {
    std::int64_t id = 0;
    std::string name;
    SmartCriteria criteria;
    bool operator==(const SmartFolder&) const = default;
};

// Criteria texts longer than this are refused before parsing: they arrive from
// other machines through sync, and a real rule set is a few hundred bytes.
inline constexpr std::size_t kMaxCriteriaJSONBytes = 1 << 20;
// A rule set nests three deep (the criteria, their rules, a rule) and holds
// seven values a rule; a text past these caps is no rule set a machine wrote.
inline constexpr std::size_t kMaxCriteriaDepth = 8;
inline constexpr std::size_t kMaxCriteriaValues = std::size_t{1} << 16;

}  // namespace orvane

template <> struct std::hash<orvane::SmartRule> { std::size_t operator()(const orvane::SmartRule&) const; };
template <> struct std::hash<orvane::SmartCriteria> { std::size_t operator()(const orvane::SmartCriteria&) const; };
template <> struct std::hash<orvane::SmartFolder> { std::size_t operator()(const orvane::SmartFolder&) const; };
