// The status records' raw values and user texts.

#include "store/index_status.h"

#include "base/relative_date.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The loops prove that parsing reverses rawValue for the listed values, but they would still pass
// if a text changed on both sides. The literal checks pin the spelling itself. Unknown, empty or
// differently cased text gives nullopt instead of a default value.
TEST(IndexStatus, RawValuesAreExactAndCaseSensitive) {
    for (auto bucket : kAllHealthBuckets) EXPECT_EQ(healthBucket(rawValue(bucket)), bucket);
    for (auto reason : kAllRereadReasons) EXPECT_EQ(rereadReason(rawValue(reason)), reason);
    EXPECT_EQ(rawValue(HealthBucket::noText), "noText");
    EXPECT_EQ(rawValue(RereadReason::comicOCR), "comicOCR");
    EXPECT_EQ(healthBucket("Stale"), std::nullopt);
    EXPECT_EQ(healthBucket(""), std::nullopt);
    EXPECT_EQ(rereadReason("comicocr"), std::nullopt);
}

TEST(IndexStatus, CitationTexts) {
    using S = CitationStatus;
    // Missing appears twice because it can carry its own text, which then replaces the general
    // sentence.
    const std::pair<S::Drift, std::string> cases[] = {
        {S::Current{}, "Current"},
        {S::Changed{}, "Edited since Orvane read it"},
        {S::Missing{}, "Not where Orvane last saw it"},
        {S::Missing{"On \u201CBackup\u201D \u2014 not connected"}, "On \u201CBackup\u201D \u2014 not connected"},
        {S::Blocked{}, "Orvane can't open this \u2014 permission denied"},
        {S::Stale{}, "Not confirmed in the latest sweep"},
        {S::Unread{}, "Orvane hasn't read this file yet"},
    };
    for (const auto& [drift, text] : cases) EXPECT_EQ((S{1, drift, std::nullopt}).driftText(), text);
    // Equality looks at the text inside a state as well as at which state it is, so two Missing
    // values with different texts differ.
    EXPECT_NE((S{1, S::Missing{"a"}, {}}), (S{1, S::Missing{"b"}, {}}));
    EXPECT_NE((S{1, S::Current{}, {}}), (S{1, S::Stale{}, {}}));

    EXPECT_EQ((S{1, S::Current{}, std::nullopt}).lastCheckedText(), "Not yet confirmed by a full sweep");
    const double now = 1'700'000'000;
    // The expected text is built with the same formatter and a fixed now, so this check holds in
    // any language and at any time.
    EXPECT_EQ((S{1, S::Current{}, now - 3600}).lastCheckedText(now), "Confirmed " + relativeDateText(now - 3600, now));
}

TEST(IndexStatus, RelativeDatesUseWholeUnits) {
    // The formatter speaks the process's language; under the C and English locales these are the texts.
    const double now = 1'700'000'000;
    const auto hourAgo = relativeDateText(now - 3600, now);
    if (hourAgo.find("hour") == std::string::npos) GTEST_SKIP() << "not an English locale: " << hourAgo;
    EXPECT_EQ(hourAgo, "1 hour ago");
    // Three days and 50 seconds still read as "3 days ago": the remainder below the chosen unit is
    // dropped.
    EXPECT_EQ(relativeDateText(now - 3 * 86400 - 50, now), "3 days ago");
    EXPECT_EQ(relativeDateText(now + 120, now), "in 2 minutes");
    EXPECT_EQ(relativeDateText(now - 5, now), "5 seconds ago");
}

TEST(IndexStatus, EmptyRecords) {
    const IndexStats stats;
    EXPECT_EQ(stats.fileCount + stats.noTextCount + stats.dbSizeBytes, 0);
    EXPECT_FALSE(stats.lastIndexed);
    const IndexHealth health;
    EXPECT_TRUE(health.buckets.empty());
    EXPECT_FALSE(health.lastSweepAt);
    // The two records differ in currentFile alone, so that field has to take part in the
    // comparison.
    IndexingProgress a{IndexingProgress::Phase::indexing, 1, 2, "a"};
    auto b = a;
    b.currentFile = "b";
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane
