/*
 * Puts a steady load on the store and the search engine and judges from memory samples whether the
 * process leaks. One round searches, lists, organises files and stores a conversation, then
 * deletes what it made, so that growth over many rounds points to memory and not to data. The
 * footprint comes from the kernel's status text for this process. The judgement compares the
 * samples, in round order, with the figure taken after the warm-up and returns its findings as
 * sentences; an empty list means that none of its limits was passed.
 */
#include "selftest/qa_soak.h"

#include "search/search_engine.h"
#include "selftest/self_test.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_conversations.h"
#include "store/index_store_org_history.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace orvane {

namespace {

using SelfTest::formatted;
constexpr double kBytesPerMB = 1024.0 * 1024.0;
constexpr std::size_t kSearchLimit = 30;
constexpr int kPassages = 12;
constexpr int kPassageChars = 9000;
constexpr std::size_t kListedCairns = 3;
constexpr std::size_t kOrganisedFiles = 20;
constexpr std::size_t kTaggedFiles = 5;
constexpr int kConversationLimit = 200;

// The kB figure of one "Name:   123 kB" line of /proc/self/status.
std::optional<double> statusKilobytes(std::string_view status, std::string_view name) {
    std::size_t at = 0;
    while (at < status.size()) {
        // A last line without a newline ends at the text's size; `at` then passes the size and the
        // loop stops.
        const auto end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        // The colon must follow the name directly, so a longer field name that merely begins with
        // it does not match.
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // from_chars skips no leading blanks, hence the trimming above, and stops at the first
        // non-digit, which leaves " kB" unread. "RssAnon:  2048 kB" gives 2048.
        std::int64_t kilobytes = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
        if (error != std::errc() || stop == line.data()) return std::nullopt;
        return static_cast<double>(kilobytes);
    }
    return std::nullopt;
}

}  // namespace

std::string QASoak::fixtureName(int i) {
    return "doc-" + std::to_string(i) + ".md";
}

// Each text carries its own reference, so that oneRound can search for a single file's number.
std::string QASoak::fixtureText(int i) {
    return "# Document " + std::to_string(i) + "\n\nThe deposit is held in escrow under reference SOAK-" +
           std::to_string(i) +
           ". This paragraph\nexists so the file has enough text to be chunked into more than one\npiece, which is "
           "what makes the search path realistic rather than a\nsingle-vector shortcut. Renewal terms, notice "
           "periods and the schedule\nof payments are described in the sections that follow.";
}

std::optional<double> QASoak::footprintFromStatus(std::string_view status) {
    const auto anonymous = statusKilobytes(status, "RssAnon");
    const auto swapped = statusKilobytes(status, "VmSwap");
    // One missing field counts as 0; only when both are missing is there no figure. 51200 kB
    // resident and 10240 kB swapped make 60 MB. Counting swap keeps pages that were pushed out
    // from looking like freed memory.
    if (!anonymous && !swapped) return std::nullopt;
    return (anonymous.value_or(0) + swapped.value_or(0)) * 1024.0 / kBytesPerMB;
}

double QASoak::footprintMB() {
    std::ifstream in("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A status file that cannot be read gives 0, not an error.
    return footprintFromStatus(status).value_or(0);
}

std::vector<std::string> QASoak::judge(double warmMB, const std::vector<Sample>& samples) {
    // kSamplesToJudge must be at least 3: with fewer samples the third below would be empty and
    // its index would lie past the end.
    if (samples.size() < kSamplesToJudge) return {"the soak did not run long enough to judge anything"};
    std::vector<std::string> findings;
    const double last = samples.back().mb;
    const double growth = last - warmMB;
    if (growth > kGrowthLimitMB)
        findings.push_back(formatted("memory grew %.0f MB over the run (%.0f → %.0f MB)", growth, warmMB, last));

    // With 9 samples this is index 6, the first of the last three. Only the two ends of that
    // stretch set the slope: from 400 MB at round 70 to 420 MB at round 90 is 1 MB per round. The
    // span is held to at least 1 to avoid dividing by zero.
    const Sample& thirdFirst = samples[samples.size() - samples.size() / 3];
    const int span = samples.back().round - thirdFirst.round;
    const double slope = (last - thirdFirst.mb) / (span < 2 ? 1 : span);
    if (slope > kSlopeLimitMBPerRound)
        findings.push_back(
            formatted("memory was still climbing at %.2f MB per round in the last third of the run "
                      "(%.0f → %.0f MB) — long after every cache is warm, so this is not a cache "
                      "filling up",
                      slope, thirdFirst.mb, last));

    // Looks for one drop between neighbours. Equal samples are no drop, so 400, 400, 401 still
    // counts as never fallen; the growth limit keeps a flat run from being reported.
    const bool neverFell = std::adjacent_find(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
                               return b.mb < a.mb;
                           }) == samples.end();
    if (neverFell && growth > kMonotonicLimitMB)
        findings.push_back(formatted(
            "memory rose at every single sample and never fell once, ending %.0f MB above where it started", growth));
    return findings;
}

std::string QASoak::samplesLine(const std::vector<Sample>& samples) {
    std::string line = "footprint by round (MB):";
    for (const auto& sample : samples) line += formatted(" %d:%.0f", sample.round, sample.mb);
    return line;
}

std::string QASoak::measureLine(double warmMB) {
    return formatted("footprint: private memory, resident or swapped (RssAnon + VmSwap), %.0f MB after the warm-up",
                     warmMB);
}

std::size_t QASoak::fileCount() {
    const auto records = store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    // Rows with a negative id are left out, by the same test with which oneRound picks files to
    // organise.
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [](const RecordItem& record) { return record.id >= 0; }));
}

void QASoak::oneRound(int round) {
    const std::string r = std::to_string(round);
    const std::string queries[] = {"escrow",
                                   "deposit",
                                   "renewal notice",
                                   "schedule of payments",
                                   "SOAK-" + std::to_string(round % std::max(files_, 1)),
                                   "notice period",
                                   "document"};
    // The results are dropped; running the searches is the load.
    for (const auto& query : queries) search_.search(query, kSearchLimit);
    search_.retrieve("what do these documents say about renewal?", kPassages, kPassageChars);

    for (const auto& scope : {LibraryScope::all(), LibraryScope::recentlyAdded(), LibraryScope::untagged()})
        store_.scopesFacet().records(scope, std::nullopt, false);
    const auto cairns = store_.cairnsFacet().cairns();
    for (std::size_t i = 0; i < cairns.size() && i < kListedCairns; ++i)
        store_.scopesFacet().records(LibraryScope::cairn(cairns[i].id), std::nullopt, false);

    if (const auto cairn = store_.cairnsFacet().createCairn("soak-" + r, std::nullopt)) {
        std::vector<std::int64_t> ids;
        for (const auto& record : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (ids.size() == kOrganisedFiles) break;
            if (record.id >= 0) ids.push_back(record.id);
        }
        store_.cairnsFacet().addFiles(ids, *cairn).ignoreFailure();
        const std::string tag = "soak-tag-" + r;
        store_.tagsFacet().createTag(tag).ignoreFailure();
        // The min keeps the end iterator within `ids` when fewer than five files were found.
        store_.tagsFacet().addTag(tag, std::vector<std::int64_t>(ids.begin(), ids.begin() + std::min(ids.size(), kTaggedFiles))).ignoreFailure();
        // The snapshot is taken while the Cairn and the tag exist, so restoring it brings back
        // what the first two deletes removed. The second pair of deletes is therefore needed, or
        // each round would leave a Cairn and a tag behind.
        const auto snapshot = store_.historyFacet().snapshotOrg();
        store_.cairnsFacet().deleteCairn(*cairn).ignoreFailure();
        store_.tagsFacet().deleteTag(tag).ignoreFailure();
        store_.historyFacet().restoreOrg(snapshot).ignoreFailure();
        store_.cairnsFacet().deleteCairn(*cairn).ignoreFailure();
        store_.tagsFacet().deleteTag(tag).ignoreFailure();
    }

    if (const auto conversation = store_.conversationsFacet().createConversation("soak " + r, std::nullopt, {})) {
        TurnRow turn;
        turn.question = "what is in here?";
        // Forty times 11 characters give the turn an answer of 440.
        for (int i = 0; i < 40; ++i) turn.answer += "an answer. ";
        turn.passageCount = 4;
        turn.summaryCount = 0;
        turn.candidateFileCount = 12;
        store_.conversationsFacet().appendTurn(*conversation, 0, turn).ignoreFailure();
        store_.conversationsFacet().listConversations(kConversationLimit);
        store_.conversationsFacet().loadTurns(*conversation);
        store_.conversationsFacet().deleteConversation(*conversation).ignoreFailure();
    }
}

}  // namespace orvane
