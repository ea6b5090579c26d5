// Smart-folder rules: their JSON form, and their SQL run against real rows.

#include "base/text.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/store_internal.h"
#include "store_fixture.h"

using namespace orvane;
using Field = SmartRule::Field;
using Op = SmartRule::Op;

namespace {

// Checks smart-folder rules from four sides: the files they select among seeded rows, the SQL
// condition they become, their JSON form, and their raw names and operator lists. The row tests
// store files, keep the returned ids and compare them with the ids a rule set yields, so changing
// a seeded name, size or date can move the expected sets of several cases. The other tests need no
// database. Rules are built from SmartRule::make(), which supplies the id, and a date left out is
// 0.
SmartRule rule(Field field, Op op, std::string text, double date = 0) {
    SmartRule r = SmartRule::make();
    r.field = field;
    r.op = op;
    r.text = std::move(text);
    r.date = date;
    return r;
}

// Seeds six files that differ where the rules look: report is the one recent and large file, shout
// shares its extension in capitals, and the other four are 100 bytes and 30 days old.
class SmartRuleTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        const double now = currentTime();
        const double mib = 1048576;
        auto add = [&](const std::string& path, const std::string& content, double sizeBytes, double mtime) {
            const auto name = std::filesystem::path(path).filename().string();
            auto stored = store->filesFacet().replaceFile(0, path, name, mtime, static_cast<std::int64_t>(sizeBytes), 1000,
                                             "Text", content, {});
            // A failed store yields 0, and the cases that expect this file's id then fail.
            return stored ? stored->fileId : 0;
        };
        report = add("/f/report.pdf", "Quarterly numbers", 2 * mib, now - 86400);
        shout = add("/f/REPORT.PDF", "", 0.5 * mib, now - 30 * 86400);
        // The name holds both LIKE wildcards. Left unescaped, 50%_off as a pattern would also
        // match 50x_off.txt, the lookalike stored below.
        sale = add("/f/50%_off.txt", "sale", 100, now - 30 * 86400);
        invoice = add("/f/INVOICE", "", 100, now - 30 * 86400);
        quote = add("/f/it's.md", "", 100, now - 30 * 86400);
        lookalike = add("/f/50x_off.txt", "", 100, now - 30 * 86400);
        // Gives sale a display name unlike its file name, so a title rule for "invoice" has to
        // find this row by the one and the INVOICE row by the other.
        run("UPDATE files SET display_name = 'Invoice' WHERE id = " + std::to_string(sale));
        // The Cairn's name is stored decomposed; rules type it precomposed.
        run("INSERT INTO cairns(id, name) VALUES(5, '" + toNFD("Caf\u00e9") + "')");
        run("INSERT INTO cairn_files(cairn_id, file_id) VALUES(5, " + std::to_string(report) + ")");
        run("INSERT INTO tags(id, name) VALUES(1, 'old-stuff'), (2, 'new')");
        run("INSERT INTO file_tags(file_id, tag_id) VALUES(" + std::to_string(report) + ", 1), (" +
            std::to_string(shout) + ", 2)");
    }

    std::set<std::int64_t> matching(const SmartCriteria& criteria) {
        return store->scopesFacet().fileIdsInScope(LibraryScope::smart(1), criteria, false);
    }

    std::int64_t report = 0, shout = 0, sale = 0, invoice = 0, quote = 0, lookalike = 0;
};

}  // namespace

TEST_F(SmartRuleTest, RulesSelectTheRightFiles) {
    const std::set<std::int64_t> all = {report, shout, sale, invoice, quote, lookalike};
    struct Case {
        std::string label;
        SmartCriteria criteria;
        std::set<std::int64_t> expected;
    };
    // The first value of each criteria is matchAll: false joins the rules with OR, true with AND.
    // A dropped rule must not count as true, since beside a size rule under OR it would let all
    // six files in; that case expects report alone. The decimal comma case reads 1,5 as 1500000
    // bytes, which leaves out report at 2097152.
    const std::vector<Case> cases = {
        {"empty title rule matches all", {false, {rule(Field::title, Op::contains, "")}}, all},
        {"size above 1 MB", {false, {rule(Field::size, Op::greaterThan, "1")}}, {report}},
        // Megabytes as the list counts them: the file it shows as "524 KB" is above 0.5 MB.
        {"size above half a megabyte", {false, {rule(Field::size, Op::greaterThan, "0.5")}}, {report, shout}},
        {"size with decimal comma", {false, {rule(Field::size, Op::lessThan, "1,5")}},
         {shout, sale, invoice, quote, lookalike}},
        {"unreadable size is dropped", {false, {rule(Field::size, Op::lessThan, "abc")}}, all},
        {"negative size is dropped", {false, {rule(Field::size, Op::lessThan, "-1")}}, all},
        {"size with a text operator is dropped", {false, {rule(Field::size, Op::contains, "1")}}, all},
        {"extension with dot and capitals", {false, {rule(Field::fileExtension, Op::equals, ".PDF")}},
         {report, shout}},
        {"extension excluded", {false, {rule(Field::fileExtension, Op::notContains, "pdf")}},
         {sale, invoice, quote, lookalike}},
        {"LIKE signs are literal", {false, {rule(Field::fileName, Op::contains, "50%_off")}}, {sale}},
        {"quote in the operand", {false, {rule(Field::fileName, Op::contains, " it's ")}}, {quote}},
        {"title equals display name or name", {false, {rule(Field::title, Op::equals, "invoice")}}, {sale, invoice}},
        {"content in any ASCII case", {false, {rule(Field::content, Op::contains, "QUARTERLY")}}, {report}},
        {"tag not containing", {false, {rule(Field::tag, Op::notContains, "old")}},
         {shout, sale, invoice, quote, lookalike}},
        {"cairn composed matches decomposed", {false, {rule(Field::cairn, Op::equals, "Caf\u00e9")}}, {report}},
        {"modified in the last 7 days", {false, {rule(Field::dateModified, Op::inLast, "7")}}, {report}},
        {"in the last 0 days is dropped", {false, {rule(Field::dateModified, Op::inLast, "0")}}, all},
        {"modified before", {false, {rule(Field::dateModified, Op::isBefore, "", currentTime() - 7 * 86400)}},
         {shout, sale, invoice, quote, lookalike}},
        {"any: usable rule beside an empty one",
         {false, {rule(Field::size, Op::greaterThan, "1"), rule(Field::title, Op::contains, "")}}, {report}},
        {"all: both must hold",
         {true, {rule(Field::fileExtension, Op::equals, "pdf"), rule(Field::size, Op::lessThan, "1")}}, {shout}},
        {"any: either may hold",
         {false, {rule(Field::fileExtension, Op::equals, "md"), rule(Field::size, Op::greaterThan, "1")}},
         {report, quote}},
    };
    // The counter is static and shared by stores, so it is compared before and after instead of
    // with zero. A failed statement is caught here even where its result happens to look right.
    const auto failuresBefore = IndexStore::failedStatements();
    for (const auto& c : cases) EXPECT_EQ(matching(c.criteria), c.expected) << c.label;
    EXPECT_EQ(IndexStore::failedStatements(), failuresBefore);
}

TEST(SmartCriteriaSQL, ConditionShapes) {
    EXPECT_EQ(smartCriteriaSQL({false, {}}, 0), "1");
    // The empty title rule leaves no trace, not even an OR, and 1 MB becomes 1 * 1000000 bytes.
    EXPECT_EQ(smartCriteriaSQL({false, {rule(Field::size, Op::greaterThan, "1"), rule(Field::title, Op::contains, "")}}, 0),
              "(f.size > 1000000)");
    // The second argument stands for the current time, which makes the result exact: 100000.5 - 1
    // * 86400 = 13600.5.
    EXPECT_EQ(smartCriteriaSQL({false, {rule(Field::dateAdded, Op::inLast, "1")}}, 100000.5),
              "(f.indexed_at > 13600.5)");
    // A size too large for 64 bits leaves the rule out rather than stopping.
    EXPECT_EQ(smartCriteriaSQL({false, {rule(Field::size, Op::greaterThan, "1e300")}}, 0), "1");
}

TEST(SmartCriteriaJSON, RoundTripAndUnreadableTexts) {
    SmartCriteria criteria{true, {rule(Field::fileName, Op::notContains, "x\"y", 978307200 + 12.5),
                                  rule(Field::dateModified, Op::inLast, "7")}};
    const auto decoded = SmartCriteria::fromJSON(criteria.toJSON());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, criteria);
    // In JSON a date is counted from 978307200 on the scale used in memory, so 978307200 + 12.5 is
    // written as 12.5. The parsed rule below shows the way back, where 0 becomes 978307200.
    EXPECT_NE(criteria.toJSON().find("\"date\":12.5"), std::string::npos);
    EXPECT_NE(criteria.toJSON().find("\"field\":\"File Name\""), std::string::npos);

    // A readable text with two keys the rules do not use, "extra" and "more", which are passed
    // over. The variants made by broken() start from it and change one fragment each.
    const std::string good =
        R"({"matchAll":false,"extra":1,"rules":[{"id":"0a1b2c3d-0000-4000-8000-000000000001","field":"Size",)"
        R"("op":"is greater than","text":"2","date":0,"more":true}]})";
    const auto parsed = SmartCriteria::fromJSON(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rules.at(0).id, "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_EQ(parsed->rules.at(0).date, 978307200.0);

    // Two characters make one value. With a limit of 3 the loop would stop at 8 characters, which
    // is 4 values, and the closing 0 of the array makes 5.
    std::string zeros;  // more values than a rule set holds
    while (zeros.size() <= 2 * kMaxCriteriaValues) zeros += "0,";
    // The fragment must occur in the good text: otherwise find() returns npos and replace() throws
    // std::out_of_range, so a stale fragment cannot pass unnoticed.
    auto broken = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // One fault refuses the whole text, be it an unknown name, a wrong type, a missing date or a
    // malformed id. The depth and count limits hold even inside "extra", whose content is
    // otherwise ignored; its arrays alone reach kMaxCriteriaDepth, and the enclosing object adds
    // one more level.
    for (const auto& text : {broken("\"Size\"", "\"Bulk\""), broken("\"is greater than\"", "\"is huge\""),
                             broken("\"matchAll\":false", "\"matchAll\":0"), broken(",\"date\":0", ""),
                             broken("\"text\":\"2\"", "\"text\":2"), broken("0a1b2c3d-", "not-a-uuid"),
                             std::string("[]"), std::string("{"), std::string(kMaxCriteriaJSONBytes + 1, ' '),
                             broken("\"extra\":1", "\"extra\":" + std::string(kMaxCriteriaDepth, '[') +
                                                       std::string(kMaxCriteriaDepth, ']')),
                             broken("\"extra\":1", "\"extra\":[" + zeros + "0]")}) {
        EXPECT_FALSE(SmartCriteria::fromJSON(text)) << text.substr(0, 200);
    }
}

TEST(SmartRuleNames, RawValuesAndOptions) {
    // Raw names are what the JSON carries, and an unknown one refuses the whole set, so each must
    // lead back to its own value.
    for (auto field : SmartRule::allFields) EXPECT_EQ(SmartRule::fieldFromRaw(SmartRule::rawValue(field)), field);
    for (auto op : SmartRule::allOps) EXPECT_EQ(SmartRule::opFromRaw(SmartRule::rawValue(op)), op);
    EXPECT_EQ(SmartRule::rawValue(Field::path), "Where");
    EXPECT_EQ(SmartRule::rawValue(Op::equals), "is");
    EXPECT_EQ(SmartRule::options(Field::dateCreated), (std::vector<Op>{Op::inLast, Op::isAfter, Op::isBefore}));
    EXPECT_EQ(SmartRule::options(Field::fileExtension), (std::vector<Op>{Op::equals, Op::notContains}));
    EXPECT_EQ(SmartRule::options(Field::tag), (std::vector<Op>{Op::contains, Op::notContains, Op::equals}));
    const auto fresh = SmartRule::make();
    EXPECT_EQ(fresh.field, Field::title);
    EXPECT_EQ(fresh.op, Op::contains);
    EXPECT_EQ(fresh.id.size(), 36u);
    EXPECT_NE(fresh.id, SmartRule::make().id);
}

// Each date field reads its own date: a file created, another modified and a
// third added in the last week, among files whose three dates are all older.
TEST_F(SmartRuleTest, EachDateFieldReadsItsOwnDate) {
    const double now = currentTime();
    const double old = now - 60 * 86400, recent = now - 2 * 86400;
    // Ages the three dates of all six rows first, because the seeding left report with a recent
    // modification date.
    run("UPDATE files SET ctime = " + std::to_string(old) + ", modified = " + std::to_string(old) +
        ", indexed_at = " + std::to_string(old));
    run("UPDATE files SET ctime = " + std::to_string(recent) + " WHERE id = " + std::to_string(sale));
    run("UPDATE files SET modified = " + std::to_string(recent) + " WHERE id = " + std::to_string(invoice));
    run("UPDATE files SET indexed_at = " + std::to_string(recent) + " WHERE id = " + std::to_string(quote));
    const std::vector<std::pair<Field, std::int64_t>> cases = {
        {Field::dateCreated, sale}, {Field::dateModified, invoice}, {Field::dateAdded, quote}};
    for (const auto& [field, expected] : cases) {
        EXPECT_EQ(matching({false, {rule(field, Op::inLast, "7")}}), std::set<std::int64_t>{expected})
            << SmartRule::rawValue(field);
        // The mirror check: the five older files come before the cut-off and the recent one does
        // not, so a field that reads another column is caught from both sides.
        const auto before = matching({false, {rule(field, Op::isBefore, "", now - 7 * 86400)}});
        EXPECT_FALSE(before.contains(expected)) << SmartRule::rawValue(field);
        EXPECT_EQ(before.size(), 5u) << SmartRule::rawValue(field);
    }
}
