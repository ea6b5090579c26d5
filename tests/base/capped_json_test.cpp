#include "base/capped_json.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane;

namespace {

// Counts the parser's events and refuses nothing itself.
struct CountingHandler : nlohmann::json::json_sax_t {
    std::size_t values = 0;
    bool null() override { return ++values; }
    bool boolean(bool) override { return ++values; }
    bool number_integer(number_integer_t) override { return ++values; }
    bool number_unsigned(number_unsigned_t) override { return ++values; }
    bool number_float(number_float_t, const string_t&) override { return ++values; }
    bool string(string_t&) override { return ++values; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return ++values; }
    bool start_array(std::size_t) override { return ++values; }
    bool end_object() override { return true; }
    bool end_array() override { return true; }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

// A document from outside is read while it keeps within every cap, and refused
// with the reason when it grows past one — by the DOM reader and by a reader of
// parser events alike, before the parser has allocated for what is too much.
TEST(CappedJsonTest, ADocumentPastACapIsRefusedWithItsReason) {
    const CappedJson::Caps caps{
        .maxBytes = 200, .maxStringBytes = 16, .maxBareTokenBytes = 8, .maxValues = 20, .maxDepth = 4};
    struct Case {
        const char* what;
        std::string document;
        std::string reason;  // empty: the document is read
    };
    const Case cases[] = {
        {"within every cap", R"({"a": [1, 2.5, {"b": "short"}], "c": null})", ""},
        {"nested to the depth cap", "[[[{\"a\":1}]]]", ""},
        {"brackets inside a string count for nothing", R"([["[[[[{{{{"]])", ""},
        {"larger than the size cap", "[" + std::string(250, ' ') + "]", "the document is larger than 200 bytes"},
        {"nested past the depth cap", "[[[[[1]]]]]", "the document nests deeper than 4"},
        {"nested past the cap in objects", R"({"a":{"b":{"c":{"d":{}}}}})", "the document nests deeper than 4"},
        {"a string past its cap", R"(["0123456789abcdefg"])", "a string is longer than 16 bytes"},
        {"a number past its cap", "[123456789]", "a number or literal is longer than 8 bytes"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto read = CappedJson::parse(c.document, caps, error);
        EXPECT_EQ(read.has_value(), c.reason.empty()) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;

        CountingHandler handler;
        std::string eventsError;
        EXPECT_EQ(CappedJson::parse(c.document, caps, handler, eventsError), c.reason.empty()) << c.what;
        EXPECT_EQ(eventsError, c.reason) << c.what;
    }
    // The count of values is the DOM's cap; a reader of events keeps its own.
    const std::string many = "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";
    std::string error;
    EXPECT_FALSE(CappedJson::parse(many, caps, error));
    EXPECT_EQ(error, "the document holds more than 20 values");
    CountingHandler handler;
    error.clear();
    EXPECT_TRUE(CappedJson::parse(many, caps, handler, error)) << error;
    // What is no JSON is refused with the parser's reason.
    error.clear();
    EXPECT_FALSE(CappedJson::parse("{\"a\":", caps, error));
    EXPECT_FALSE(error.empty());
}
