// Makes the media files the tests share, once, before the tests that use them
// start (the ctest fixture "media"), so that they are not made side by side by
// every test that starts first.

#include "extract/media_fixtures.h"

#include <cstdio>

int main() {
    const auto& made = orvane::fixtures::mediaFixtures();
    if (made.ready) return 0;
    std::fprintf(stderr, "the media fixtures could not be made: %s\n", made.problem.c_str());
    return 1;
}
