/*
 * Checks that the portable organisation and the portable index survive a trip through JSON and
 * through a store without loss. Each check compares the decoded JSON first, then imports that
 * decoded copy into a fresh store, exports it and compares again, so the failure line shows which
 * leg lost something. Files are seeded by fingerprint before the import, because the portable
 * forms refer to files that way. Both sides are normalised before they are compared.
 */
#include "selftest/portable_round_trips.h"

#include "base/key_value_store.h"
#include "base/temporary_files.h"
#include "store/index_store.h"
#include "store/index_store_portable.h"
#include "store/index_store_test_support.h"
#include "store/portable_snapshots.h"
#include "store/vector_blob.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace orvane {

namespace {

// A fresh store in its own temporary folder for a self-check; removed with the folder.
struct ScratchStore {
    // Only makes the folder; open() must succeed before `store` may be used.
    explicit ScratchStore(const std::string& prefix) : folder(prefix) {}
    ~ScratchStore() { store.reset(); }  // closes the database before the folder goes
    // False when the folder could not be made or the database did not open; `store` is then null.
    bool open() {
        if (folder.path().empty()) return false;
        try {
            store = std::make_unique<IndexStore>(std::filesystem::path(folder.path()) / "index.db", settings);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    PrivateFolder folder;
    // Declared before `store`, which is constructed with it, so it is still there when the store
    // closes.
    MemoryKeyValueStore settings;
    std::unique_ptr<IndexStore> store;
};

}  // namespace

// Sets optional fields in one entry and leaves them empty in another, such as a colour or a parent
// Cairn, so that a lost value and an invented one both show. The result is normalised, ready for
// comparison with ==.
PortableOrg sampleOrganisation() {
    PortableOrg sample;
    sample.cairns = {{"h-root", "Work", std::nullopt, 1, "#ffcc00", "top level"},
                     {"h-child", "Invoices", "h-root", 1, std::nullopt, ""}};
    sample.tags = {{"t-1", "urgent", "#ff0000"}, {"t-2", "read", std::nullopt}};
    sample.smartFolders = {{"s-1", "Recent PDFs", "{\"kinds\":[\"pdf\"]}"}};
    sample.memberships = {{"h-root", "fp-A", std::nullopt}, {"h-child", "fp-B", std::nullopt}};
    sample.fileTags = {{"fp-A", "t-1", std::nullopt}, {"fp-B", "t-2", std::nullopt}};
    // One favourite of each of four kinds: Cairns and tags go by guid, the file by fingerprint and
    // the folder by path.
    sample.favorites = {{"cairn", "h-root"}, {"tag", "t-1"}, {"file", "fp-A"}, {"folder", "/Users/x/Docs"}};
    sample.displayNames = {{"fp-A", "Renamed A", std::nullopt}};
    // The dash in the second note is outside ASCII, so the text encoding is tested along with the
    // rest.
    sample.fileNotes = {{"fp-A", "Keep for audit", std::nullopt}, {"fp-B", "Draft \u2014 revisit", std::nullopt}};
    sample.normalize();
    return sample;
}

std::string verifyPortableRoundTrip() {
    const PortableOrg sample = sampleOrganisation();
    auto decoded = PortableOrg::fromJSON(sample.toJSON());
    if (!decoded) return "FAIL: JSON encode/decode threw";
    decoded->normalize();
    if (!(*decoded == sample)) return "FAIL: JSON round-trip changed the org";

    ScratchStore scratch("orvane-roundtrip-");
    if (!scratch.open()) return "FAIL: could not open temp store";
    IndexStoreTestSupport::seedFilesWithFingerprints(*scratch.store, {"fp-A", "fp-B"});
    // Imports the decoded copy, not the sample, so the final comparison covers both legs together.
    if (!scratch.store->portableFacet().importPortableOrg(*decoded)) return "FAIL: the import was not written";
    if (!scratch.store->portableFacet().ensureGuids()) return "FAIL: the guids were not written";
    PortableOrg rebuilt = scratch.store->portableFacet().exportPortableOrg();
    rebuilt.normalize();
    // The sample has no file names, but the export may add them from the seeded files; left in,
    // they would count as a difference.
    for (auto& m : rebuilt.memberships) m.fileName.reset();
    for (auto& t : rebuilt.fileTags) t.fileName.reset();
    for (auto& d : rebuilt.displayNames) d.fileName.reset();
    for (auto& n : rebuilt.fileNotes) n.fileName.reset();
    if (rebuilt == sample) return "PASS: portable org round-trip lossless \u2014 " + sample.summary();
    return "FAIL: rebuild differed (orig [" + sample.summary() + "] | rebuilt [" + rebuilt.summary() + "])";
}

std::string verifyPortableIndexRoundTrip() {
    // The vectors differ in length, 3 and 4 values, so a fixed length would not pass.
    const std::vector<float> a0{0.1f, 0.2f, 0.3f}, a1{0.4f, -0.5f, 0.6f}, b{1.0f, 2.0f, 3.0f, 4.0f};
    PortableIndex sample;
    // The first file has chunks with vectors but no vector of its own; the second has the reverse.
    // Vectors travel as base64 of their bytes and are compared as text, so values such as 0.1f
    // must come back exactly, with no tolerance for rounding.
    sample.files = {
        {"fp-A",
         {{0, "hello world", base64Encoded(vectorBlob(a0))}, {1, "second chunk", base64Encoded(vectorBlob(a1))}},
         std::nullopt},
        {"fp-B", {}, base64Encoded(vectorBlob(b))},
    };
    sample.normalize();

    auto decoded = PortableIndex::fromJSON(sample.toJSON());
    if (!decoded) return "FAIL: index JSON encode/decode threw";
    decoded->normalize();
    // The version is checked on its own, as the comparison beside it covers only the files.
    if (decoded->version != 1 || !(decoded->files == sample.files)) return "FAIL: index JSON round-trip changed the payload";

    ScratchStore scratch("orvane-idx-roundtrip-");
    if (!scratch.open()) return "FAIL: could not open temp store";
    IndexStoreTestSupport::seedFilesWithFingerprints(*scratch.store, {"fp-A", "fp-B"});
    if (!scratch.store->portableFacet().importPortableIndex(*decoded)) return "FAIL: the index import was not written";
    PortableIndex rebuilt = scratch.store->portableFacet().exportPortableIndex();
    rebuilt.normalize();
    if (rebuilt.version == 1 && rebuilt.files == sample.files) {
        return "PASS: portable index round-trip lossless \u2014 " + sample.summary();
    }
    return "FAIL: index rebuild differed (orig [" + sample.summary() + "] | rebuilt [" + rebuilt.summary() + "])";
}

}  // namespace orvane
