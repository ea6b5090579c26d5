/*
 * Puts made-up rows straight into the files table, or runs a failing statement, through the
 * store's own write path and on its queue.
 */
#include "store/index_store_test_support.h"

#include "store/store_internal.h"

namespace orvane {

void IndexStoreTestSupport::seedFilesWithFingerprints(IndexStore& store, const std::vector<std::string>& fingerprints) {
    // The lambda captures by reference, which holds because onQueue hands back its result only
    // after the work has run.
    store.impl_->onQueue([&] {
        for (std::size_t i = 0; i < fingerprints.size(); ++i) {
            // Numbering restarts at 0 on each call, so a second call on the same store produces
            // the same paths again.
            const std::string n = std::to_string(i);
            store.impl_->write(
                "INSERT INTO files(folder_id, path, name, mtime, size, ctime, indexed_at, fingerprint)\n"
                "VALUES(0, ?1, ?2, 0, 0, 0, 0, ?3)",
                "/seed/" + n, "seed" + n, withoutNUL(fingerprints[i]));
        }
    });
}

void IndexStoreTestSupport::seedFileWithDate(IndexStore& store, const std::string& name,
                                             const std::string& fingerprint, double when) {
    store.impl_->onQueue([&] {
        // ?3 fills all four time columns with whole seconds: a `when` of 100.9 is stored as 100.
        store.impl_->write(
            "INSERT INTO files(folder_id, path, name, mtime, modified, size, ctime, indexed_at, fingerprint)\n"
            "VALUES(0, ?1, ?2, ?3, ?3, 1, ?3, ?3, ?4)",
            "/seed/" + name, name, static_cast<std::int64_t>(when), withoutNUL(fingerprint));
    });
}

void IndexStoreTestSupport::runCanaryStatement(IndexStore& store) {
    // The parser rejects this text at its first word, so no table is touched.
    store.impl_->onQueue([&] { store.impl_->exec("THIS IS NOT SQL"); });
}

}  // namespace orvane
