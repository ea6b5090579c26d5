// Smart-folder rules: their names, their JSON form and their SQL condition.

#include "store/smart_criteria.h"
#include "base/capped_json.h"

#include "base/temporary_files.h"
#include "base/text.h"
#include "store/canonical_forms.h"
#include "store/store_internal.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orvane {

// A name typed with precomposed accents must also find one stored decomposed,
// and conversely: rules compare with both forms.
std::vector<std::string> canonicalForms(std::string_view text) {
    // The result holds one or two forms and is never empty: plain "cafe" gives one, "café" gives
    // two. The composed form comes first, and the comparison avoids writing the same SQL clause
    // twice.
    std::vector<std::string> forms{toNFC(text)};
    std::string decomposed = toNFD(text);
    if (decomposed != forms.front()) forms.push_back(std::move(decomposed));
    return forms;
}

namespace {

// The JSON keeps dates as seconds since 2001-01-01 00:00 UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// Megabytes as the list shows sizes: decimal, so a rule and a row agree on "0.5 MB".
constexpr double kBytesPerMegabyte = 1'000'000.0;
constexpr double kSecondsPerDay = 86400.0;

// rawValue() indexes this table by the enumerator's number, so the order and length must match
// SmartRule::Field. The strings are also the stored JSON spelling: changing one makes fromJSON()
// refuse criteria saved with the old text.
constexpr std::array<std::string_view, 12> kFieldRaw = {
    "Title", "File Name", "Extension", "Where", "Content", "Kind", "Size", "Cairn", "Tag",
    "Date Added", "Date Created", "Date Modified"};
// Indexed by SmartRule::Op in the same way, and stored in the JSON too, so the same limits on
// reordering and renaming apply.
constexpr std::array<std::string_view, 8> kOpRaw = {"contains", "does not contain", "is", "is after",
                                                    "is before", "is in the last", "is greater than",
                                                    "is less than"};

// The UUID in canonical upper-case form, or absent when the text is not one.
std::optional<std::string> canonicalUUID(std::string_view text) {
    // 32 hexadecimal digits and four hyphens make 36 characters, so forms with braces or without
    // hyphens are refused.
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            // Upper-casing gives two spellings of one UUID the same id, so ids can be compared as
            // plain strings.
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

// A decimal number spelt by the whole text, "," read as the decimal point.
std::optional<double> parsedNumber(std::string text) {
    // A comma is never a thousands separator: "0,5" is 0.5 and "1,000" is 1. "1.234,5" becomes
    // "1.234.5" and is refused, because parsing stops at the second point.
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    std::string_view view = text;
    // std::from_chars does not accept a leading plus, so one is removed first. The next test then
    // refuses "++5" and "+-5", the second of which would otherwise read as -5.
    const bool plus = !view.empty() && view.front() == '+';
    if (plus) view.remove_prefix(1);
    if (view.empty() || (plus && (view.front() == '+' || view.front() == '-'))) return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    // Parsing must reach the end, so "5 MB" is refused, as is an overflowing "1e999". The
    // spellings "inf" and "nan" do parse, which is why the callers check the range and finiteness
    // themselves.
    if (result.ec != std::errc() || result.ptr != view.data() + view.size()) return std::nullopt;
    return value;
}

// Nothing comes back for an empty list, and a single clause is returned bare. Several are put in
// parentheses because AND binds tighter than OR in SQL: without them, "a OR b" joined to another
// rule by AND would group wrongly.
std::optional<std::string> joined(const std::vector<std::string>& clauses, std::string_view separator) {
    if (clauses.empty()) return std::nullopt;
    if (clauses.size() == 1) return clauses.front();
    std::string out = "(";
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (i) out += separator;
        out += clauses[i];
    }
    return out + ")";
}

std::optional<std::string> anyOf(const std::vector<std::string>& clauses) { return joined(clauses, " OR "); }
std::optional<std::string> allOf(const std::vector<std::string>& clauses) { return joined(clauses, " AND "); }

// The text is escaped before the outer % signs are added, so only those act as wildcards, and the
// finished pattern is quoted last. Each LIKE that uses it needs ESCAPE '\'.
std::string containsPattern(std::string_view form) { return sqlLiteral("%" + likeEscaped(form) + "%"); }

using Field = SmartRule::Field;
using Op = SmartRule::Op;

std::optional<std::string> textCondition(std::string_view column, Op op, const std::string& operand) {
    // An empty operand would give the pattern '%%', which matches any text, so the rule is left
    // out instead.
    if (operand.empty()) return std::nullopt;
    std::vector<std::string> clauses;
    const std::string col(column);
    for (const auto& form : canonicalForms(operand)) {
        switch (op) {
        case Op::contains: clauses.push_back(col + " LIKE " + containsPattern(form) + " ESCAPE '\\'"); break;
        case Op::notContains: clauses.push_back(col + " NOT LIKE " + containsPattern(form) + " ESCAPE '\\'"); break;
        // NOCASE folds only ASCII letters: "Report" equals "REPORT", but "é" and "É" remain
        // different.
        case Op::equals: clauses.push_back(col + " = " + sqlLiteral(form) + " COLLATE NOCASE"); break;
        default: return std::nullopt;
        }
    }
    // A negated rule needs AND: the text must contain neither form. With OR, a name holding the
    // composed form would still pass, because it lacks the decomposed one.
    return op == Op::notContains ? allOf(clauses) : anyOf(clauses);
}

std::optional<std::string> extensionCondition(Op op, std::string operand) {
    // One leading dot is dropped, so "pdf" and ".pdf" give the same rule, and "." alone becomes
    // empty and gives none.
    if (operand.starts_with('.')) operand.erase(0, 1);
    if (operand.empty() || (op != Op::equals && op != Op::notContains)) return std::nullopt;
    std::vector<std::string> clauses;
    for (const auto& form : canonicalForms(operand)) {
        // The match is on the end of the file name, and the dot in the pattern keeps "mypdf" from
        // counting as a pdf. An operand such as "tar.gz" works too.
        clauses.push_back(std::string(op == Op::equals ? "f.name LIKE " : "f.name NOT LIKE ") +
                          sqlLiteral("%." + likeEscaped(form)) + " ESCAPE '\\'");
    }
    return op == Op::equals ? anyOf(clauses) : allOf(clauses);
}

std::optional<std::string> membershipCondition(Field field, Op op, const std::string& operand) {
    if (operand.empty() || (op != Op::contains && op != Op::notContains && op != Op::equals)) return std::nullopt;
    const bool cairn = field == Field::cairn;
    // The prefixes h and t are the table aliases used in the subqueries below and must change
    // together with them.
    const std::string column = cairn ? "h.name" : "t.name";
    std::vector<std::string> inner;
    for (const auto& form : canonicalForms(operand)) {
        // For "does not contain" this still builds the positive LIKE; the negation is applied to
        // the whole subquery at the end.
        if (op == Op::equals) inner.push_back(column + " = " + sqlLiteral(form) + " COLLATE NOCASE");
        else inner.push_back(column + " LIKE " + containsPattern(form) + " ESCAPE '\\'");
    }
    // `f` is the file row of the enclosing query, which ties the subquery to one file at a time.
    // `inner` has at least one clause, so the "0" fallback, a false condition, only satisfies the
    // optional.
    const std::string exists =
        cairn ? "EXISTS (SELECT 1 FROM cairn_files hf JOIN cairns h ON h.id = hf.cairn_id\n"
                "        WHERE hf.file_id = f.id AND " + anyOf(inner).value_or("0") + ")"
              : "EXISTS (SELECT 1 FROM file_tags ft JOIN tags t ON t.id = ft.tag_id\n"
                "        WHERE ft.file_id = f.id AND " + anyOf(inner).value_or("0") + ")";
    // NOT stands outside EXISTS so that a file with no Cairn or tag matches "does not contain".
    // With the negation inside, a file in both "Work" and "Home" would pass "does not contain
    // Work" through "Home".
    return op == Op::notContains ? "NOT " + exists : exists;
}

std::optional<std::string> sizeCondition(Op op, const std::string& operand) {
    if (op != Op::greaterThan && op != Op::lessThan) return std::nullopt;
    const auto megabytes = parsedNumber(operand);
    // Written as a negated >= so that NaN, for which every ordered comparison is false, is refused
    // together with negative sizes.
    if (!megabytes || !(*megabytes >= 0)) return std::nullopt;
    // "0,5" becomes 500000 bytes. Both comparisons are strict, so a file of exactly that size
    // matches neither "is greater than" nor "is less than".
    const double bytes = std::trunc(*megabytes * kBytesPerMegabyte);
    // Beyond the 64-bit range (or infinite) the rule cannot be written; leave it out.
    if (!(bytes < 9223372036854775807.0)) return std::nullopt;
    // As a double, the limit above rounds to 2^63, so the strict < leaves only values that fit.
    // Casting a larger one would be undefined behaviour.
    const auto whole = static_cast<std::int64_t>(bytes);
    return std::string(op == Op::greaterThan ? "f.size > " : "f.size < ") + std::to_string(whole);
}

// `column`, `rule.date` and `now` must all be in seconds since 1970. `operand` is read only for
// "is in the last"; the other two comparisons use the rule's date.
std::optional<std::string> dateCondition(std::string_view column, const SmartRule& rule, const std::string& operand,
                                         double now) {
    double bound = 0;
    std::string comparison = " > ";
    switch (rule.op) {
    case Op::inLast: {
        const auto days = parsedNumber(operand);
        if (!days || !(*days > 0)) return std::nullopt;
        // With `now` at 1,000,000 and "7", the bound is 1,000,000 - 604,800 = 395,200. There is no
        // upper bound, so a date later than `now` matches as well.
        bound = now - *days * kSecondsPerDay;
        break;
    }
    case Op::isAfter: bound = rule.date; break;
    case Op::isBefore: bound = rule.date; comparison = " < "; break;
    default: return std::nullopt;
    }
    // Catches a day count of "inf" as well as a rule date that is NaN or infinite.
    if (!std::isfinite(bound)) return std::nullopt;
    return std::string(column) + comparison + sqlDouble(bound);
}

// Nothing returned means that the rule places no condition, not that it matches no file.
std::optional<std::string> ruleCondition(const SmartRule& rule, double now) {
    // Trimming happens once for all fields, so text made only of blanks counts as empty and a
    // number may have blanks around it. Blanks inside the text are kept.
    const std::string operand = std::string(trimmed(rule.text, isBlankCodePoint));
    switch (rule.field) {
    // NULLIF turns an empty display name into NULL, so COALESCE falls back to the name on disk
    // both for an unset and for an empty one.
    case Field::title: return textCondition("COALESCE(NULLIF(f.display_name, ''), f.name)", rule.op, operand);
    case Field::fileName: return textCondition("f.name", rule.op, operand);
    case Field::path: return textCondition("f.path", rule.op, operand);
    case Field::content: return textCondition("f.content", rule.op, operand);
    case Field::kind: return textCondition("f.kind", rule.op, operand);
    case Field::fileExtension: return extensionCondition(rule.op, operand);
    case Field::cairn:
    case Field::tag: return membershipCondition(rule.field, rule.op, operand);
    case Field::size: return sizeCondition(rule.op, operand);
    case Field::dateAdded: return dateCondition("f.indexed_at", rule, operand, now);
    case Field::dateCreated: return dateCondition("f.ctime", rule, operand, now);
    case Field::dateModified: return dateCondition("f.modified", rule, operand, now);
    }
    return std::nullopt;
}

}  // namespace

SmartRule SmartRule::make() {
    SmartRule rule;
    rule.id = randomUUID();
    rule.date = currentTime();
    return rule;
}

std::string_view SmartRule::rawValue(Field field) { return kFieldRaw[static_cast<std::size_t>(field)]; }
std::string_view SmartRule::rawValue(Op op) { return kOpRaw[static_cast<std::size_t>(op)]; }

// The match is exact, including case: "title" finds nothing. Because the search runs over
// allFields, an enumerator left out of that list could be written but not read back.
std::optional<SmartRule::Field> SmartRule::fieldFromRaw(std::string_view raw) {
    for (auto field : allFields) {
        if (rawValue(field) == raw) return field;
    }
    return std::nullopt;
}

std::optional<SmartRule::Op> SmartRule::opFromRaw(std::string_view raw) {
    for (auto op : allOps) {
        if (rawValue(op) == raw) return op;
    }
    return std::nullopt;
}

bool SmartRule::isDate(Field field) {
    return field == Field::dateAdded || field == Field::dateCreated || field == Field::dateModified;
}

// Keep these lists in step with the condition builders above, which return nothing for any other
// operator, so an extra choice here would have no effect on the search.
std::vector<SmartRule::Op> SmartRule::options(Field field) {
    if (isDate(field)) return {Op::inLast, Op::isAfter, Op::isBefore};
    if (field == Field::size) return {Op::greaterThan, Op::lessThan};
    if (field == Field::fileExtension) return {Op::equals, Op::notContains};
    return {Op::contains, Op::notContains, Op::equals};
}

std::string SmartCriteria::toJSON() const {
    nlohmann::json rulesJSON = nlohmann::json::array();
    for (const auto& rule : rules) {
        // The date moves to the 2001 epoch: 978,393,600 is written as 86,400, and fromJSON() adds
        // the same constant back.
        rulesJSON.push_back({{"id", rule.id},
                             {"field", SmartRule::rawValue(rule.field)},
                             {"op", SmartRule::rawValue(rule.op)},
                             {"text", rule.text},
                             {"date", rule.date - kSecondsFrom1970To2001}});
    }
    const nlohmann::json root = {{"matchAll", matchAll}, {"rules", std::move(rulesJSON)}};
    // With `replace`, invalid UTF-8 in a rule's text becomes U+FFFD; the default handler would
    // throw.
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reading is all or nothing: one bad rule refuses the whole set. Dropping just that rule would
// change the meaning, for example by letting more files through when matchAll is true.
std::optional<SmartCriteria> SmartCriteria::fromJSON(std::string_view json) {
    std::string refused;
    const auto parsed = CappedJson::parse(
        json, {.maxBytes = kMaxCriteriaJSONBytes, .maxValues = kMaxCriteriaValues, .maxDepth = kMaxCriteriaDepth},
        refused);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& root = *parsed;
    const auto matchAll = root.find("matchAll");
    const auto rules = root.find("rules");
    if (matchAll == root.end() || !matchAll->is_boolean() || rules == root.end() || !rules->is_array()) {
        return std::nullopt;
    }
    SmartCriteria criteria;
    criteria.matchAll = matchAll->get<bool>();
    for (const auto& item : *rules) {
        if (!item.is_object()) return std::nullopt;
        const auto id = item.find("id");
        const auto field = item.find("field");
        const auto op = item.find("op");
        const auto text = item.find("text");
        const auto date = item.find("date");
        // Each iterator is compared with end() before it is dereferenced, so the order within each
        // pair matters. These checks also ensure that the get_ref and get calls below do not throw
        // for a wrong type.
        if (id == item.end() || !id->is_string() || field == item.end() || !field->is_string() ||
            op == item.end() || !op->is_string() || text == item.end() || !text->is_string() ||
            date == item.end() || !date->is_number()) {
            return std::nullopt;
        }
        SmartRule rule;
        auto uuid = canonicalUUID(id->get_ref<const std::string&>());
        auto parsedField = SmartRule::fieldFromRaw(field->get_ref<const std::string&>());
        auto parsedOp = SmartRule::opFromRaw(op->get_ref<const std::string&>());
        if (!uuid || !parsedField || !parsedOp) return std::nullopt;
        rule.id = std::move(*uuid);
        rule.field = *parsedField;
        rule.op = *parsedOp;
        rule.text = text->get<std::string>();
        rule.date = date->get<double>() + kSecondsFrom1970To2001;
        criteria.rules.push_back(std::move(rule));
    }
    return criteria;
}

// A rule without a usable condition is skipped, and when none is left the result is "1", true for
// each row. Otherwise the text refers to the file row as `f`, which the enclosing query must
// provide. `now` is fixed into the text, so "is in the last" rules need fresh SQL as time passes.
std::string smartCriteriaSQL(const SmartCriteria& criteria, double now) {
    std::vector<std::string> conditions;
    for (const auto& rule : criteria.rules) {
        if (auto condition = ruleCondition(rule, now)) conditions.push_back(std::move(*condition));
    }
    if (conditions.empty()) return "1";
    std::string out = "(";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i) out += criteria.matchAll ? " AND " : " OR ";
        out += conditions[i];
    }
    return out + ")";
}

}  // namespace orvane

using orvane::HashFeed;

// Feed only what the type's equality compares: a field that equality ignores could give equal
// rules different hashes and break lookups in unordered containers.
std::size_t std::hash<orvane::SmartRule>::operator()(const orvane::SmartRule& r) const {
    HashFeed h;
    h << r.id << static_cast<int>(r.field) << static_cast<int>(r.op) << r.text << r.date;
    return h.value();
}

// The rules are fed in list order, so the same rules in another order are not expected to hash
// alike.
std::size_t std::hash<orvane::SmartCriteria>::operator()(const orvane::SmartCriteria& c) const {
    HashFeed h;
    h << c.matchAll << c.rules;
    return h.value();
}

// This is orvane::SmartFolder, which has an `id`, not the nested PortableOrg::SmartFolder, which
// is named by guid.
std::size_t std::hash<orvane::SmartFolder>::operator()(const orvane::SmartFolder& f) const {
    HashFeed h;
    h << f.id << f.name << f.criteria;
    return h.value();
}
