/*
 * Compares text embedders on a folder of Markdown notes, by how well they retrieve and how fast
 * they run. `run` splits the notes into chunks, embeds them and a fixed set of questions, ranks
 * the chunks for each question and returns a text table; `throughput` times the embedding of a
 * repeated sample instead. Both work through `Embedder`, implemented here over the sentence
 * embedding service and over models loaded from disk, which are downloaded first when a fetch
 * function is given. Chunks, vectors, questions and ranks are tied together by position alone, so
 * none of these lists may be reordered on its own. A model that fails to load is logged and the
 * rest of the run goes on.
 */
#include "selftest/embedding_experiment.h"

#include "extract/chunker.h"
#include "extract/text_extractor.h"
#include "ml/compute_gate.h"
#include "ml/e5_embedder.h"
#include "ml/e5_loader.h"
#include "ml/hub_client.h"
#include "search/nl_embedder.h"
#include "selftest/bert_embedder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

namespace orvane::EmbeddingExperiment {

namespace {

namespace fs = std::filesystem;

// Stands in for a rank when the expected file was not found or the question has no vector. It is
// averaged like a real rank, so one miss among 24 perfect answers gives a mean of (24 + 999) / 25
// = 40.9. It must stay above 3, or misses would count as top-3 hits.
constexpr int kMissingRank = 999;
constexpr std::size_t kSpeedSample = 1000;
// Texts handed to a model in one call, and so also the amount of work done per turn at the compute
// gate.
constexpr std::size_t kBatch = 16;
constexpr std::size_t kWarmUpTexts = 8;

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits decide. In "é" (C3 A9), A9
// & C0 is 80 and counts as a continuation, while C3 & C0 is C0 and starts a character.
bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Counts code points by counting the bytes that start one. "→" is three bytes but one character,
// which keeps the report's columns aligned where a byte count would not.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuation(static_cast<unsigned char>(c)); }));
}

// The first `count` characters of a UTF-8 text.
std::string prefixCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    // The cut falls at the first byte of the character after the last one wanted, so a multi-byte
    // character is never split. For "aéb" and a count of 2, the byte of "b" at index 3 finds
    // `seen` at 2, and the first three bytes are returned.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continuation(static_cast<unsigned char>(text[i]))) continue;
        if (seen++ == count) return text.substr(0, i);
    }
    // Reached when the text has no more than `count` characters, so it comes back whole.
    return text;
}

// Padded with blanks, or cut, to exactly `width` characters.
std::string fit(const std::string& text, std::size_t width) {
    const auto length = characters(text);
    if (length >= width) return prefixCharacters(text, width);
    return text + std::string(width - length, ' ');
}

// Padded with blanks to at least `width` characters.
std::string padRight(const std::string& text, std::size_t width) {
    const auto length = characters(text);
    return length >= width ? text : text + std::string(width - length, ' ');
}

// Searching resumes where the piece was cut out, so text before that point is not looked at again.
// `piece` must not be empty: an empty one is found at the same place forever and the loop would
// not end.
std::string removeAll(std::string text, const std::string& piece) {
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
    return text;
}

// The result is limited to 127 characters; `snprintf` cuts anything longer. The arguments pass
// through C varargs, so their types must match the pattern exactly, which is why callers cast
// counts to int for %d.
template <typename... Values>
std::string format(const char* pattern, Values... values) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Line breaks go between lines and not after the last one. An empty first entry therefore makes
// the text begin with a line break, which the reports use to set themselves off from what precedes
// them.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// Embeds questions and documents in the same way, as no prefix tells them apart. A text the
// service gives no vector for keeps its place as an empty optional, so positions still match the
// input.
class SentenceEmbedder final : public Embedder {
public:
    std::string name() const override { return "NLEmbedding"; }
    std::vector<std::optional<Vector>> embedDocuments(const std::vector<std::string>& texts) override { return map(texts); }
    std::vector<std::optional<Vector>> embedQueries(const std::vector<std::string>& texts) override { return map(texts); }

private:
    static std::vector<std::optional<Vector>> map(const std::vector<std::string>& texts) {
        // Created anew for each call, so a timing of `embedDocuments` includes this construction.
        const EmbeddingService service;
        std::vector<std::optional<Vector>> vectors;
        vectors.reserve(texts.size());
        for (const auto& text : texts) vectors.push_back(service.embed(text));
        return vectors;
    }
};

// Unit vectors of a batch of texts, as a loaded model makes them.
using Encode = std::function<std::vector<Vector>(const std::vector<std::string>&)>;

// Adapts a batch-encoding function to `Embedder`. The two prefixes are the sole difference between
// embedding a question and a document; they are joined to the text as given, so any separating
// blank must be part of the prefix.
class ModelEmbedder final : public Embedder {
public:
    ModelEmbedder(Encode model, std::string name, std::string queryPrefix, std::string docPrefix)
        : model_(std::move(model)),
          name_(std::move(name)),
          queryPrefix_(std::move(queryPrefix)),
          docPrefix_(std::move(docPrefix)) {}
    std::string name() const override { return name_; }
    std::vector<std::optional<Vector>> embedDocuments(const std::vector<std::string>& texts) override {
        return encode(texts, docPrefix_);
    }
    std::vector<std::optional<Vector>> embedQueries(const std::vector<std::string>& texts) override {
        return encode(texts, queryPrefix_);
    }

private:
    std::vector<std::optional<Vector>> encode(const std::vector<std::string>& texts, const std::string& prefix) {
        std::vector<std::optional<Vector>> vectors;
        vectors.reserve(texts.size());
        // The last batch may be short: 1000 texts make 62 batches of 16 and one of 8. An empty
        // list makes no batch and never touches the gate.
        for (std::size_t start = 0; start < texts.size(); start += kBatch) {
            std::vector<std::string> batch;
            for (std::size_t i = start; i < std::min(texts.size(), start + kBatch); ++i) batch.push_back(prefix + texts[i]);
            // Each batch waits its turn with the application's own model work.
            auto batchVectors = ComputeGate::shared().withGate([&] { return model_(batch); });
            // Vectors are appended in batch order because callers match them to texts by index.
            // The model has to return one vector per text, or the following ones would shift.
            for (auto& vector : batchVectors) vectors.emplace_back(std::move(vector));
        }
        return vectors;
    }

    Encode model_;
    std::string name_, queryPrefix_, docPrefix_;
};

// A failure to load is logged and adds nothing to the list, so the report then simply has one
// column fewer.
void appendModel(std::vector<std::unique_ptr<Embedder>>& embedders, const std::string& hubBase,
                 const std::string& repository, const std::string& name, const std::string& queryPrefix,
                 const std::string& docPrefix, const LogLine& log, const Fetch& fetch) {
    std::string error;
    if (auto embedder = modelEmbedder(hubBase, repository, name, queryPrefix, docPrefix, fetch, &error)) {
        embedders.push_back(std::move(embedder));
    } else {
        log("Orvane MLX embed " + name + " load failed: " + error);
    }
}

// A snapshot that loading can read: its configuration and weights are there,
// and no file is still being downloaded.
bool modelOnDisk(const std::string& folder) {
    // A missing or unreadable folder sets `error`, the loop body is skipped and the answer is
    // false. The files may be in subfolders and come in any order, so both flags are gathered over
    // the whole walk.
    bool config = false, weights = false;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        // One partial file rejects the folder even when the configuration and weights were already
        // seen, since another needed file may still be incomplete.
        if (name.ends_with(HubClient::kPartialSuffix)) return false;
        config = config || name == "config.json";
        weights = weights || name.ends_with(".safetensors");
    }
    return config && weights;
}

}  // namespace

// The returned function reports failure, not success: an empty optional means the snapshot is
// complete, a string says why it is not. It holds its own client and endpoint, so it may outlive
// the argument.
Fetch hubFetch(const std::string& endpoint) {
    return [client = HubClient(endpoint), endpoint](const std::string& repository,
                                                    const std::string& folder) -> std::optional<std::string> {
        const auto result = client.snapshot(repository, E5Loader::kRevision, E5Loader::snapshotPatterns(), folder);
        if (result.ok) return std::nullopt;
        return "the download from " + endpoint + " did not complete: " + result.error;
    };
}

// The order of this table is the order of the query vectors, of each rank list and of the report's
// rows. `expectedFile` is compared exactly with the corpus file name, including case. The
// summary's "/25" is written into its pattern, so it must change if rows are added or removed.
const std::vector<Question>& questions() {
    static const std::vector<Question> table = {
        {"Can I move out of my rental before my agreement is finished, and what does it cost?", "apartment-lease-notes.md"},
        {"How much do I have to spend myself before my plan starts paying for a hospital stay?", "health-insurance-summary.md"},
        {"Which belt, if it snaps, will wreck my engine — and when is it due?", "car-maintenance-log.md"},
        {"Does my company add free money to my savings, and when does it fully become mine?", "retirement-planning-notes.md"},
        {"When did the team decide to launch to the public?", "team-standup-notes-march.md"},
        {"Why are the bottoms of my tomatoes turning black and leathery?", "tomato-garden-journal.md"},
        {"If my fridge stops getting cold, is any of it still covered now that the warranty ended?", "home-warranty-appliances.md"},
        {"Who is allowed to make medical decisions for me if I'm unconscious?", "will-and-estate-notes.md"},
        {"What does it look like to live in community and share what you own with others?", "faith-community-reflection.md"},
        {"When is my dog due for the shot that's required by law?", "dog-vet-records.md"},
        {"Do I need to book tickets ahead for the art museum in Florence, or can I walk up?", "travel-italy-itinerary.md"},
        {"Where should I keep money set aside for surprise costs like a car repair?", "budget-monthly-notes.md"},
        {"How do I attach a new routine onto something I already do every day?", "book-notes-atomic-habits.md"},
        {"What do I need to demonstrate to get moved up to the next level at work?", "work-performance-review.md"},
        {"How do I figure out whether refinancing is actually worth the upfront cost?", "mortgage-refinance-notes.md"},
        {"How do I make sure I don't lose my files if my house burns down or is robbed?", "computer-backup-strategy.md"},
        {"How do I stop being so frustrated when things don't go the way I planned?", "meditation-practice-log.md"},
        {"What's the point of spreading my money across lots of companies?", "investment-index-funds.md"},
        {"What's the difference between the two past tenses in Spanish?", "spanish-learning-notes.md"},
        {"What do I do if someone is choking on food and can't breathe?", "first-aid-basics.md"},
        {"Why does my home-brewed coffee taste harsh and bitter?", "coffee-brewing-notes.md"},
        {"What's the practice of reviewing all my commitments once a week, and why does it matter?", "productivity-gtd-notes.md"},
        {"How long should I let bread dough rise before I shape it into a loaf?", "sourdough-bread-recipe.md"},
        {"What are the biggest ways to lower my personal impact on the environment?", "climate-carbon-notes.md"},
        {"How do I figure out which table each guest should sit at?", "wedding-planning-checklist.md"},
    };
    return table;
}

std::unique_ptr<Embedder> sentenceEmbedder() { return std::make_unique<SentenceEmbedder>(); }

// Returns null on failure, with the reason in `error` if the caller passed one. A complete
// snapshot on disk is used without calling `fetch`; an empty `fetch` limits the function to models
// already there.
std::unique_ptr<Embedder> modelEmbedder(const std::string& hubBase, const std::string& repository,
                                        const std::string& name, const std::string& queryPrefix,
                                        const std::string& docPrefix, const Fetch& fetch, std::string* error) {
    const std::string folder = hubBase + "/models/" + repository;
    if (!modelOnDisk(folder)) {
        if (!fetch) {
            if (error) *error = "the model is not downloaded (no complete snapshot in " + folder + ")";
            return nullptr;
        }
        // After a successful fetch the folder is not checked again; the loading below is what
        // reports a snapshot it cannot use.
        if (auto failure = fetch(repository, folder)) {
            if (error) *error = std::move(*failure);
            return nullptr;
        }
    }
    std::error_code missing;
    // Both model kinds are reduced to this one function type, so `ModelEmbedder` does not depend
    // on which was loaded.
    Encode encode;
    // A WordPiece vocabulary marks a BERT encoder; otherwise the multilingual one.
    if (fs::exists(fs::path(folder) / BertModel::kVocabularyFile, missing)) {
        auto model = BertModel::load(folder, error);
        if (!model) return nullptr;
        encode = [model](const std::vector<std::string>& texts) { return model->embed(texts); };
    } else {
        auto model = E5Model::load(folder, error);
        if (!model) return nullptr;
        encode = [model](const std::vector<std::string>& texts) { return model->embed(texts); };
    }
    return std::make_unique<ModelEmbedder>(std::move(encode), name, queryPrefix, docPrefix);
}

// Reads the Markdown files directly inside the folder, not those in subfolders, and returns their
// chunks file by file. A folder that cannot be read yields an empty list, which both callers check
// for.
std::vector<Chunk> loadCorpus(const std::string& folder, bool sorted) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        entries.push_back(entry->path());
    }
    // Directory order is unspecified. Sorting by name makes the chunk order repeatable, and that
    // order settles equal scores in `rank`; the throughput run has no ranking and skips it.
    if (sorted) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    }
    std::vector<Chunk> chunks;
    for (const auto& path : entries) {
        auto extension = path.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The extension was lowered first, so "Notes.MD" is accepted as well, while the stored
        // file name keeps its original case.
        if (extension != ".md") continue;
        const auto text = TextExtractor::extractPaged(path.string());
        // A file whose text cannot be extracted is left out without a message and the others still
        // load.
        if (!text) continue;
        for (auto& piece : Chunker::split(text->text)) chunks.push_back({path.filename().string(), std::move(piece)});
    }
    return chunks;
}

// Gives the 1-based place of the best chunk from the expected file. Places count chunks, not
// files: if two chunks of another file score higher, the result is 3. Without a query vector, or
// without a scored chunk of that file, it is `kMissingRank`.
int rank(const std::optional<Vector>& query, const std::vector<Chunk>& chunks,
         const std::vector<std::optional<Vector>>& documents, const std::string& expectedFile) {
    if (!query) return kMissingRank;
    std::vector<std::pair<const std::string*, float>> scores;
    for (std::size_t j = 0; j < chunks.size() && j < documents.size(); ++j) {
        const auto& document = documents[j];
        // Chunks without a vector, or with one of another length, are not ranked at all, so they
        // take up no place above the expected file. The length check also keeps the loop below
        // within both vectors.
        if (!document || document->size() != query->size()) continue;
        float score = 0;
        // A plain dot product, which equals the cosine only when both vectors have unit length.
        for (std::size_t k = 0; k < query->size(); ++k) score += (*query)[k] * (*document)[k];
        // Points into `chunks`, which outlives this local list, to avoid copying a file name per
        // score.
        scores.emplace_back(&chunks[j].file, score);
    }
    // Highest score first; the stable sort leaves equal scores in corpus order, so repeated runs
    // give the same rank.
    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (*scores[i].first == expectedFile) return static_cast<int>(i + 1);
    }
    return kMissingRank;
}

// `ranks[e]` belongs to `names[e]`, and its entry i to question i. The report has a row per
// question with a column per embedder, then a summary line per embedder.
std::string qualityReport(const std::vector<Chunk>& chunks, const std::vector<std::string>& names,
                          const std::vector<std::vector<int>>& ranks) {
    std::set<std::string> files;
    for (const auto& chunk : chunks) files.insert(chunk.file);
    std::vector<std::string> lines = {
        "",
        "=== Embedding retrieval-quality benchmark (test corpus, pure cosine) ===",
        "Rank = position of the correct doc's best chunk (1 = perfect). Lower is better.",
        "Corpus: " + std::to_string(chunks.size()) + " chunks across " + std::to_string(files.size()) + " files",
        "",
    };
    std::string header = fit("question → expected", 42);
    // Ten characters of name in a twelve-character column leave at least two blanks between
    // neighbours, so "NLEmbedding" appears as "NLEmbeddin".
    for (const auto& name : names) header += fit(prefixCharacters(name, 10), 12);
    lines.push_back(header);
    const auto& table = questions();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string question = table[i].question;
        // Questions of up to 38 characters are shown whole; longer ones become 36 characters and
        // an ellipsis, 37 in all.
        std::string label = characters(question) < 39 ? question : prefixCharacters(question, 36) + "…";
        label += " → " + removeAll(table[i].expectedFile, ".md");
        std::string row = fit(label, 42);
        // A rank list shorter than the table shows as misses here, but the summary below averages
        // just the entries the list has.
        for (const auto& list : ranks) row += fit(std::to_string(i < list.size() ? list[i] : kMissingRank), 12);
        lines.push_back(row);
    }
    lines.push_back("");
    lines.push_back("SUMMARY (" + std::to_string(table.size()) + " questions)");
    for (std::size_t e = 0; e < names.size() && e < ranks.size(); ++e) {
        const auto& list = ranks[e];
        const auto top1 = std::count(list.begin(), list.end(), 1);
        // Ranks 1, 3 and 7 would give one top-1 hit, two top-3 hits and a mean of 3.7. Top-3
        // includes the top-1 hits.
        const auto top3 = std::count_if(list.begin(), list.end(), [](int r) { return r <= 3; });
        double sum = 0;
        for (int r : list) sum += r;
        // An empty list gives a mean of 0 instead of dividing by zero.
        const double mean = list.empty() ? 0 : sum / static_cast<double>(list.size());
        lines.push_back("  " + padRight(names[e], 24) +
                        format(" top1=%2d/25  top3=%2d/25  meanRank=%.1f", static_cast<int>(top1), static_cast<int>(top3), mean));
    }
    return joinLines(lines);
}

// Turns one measurement into a rate and projects it linearly onto larger libraries. 1000 chunks in
// 4 seconds are 250 per second, so 10k takes "40s" and 50k takes 200 seconds, shown as "3.3 min".
std::string rateLine(const std::string& label, double seconds, int sample) {
    const double rate = seconds > 0 ? sample / seconds : 0;
    const auto minutes = [rate](double count) {
        // No measured time means no rate, so a dash is shown instead of a division by zero. The
        // explicit `std::string` is needed because all returns of the lambda must have the same
        // type.
        if (rate <= 0) return std::string("-");
        const double s = count / rate;
        return s < 90 ? format("%.0fs", s) : format("%.1f min", s / 60);
    };
    return "  " + padRight(label, 26) + format(" %6.0f chunks/sec  |  10k: ", rate) + minutes(10000) +
           "   50k: " + minutes(50000) + "   100k: " + minutes(100000);
}

// Returns the finished report, or a one-line message if the corpus gave no chunks. The log
// receives load failures of the models.
std::string run(const std::string& corpus, const std::string& hubBase, const LogLine& log, const Fetch& fetch) {
    const auto chunks = loadCorpus(corpus, true);
    if (chunks.empty()) return "EMBED experiment: no chunks (corpus at " + corpus + "?)";
    std::vector<std::string> texts;
    // `texts[j]` has to stay the text of `chunks[j]`, since `rank` looks up the file of document
    // vector j there.
    for (const auto& chunk : chunks) texts.push_back(chunk.text);
    std::vector<std::string> queries;
    for (const auto& question : questions()) queries.emplace_back(question.question);

    std::vector<std::unique_ptr<Embedder>> embedders;
    embedders.push_back(sentenceEmbedder());
    // This model gets a prefix on questions and none on documents, while the next one gets a
    // prefix on both. The order of these calls is the order of the report's columns.
    appendModel(embedders, hubBase, "BAAI/bge-small-en-v1.5", "bge-small",
                "Represent this sentence for searching relevant passages: ", "", log, fetch);
    appendModel(embedders, hubBase, "intfloat/multilingual-e5-small", "ml-e5-small", "query: ", "passage: ", log, fetch);

    std::vector<std::string> names;
    std::vector<std::vector<int>> ranks;
    for (const auto& embedder : embedders) {
        const auto documents = embedder->embedDocuments(texts);
        const auto queryVectors = embedder->embedQueries(queries);
        std::vector<int> list;
        for (std::size_t i = 0; i < questions().size(); ++i) {
            // Used when an embedder returns fewer query vectors than questions; `rank` then
            // records a miss instead of reading past the end.
            const std::optional<Vector> none;
            list.push_back(rank(i < queryVectors.size() ? queryVectors[i] : none, chunks, documents,
                                questions()[i].expectedFile));
        }
        names.push_back(embedder->name());
        ranks.push_back(std::move(list));
    }
    return qualityReport(chunks, names, ranks);
}

// Measures the speed of embedding documents; the vectors themselves are discarded. Loading the
// model is kept out of its timing.
std::string throughput(const std::string& corpus, const std::string& hubBase, const LogLine& log, const Fetch& fetch) {
    std::vector<std::string> texts;
    for (auto& chunk : loadCorpus(corpus, false)) texts.push_back(std::move(chunk.text));
    // Required before filling the sample: with no texts, the loop below would add nothing and
    // never end.
    if (texts.empty()) return "throughput: no chunks";
    // Whole copies of the corpus are added until the size is reached, then the excess is cut. 300
    // chunks are added four times to make 1200 and trimmed to 1000, so rates are comparable
    // whatever the size of the corpus.
    std::vector<std::string> sample;
    while (sample.size() < kSpeedSample) sample.insert(sample.end(), texts.begin(), texts.end());
    sample.resize(kSpeedSample);
    std::size_t total = 0;
    for (const auto& text : sample) total += characters(text);

    std::vector<std::string> lines = {
        "",
        "=== Embedding throughput (" + std::to_string(kSpeedSample) + " chunks, avg " +
            std::to_string(total / kSpeedSample) + " chars) ===",
        "(NLEmbedding measured single-thread; the indexer runs a pool across ~all cores)",
    };
    using Clock = std::chrono::steady_clock;
    // A steady clock is used so that a change of the system time cannot distort the measured
    // duration.
    auto started = Clock::now();
    sentenceEmbedder()->embedDocuments(sample);
    lines.push_back(rateLine("NLEmbedding (current, 1 core)", std::chrono::duration<double>(Clock::now() - started).count()));

    std::string error;
    auto e5 =
        modelEmbedder(hubBase, "intfloat/multilingual-e5-small", "ml-e5-small", "query: ", "passage: ", fetch, &error);
    if (!e5) {
        log("Orvane MLX embed ml-e5-small load failed: " + error);
        lines.push_back("  multilingual-e5-small: load failed");
    } else {
        // A short untimed pass of at most eight texts, so that one-time costs of the first call do
        // not lower the measured rate. The clock must be restarted after it.
        e5->embedDocuments(std::vector<std::string>(texts.begin(), texts.begin() + std::min(texts.size(), kWarmUpTexts)));
        started = Clock::now();
        e5->embedDocuments(sample);
        lines.push_back(rateLine("multilingual-e5-small (MLX)", std::chrono::duration<double>(Clock::now() - started).count()));
    }
    return joinLines(lines);
}

}  // namespace orvane::EmbeddingExperiment
