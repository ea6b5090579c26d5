/*
 * Checks that files with identical bytes but different names keep separate identities in the
 * index. The fixture supplies the pairs, and organise gives the two halves of each pair different
 * Cairns, tags and notes, noting in expected_ what each name should carry. After a backup, wipe
 * clears that filing; once it has been restored, compareRestored holds the store against
 * expected_. The file name is the key throughout, since the content cannot tell two copies apart.
 * Problems go to the finding_ callback, so one failed check does not stop the next.
 */
#include "selftest/qa_duplicates.h"

#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <set>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The two values of each kind must differ, or a copy that received its twin's filing would look
// correct.
constexpr std::string_view kKeepCairn = "Taxes", kArchiveCairn = "Archive";
constexpr std::string_view kKeepTag = "keep", kArchiveTag = "superseded";

std::string original(int i) { return "original-" + std::to_string(i) + ".md"; }
std::string copyOf(int i) { return "copy-of-" + std::to_string(i) + ".md"; }

}  // namespace

const std::vector<std::string>& QADuplicates::confirmations() {
    static const std::vector<std::string> lines = {
        "byte-identical copies were indexed separately, kept their own Cairns, tags and",
        "notes across a backup and restore, and stayed distinct under deletion"};
    return lines;
}

// Both files of a pair get the very same text, while the number in it keeps pairs apart:
// original-0.md and copy-of-0.md both say DUP-0, and no other pair does. The unique files give the
// fingerprint check something that must not match.
std::vector<std::pair<std::string, std::string>> QADuplicates::fixture() {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kPairs; ++i) {
        const std::string text = "# Shared document " + std::to_string(i) +
                                 "\n\nDeposit held in escrow. Reference DUP-" + std::to_string(i) + ".\n";
        files.emplace_back(original(i), text);
        files.emplace_back(copyOf(i), text);
    }
    for (int i = 0; i < kUniques; ++i)
        files.emplace_back("unique-" + std::to_string(i) + ".md",
                           "# Unique " + std::to_string(i) + "\n\nA one-off document about item " +
                               std::to_string(i) + ".\n");
    return files;
}

QADuplicates::QADuplicates(IndexStore& store, Finding finding) : store_(store), finding_(std::move(finding)) {}

namespace {

// Rows with a negative id are dropped, so the ids handed on to the tag, note and Cairn calls are
// never negative.
std::vector<RecordItem> libraryRecords(IndexStore& store) {
    auto records = store.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    std::erase_if(records, [](const RecordItem& r) { return r.id < 0; });
    return records;
}

// Returns the first match, so it relies on names being unique in the library; the fixture's names
// are.
std::optional<std::int64_t> idNamed(const std::vector<RecordItem>& records, const std::string& name) {
    for (const auto& record : records) {
        if (record.name == name) return record.id;
    }
    return std::nullopt;
}

}  // namespace

void QADuplicates::checkBothIndexed() {
    const auto records = libraryRecords(store_);
    std::set<std::string> names;
    for (const auto& record : records) names.insert(record.name);
    std::vector<std::string> missing;
    for (int i = 0; i < kPairs; ++i) {
        for (const auto& name : {original(i), copyOf(i)}) {
            if (!names.contains(name)) missing.push_back(name);
        }
    }
    if (!missing.empty()) {
        std::string examples;
        // Names at most three files, so that an index that missed everything still gives a short
        // message.
        for (std::size_t i = 0; i < missing.size() && i < 3; ++i) examples += (i ? ", " : "") + missing[i];
        finding_(std::to_string(missing.size()) + " of 24 duplicate files were never indexed — e.g. " + examples);
    }
    std::set<std::string> fingerprints;
    for (const auto& record : records) {
        if (auto fingerprint = store_.fingerprintsFacet().fileFingerprint(record.id)) fingerprints.insert(*fingerprint);
    }
    // Shared content must leave fewer fingerprints than records: two pairs and one unique file
    // make 5 records and 3 fingerprints. As many fingerprints as records means that no two files
    // were recognised as equal.
    if (fingerprints.size() >= records.size())
        finding_("duplicates did not share fingerprints — the premise of this suite doesn't hold");
}

// Returns false before anything is tagged or filed if either Cairn could not be created, since the
// comparison needs both.
bool QADuplicates::organise() {
    const auto records = libraryRecords(store_);
    const auto taxes = store_.cairnsFacet().createCairn(std::string(kKeepCairn), std::nullopt);
    const auto archive = store_.cairnsFacet().createCairn(std::string(kArchiveCairn), std::nullopt);
    if (!taxes || !archive) return false;
    store_.tagsFacet().createTag(std::string(kKeepTag)).ignoreFailure();
    store_.tagsFacet().createTag(std::string(kArchiveTag)).ignoreFailure();
    for (int i = 0; i < kPairs; ++i) {
        const auto keep = idNamed(records, original(i));
        const auto copy = idNamed(records, copyOf(i));
        // A pair with a file missing from the index is skipped whole and gets no entry in
        // expected_, so compareRestored does not count it as lost; checkBothIndexed is what
        // reports it.
        if (!keep || !copy) continue;
        auto file = [&](std::int64_t id, const std::string& name, std::int64_t cairn, std::string_view tag,
                        std::string note) {
            store_.cairnsFacet().addFiles({id}, cairn).ignoreFailure();
            store_.tagsFacet().addTag(std::string(tag), {id}).ignoreFailure();
            store_.favoritesFacet().setFileNote(id, note).ignoreFailure();
            // The Cairn is remembered by name, so the comparison does not depend on its id
            // surviving the restore. The note is moved only here, after the store has been given
            // it.
            expected_[name] = {std::string(cairn == *taxes ? kKeepCairn : kArchiveCairn), std::string(tag),
                               std::move(note)};
        };
        file(*keep, original(i), *taxes, kKeepTag, "the one to keep, " + std::to_string(i));
        file(*copy, copyOf(i), *archive, kArchiveTag, "the duplicate, " + std::to_string(i));
    }
    return true;
}

// Clears Cairns, tags and notes but leaves the file rows, so that what compareRestored finds
// afterwards must come from the restore. Run it only after organise and the backup, or there is
// nothing to bring back.
void QADuplicates::wipe() {
    for (const auto& cairn : store_.cairnsFacet().cairns()) store_.cairnsFacet().deleteCairn(cairn.id).ignoreFailure();
    for (const auto& tag : store_.tagsFacet().allTags()) store_.tagsFacet().deleteTag(tag.name).ignoreFailure();
    for (const auto& record : libraryRecords(store_)) store_.favoritesFacet().setFileNote(record.id, "").ignoreFailure();
}

void QADuplicates::compareRestored() {
    const auto records = libraryRecords(store_);
    const auto cairns = store_.cairnsFacet().cairns();
    // The counters are independent, and one file can raise several. If original-0.md expects
    // Taxes, finding it only in Archive raises lostCairn, finding it in both Cairns raises only
    // `both`, and finding it in neither raises lostCairn.
    int both = 0, lostCairn = 0, lostTag = 0, lostNote = 0;
    for (const auto& [name, expected] : expected_) {
        const auto id = idNamed(records, name);
        if (!id) continue;
        std::set<std::string> cairnNames;
        // Turns the file's Cairn ids into names, the form expected_ uses. An id without a matching
        // Cairn is left out and so cannot hide a loss.
        for (const auto cairnId : store_.cairnsFacet().cairnIds(*id)) {
            const auto cairn = std::find_if(cairns.begin(), cairns.end(), [&](const Cairn& c) { return c.id == cairnId; });
            if (cairn != cairns.end()) cairnNames.insert(cairn->name);
        }
        const auto tags = store_.tagsFacet().tagNames(*id);
        const auto record = store_.scopesFacet().record(*id);
        // A record that cannot be read counts as an empty note. Every expected note has text, so
        // this shows up as a lost note.
        const std::string note = record ? record->notes : std::string();
        if (cairnNames.contains(std::string(kKeepCairn)) && cairnNames.contains(std::string(kArchiveCairn))) ++both;
        if (!cairnNames.contains(expected.cairn)) ++lostCairn;
        if (std::find(tags.begin(), tags.end(), expected.tag) == tags.end()) ++lostTag;
        if (note != expected.note) ++lostNote;
    }
    if (lostCairn > 0) finding_("after restore, " + std::to_string(lostCairn) + " of 24 copies lost their Cairn");
    if (both > 0)
        finding_("after restore, " + std::to_string(both) +
                 " copies ended up in BOTH Cairns — one file wearing the other's filing");
    if (lostTag > 0) finding_("after restore, " + std::to_string(lostTag) + " of 24 copies lost or swapped their tag");
    if (lostNote > 0)
        finding_("after restore, " + std::to_string(lostNote) + " of 24 copies lost or swapped their note");
}

// Deletes one half of pair 0 from disk and checks that the other half keeps its row. `folder` must
// be where the fixture was written. The file is not put back, so checks that need the whole pair
// belong before this one.
void QADuplicates::checkDriftDoesNotConfuseCopies(const fs::path& folder) {
    const auto before = libraryRecords(store_).size();
    std::error_code ignored;
    // The error_code overload reports failure without throwing, so a file that is already gone
    // does not end the suite.
    fs::remove(folder / original(0), ignored);
    const auto all = store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    if (!idNamed(all, copyOf(0))) finding_("deleting one copy removed the OTHER copy's row");
    // The row count may stay the same or fall: from 30, both 30 and 29 pass, and 31 is a finding.
    if (before < libraryRecords(store_).size()) finding_("deleting a file INCREASED the row count");
}

}  // namespace orvane
