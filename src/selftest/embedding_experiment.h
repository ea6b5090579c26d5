#pragma once
// A developer benchmark of text embedders over a folder of test documents:
// retrieval quality (the rank of the document that answers each of 25 fixed
// questions) and speed (chunks per second over a 1000-chunk sample). It reads
// the corpus folder, fetches missing models from the model hub into the
// download folder the application's own models use, and never touches the index.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::EmbeddingExperiment {

struct Chunk {
    std::string file;  // the document's file name
    std::string text;
};

struct Question {
    const char* question;
    const char* expectedFile;
};
// The 25 questions, in report order.
const std::vector<Question>& questions();

using Vector = std::vector<float>;

// An embedder as the benchmark compares it: a column name, and unit vectors
// for chunks and for questions (absent where none could be made).
class Embedder {
public:
    virtual ~Embedder() = default;
    virtual std::string name() const = 0;
    virtual std::vector<std::optional<Vector>> embedDocuments(const std::vector<std::string>& texts) = 0;
    virtual std::vector<std::optional<Vector>> embedQueries(const std::vector<std::string>& texts) = 0;
};

// The built-in sentence embedder, "NLEmbedding".
std::unique_ptr<Embedder> sentenceEmbedder();
// Fetches a repository's snapshot into `folder`; absent once it is complete,
// else why it is not.
using Fetch = std::function<std::optional<std::string>(const std::string& repository, const std::string& folder)>;
// The model hub's client at `endpoint`, fetching revision "main" of what an encoder loads.
Fetch hubFetch(const std::string& endpoint);

// A model of the download folder by repository id, with its prefixes. A model
// not yet there is fetched first (without `fetch` it stays missing); absent
// with `error` saying why it could not be loaded.
std::unique_ptr<Embedder> modelEmbedder(const std::string& hubBase, const std::string& repository,
                                        const std::string& name, const std::string& queryPrefix,
                                        const std::string& docPrefix, const Fetch& fetch, std::string* error);

// The ".md" files of the folder (any case), one level deep, chunked. `sorted`:
// by file name; otherwise in listing order.
std::vector<Chunk> loadCorpus(const std::string& folder, bool sorted);

// 1-based rank of the expected file's best chunk; 999 when it is not found.
int rank(const std::optional<Vector>& query, const std::vector<Chunk>& chunks,
         const std::vector<std::optional<Vector>>& documents, const std::string& expectedFile);

// The quality table for ranks per embedder (one list of 25 per name).
std::string qualityReport(const std::vector<Chunk>& chunks, const std::vector<std::string>& names,
                          const std::vector<std::vector<int>>& ranks);
// "  <label> <rate> chunks/sec  |  10k: …   50k: …   100k: …" for `sample` chunks in `seconds`.
std::string rateLine(const std::string& label, double seconds, int sample = 1000);

// Writes the load failures of models as log lines.
using LogLine = std::function<void(const std::string&)>;

// The quality run and the speed run; each returns its report. Blocking: call
// off the main thread.
std::string run(const std::string& corpus, const std::string& hubBase, const LogLine& log, const Fetch& fetch = nullptr);
std::string throughput(const std::string& corpus, const std::string& hubBase, const LogLine& log,
                       const Fetch& fetch = nullptr);

}  // namespace orvane::EmbeddingExperiment
