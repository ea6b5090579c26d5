/*
 * Runs the URI helpers over small tables of inputs: percent coding, hex coding, and the step from
 * a file URI to a local path. A refusal is expected as std::nullopt, which keeps it distinct from
 * an empty result.
 */
#include "base/uri.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(URI, PercentDecodingRefusesOrKeepsABrokenEscape) {
    struct Case {
        std::string_view text;
        std::optional<std::string> refused;
        std::string kept;
    };
    const Case cases[] = {
        {"a%20b", "a b", "a b"},
        {"%e2%80%94%C3%A9", "\xE2\x80\x94\xC3\xA9", "\xE2\x80\x94\xC3\xA9"},
        {"100%", std::nullopt, "100%"},
        {"50%off", std::nullopt, "50%off"},
        {"%4", std::nullopt, "%4"},
        {"%2541", "%41", "%41"},  // decoded once, not twice
        {"%00", std::string(1, '\0'), std::string(1, '\0')},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // By default one broken escape refuses the whole text; with BrokenEscape::keep it stays as
        // written.
        EXPECT_EQ(percentDecoded(c.text), c.refused) << c.text;
        EXPECT_EQ(percentDecoded(c.text, BrokenEscape::keep), c.kept) << c.text;
    }
    const auto keepLetters = [](unsigned char b) { return b >= 'a' && b <= 'z'; };
    EXPECT_EQ(percentEncoded("ab c/\xFF", keepLetters), "ab%20c%2F%FF");
    EXPECT_EQ(percentDecoded(percentEncoded("ab c/\xFF", keepLetters)), "ab c/\xFF");
}

TEST(URI, HexCodingRoundTripsEveryByteAndRefusesWhatIsNoHex) {
    // The length is given because the literal holds a zero byte, where a plain C string would end.
    const std::string bytes("a/../\0\xff:", 8);
    EXPECT_EQ(hexEncoded(bytes), "612f2e2e2f00ff3a");
    EXPECT_EQ(hexDecoded(hexEncoded(bytes)), bytes);
    EXPECT_EQ(hexDecoded("FF"), std::string("\xff"));
    for (const char* bad : {"abc", "zz", "0g"}) EXPECT_EQ(hexDecoded(bad), std::nullopt) << bad;
}

TEST(URI, FileURIsNameLocalPathsOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/a/My%20File.txt", "/home/a/My File.txt"},
        {"FILE://localhost/tmp/x", "/tmp/x"},
        {"file:/tmp/x?query#part", "/tmp/x"},
        {"file://otherhost/tmp/x", std::nullopt},
        {"file://user@otherhost:22/tmp/x", std::nullopt},
        {"file:relative", std::nullopt},
        {"https://example.com/a", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"1file:///tmp/x", std::nullopt},
        {":///tmp/x", std::nullopt},
    };
    // An empty host or localhost passes in any letter case; query and fragment are cut off.
    for (const Case& c : cases) EXPECT_EQ(localPathOfFileURI(c.text), c.path) << c.text;

    const auto web = parseURI("HTTPS://user@[::1]:8080/a%2Fb/c?q#f");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->scheme, "https");
    EXPECT_EQ(web->host, "[::1]");
    // %2F is decoded too, so an escaped slash can no longer be told from a separator.
    EXPECT_EQ(web->path, "/a/b/c");
}
