// Built-in self-checks of the merge and of files held only elsewhere, on fixed
// inputs. Each returns one line, "PASS: …" or the first failure's "FAIL: …".

#include "selftest/folder_sync_checks.h"

#include "base/key_value_store.h"
#include "base/temporary_files.h"
#include "store/index_store.h"
#include "store/index_store_portable.h"
#include "store/index_store_scopes.h"
#include "store/index_store_test_support.h"
#include "sync/folder_sync.h"

#include <memory>

namespace orvane {

namespace {

using namespace sync_files;
using Tombstones = FolderSync::Tombstones;

// Forwards to the merge under test; callers write each snapshot as an org paired with the time it
// was taken, as in {{a, 200}, {b, 50}}.
PortableOrg mergeOrg(const std::vector<FolderSync::TimedOrg>& snapshots, const Tombstones& tombstones) {
    return FolderSync::mergeOrg(snapshots, tombstones);
}

// The third field, which nests a Cairn under another by guid, stays empty, so the Cairns built
// here are all top level. Colour and notes default to nothing; the reconcile check sets them on
// one side only.
PortableOrg::Cairn cairn(std::string guid, std::string name, std::int64_t position,
                         std::optional<std::string> color = std::nullopt, std::string notes = {}) {
    return {std::move(guid), std::move(name), std::nullopt, position, std::move(color), std::move(notes)};
}

// The last field, the file name, is left empty. An export may fill it in, which is why
// verifyFolderSyncUnion clears it before comparing.
PortableOrg::Membership membership(std::string cairnGuid, std::string fingerprint) {
    return {std::move(cairnGuid), std::move(fingerprint), std::nullopt};
}

// Writes items quoted and separated by commas for the failure lines: a and b give ["a", "b"], and
// no items give [].
std::string listNotation(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
    return text + "]";
}

// Guids in the order the org holds them; a caller that must not depend on that order sorts its own
// copy.
std::vector<std::string> cairnGuids(const PortableOrg& org) {
    std::vector<std::string> guids;
    for (const auto& c : org.cairns) guids.push_back(c.guid);
    return guids;
}

// A fresh store in a private temporary folder, removed with the folder.
struct TemporaryStore {
    // Leaves `store` null when the folder could not be made or the database did not open, so a
    // check must test `store` before using it.
    explicit TemporaryStore(std::string_view prefix) : folder(prefix) {
        if (folder.path().empty()) return;
        try {
            // An exception from opening is turned into a null store, so that the check can answer
            // with its own FAIL line.
            store = std::make_unique<IndexStore>(std::filesystem::path(folder.path()) / "index.db", settings);
        } catch (const std::exception&) {
            store.reset();
        }
    }
    // Closes the database before `folder` goes and takes the files with it.
    ~TemporaryStore() { store.reset(); }
    // Declared ahead of `store`, which is constructed with it, so it also outlives the store.
    MemoryKeyValueStore settings;
    PrivateFolder folder;
    std::unique_ptr<IndexStore> store;
};

}  // namespace

// The snapshots overlap in one Cairn and one membership. Two Cairns on each side with "shared" in
// both make 2 + 2 - 1 = 3, and the memberships add up the same way, so a count of 4 would mean a
// duplicate was kept and 2 that an entry was lost.
std::string verifyFolderSyncUnion() {
    PortableOrg a;
    a.cairns = {cairn("shared", "Shared", 1), cairn("onlyA", "Only A", 2)};
    a.memberships = {membership("shared", "fp-A"), membership("onlyA", "fp-A")};
    PortableOrg b;
    b.cairns = {cairn("shared", "Shared", 1), cairn("onlyB", "Only B", 3)};
    b.memberships = {membership("shared", "fp-A"), membership("onlyB", "fp-B")};
    // Equal times and no tombstones: nothing may be dropped here except the duplicates.
    const PortableOrg merged = mergeOrg({{a, 1.0}, {b, 1.0}}, {});
    if (merged.cairns.size() != 3) {
        return "FAIL: union produced " + std::to_string(merged.cairns.size()) + " cairns, expected 3";
    }
    if (merged.memberships.size() != 3) {
        return "FAIL: union produced " + std::to_string(merged.memberships.size()) + " memberships, expected 3";
    }
    TemporaryStore temporary("orvane-union-");
    if (!temporary.store) return "FAIL: could not open temp store";
    IndexStore& store = *temporary.store;
    // Memberships name files by fingerprint, so the store needs a file for both fingerprints
    // before the import can link them.
    IndexStoreTestSupport::seedFilesWithFingerprints(store, {"fp-A", "fp-B"});
    // A failed write is not reported here; it shows up below as a difference between the exported
    // org and the merged one.
    store.portableFacet().importPortableOrg(merged).ignoreFailure();
    store.portableFacet().ensureGuids().ignoreFailure();
    PortableOrg back = store.portableFacet().exportPortableOrg();
    // The merged org has no file names, while the export may add them from the seeded files; they
    // are cleared so that only the organisation itself is compared.
    for (auto& m : back.memberships) m.fileName.reset();
    for (auto& t : back.fileTags) t.fileName.reset();
    for (auto& d : back.displayNames) d.fileName.reset();
    for (auto& n : back.fileNotes) n.fileName.reset();
    // Only the exported side is normalised, so the comparison relies on the merge returning an org
    // that is already in normal form.
    back.normalize();
    if (!(back == merged)) {
        return "FAIL: merged org didn't survive import (" + merged.summary() + " | " + back.summary() + ")";
    }
    return "PASS: folder union merge correct + importable — " + merged.summary();
}

// Works through two kinds of tombstone set at time 100. A deleted object stays away whatever the
// snapshot's time, while a deleted relation is weighed against the time of the snapshot that
// asserts it.
std::string verifyFolderSyncTombstones() {
    PortableOrg a;
    a.cairns = {cairn("keep", "Keep", 1)};
    PortableOrg b;
    b.cairns = {cairn("keep", "Keep", 1), cairn("gone", "Gone", 2)};
    b.memberships = {membership("gone", "fp-X")};
    const Tombstones deleted{{tombstoneKey(kCairn, "gone"), 100}};
    // Snapshot b, taken at 50, still holds "gone", deleted at 100. The Cairn must go, and its
    // membership with it, although no tombstone names that membership.
    PortableOrg merged = mergeOrg({{a, 200}, {b, 50}}, deleted);
    auto guids = cairnGuids(merged);
    // Sorted in a copy so that the test does not depend on merge order, while the failure line
    // still shows the order the merge gave.
    std::vector<std::string> sorted = guids;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != std::vector<std::string>{"keep"}) return "FAIL: object tombstone leaked — cairns " + listNotation(guids);
    if (!merged.memberships.empty()) return "FAIL: membership of a deleted cairn wasn't cascaded";
    // The same snapshot dated 9999, long after the deletion at 100: a newer time must not bring a
    // deleted object back.
    merged = mergeOrg({{b, 9999}}, deleted);
    for (const auto& c : merged.cairns) {
        if (c.guid == "gone") return "FAIL: object tombstone wasn't permanent";
    }
    PortableOrg c;
    c.cairns = {cairn("h", "H", 1)};
    c.memberships = {membership("h", "fp-Y")};
    // A relation has no guid of its own, so its tombstone is keyed by the Cairn's guid and the
    // file's fingerprint together.
    const Tombstones unlinked{{tombstoneKey(kMembership, relationKey("h", "fp-Y")), 100}};
    if (mergeOrg({{c, 150}}, unlinked).memberships.size() != 1) {
        return "FAIL: relation re-add (assert 150 > delete 100) was suppressed";
    }
    // Same snapshot and tombstone as above with only the time changed from 150 to 50, so the time
    // alone must decide the outcome.
    if (!mergeOrg({{c, 50}}, unlinked).memberships.empty()) {
        return "FAIL: stale relation (assert 50 < delete 100) wasn't suppressed";
    }
    return "PASS: tombstones — permanent objects, cascading, re-addable relations";
}

// Snapshot x has the larger guids but carries the colours and notes; y has the smaller guids and
// lacks them. The winner by guid is thus the poorer entry, which shows whether attributes are
// carried over. The Cairn and tag names differ in case only, so matching must ignore case.
std::string verifyFolderSyncReconcile() {
    PortableOrg x;
    x.cairns = {cairn("zzz", "Bait Cairn", 1, "#fc0", "keep-me")};
    x.memberships = {membership("zzz", "fp-1")};
    x.tags = {{"tzz", "urgent", "#f00"}};
    x.smartFolders = {{"szz", "PDFs", "{\"k\":\"pdf\"}"}};
    PortableOrg y;
    y.cairns = {cairn("aaa", "bait cairn", 1)};
    y.memberships = {membership("aaa", "fp-2")};
    y.tags = {{"taa", "Urgent", std::nullopt}};
    y.smartFolders = {{"saa", "PDFs", "{\"k\":\"pdf\"}"}};
    // With equal times neither side is newer, so the guid has to settle the winner.
    const PortableOrg merged = mergeOrg({{x, 1.0}, {y, 1.0}}, {});
    if (merged.cairns.size() != 1 || merged.cairns[0].guid != "aaa") {
        return "FAIL: expected 1 cairn with winner 'aaa', got " + listNotation(cairnGuids(merged));
    }
    std::vector<std::string> memberCairns;
    for (const auto& m : merged.memberships) memberCairns.push_back(m.cairnGuid);
    // zzz/fp-1 must become aaa/fp-1 beside aaa/fp-2. Both stay, because the fingerprints differ.
    if (memberCairns != std::vector<std::string>{"aaa", "aaa"}) {
        return "FAIL: memberships not remapped onto winner — " + listNotation(memberCairns);
    }
    const auto& winner = merged.cairns[0];
    if (winner.color != "#fc0" || winner.notes != "keep-me") {
        return "FAIL: winner didn't inherit loser's color/notes — color " + winner.color.value_or("nil") + ", notes " +
               winner.notes;
    }
    // The tag follows the same rule: "taa" wins by guid and takes "#f00" from "tzz", having no
    // colour of its own.
    if (merged.tags.size() != 1 || merged.tags[0].guid != "taa" || merged.tags[0].color != "#f00") {
        std::string pairs = "[";
        for (std::size_t i = 0; i < merged.tags.size(); ++i) {
            pairs += (i ? ", (\"" : "(\"") + merged.tags[i].guid + "\", \"" + merged.tags[i].color.value_or("nil") + "\")";
        }
        return "FAIL: tag reconcile/color — " + pairs + "]";
    }
    if (merged.smartFolders.size() != 1 || merged.smartFolders[0].guid != "saa") {
        std::vector<std::string> guids;
        for (const auto& s : merged.smartFolders) guids.push_back(s.guid);
        return "FAIL: smart-folder reconcile — " + listNotation(guids);
    }
    return "PASS: reconcile cairns/tags/smart folders — winners chosen, links remapped, attributes preserved";
}

// Runs two rounds on one store: first a remote file whose fingerprint no local file has, then one
// whose fingerprint is also held locally.
std::string verifyFolderSyncUnionLibrary() {
    TemporaryStore temporary("orvane-union-lib-");
    if (!temporary.store) return "FAIL: temp store";
    IndexStore& store = *temporary.store;
    store.portableFacet().rebuildRemoteFiles({{"MacBook 14", "macbook", {{"fp-remote", "Report.pdf", 1234, "PDF"}}}}).ignoreFailure();
    const auto records = store.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    // Points into `records`, which therefore has to stay alive and unchanged while the row is
    // examined.
    const RecordItem* ghost = nullptr;
    for (const auto& r : records) {
        if (r.name == "Report.pdf") {
            ghost = &r;
            break;
        }
    }
    if (!ghost) return "FAIL: remote file didn't appear as a ghost row";
    // The row must also count as missing here. The failure line prints only the device and icon,
    // so when both look right, `missing` was the part that failed.
    if (ghost->remoteDevice != "MacBook 14" || ghost->remoteIcon != "macbook" || !ghost->missing) {
        return "FAIL: ghost mislabelled — remote " + ghost->remoteDevice.value_or("nil") + ", icon " +
               ghost->remoteIcon.value_or("nil");
    }
    IndexStoreTestSupport::seedFilesWithFingerprints(store, {"fp-local"});
    // Rebuilding has to replace the earlier list, not add to it: if the "fp-remote" row were still
    // there, the loop below would find its device name and fail.
    store.portableFacet().rebuildRemoteFiles({{"MacBook 14", "macbook", {{"fp-local", "Local.txt", 1, "TXT"}}}}).ignoreFailure();
    for (const auto& r : store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (r.remoteDevice && !r.remoteDevice->empty()) return "FAIL: a locally-present file was wrongly ghosted";
    }
    return "PASS: union library — remote file shows as a badged ghost; held files aren't ghosted";
}

}  // namespace orvane
