// Entry point of the test programs whose cases run indexing passes: started
// as an extraction worker (or the workers' launcher), the program serves as
// one instead of running the tests again.
#include "indexing/extraction_worker.h"

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    if (auto code = orvane::runExtractionWorkerIfAsked(argc, argv)) return *code;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
