/*
 * Checks how the in-memory store tells a missing key from a stored empty value, and how its typed
 * reads convert what was stored. A read without a fallback answers an optional, empty when the key
 * is absent or its value cannot be converted.
 */
#include "base/key_value_store.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(KeyValueStore, AbsentIsDistinctFromFalseZeroAndEmpty) {
    MemoryKeyValueStore store;
    EXPECT_FALSE(store.boolValue("flag").has_value());
    EXPECT_TRUE(store.boolValue("flag", true));
    store.setValue("flag", false);
    ASSERT_TRUE(store.boolValue("flag").has_value());
    EXPECT_FALSE(*store.boolValue("flag"));
    // The fallback is for absent keys only; a stored false wins over it.
    EXPECT_FALSE(store.boolValue("flag", true));
    store.setValue("count", std::int64_t{0});
    EXPECT_EQ(store.integerValue("count"), 0);
    store.setValue("name", std::string());
    EXPECT_EQ(store.stringValue("name"), "");
    store.removeValue("flag");
    EXPECT_FALSE(store.contains("flag"));
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"count", "name"}));
}

TEST(KeyValueStore, TypedReadsConvertNumbersAndSpelledValues) {
    MemoryKeyValueStore store;
    struct Case {
        KeyValue stored;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInteger;
        std::optional<double> asDouble;
    };
    const Case cases[] = {
        {true, true, 1, 1.0},
        {std::int64_t{7}, true, 7, 7.0},
        {2.75, true, 2, 2.75},
        {std::string("true"), true, 1, 1.0},
        {std::string("NO"), false, 0, 0.0},
        {std::string("42"), true, 42, 42.0},
        {std::string("0.5"), true, 0, 0.5},
        {std::string("hello"), std::nullopt, std::nullopt, std::nullopt},
        {Bytes{1, 2}, std::nullopt, std::nullopt, std::nullopt},
    };
    // Every round overwrites the same key, so a value must also replace one of another type. For
    // "0.5" the integer is 0 but the bool is true, so the bool cannot be taken from the truncated
    // integer.
    for (const Case& c : cases) {
        store.setValue("k", c.stored);
        EXPECT_EQ(store.boolValue("k"), c.asBool);
        EXPECT_EQ(store.integerValue("k"), c.asInteger);
        EXPECT_EQ(store.doubleValue("k"), c.asDouble);
    }
    store.setValue("list", std::vector<std::string>{"a", "b"});
    EXPECT_EQ(store.stringListValue("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(store.stringValue("list"));
}
