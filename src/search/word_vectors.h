#pragma once
// WordVectors: what English words mean, as one dense unit vector per word stem,
// made from the WordNet database Debian ships (wordnet-base, /usr/share/wordnet).
//
// Every synset is read as a short document: its own words, the content words
// of its definition and examples, and, lighter, the words of the synsets it is
// linked to (broader and narrower kinds, wholes and parts, derived words,
// similar adjectives, entailments). A stem's row counts the documents it is in,
// weighted by how rare the stem is, and a truncated singular value
// decomposition of that stems-by-documents matrix gives each stem
// kDimension coordinates: stems that share documents, or whose documents share
// words, come out near ("hotel" and "lodging", "thief" and "steal", "landlord"
// and "lease"), unrelated ones near 0 ("galaxy" and "invoice").
//
// Made when the program is built (make_word_vectors.cpp), from the files
// alone: the same files give the same vectors (a fixed seed, fixed work
// partitions), and with them each stem's nearest stems. The program reads
// them from the data file installed beside it.
// Immutable after loading, so any number of threads may read it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

// The English Snowball stem of a word of lower-case ASCII letters
// ("terminated" and "termination" both give "termin"); any other word stays as
// it is. Thread-safe (one stemmer per thread).
std::string englishStem(std::string_view word);

class WordVectors {
public:
    static constexpr std::size_t kDimension = 256;
    // Where Debian installs the English WordNet.
    static constexpr const char* kDebianDirectory = "/usr/share/wordnet";
    // The data file's name, beside the program or in its share/orvane folder.
    static constexpr const char* kFileName = "word-vectors.bin";

    // Reads the database files in `directory` (data.*, index.*, *.exc) and
    // reduces them. Null when a data file of nouns or verbs is missing or
    // gives too few synsets; malformed lines are skipped. `progress`, when
    // set, is told the share done (0 to 1) now and then.
    static std::shared_ptr<const WordVectors> build(const std::filesystem::path& directory,
                                                    const std::function<void(double)>& progress = {});
    // Writes the vectors to `file` whole or not at all; false (and `error`
    // set) when it could not be written.
    bool save(const std::filesystem::path& file, std::string* error = nullptr) const;
    // The vectors save() wrote to `file`; null when it is missing, of another
    // format or damaged.
    static std::shared_ptr<const WordVectors> load(const std::filesystem::path& file);
    // The version() of the vectors in `file`, read from its first lines alone;
    // empty when it is missing or of another format.
    static std::string versionOfFile(const std::filesystem::path& file);
    // The machine's data file: ORVANE_WORD_VECTORS when set (an empty value:
    // none), else kFileName beside the running program or in its
    // ../share/orvane folder, the first that exists; empty when there is none
    // (the program was built without WordNet).
    static std::filesystem::path englishFile();
    // The vectors of englishFile(), read on the first call; null without it.
    static std::shared_ptr<const WordVectors> english();
    // Names the data in `directory` (the files' sizes); empty when its nouns'
    // or verbs' files are missing.
    static std::string dataVersionOf(const std::filesystem::path& directory);
    // What version() will be for vectors made from `directory`, without
    // making them; empty when its nouns' or verbs' files are missing.
    static std::string versionOf(const std::filesystem::path& directory);

    // The unit vector of a stem as englishStem gives it, or of an irregular
    // form's base ("stole": "steal"); empty for a stem the database does not know.
    std::span<const float> vectorOf(std::string_view stem) const;
    // Each row's kNeighbours nearest rows (by their vectors' cosine) are
    // found when the vectors are made and kept with them, so that a query's
    // words find their neighbours without a scan of every stem.
    static constexpr std::size_t kNeighbours = 3;
    // At most `count` (≤ kNeighbours) of the stems nearest to `stem`, of a
    // cosine at least `minSimilarity`, nearest first (ties: the earlier row);
    // `stem` itself and the irregular forms that share its vector left out.
    // A neighbouring row an irregular form shares with its base gives both.
    // Empty for an unknown stem.
    std::vector<std::pair<std::string, float>> nearest(std::string_view stem, std::size_t count,
                                                       float minSimilarity) const;
    // How much a stem says about a text: its inverse document frequency over
    // the synsets, so "take" (in hundreds of them) weighs little and
    // "mortgage" much. 0 for an unknown stem.
    float weightOf(std::string_view stem) const;
    // The largest weightOf of any stem: that of a stem in one synset.
    float largestWeight() const { return largestWeight_; }
    // The directions every text's mean of word vectors leans to, leading
    // first: the principal directions of all stems' vectors, each stem
    // weighing by how often it occurs (the first is near their mean). Texts
    // are compared without them. kCommonDirections unit vectors, one after
    // the other.
    static constexpr std::size_t kCommonDirections = 16;
    std::span<const float> commonDirections() const { return common_; }

    // Names the data the vectors were made from and how: other data or another
    // method, other vectors.
    const std::string& version() const { return version_; }
    std::size_t stemCount() const { return rows_.size(); }
    // How many of the kDimension coordinates the data fills: a small database
    // has fewer directions than kDimension, and the coordinates past them
    // are 0 in every vector.
    std::size_t filledDimensions() const { return filled_; }

    // Use build().
    WordVectors() = default;

private:
    struct StemHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Row {
        std::uint32_t index = 0;
        float weight = 0;
    };
    std::string serialised() const;
    bool parse(std::string_view bytes);

    static constexpr std::uint32_t kNoRow = 0xffffffffu;
    struct Neighbour {
        std::uint32_t row = kNoRow;
        float similarity = 0;
    };
    // What parse() and the builder derive from the rows: the stems of each
    // row, the filled dimensions and the largest weight.
    void index();

    std::unordered_map<std::string, Row, StemHash, std::equal_to<>> rows_;
    std::vector<float> vectors_;  // rows × kDimension
    std::vector<float> common_;
    std::vector<Neighbour> neighbours_;  // rows × kNeighbours, nearest first, kNoRow past the last
    // The stems of each row, by row: an irregular form shares its base's.
    std::vector<std::pair<std::uint32_t, std::string>> rowStems_;
    std::size_t filled_ = 0;
    float largestWeight_ = 0;
    std::string version_;

    friend class WordVectorsBuilder;
};

}  // namespace orvane
