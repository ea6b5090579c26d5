#include "base/heap_pages.h"
#include "indexing/extraction_worker.h"
#include "selftest/launch_checks.h"
#include "ui/shell/application.h"

int main(int argc, char** argv) {
    // Started as a reader for the indexer: serve one file and leave.
    if (auto code = orvane::runExtractionWorkerIfAsked(argc, argv)) return *code;
    orvane::HeapPages::tuneProcess();
    return orvane::runApplication(argc, argv, orvane::runLaunchChecks);
}
