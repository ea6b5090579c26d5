// The one-sentence file summaries.

#include "store/store_internal.h"

namespace orvane {

bool IndexStore::clearSummaryVectors() {
    return onQueue([&] { return exec("UPDATE file_summaries SET vector = NULL"); });
}

}  // namespace orvane
