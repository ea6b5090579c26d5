/*
 * Runs the two portable round-trip checks, organisation and index, and compares their result lines
 * whole, so a changed count fails the test as well.
 */
#include "selftest/portable_round_trips.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(PortableRoundTrips, SelfChecksPass) {
    EXPECT_EQ(verifyPortableRoundTrip(),
              "PASS: portable org round-trip lossless \u2014 2 cairns, 2 tags, 1 smart folders, 2 memberships, "
              "2 file-tags, 4 favorites, 1 names, 2 notes");
    EXPECT_EQ(verifyPortableIndexRoundTrip(),
              "PASS: portable index round-trip lossless \u2014 2 files, 2 chunks, 1 image vectors");
}

}  // namespace
}  // namespace orvane
