/*
 * Prepares what a language model is given to answer a question about the user's files. Phrase
 * tests sort the question into kinds, the kinds and the model choice set a budget, the budget
 * limits what is asked of the search engine, and the results are joined with earlier turns into
 * one prompt. The same retrieval also yields the list of files shown as sources. No state is kept
 * between calls beyond two fixed texts built on first use, so the caller carries flags, budget and
 * retrieval from step to step and should pass the same aboutTheFiles flag to the budget and the
 * prompt.
 */
#include "answer/ask_orvane.h"

#include "base/log.h"
#include "base/text.h"
#include "store/index_store.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace orvane {

namespace {

// Phrases are searched for in lowercased text, so they must be lowercase themselves. Stems cover
// longer forms: "how many file" also finds "how many files". The array size must equal the number
// of phrases: a larger size would leave empty entries, and an empty phrase is found in every text.
constexpr std::array<std::string_view, 44> kAboutTheFilesPhrases{
    "how many file",     "how many document", "how many pdf",      "how many image",
    "how many photo",    "how many video",    "how many of my",    "recently added",
    "recently modified", "recently changed",  "most recent",       "newest",
    "oldest",            "did i add",         "did i save",        "did i modify",
    "did i change",      "added last",        "added this",        "modified last",
    "modified this",     "saved last",        "saved this",        "largest file",
    "largest document",  "biggest file",      "biggest document",  "smallest file",
    "smallest document", "file size",         "how much space",    "how big is my",
    "how large is my",   "what kind of file", "what kinds of file", "what type of file",
    "file type",         "file kind",         "tagged with",       "which files have the tag",
    "files with the tag", "list my files",    "list the files",    "sorted by",
};

constexpr std::array<std::string_view, 14> kLibraryPhrases{
    "my files", "my documents", "my docs",  "my library",    "my notes",      "my whole", "my entire",
    "everything i", "all my",   "all of my", "across my",    "in my library", "my collection", "my stuff",
};

// "summar" is cut short to catch summary, summarise and summarize alike.
constexpr std::array<std::string_view, 20> kSweepWords{
    "theme",    "themes",        "topics",        "key idea",  "key ideas",  "takeaway",    "takeaways",
    "summar",   "overview",      "big picture",   "patterns",  "common thread", "recurring", "overall",
    "in general", "generally",   "main ideas",    "what do i have", "what's in", "what is in",
};

// Characters (C) and passages (K) before the library-wide split.
constexpr int kAboutTheFilesChars = 3000, kAboutTheFilesPassages = 4;
constexpr int kSystemChars = 9000, kSystemPassages = 12;
constexpr int kLocalChars = 24000, kLocalPassages = 24;
// The share of the characters given to summaries in a library-wide question; passages get the
// rest.
constexpr int kSummaryPercent = 55;
constexpr int kSystemSummaries = 30, kLocalSummaries = 60;

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [text](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

// Returns the whole path when it has no slash, and an empty string when it ends in one.
std::string lastPathComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool AskOrvane::isAboutTheFiles(std::string_view question) {
    return containsAny(lowercased(question), kAboutTheFilesPhrases);
}

// Needs a hit in both lists. "What themes run through my notes" passes with "theme" and "my
// notes", while "summarise this contract" has only the sweep word and fails. The result is
// independent of isAboutTheFiles, so a question can be both.
bool AskOrvane::isLibraryWide(std::string_view question) {
    const std::string lower = lowercased(question);
    return containsAny(lower, kLibraryPhrases) && containsAny(lower, kSweepWords);
}

// A question about the files gets the small allowance whichever model is used, because that test
// comes first. Only other questions depend on useBigModel.
AskOrvane::Budget AskOrvane::budget(bool aboutTheFiles, bool libraryWide, bool useBigModel) {
    int chars = aboutTheFiles ? kAboutTheFilesChars : useBigModel ? kLocalChars : kSystemChars;
    int passages = aboutTheFiles ? kAboutTheFilesPassages : useBigModel ? kLocalPassages : kSystemPassages;
    Budget budget;
    // The summary fields and the limit per file keep their defaults here.
    if (!libraryWide) {
        budget.passages = passages;
        budget.passageChars = chars;
        return budget;
    }
    // Multiplying before dividing matters, as 55 / 100 alone is 0 in integers. For the smaller
    // model 9000 characters split into 4950 for summaries and 4050 for passages; for the big one
    // 24000 split into 13200 and 10800.
    budget.summaryChars = chars * kSummaryPercent / 100;
    budget.summaryLimit = useBigModel ? kLocalSummaries : kSystemSummaries;
    // Taken as the remainder, so the two shares add up to the total whatever the rounding.
    budget.passageChars = chars - budget.summaryChars;
    // A third of the usual passages remain, 12 becoming 4 and 24 becoming 8. The allowance for
    // questions about the files is already 4 and is kept, since a third of it would be 1.
    budget.passages = aboutTheFiles ? kAboutTheFilesPassages : passages / 3;
    // One passage a file spreads the few that are left over more documents.
    budget.perFileLimit = 1;
    return budget;
}

// Both searches get the same question and the same restriction, so summaries and passages come
// from one scope. Without a summary limit the digest is skipped, the summaries stay empty and
// promptBody leaves their section out.
AskOrvane::Retrieval AskOrvane::retrieve(SearchEngine& engine, const std::string& question, const Budget& budget,
                                         const std::optional<FileIdSet>& restrictTo) {
    Retrieval retrieval;
    if (budget.summaryLimit > 0) {
        auto digest = engine.digest(question, budget.summaryLimit, budget.summaryChars, restrictTo);
        retrieval.summaries = std::move(digest.lines);
        retrieval.available = digest.available;
    }
    retrieval.passages = engine.retrieve(question, budget.passages, budget.passageChars, restrictTo, budget.perFileLimit);
    return retrieval;
}

// Lists each file once, in order of first appearance, passages before summaries. Passages from
// files 7, 7 and 3 with summaries of 3 and 9 give 7, 3, 9.
std::vector<AskOrvane::Source> AskOrvane::sources(IndexStore& store, const Retrieval& retrieval) {
    std::vector<Source> out;
    std::unordered_set<std::int64_t> seen;
    for (const auto& passage : retrieval.passages) {
        // insert reports false for an id already seen, which also saves a second record lookup.
        if (!seen.insert(passage.fileId).second) continue;
        // The passage carries a path but its display name comes from the store. If no record is
        // found, the end of the path stands in, so the source is still listed.
        const auto record = store.scopesFacet().record(passage.fileId);
        out.push_back({passage.fileId, record ? record->name : lastPathComponent(passage.path)});
    }
    for (const auto& line : retrieval.summaries)
        if (seen.insert(line.fileId).second) out.push_back({line.fileId, line.name});
    return out;
}

// No restriction means the whole library, but an empty set means no files and gives an empty
// result. The two must not be confused by callers.
std::vector<FileFact> AskOrvane::metadataSnapshot(IndexStore& store, const std::optional<FileIdSet>& restrictTo) {
    std::vector<RecordItem> records;
    if (restrictTo) {
        std::vector<std::int64_t> ids(restrictTo->begin(), restrictTo->end());
        std::sort(ids.begin(), ids.end());  // one order for one scope, whatever the set's
        // One lookup an id; an id without a record is left out.
        for (const auto id : ids)
            if (auto record = store.scopesFacet().record(id)) records.push_back(std::move(*record));
    } else {
        records = store.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    }
    std::vector<FileFact> facts;
    facts.reserve(records.size());
    // Not const, because the strings and tags are moved out of each record below. The records must
    // not be read afterwards.
    for (auto& record : records) {
        if (record.id < 0 || record.missing) continue;  // negative ids are Cairn rows
        facts.push_back({std::move(record.name), std::move(record.kind), record.size, record.created, record.modified,
                         record.added, std::move(record.tags)});
    }
    return facts;
}

// Each section ends with its own blank line, so an empty one leaves no gap and the parts can
// simply be joined. The order is recap, summaries, excerpts, question.
AskOrvane::PromptBody AskOrvane::promptBody(const std::vector<Exchange>& earlier, const Retrieval& retrieval,
                                            bool aboutTheFiles, std::string_view overview, std::string_view question) {
    std::string recap;
    // The comparison guards the subtraction, which is unsigned and would wrap round to a huge
    // index when there are fewer turns than the limit.
    const std::size_t first = earlier.size() > kRecapTurns ? earlier.size() - kRecapTurns : 0;
    for (std::size_t i = first; i < earlier.size(); ++i) {
        if (i > first) recap += "\n\n";
        // Only the answer is shortened; the earlier question is kept whole.
        recap += "Q: " + earlier[i].question + "\nA: " + graphemePrefix(earlier[i].answer, kRecapAnswerChars);
    }
    if (!recap.empty()) recap = "EARLIER IN THIS CONVERSATION:\n" + recap + "\n\n";

    std::string summaries;
    if (!retrieval.summaries.empty()) {
        // The first number counts the lines that follow, the second is the total the digest
        // reported, so the model can tell a selection from the full set.
        summaries = "SUMMARIES of " + std::to_string(retrieval.summaries.size()) + " of the user’s documents (" +
                    std::to_string(retrieval.available) +
                    " have been summarised so far) — one line each, describing what that document is:\n";
        for (std::size_t i = 0; i < retrieval.summaries.size(); ++i) {
            if (i) summaries += "\n";
            summaries += "- " + retrieval.summaries[i].name + ": " + retrieval.summaries[i].summary;
        }
        summaries += "\n\n";
    }

    std::string excerpts;
    // For a question about the files the overview takes the place of the excerpts, and retrieved
    // passages are not used. With an empty overview the section disappears, and the instructions
    // point the model to the file-metadata tool.
    if (aboutTheFiles) {
        if (!overview.empty()) excerpts = std::string(overview) + "\n\n";
    } else if (!retrieval.passages.empty()) {
        excerpts = "EXCERPTS from the user’s files:\n";
        // Passages keep the order in which they were retrieved, and the instructions tell the
        // model that the best match comes first. Reordering them here would make that untrue.
        for (std::size_t i = 0; i < retrieval.passages.size(); ++i) {
            if (i) excerpts += "\n\n";
            excerpts += "• " + retrieval.passages[i].text;
        }
        excerpts += "\n\n";
    }

    PromptBody body;
    body.text = recap + summaries + excerpts + "QUESTION: " + std::string(question);
    // These counts include headings and separators, so they can be higher than the budgeted
    // characters.
    body.recapChars = graphemeCount(recap);
    body.summaryChars = graphemeCount(summaries);
    body.excerptChars = graphemeCount(excerpts);
    const std::size_t length = graphemeCount(body.text);
    // A large prompt is only logged, not shortened. The token figure is a rough one at four
    // characters a token: 20000 characters show as 5000.
    if (length > kLargePromptChars)
        log("Orvane Ask: large prompt — ", length, " chars (recap ", body.recapChars, ", summaries ", body.summaryChars,
            ", excerpts ", body.excerptChars, "), ~", length / 4, " tokens");
    return body;
}

// Built on the first call and then shared; initialising a local static is thread-safe, and the
// returned reference stays valid while the program runs.
const std::string& AskOrvane::instructions() {
    static const std::string text = [] {
        // The paragraphs refer to SUMMARIES and excerpts by the headings promptBody writes, so a
        // change of wording there has to be matched here.
        constexpr std::array<std::string_view, 8> paragraphs{
            "You are Orvane’s assistant, answering questions about the user’s own files, privately and on-device.",
            "For questions about what a file SAYS — its contents — use ONLY the provided excerpts, grounding every "
            "statement in them; if they don’t contain the answer, say you couldn’t find it in their files rather than "
            "guessing. In these content answers, do NOT restate or cite file names — the sources are shown to the user "
            "separately, so naming them is redundant.",
            "The excerpts are the passages that best matched THIS question — a selection, not the user’s whole library. "
            "The app already shows them how many passages and files the answer drew on, so never open by apologising "
            "or by saying you couldn’t find something when you do have relevant material: just answer from what the "
            "excerpts actually show.",
            "When SUMMARIES are provided, they are one line per document across the user’s library, and they are what "
            "a sweeping question (“what are the themes across my documents”) should be answered FROM — they show the "
            "range of what the user keeps, which a handful of excerpts cannot. Draw the themes from the summaries, then "
            "use any excerpts to add specifics and quote real wording. Weigh a theme by how many documents show it, not "
            "by how much text one long document devotes to it — and say how many, since that is the one thing the user "
            "cannot see for themselves. “Six of these documents are about money” tells them something; a list of file "
            "names does not, because the app already shows every file the answer consulted. So give the count, not the "
            "names, and don’t claim to have read every file in full.",
            "The excerpts often include SEVERAL similar documents — different versions, revisions or dates of the same "
            "thing — because they all match the question closely. When the question names a specific one (a revision, "
            "a number, a date, a reference), find the excerpt carrying that exact identifier and answer from it. The "
            "best match is given first. Do not say you couldn't find something merely because neighbouring excerpts "
            "describe a different version of it; that is the commonest way to get this wrong.",
            "For questions about the FILES THEMSELVES — what was saved or changed recently, which are largest or most "
            "detailed, how many of a kind, files with a given tag — use the file-metadata tool (or, if a LIBRARY "
            "OVERVIEW is provided instead, that) rather than the excerpts. Here, DO name the specific files, since "
            "identifying them is the point.",
            "Copy codes, reference numbers, amounts and dates EXACTLY as they appear,     character for character. A "
            "half-copied identifier looks right and is wrong,     which is worse than saying you couldn't find it.",
            "Use any earlier conversation to interpret follow-up questions. Answer as fully as the material supports — "
            "thorough and specific — but never pad or repeat the same point. Be warm and clear.",
        };
        std::string joined;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            if (i) joined += "\n\n";
            joined += paragraphs[i];
        }
        return joined;
    }();
    return text;
}

// The same instructions with a blank line at the end, so that further text can be appended
// directly.
const std::string& AskOrvane::localModelPreamble() {
    static const std::string text = instructions() + "\n\n";
    return text;
}

}  // namespace orvane
