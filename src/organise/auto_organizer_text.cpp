// What the organiser says to the model (instructions, prompts, answer
// schemas) and what it does to the model's words before they become proposals.

#include "organise/auto_organizer.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <set>

namespace orvane {

// Prompt text and cleanup code depend on each other. The model is asked for lowercase tags or a
// verbatim existing one, and cleanTags then enforces the lowercase and restores the user's own
// spelling. Change the wording and the cleanup together.
const std::string_view AutoOrganizer::kTagInstructions =
    "You help someone organise their own files with tags. You are given one line per file \u2014 a summary or its "
    "opening text \u2014 and the tags they already use. Suggest 1 tag per file (2 only when the second clearly adds "
    "something) saying what the file is ABOUT, as specifically as a person would file it: \"recipes\", \"travel\", "
    "\"pets\", \"taxes\", \"invoices\", not vague words. If one of their existing tags genuinely describes the file, "
    "use it verbatim; if none does, invent a short new one (1-2 words, lowercase). Never stretch an existing tag to "
    "fit a file it doesn't describe \u2014 a wrong tag is worse than a new one. Prefer a tag that several files in "
    "the list could share over one that fits a single file (\"recipes\", not \"bread\" and \"soup\"; \"lease\", not "
    "\"lease notice\"). Never suggest a tag that merely repeats the file's name. Give a one-clause reason per file.";

// Asks for 1-3 words in Title Case without punctuation, the same shape that cleanCairnName imposes
// on whatever comes back.
const std::string_view AutoOrganizer::kCairnInstructions =
    "You help someone group their own files into folders (called Cairns). You are given one line per file \u2014 a "
    "summary or its opening text. Group files that belong together, and name each group the way a person would "
    "name a folder: short, 1-3 words, Title Case, no punctuation. Every file must appear in exactly one group. Aim "
    "for a FEW groups \u2014 roughly one per three to five files \u2014 by merging files about the same kind of "
    "thing (two recipes belong together in \"Recipes\"; every lease-related document in \"Lease\"). A one-file "
    "group is only right when nothing else is like it. Give a one-clause reason per group.";

namespace {

using nlohmann::ordered_json;

ordered_json described(ordered_json field, std::string_view description) {
    field["description"] = description;
    return field;
}

ordered_json arrayOf(ordered_json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// Builds an object schema whose "required" list names every property passed in, so a field added
// to a schema below becomes mandatory without further work. The names are collected before
// properties is moved into the result; reversing that would read a moved-from value. Because
// ordered_json keeps insertion order, the fields appear in the schema as written, with "why" after
// the pick it explains.
ordered_json object(std::string_view title, ordered_json properties) {
    ordered_json required = ordered_json::array();
    for (const auto& [name, _] : properties.items()) required.push_back(name);
    return {{"type", "object"}, {"title", title}, {"properties", std::move(properties)}, {"required", required}};
}

const ordered_json kString = {{"type", "string"}};
const ordered_json kInteger = {{"type", "integer"}};

// The name of a file as the prompts quote it, and its line cut to `chars`.
void appendFileLine(std::string& out, const AutoOrganizer::Brief& brief, bool withTags, int chars) {
    // The id is what ties an answer back to a file: both schemas ask for ids, not names, so two
    // files with the same name stay distinct.
    out += "- id " + std::to_string(brief.id) + ": \"" + brief.name + "\"";
    if (withTags && !brief.existingTags.empty()) {
        out += " (already tagged: ";
        for (std::size_t i = 0; i < brief.existingTags.size(); ++i) out += (i ? ", " : "") + brief.existingTags[i];
        out += ")";
    }
    // Zero or a negative count leaves the line out, and the check also keeps a negative number
    // from turning into a huge size_t. The cut is made in graphemes, so an accented letter or
    // emoji is not split.
    if (chars > 0) out += " \u2014 " + graphemePrefix(brief.line, static_cast<std::size_t>(chars));
    out += "\n";
}

// Shared by both cleaners as the trimming test, so quotes, full stops and blanks around a model's
// answer are removed the same way for tags and for names.
bool isBlankOrPunctuation(char32_t c) { return isWhitespaceCodePoint(c) || isPunctuationCodePoint(c); }

}  // namespace

const std::string& AutoOrganizer::tagSchema() {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. Building it lazily also matters because kString and kInteger are
    // initialised at start-up and must exist before they are copied in.
    static const std::string schema =
        object("TagBatch",
               {{"files",
                 described(arrayOf(object(
                               "TagPick",
                               {{"fileId", kInteger},
                                {"tags", described(arrayOf(kString),
                                                   "1 tag, or 2 when the second clearly adds something. Use one of "
                                                   "the user's EXISTING tags verbatim only when it genuinely "
                                                   "describes the file; otherwise a new short tag (1-2 words, "
                                                   "lowercase).")},
                                {"why", described(kString, "One short clause saying why these tags fit this file.")}})),
                           "One entry per file id given, in the same order.")}})
            .dump();
    return schema;
}

const std::string& AutoOrganizer::cairnSchema() {
    static const std::string schema =
        object("CairnBatch",
               {{"cairns",
                 described(arrayOf(object(
                               "CairnPick",
                               {{"name", described(kString, "A short, folder-like name: 1-3 words, Title Case, no "
                                                            "punctuation.")},
                                {"fileIds", arrayOf(kInteger)},
                                {"why", described(kString, "One short clause saying what these files have in common.")}})),
                           "Groups of related files. Every file id given must appear in exactly one group. Prefer "
                           "2-6 groups; a group can hold one file if nothing else belongs with it.")}})
            .dump();
    return schema;
}

std::string AutoOrganizer::tagPrompt(const std::vector<Brief>& briefs, const std::vector<std::string>& vocabulary) {
    std::string out = "TAGS THIS PERSON ALREADY USES (reuse only when one truly fits): ";
    if (vocabulary.empty()) out += "(none yet)";
    // Only the first kVocabularyInPrompt tags are sent, so the order of the vocabulary decides
    // which ones the model sees.
    for (std::size_t i = 0; i < vocabulary.size() && i < kVocabularyInPrompt; ++i) out += (i ? ", " : "") + vocabulary[i];
    out += "\n\nFILES:\n";
    for (const auto& brief : briefs) appendFileLine(out, brief, true, static_cast<int>(kTagLineChars));
    return out;
}

std::string AutoOrganizer::cairnPrompt(const std::vector<Brief>& briefs, int lineChars) {
    std::string out = "FILES:\n";
    // Existing tags are left out here, since folders are grouped by content alone. With lineChars
    // at 0 each file is reduced to its id and name.
    for (const auto& brief : briefs) appendFileLine(out, brief, false, lineChars);
    return out;
}

// Turns the model's raw tags into ones fit to propose, keeping their order. For example,
// {"recipes.", "RECIPES"} with the vocabulary {"Recipes"} gives {"Recipes"}: both trim and
// lowercase to "recipes", both take the user's spelling, and the second is dropped as a duplicate.
std::vector<std::string> AutoOrganizer::cleanTags(const std::vector<std::string>& tags,
                                                  const std::vector<std::string>& vocabulary) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (const auto& raw : tags) {
        const std::string tag(trimmed(raw, isBlankOrPunctuation));
        // An over-long tag is dropped whole, not shortened, because a cut tag could read as a
        // different word.
        if (tag.empty() || graphemeCount(tag) > kMaxTagChars) continue;
        const std::string lower = lowercased(tag);
        std::string chosen = lower;
        // Case is ignored in the comparison, and the first matching name wins if the vocabulary
        // holds several spellings. Without a match the lowercase form stands.
        for (const auto& name : vocabulary) {
            if (lowercased(name) == lower) {
                chosen = name;
                break;
            }
        }
        // Duplicates are judged by lowercase form while the chosen spelling is what gets stored.
        // The insertion is evaluated first, so chosen is still intact when its key is made.
        if (taken.insert(lowercased(chosen)).second) out.push_back(std::move(chosen));
    }
    return out;
}

// Works in three passes: punctuation to blanks, blanks to words, words to Title Case.
// "tax-returns." is trimmed to "tax-returns", spaced to "tax returns" and, if kCairnNameWords
// admits two words, comes out as "Tax Returns". A name made only of blanks and punctuation gives
// an empty string.
std::string AutoOrganizer::cleanCairnName(std::string_view name) {
    const std::string_view core = trimmed(name, isBlankOrPunctuation);
    // Inner runs of punctuation become one blank.
    std::string spaced;
    bool inPunctuation = false;
    for (std::size_t at = 0; at < core.size();) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(core, at, c);
        if (isPunctuationCodePoint(c)) {
            if (!inPunctuation) spaced += ' ';
            inPunctuation = true;
        } else {
            spaced.append(core.substr(at, next - at));
            inPunctuation = false;
        }
        at = next;
    }
    // Words are split at spaces and tabs; a line break stays inside its word.
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end on purpose: that extra step counts as a blank and flushes the
    // last word, which would otherwise be lost.
    for (std::size_t at = 0; at <= spaced.size();) {
        char32_t c = 0;
        const std::size_t next = at < spaced.size() ? decodeCodePoint(spaced, at, c) : at + 1;
        const bool blank = at == spaced.size() || (isWhitespaceCodePoint(c) && c != U'\n' && c != U'\r' &&
                                                   c != U'\v' && c != U'\f' && c != U'\u0085' &&
                                                   c != U'\u2028' && c != U'\u2029');
        if (blank) {
            // Empty words come from neighbouring blanks, as in "a - b", and are skipped. Words
            // beyond the limit are silently dropped. The clear below makes word usable again after
            // the move.
            if (!word.empty() && words.size() < kCairnNameWords) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(spaced.substr(at, next - at));
        }
        at = next;
    }
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        // Capitalised within each word, line breaks delimiting words too.
        bool start = true;
        for (std::size_t at = 0; at < w.size();) {
            char32_t c = 0;
            const std::size_t next = decodeCodePoint(w, at, c);
            const std::string_view piece = std::string_view(w).substr(at, next - at);
            // Only the first code point of a word keeps a capital, so "TAX" becomes "Tax". Pieces
            // are appended to a new string because changing case can change the number of bytes.
            out += start ? uppercased(piece) : lowercased(piece);
            start = isWhitespaceCodePoint(c);
            at = next;
        }
    }
    return out;
}

}  // namespace orvane
