/*
 * Generates a reproducible set of markdown documents from a fixed table and a xorshift stream, and
 * writes them to disk. `build` picks category, subject and revision from a document's position
 * alone, and takes the reference code and the filler phrases from the stream. Because the draws
 * follow one fixed order that does not depend on the count, changing a table row, a draw or its
 * place changes the documents. `write` then replaces the target folder with one subfolder per
 * category folder.
 */
#include "selftest/qa_corpus.h"

#include "base/atomic_file.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <system_error>

namespace orvane::QACorpus {

namespace {

// Must equal the length of `kCodeLetters`, because letters are picked by a remainder of this
// number. Two letters and a number give 24 × 24 × 8999 = 5,183,424 codes, which is
// `kDistinctCodes`; change them together.
constexpr int kCodeLetterCount = 24;
constexpr std::uint64_t kCodeNumbers = 8999;  // 1000 to 9998
// Must match the size of the `subjects` array, since it bounds the index into it and also decides
// after how many documents the revisions advance.
constexpr int kSubjectsPerCategory = 6;

// Unsigned arithmetic simply drops the bits shifted out. Each of the three steps can be undone, so
// a non-zero state never turns into zero, while zero stays zero. Starting from 1 the steps give
// 8193, 8257 and finally 1082269761.
std::uint64_t xorshift(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

}  // namespace

std::uint64_t Seeded::next() {
    state = xorshift(state);
    return state;
}

// Equal bounds would make the width 0 and the remainder undefined. For example, `intIn(3, 8)` on
// state 1 has width 5; the draw 1082269761 leaves remainder 1, so the result is 4.
std::int64_t Seeded::intIn(std::int64_t lower, std::int64_t upper) {
    const auto width = static_cast<std::uint64_t>(upper - lower);
    return lower + static_cast<std::int64_t>(next() % width);
}

// The row order and the order inside each row are part of the output, because `build` addresses
// both by position. Twelve categories with six subjects each give 72 combinations before a subject
// comes round again. The table is built on the first call and shared from then on, so the returned
// reference stays valid.
const std::vector<Category>& categories() {
    static const std::vector<Category> table = {
        {"Tenancy", "Property", {"legal", "housing"},
         {"the Maple Street lease",
          "the Harbour Court tenancy",
          "the Birchwood sublet",
          "the Kingsway renewal",
          "the Foxglove Lane agreement",
          "the Ashfield short let"},
         {"The fixed term runs twelve months from the date of signature, with rent due on the first.",
          "Ending the tenancy early requires written notice and a reletting fee equal to one month's rent.",
          "The deposit is held in a separate escrow account and returned within thirty days of move-out.",
          "Ordinary wear and tear is excluded from deductions; documented damage is not.",
          "The landlord must make reasonable efforts to re-let rather than hold the tenant liable.",
          "Photographs taken at move-in are the tenant's evidence for the final inspection."}},
        {"Insurance", "Insurance", {"legal", "money"},
         {"the household contents policy",
          "the travel cover renewal",
          "the bicycle rider",
          "the flood endorsement",
          "the personal liability extension",
          "the appliance warranty"},
         {"Cover applies per incident rather than per item, subject to the stated excess.",
          "Claims must be notified within sixty days, with receipts or a police reference.",
          "Items away from the home are covered only where the rider has been added.",
          "The excess is deducted from the settlement rather than paid up front.",
          "Accidental damage is optional and is not included by default.",
          "Underinsurance is settled proportionately, so the sum insured matters."}},
        {"Vehicle", "Vehicle", {"maintenance"},
         {"the timing belt service",
          "the winter tyre changeover",
          "the brake fluid flush",
          "the annual inspection",
          "the clutch replacement",
          "the coolant service"},
         {"The interval is specified by mileage or elapsed time, whichever falls first.",
          "The work was carried out at the independent garage rather than the dealer.",
          "Parts were supplied to the manufacturer's specification and the invoice retained.",
          "The advisory items were noted but not actioned at this visit.",
          "The service history matters more than the mileage at resale.",
          "The warranty on the fitted parts runs from the date of the invoice."}},
        {"Medical", "Health", {"health"},
         {"the dental review",
          "the annual bloods",
          "the physiotherapy course",
          "the vision test",
          "the vaccination record",
          "the dermatology referral"},
         {"The results were within the reference range apart from the noted marker.",
          "A follow-up was recommended in six months rather than immediately.",
          "The clinician advised continuing the current regime unchanged.",
          "The referral letter is required before the appointment can be booked.",
          "Previous records were requested from the former practice.",
          "Symptoms should be reported sooner if they worsen between visits."}},
        {"Travel", "Travel", {"personal"},
         {"the Lisbon itinerary",
          "the Hokkaido trip",
          "the Dolomites walking route",
          "the Reykjavik stopover",
          "the Kerala backwaters plan",
          "the Patagonia crossing"},
         {"The outbound leg connects with a four-hour layover, which is enough to clear customs.",
          "Accommodation is booked with free cancellation up to a week before arrival.",
          "The regional rail pass is cheaper than individual tickets for this route.",
          "Local transfers are cash only, so small notes are worth carrying.",
          "The return is deliberately unbooked to leave the last days flexible.",
          "Travel insurance covers the activities planned, including the hiking days."}},
        {"Recipe", "Cooking", {"personal", "food"},
         {"the sourdough starter routine",
          "the ragu method",
          "the preserved lemon batch",
          "the brine for the bird",
          "the pastry base",
          "the stock reduction"},
         {"The dough is folded rather than kneaded, at intervals over several hours.",
          "The oven is preheated well above the final baking temperature.",
          "Resting the mixture overnight improves the texture noticeably.",
          "Salt is added by weight as a percentage rather than by spoon.",
          "The batch keeps for weeks refrigerated if the surface stays covered.",
          "Substitutions change the hydration and therefore the timing."}},
        {"Project", "Work", {"work"},
         {"the migration plan",
          "the incident review",
          "the quarterly roadmap",
          "the vendor evaluation",
          "the accessibility audit",
          "the release checklist"},
         {"The rollout is staged by cohort rather than switched on at once.",
          "Rollback is rehearsed before the change window, not after.",
          "Owners are named per workstream so escalation has an address.",
          "The dependency on the upstream team is the schedule risk.",
          "Success is measured against the agreed baseline, not against intent.",
          "Open questions are tracked separately from decisions taken."}},
        {"Finance", "Finance", {"money"},
         {"the index fund allocation",
          "the mortgage refinance",
          "the pension consolidation",
          "the tax return notes",
          "the emergency fund plan",
          "the savings ladder"},
         {"Contributions are automated monthly so the timing decision is removed.",
          "Fees compound in the same direction as returns, which is the point.",
          "The break-even on the switch is measured in months, not years.",
          "Rebalancing happens on a schedule rather than on a hunch.",
          "The allocation is deliberately boring and rarely revisited.",
          "Records are kept for the statutory period in case of query."}},
        {"Garden", "Garden", {"personal"},
         {"the tomato beds",
          "the espalier pruning",
          "the compost rotation",
          "the irrigation timer",
          "the fruit cage netting",
          "the autumn sowing"},
         {"Watering is deep and infrequent rather than shallow and daily.",
          "The mulch layer suppresses weeds and holds moisture through the dry weeks.",
          "Blossom end rot follows irregular watering more than any deficiency.",
          "Pruning is done in the dormant season to limit disease.",
          "The crop is rotated between beds to break the pest cycle.",
          "Seedlings are hardened off gradually before planting out."}},
        {"Study", "Study", {"learning"},
         {"the Portuguese verb drills",
          "the statistics module",
          "the music theory exercises",
          "the cartography notes",
          "the moral philosophy seminar",
          "the typography reading"},
         {"Spaced repetition beats massed practice for anything worth retaining.",
          "The exercises are worked before reading the solution, which is the difficult part.",
          "Notes are rewritten in the reader's own words rather than copied.",
          "The reading list is ordered by dependency, not by interest.",
          "Progress is measured by problems solved rather than pages turned.",
          "The hardest material is scheduled first while attention is fresh."}},
        {"Household", "Household", {"home"},
         {"the boiler service",
          "the loft insulation",
          "the gutter clearance",
          "the window sealing",
          "the alarm system",
          "the water softener"},
         {"The annual check keeps the warranty valid and catches wear early.",
          "The work paid for itself within a few winters on heating alone.",
          "Access is the difficulty rather than the job itself.",
          "The parts are standard but the fitting is specific to the model.",
          "The manual is filed with the receipt for the next occupant.",
          "Seasonal jobs are scheduled rather than remembered."}},
        {"Archive", "Archive", {"reference"},
         {"the shipping manifest",
          "the survey findings",
          "the transcript of the hearing",
          "the field notebook",
          "the census extract",
          "the correspondence file"},
         {"The record is partial and the gaps are as informative as the entries.",
          "Dates follow the old style and need converting before comparison.",
          "Marginal annotations appear to be in a second, later hand.",
          "The document was rebound at some point, disturbing the order.",
          "Provenance is documented from acquisition rather than from origin.",
          "A digital surrogate exists but the original retains detail lost in scanning."}},
    };
    return table;
}

std::vector<Doc> build(std::int64_t count, std::uint64_t seed) {
    std::vector<Doc> docs;
    // Beyond the number of distinct codes the retry loop below could never find a fresh one and
    // would not end. The check also keeps a negative count away from the unsigned conversion in
    // `reserve`.
    if (count <= 0 || count > kDistinctCodes) return docs;
    const auto& table = categories();
    const auto categoryCount = static_cast<std::int64_t>(table.size());
    // Zero must be replaced because xorshift never leaves it. Every draw would be 0, every code
    // "AA-1000", and the second document would retry forever.
    std::uint64_t state = seed == 0 ? kGoldenSeed : seed;
    // The assignment both stores the new state and returns it, so all draws for all documents come
    // from this one stream.
    auto step = [&state] { return state = xorshift(state); };
    std::set<std::string> used;
    docs.reserve(static_cast<std::size_t>(count));
    for (std::int64_t m = 0; m < count; ++m) {
        // The category changes fastest, then the subject, then the revision. Position 13 gives
        // category 13 % 12 = 1, Insurance, and subject 13 / 12 = 1, "the travel cover renewal".
        const Category& entry = table[static_cast<std::size_t>(m % categoryCount)];
        const std::string base = entry.subjects[static_cast<std::size_t>((m / categoryCount) % kSubjectsPerCategory)];
        // Positions 0 to 71 are version 0, the originals. Position 72 is version 1 and returns to
        // the first category and subject as "the Maple Street lease (revision 2)", so there is no
        // "revision 1" and no subject occurs twice.
        const std::int64_t version = m / (categoryCount * kSubjectsPerCategory);
        const std::string subject =
            base + (version == 0 ? " (original)" : " (revision " + std::to_string(version + 1) + ")");

        std::string code;
        do {
            code.clear();
            // Each draw has its own statement because the operands of `+` may be evaluated in
            // either order, and the same seed could then give different codes on different
            // compilers.
            code += kCodeLetters[step() % kCodeLetterCount];
            code += kCodeLetters[step() % kCodeLetterCount];
            // The remainder runs from 0 to 8998, so the number is always four digits, 1000 to
            // 9998. A code already used costs three more draws, which shifts the stream for
            // everything after it in the same way on each run.
            code += "-" + std::to_string(step() % kCodeNumbers + 1000);
        } while (!used.insert(code).second);

        // Only the heading gets a capital; the Reference sentence keeps the subject as it is in
        // `Doc::subject`. The cast to unsigned char is needed because `toupper` is undefined for
        // negative values.
        std::string heading = subject;
        heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
        std::string body = "# " + std::string(entry.name) + " — " + heading + "\n\n";
        // Adds `least` to `least` + 2 paragraphs, so `phrases(3)` gives 3 to 5 and `phrases(2)`
        // gives 2 to 4. Phrases are drawn independently, so one may appear twice in a document.
        auto phrases = [&](std::uint64_t least) {
            const std::uint64_t k = step() % 3 + least;
            for (std::uint64_t i = 0; i < k; ++i) body += std::string(entry.phrases[step() % 6]) + "\n\n";
        };
        phrases(3);
        // The one sentence that holds the code, placed between filler paragraphs so that it is
        // neither the start nor the end of the body. The filler phrases contain no codes.
        body += "## Reference\n\nThe reference code for " + subject + " is " + code + ".\n\n";
        phrases(2);
        body.pop_back();  // paragraphs end in one empty line; the body in a single line feed

        Doc doc;
        doc.id = static_cast<int>(m);
        doc.category = entry.name;
        doc.folder = entry.folder;
        std::string lowered = entry.folder;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        char number[24];
        // The width is a minimum, not a limit: 7 becomes "0007" and 12345 stays "12345". The bound
        // on the count keeps the number to seven digits, well inside the buffer. As the number is
        // the document's position, no two names in a corpus are equal.
        std::snprintf(number, sizeof number, "%04lld", static_cast<long long>(m));
        doc.name = lowered + "-" + number + ".md";
        doc.subject = subject;
        doc.token = code;
        doc.tags.assign(entry.tags.begin(), entry.tags.end());
        doc.body = std::move(body);
        docs.push_back(std::move(doc));
    }
    return docs;
}

// Everything already under `root` is deleted first, so it must be a folder used for nothing but
// the corpus. Writing stops at the first failure, and an empty `root` in the result is how the
// caller recognises one.
WriteResult write(const std::vector<Doc>& docs, const std::filesystem::path& root) {
    std::error_code error;
    // A root that does not exist yet is no error here. The outcome is not examined, and the next
    // call sets `error` anew.
    std::filesystem::remove_all(root, error);
    if (std::filesystem::create_directories(root, error); error) return {std::nullopt, root.string() + ": " + error.message()};
    for (const Doc& doc : docs) {
        const auto folder = root / doc.folder;
        // Tests `error` rather than the return value, because `create_directories` also returns
        // false when the folder is already there. That is the usual case from the thirteenth
        // document on, as each folder serves every twelfth document.
        if (std::filesystem::create_directories(folder, error); error) {
            return {std::nullopt, folder.string() + ": " + error.message()};
        }
        std::string why;
        if (!writeFileAtomically((folder / doc.name).string(), doc.body, &why)) {
            return {std::nullopt, (folder / doc.name).string() + ": " + why};
        }
    }
    return {root, {}};
}

}  // namespace orvane::QACorpus
