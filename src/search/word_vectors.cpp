#include "search/word_vectors.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/thread_pool.h"
#include "search/search_engine.h"

#include <cblas.h>
#include <libstemmer.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace orvane {

namespace {

struct StemmerDeleter {
    void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};

bool lowerAscii(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::string englishStem(std::string_view word) {
    if (!lowerAscii(word)) return std::string(word);
    thread_local const std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer(sb_stemmer_new("english", "UTF_8"));
    if (!stemmer) return std::string(word);
    const sb_symbol* stem = sb_stemmer_stem(stemmer.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                                            static_cast<int>(word.size()));
    if (!stem) return std::string(word);
    return std::string(reinterpret_cast<const char*>(stem), static_cast<std::size_t>(sb_stemmer_length(stemmer.get())));
}

namespace {

// The four parts of speech, in the order of their files. Adjective satellites
// ("s") are adjectives.
constexpr std::array<const char*, 4> kPosNames = {"noun", "verb", "adj", "adv"};
std::optional<std::uint32_t> posIndex(char c) {
    switch (c) {
        case 'n': return 0;
        case 'v': return 1;
        case 'a':
        case 's': return 2;
        case 'r': return 3;
        default: return std::nullopt;
    }
}

// A synset's stable id: its part of speech and its byte offset in its data file.
std::uint64_t synsetKey(std::uint32_t pos, std::uint32_t offset) { return (std::uint64_t{pos} << 32) | offset; }

// How much of a linked synset's words a synset's document takes in, and
// whether a relation with many targets ("vehicle" has dozens of narrower
// kinds) shares that among them (by the square root of their number).
// Relations left out (antonyms, usage and region domains) give nothing.
struct Relation {
    std::string_view symbol;
    float weight;
    bool split;
};
constexpr std::array<Relation, 21> kRelations = {{
    {"@", 0.5f, false},   // broader kind: a bicycle is a wheeled vehicle
    {"@i", 0.5f, false},  // instance of: Lisbon is a national capital
    {"~", 0.4f, true},    // narrower kinds
    {"~i", 0.4f, true},   // instances
    {"#m", 0.5f, false},  // member of
    {"#s", 0.5f, false},  // substance of
    {"#p", 0.5f, false},  // part of: Lisbon is part of Portugal
    {"%m", 0.4f, true},   // members
    {"%s", 0.4f, true},   // substances
    {"%p", 0.4f, true},   // parts
    {"+", 0.7f, true},    // derived words: steal / stealer
    {"&", 0.5f, true},    // similar adjectives
    {"=", 0.5f, true},    // attribute: heavy / weight
    {"\\", 0.6f, true},   // pertains to / derived from
    {"^", 0.4f, true},    // see also
    {"*", 0.4f, true},    // entails: snore / sleep
    {">", 0.4f, true},    // causes
    {"$", 0.5f, true},    // verb group
    {"<", 0.5f, true},    // participle of
    {";c", 0.4f, false},  // topic: serve / tennis
    {"-c", 0.3f, true},   // the topic's members
}};
// The words of a definition and its examples, against the synset's own 1.
constexpr float kGlossWeight = 0.6f;
// The words of the broader kind's broader kind.
constexpr float kSecondBroaderWeight = 0.25f;
// The decomposition: kDimension kept of kDimension + kOversampling found,
// after kPowerIterations passes that sharpen the leading directions.
constexpr std::size_t kOversampling = 16;
constexpr std::size_t kPowerIterations = 2;
// A stem's vector is its row of U·Σ^kSingularPower, of unit length.
constexpr double kSingularPower = 0.5;
constexpr std::uint64_t kSeed = 0x6f7276616e65ull;
// Fixed partitions of the rows, whatever the number of processors, so that
// sums are added in one order on every machine.
constexpr std::size_t kBlocks = 32;
// Rows whose similarities to all rows are found at once when the neighbours
// are sought: 512 × 69,248 floats, 142 MB, for the English database.
constexpr std::size_t kNeighbourBlock = 512;
// Fewer synsets than this are no database.
constexpr std::size_t kMinSynsets = 8;

std::optional<std::uint8_t> relationOf(std::string_view symbol) {
    for (std::size_t r = 0; r < kRelations.size(); ++r) {
        if (kRelations[r].symbol == symbol) return static_cast<std::uint8_t>(r);
    }
    return std::nullopt;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

template <typename T>
std::optional<T> number(std::string_view text, int base = 10) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The lower-case runs of ASCII letters of a text.
template <typename F>
void eachAsciiWord(std::string_view text, F&& body) {
    std::string word;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        char c = at < text.size() ? text[at] : ' ';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z') {
            word.push_back(c);
        } else if (!word.empty()) {
            body(word);
            word.clear();
        }
    }
}

bool contentWord(const std::string& word) { return word.size() > 2 && !SearchEngine::stopwords().count(word); }

struct Pointer {
    std::uint64_t target;  // a synset key until resolved, then a synset index
    std::uint8_t relation;
};

struct Synset {
    std::vector<std::uint32_t> words;  // stem ids of its lemmas' words
    std::vector<std::uint32_t> gloss;  // stem ids of its definition's and examples' content words
    std::uint32_t firstPointer = 0;
    std::uint32_t pointerCount = 0;
};

// A row-major dense matrix of floats.
struct Dense {
    std::size_t rows = 0, cols = 0;
    std::vector<float> values;
    Dense(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0f) {}
    float* row(std::size_t r) { return values.data() + r * cols; }
    const float* row(std::size_t r) const { return values.data() + r * cols; }
};

// A sparse matrix by rows.
struct Sparse {
    std::size_t rows = 0, cols = 0;
    std::vector<std::uint32_t> start;  // rows + 1
    std::vector<std::uint32_t> column;
    std::vector<float> value;

    Sparse transposed() const {
        Sparse t;
        t.rows = cols;
        t.cols = rows;
        t.start.assign(cols + 1, 0);
        for (std::uint32_t c : column) ++t.start[c + 1];
        for (std::size_t c = 0; c < cols; ++c) t.start[c + 1] += t.start[c];
        t.column.resize(column.size());
        t.value.resize(value.size());
        std::vector<std::uint32_t> next(t.start.begin(), t.start.end() - 1);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::uint32_t e = start[r]; e < start[r + 1]; ++e) {
                const std::uint32_t at = next[column[e]]++;
                t.column[at] = static_cast<std::uint32_t>(r);
                t.value[at] = value[e];
            }
        }
        return t;
    }
};

void forBlocks(std::size_t rows, const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    ThreadPool::shared().parallelFor(kBlocks, [&](std::size_t b) {
        body(b, rows * b / kBlocks, rows * (b + 1) / kBlocks);
    });
}

// a · x, a sparse m×n and x a dense n×l.
Dense product(const Sparse& a, const Dense& x) {
    Dense y(a.rows, x.cols);
    forBlocks(a.rows, [&](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r) {
            float* out = y.row(r);
            for (std::uint32_t e = a.start[r]; e < a.start[r + 1]; ++e) {
                const float v = a.value[e];
                const float* in = x.row(a.column[e]);
                for (std::size_t c = 0; c < x.cols; ++c) out[c] += v * in[c];
            }
        }
    });
    return y;
}

// Rows of y taken in doubles, kRowBlock at a time.
constexpr std::size_t kRowBlock = 4096;

// yᵀ·y, in doubles.
std::vector<double> gram(const Dense& y) {
    const std::size_t l = y.cols;
    std::vector<double> out(l * l, 0.0), block;
    for (std::size_t from = 0; from < y.rows; from += kRowBlock) {
        const std::size_t rows = std::min(kRowBlock, y.rows - from);
        block.assign(y.row(from), y.row(from) + rows * l);
        cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, static_cast<int>(l), static_cast<int>(rows), 1.0,
                    block.data(), static_cast<int>(l), 1.0, out.data(), static_cast<int>(l));
    }
    for (std::size_t i = 0; i < l; ++i) {
        for (std::size_t j = 0; j < i; ++j) out[i * l + j] = out[j * l + i];
    }
    return out;
}

// y's columns made orthonormal, in place: y = q·r with r from the Cholesky
// factor of yᵀ·y, twice, as the first pass leaves rounding behind. A column
// with nothing left of its own becomes 0 rather than noise.
void orthonormalise(Dense& y) {
    const std::size_t l = y.cols;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> g = gram(y);
        double largest = 0;
        for (std::size_t i = 0; i < l; ++i) largest = std::max(largest, g[i * l + i]);
        // Cholesky, upper: g = rᵀ·r. A pivot too small to divide by keeps a
        // huge diagonal and nothing else, so that its column vanishes.
        std::vector<double> r(l * l, 0.0);
        for (std::size_t i = 0; i < l; ++i) {
            double d = g[i * l + i];
            for (std::size_t k = 0; k < i; ++k) d -= r[k * l + i] * r[k * l + i];
            if (d <= largest * 1e-14) {
                r[i * l + i] = 1e30;
                continue;
            }
            const double s = std::sqrt(d);
            r[i * l + i] = s;
            for (std::size_t j = i + 1; j < l; ++j) {
                double v = g[i * l + j];
                for (std::size_t k = 0; k < i; ++k) v -= r[k * l + i] * r[k * l + j];
                r[i * l + j] = v / s;
            }
        }
        std::vector<double> block;
        for (std::size_t from = 0; from < y.rows; from += kRowBlock) {
            const std::size_t rows = std::min(kRowBlock, y.rows - from);
            block.assign(y.row(from), y.row(from) + rows * l);
            cblas_dtrsm(CblasRowMajor, CblasRight, CblasUpper, CblasNoTrans, CblasNonUnit, static_cast<int>(rows),
                        static_cast<int>(l), 1.0, r.data(), static_cast<int>(l), block.data(), static_cast<int>(l));
            std::copy(block.begin(), block.end(), y.row(from));
        }
    }
}

// The eigenvalues (descending) and eigenvectors (columns of `vectors`) of a
// symmetric l×l matrix, by cyclic Jacobi rotations.
void symmetricEigen(std::vector<double> a, std::size_t l, std::vector<double>& values, std::vector<double>& vectors) {
    vectors.assign(l * l, 0.0);
    for (std::size_t i = 0; i < l; ++i) vectors[i * l + i] = 1.0;
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0, total = 0;
        for (std::size_t i = 0; i < l; ++i) {
            for (std::size_t j = 0; j < l; ++j) (i == j ? total : off) += a[i * l + j] * a[i * l + j];
        }
        if (off <= 1e-22 * (total + off)) break;
        for (std::size_t p = 0; p + 1 < l; ++p) {
            for (std::size_t q = p + 1; q < l; ++q) {
                const double apq = a[p * l + q];
                if (std::abs(apq) < 1e-300) continue;
                const double theta = (a[q * l + q] - a[p * l + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (std::size_t k = 0; k < l; ++k) {
                    const double akp = a[k * l + p], akq = a[k * l + q];
                    a[k * l + p] = c * akp - s * akq;
                    a[k * l + q] = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < l; ++k) {
                    const double apk = a[p * l + k], aqk = a[q * l + k];
                    a[p * l + k] = c * apk - s * aqk;
                    a[q * l + k] = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < l; ++k) {
                    const double vkp = vectors[k * l + p], vkq = vectors[k * l + q];
                    vectors[k * l + p] = c * vkp - s * vkq;
                    vectors[k * l + q] = s * vkp + c * vkq;
                }
            }
        }
    }
    std::vector<std::size_t> order(l);
    for (std::size_t i = 0; i < l; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return a[x * l + x] > a[y * l + y]; });
    values.resize(l);
    std::vector<double> sorted(l * l);
    for (std::size_t c = 0; c < l; ++c) {
        values[c] = a[order[c] * l + order[c]];
        for (std::size_t r = 0; r < l; ++r) sorted[r * l + c] = vectors[r * l + order[c]];
    }
    vectors = std::move(sorted);
}

// Standard normal numbers from a fixed 64-bit generator (splitmix64, Box–Muller):
// the same on every machine and library.
class Normals {
public:
    explicit Normals(std::uint64_t seed) : state_(seed) {}
    float next() {
        if (spare_) {
            spare_ = false;
            return saved_;
        }
        const double u1 = (static_cast<double>(bits() >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = static_cast<double>(bits() >> 11) / 9007199254740992.0;
        const double radius = std::sqrt(-2.0 * std::log(u1));
        saved_ = static_cast<float>(radius * std::sin(2 * M_PI * u2));
        spare_ = true;
        return static_cast<float>(radius * std::cos(2 * M_PI * u2));
    }

private:
    std::uint64_t bits() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
    bool spare_ = false;
    float saved_ = 0;
};

}  // namespace

class WordVectorsBuilder {
public:
    WordVectorsBuilder(std::filesystem::path directory, std::function<void(double)> progress)
        : directory_(std::move(directory)), progress_(std::move(progress)) {}

    std::shared_ptr<const WordVectors> build() {
        for (std::uint32_t pos = 0; pos < kPosNames.size(); ++pos) {
            if (!readData(pos) && pos < 2) return nullptr;
        }
        if (synsets_.size() < kMinSynsets) return nullptr;
        resolvePointers();
        tell(0.1);
        Sparse a = matrix();
        tell(0.2);
        auto vectors = std::make_shared<WordVectors>();
        reduce(a, *vectors);
        tell(0.95);
        findNeighbours(*vectors);
        for (std::uint32_t pos = 0; pos < kPosNames.size(); ++pos) readExceptions(pos, *vectors);
        vectors->index();
        vectors->version_ = WordVectors::versionOf(directory_);
        tell(1.0);
        return vectors;
    }

private:
    void tell(double share) const {
        if (progress_) progress_(share);
    }

    std::optional<std::string> slurp(const std::string& name) const {
        std::ifstream in(directory_ / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    template <typename F>
    static void eachLine(std::string_view text, F&& body) {
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // The licence at the top of each file is indented.
            if (!line.empty() && line.front() != ' ') body(line);
            at = end + 1;
        }
    }

    std::uint32_t stemId(const std::string& word) {
        const std::string stem = englishStem(word);
        const auto [it, inserted] = stemIds_.try_emplace(stem, static_cast<std::uint32_t>(stems_.size()));
        if (inserted) stems_.push_back(stem);
        return it->second;
    }

    // offset lex_filenum ss_type w_cnt (word lex_id)… p_cnt (symbol offset pos source/target)… | gloss
    bool readData(std::uint32_t pos) {
        const auto text = slurp(std::string("data.") + kPosNames[pos]);
        if (!text) return false;
        const std::size_t before = synsets_.size();
        eachLine(*text, [&](std::string_view line) {
            const std::size_t bar = line.find(" | ");
            const std::vector<std::string_view> f = fields(line.substr(0, bar));
            if (f.size() < 4) return;
            const auto offset = number<std::uint32_t>(f[0]);
            const auto words = number<std::uint32_t>(f[3], 16);
            if (!offset || !words) return;
            std::size_t at = 4 + 2 * static_cast<std::size_t>(*words);
            if (at >= f.size()) return;
            const auto pointers = number<std::uint32_t>(f[at++]);
            if (!pointers || at + 4 * static_cast<std::size_t>(*pointers) > f.size()) return;
            Synset synset;
            for (std::size_t w = 0; w < *words; ++w) {
                // "fitness_center", "galore(ip)": words apart, markers left out.
                std::string_view lemma = f[4 + 2 * w];
                lemma = lemma.substr(0, lemma.find('('));
                eachAsciiWord(lemma, [&](const std::string& word) {
                    if (contentWord(word)) synset.words.push_back(stemId(word));
                });
            }
            synset.firstPointer = static_cast<std::uint32_t>(pointers_.size());
            for (std::uint32_t p = 0; p < *pointers; ++p, at += 4) {
                const auto relation = relationOf(f[at]);
                const auto target = number<std::uint32_t>(f[at + 1]);
                const auto targetPos = f[at + 2].empty() ? std::nullopt : posIndex(f[at + 2][0]);
                if (!relation || !target || !targetPos) continue;
                pointers_.push_back({synsetKey(*targetPos, *target), *relation});
            }
            synset.pointerCount = static_cast<std::uint32_t>(pointers_.size()) - synset.firstPointer;
            if (bar != std::string_view::npos) {
                eachAsciiWord(line.substr(bar + 3), [&](const std::string& word) {
                    if (contentWord(word)) synset.gloss.push_back(stemId(word));
                });
            }
            indexOf_.emplace(synsetKey(pos, *offset), static_cast<std::uint32_t>(synsets_.size()));
            synsets_.push_back(std::move(synset));
        });
        return synsets_.size() > before;
    }

    void resolvePointers() {
        for (Synset& s : synsets_) {
            std::uint32_t kept = s.firstPointer;
            for (std::uint32_t p = s.firstPointer; p < s.firstPointer + s.pointerCount; ++p) {
                const auto found = indexOf_.find(pointers_[p].target);
                if (found == indexOf_.end()) continue;
                pointers_[kept++] = {found->second, pointers_[p].relation};
            }
            s.pointerCount = kept - s.firstPointer;
        }
    }

    // Stems × synsets: each synset's document (its words, its definition's,
    // its neighbours'), a stem's count c weighing log(1 + c) · idf, each
    // document of unit length.
    Sparse matrix() {
        const std::size_t m = stems_.size(), n = synsets_.size();
        std::vector<std::vector<std::pair<std::uint32_t, float>>> columns(n);
        std::vector<float> bag(m, 0.0f);
        std::vector<std::uint32_t> touched;
        const auto add = [&](std::uint32_t stem, float w) {
            if (bag[stem] == 0.0f) touched.push_back(stem);
            bag[stem] += w;
        };
        const std::uint8_t broader = *relationOf("@"), instanceOf = *relationOf("@i");
        for (std::size_t d = 0; d < n; ++d) {
            const Synset& s = synsets_[d];
            for (std::uint32_t w : s.words) add(w, 1.0f);
            for (std::uint32_t w : s.gloss) add(w, kGlossWeight);
            std::array<std::uint32_t, kRelations.size()> perRelation{};
            for (std::uint32_t q = 0; q < s.pointerCount; ++q) ++perRelation[pointers_[s.firstPointer + q].relation];
            for (std::uint32_t q = 0; q < s.pointerCount; ++q) {
                const Pointer& p = pointers_[s.firstPointer + q];
                const Relation& r = kRelations[p.relation];
                const float w = r.split ? r.weight / std::sqrt(static_cast<float>(perRelation[p.relation])) : r.weight;
                const Synset& t = synsets_[p.target];
                for (std::uint32_t word : t.words) add(word, w);
                if (p.relation != broader && p.relation != instanceOf) continue;
                for (std::uint32_t q2 = 0; q2 < t.pointerCount; ++q2) {
                    const Pointer& p2 = pointers_[t.firstPointer + q2];
                    if (p2.relation != broader && p2.relation != instanceOf) continue;
                    for (std::uint32_t word : synsets_[p2.target].words) add(word, kSecondBroaderWeight);
                }
            }
            std::sort(touched.begin(), touched.end());
            auto& column = columns[d];
            column.reserve(touched.size());
            for (std::uint32_t stem : touched) {
                column.emplace_back(stem, bag[stem]);
                bag[stem] = 0.0f;
            }
            touched.clear();
        }
        df_.assign(m, 0);
        for (const auto& column : columns) {
            for (const auto& [stem, w] : column) ++df_[stem];
        }
        idf_.resize(m);
        for (std::size_t i = 0; i < m; ++i) idf_[i] = df_[i] ? std::log(static_cast<float>(n) / static_cast<float>(df_[i])) : 0.0f;

        // Built by columns, kept by rows (stems).
        Sparse byColumn;
        byColumn.rows = n;
        byColumn.cols = m;
        byColumn.start.push_back(0);
        for (const auto& column : columns) {
            float norm = 0;
            for (const auto& [stem, w] : column) {
                const float v = std::log1p(w) * idf_[stem];
                norm += v * v;
            }
            const float scale = norm > 0 ? 1.0f / std::sqrt(norm) : 0.0f;
            for (const auto& [stem, w] : column) {
                byColumn.column.push_back(stem);
                byColumn.value.push_back(std::log1p(w) * idf_[stem] * scale);
            }
            byColumn.start.push_back(static_cast<std::uint32_t>(byColumn.column.size()));
        }
        return byColumn.transposed();
    }

    // A randomised truncated decomposition a ≈ u·σ·vᵀ: a sketch a·Ω, sharpened
    // by power iterations, gives an orthonormal basis q of a's leading column
    // space; the small matrix qᵀ·a's own decomposition gives u = q·w.
    void reduce(const Sparse& a, WordVectors& out) {
        // A small database has fewer directions than kDimension: the
        // coordinates past them stay 0.
        const std::size_t k = WordVectors::kDimension;
        const std::size_t l = std::min(k + kOversampling, std::min(a.rows, a.cols));
        const Sparse at = a.transposed();
        Dense omega(a.cols, l);
        Normals normals(kSeed);
        for (float& v : omega.values) v = normals.next();
        Dense y = product(a, omega);
        omega = Dense(0, 0);
        orthonormalise(y);
        for (std::size_t i = 0; i < kPowerIterations; ++i) {
            Dense z = product(at, y);
            orthonormalise(z);
            y = product(a, z);
            orthonormalise(y);
            tell(0.2 + 0.6 * static_cast<double>(i + 1) / kPowerIterations);
        }
        // bᵀ = aᵀ·q; b·bᵀ = (bᵀ)ᵀ·bᵀ, whose eigenvectors w give u = q·w.
        const Dense bt = product(at, y);
        std::vector<double> values, w;
        tell(0.85);
        symmetricEigen(gram(bt), l, values, w);
        tell(0.9);
        std::vector<double> scale(k);
        for (std::size_t c = 0; c < std::min(k, l); ++c) scale[c] = std::pow(std::max(values[c], 0.0), kSingularPower / 2);

        const std::size_t m = a.rows;
        std::vector<std::uint32_t> kept;
        for (std::uint32_t i = 0; i < m; ++i) {
            if (df_[i] > 0 && stems_[i].size() <= 255) kept.push_back(i);
        }
        // u = q·w, scaled by σ^kSingularPower, each row of unit length.
        Dense q(kept.size(), l);
        for (std::size_t r = 0; r < kept.size(); ++r) std::memcpy(q.row(r), y.row(kept[r]), l * sizeof(float));
        y = Dense(0, 0);
        std::vector<float> ws(l * k);
        for (std::size_t j = 0; j < l; ++j) {
            for (std::size_t c = 0; c < std::min(k, l); ++c) ws[j * k + c] = static_cast<float>(w[j * l + c] * scale[c]);
        }
        out.vectors_.assign(kept.size() * k, 0.0f);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(kept.size()), static_cast<int>(k),
                    static_cast<int>(l), 1.0f, q.values.data(), static_cast<int>(l), ws.data(), static_cast<int>(k), 0.0f,
                    out.vectors_.data(), static_cast<int>(k));
        for (std::size_t r = 0; r < kept.size(); ++r) {
            float* v = out.vectors_.data() + r * k;
            double norm = 0;
            for (std::size_t c = 0; c < k; ++c) norm += static_cast<double>(v[c]) * v[c];
            const float inverse = norm > 0 ? static_cast<float>(1.0 / std::sqrt(norm)) : 0.0f;
            for (std::size_t c = 0; c < k; ++c) v[c] *= inverse;
        }
        // The directions all stems' vectors lean to, each stem weighing as
        // often as it occurs: first their mean, then the leading eigenvectors
        // of what is left (uᵀ·diag(df)·u without the mean).
        std::vector<double> mean(k, 0.0);
        out.rows_.reserve(kept.size());
        for (std::size_t r = 0; r < kept.size(); ++r) {
            const std::uint32_t i = kept[r];
            out.rows_.emplace(stems_[i], WordVectors::Row{static_cast<std::uint32_t>(r), idf_[i]});
            const float* v = out.vectors_.data() + r * k;
            for (std::size_t c = 0; c < k; ++c) mean[c] += static_cast<double>(df_[i]) * v[c];
        }
        double length = 0;
        for (double c : mean) length += c * c;
        length = std::sqrt(length);
        for (double& c : mean) c = length > 0 ? c / length : 0.0;
        Dense weighted(kept.size(), k);
        for (std::size_t r = 0; r < kept.size(); ++r) {
            const float root = std::sqrt(static_cast<float>(df_[kept[r]]));
            const float* v = out.vectors_.data() + r * k;
            double along = 0;
            for (std::size_t c = 0; c < k; ++c) along += v[c] * mean[c];
            float* dst = weighted.row(r);
            for (std::size_t c = 0; c < k; ++c) dst[c] = root * static_cast<float>(v[c] - along * mean[c]);
        }
        std::vector<double> directions;
        symmetricEigen(gram(weighted), k, values, directions);
        out.common_.assign(WordVectors::kCommonDirections * k, 0.0f);
        for (std::size_t c = 0; c < k; ++c) out.common_[c] = static_cast<float>(mean[c]);
        for (std::size_t d = 1; d < WordVectors::kCommonDirections; ++d) {
            for (std::size_t c = 0; c < k; ++c) out.common_[d * k + c] = static_cast<float>(directions[c * k + d - 1]);
        }
    }

    // Each row's WordVectors::kNeighbours nearest other rows. The rows'
    // cosines to one another, a block of rows at a time (the whole product
    // would take tens of gigabytes) and each pair once: a block against
    // itself and the rows after it, whose lists it offers itself to as well.
    // Each list is offered its candidates in the order of their rows, and a
    // tie keeps the earlier row, so the same vectors give the same lists.
    static void findNeighbours(WordVectors& out) {
        constexpr std::size_t k = WordVectors::kDimension, kept = WordVectors::kNeighbours;
        const std::size_t rows = out.vectors_.size() / k;
        out.neighbours_.assign(rows * kept, WordVectors::Neighbour{});
        const auto offer = [&](std::size_t row, std::size_t candidate, float similarity) {
            WordVectors::Neighbour* best = out.neighbours_.data() + row * kept;
            if (best[kept - 1].row != WordVectors::kNoRow && similarity <= best[kept - 1].similarity) return;
            std::size_t at = kept - 1;
            while (at > 0 && (best[at - 1].row == WordVectors::kNoRow || similarity > best[at - 1].similarity)) {
                best[at] = best[at - 1];
                --at;
            }
            best[at] = {static_cast<std::uint32_t>(candidate), similarity};
        };
        const std::size_t block = std::min<std::size_t>(kNeighbourBlock, rows);
        std::vector<float> similarity(block * rows);
        for (std::size_t from = 0; from < rows; from += block) {
            const std::size_t count = std::min(block, rows - from), width = rows - from;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(width),
                        static_cast<int>(k), 1.0f, out.vectors_.data() + from * k, static_cast<int>(k),
                        out.vectors_.data() + from * k, static_cast<int>(k), 0.0f, similarity.data(),
                        static_cast<int>(width));
            // The block's rows: their neighbours from the block's first row on
            // (the earlier rows offered themselves in earlier blocks).
            forBlocks(count, [&](std::size_t, std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i) {
                    const float* s = similarity.data() + i * width;
                    for (std::size_t j = 0; j < width; ++j) {
                        if (j != i) offer(from + i, from + j, s[j]);
                    }
                }
            });
            // The rows after the block: the block's rows offered, in order.
            forBlocks(width - count, [&](std::size_t, std::size_t first, std::size_t last) {
                for (std::size_t i = 0; i < count; ++i) {
                    const float* s = similarity.data() + i * width + count;
                    for (std::size_t j = first; j < last; ++j) offer(from + count + j, from + i, s[j]);
                }
            });
        }
    }

    // "inflected base…": an irregular form ("stole steal", "thieves thief")
    // has its base's vector.
    void readExceptions(std::uint32_t pos, WordVectors& out) const {
        const auto text = slurp(std::string(kPosNames[pos]) + ".exc");
        if (!text) return;
        eachLine(*text, [&](std::string_view line) {
            const std::vector<std::string_view> f = fields(line);
            if (f.size() < 2 || !lowerAscii(f[0])) return;
            const std::string stem = englishStem(f[0]);
            if (out.rows_.count(stem)) return;
            for (std::size_t b = 1; b < f.size(); ++b) {
                if (!lowerAscii(f[b])) continue;
                const auto found = out.rows_.find(englishStem(f[b]));
                if (found == out.rows_.end()) continue;
                const WordVectors::Row row = found->second;
                out.rows_.emplace(stem, row);
                break;
            }
        });
    }

    std::filesystem::path directory_;
    std::function<void(double)> progress_;
    std::vector<Synset> synsets_;
    std::vector<Pointer> pointers_;
    std::unordered_map<std::uint64_t, std::uint32_t> indexOf_;
    std::unordered_map<std::string, std::uint32_t> stemIds_;
    std::vector<std::string> stems_;
    std::vector<std::uint32_t> df_;
    std::vector<float> idf_;
};

std::shared_ptr<const WordVectors> WordVectors::build(const std::filesystem::path& directory,
                                                      const std::function<void(double)>& progress) {
    return WordVectorsBuilder(directory, progress).build();
}

namespace {

// The data file: a header line naming the format, one naming the data, one the
// dimension, then the count of stems, each stem (its length as one byte, its
// bytes, its row and its weight as little-endian 32-bit values), the count of
// rows, the rows and the common directions as 32-bit floats, and each row's
// neighbours (their row and similarity as 32-bit values, 0xffffffff past the
// last). A file of format 2 (no neighbours) is not read: the program and its
// data file are made together, and a program of format 2 refuses this one by
// its first line, so neither misreads the other.
constexpr std::string_view kFileMagic = "orvane word vectors 3\n";
// A file larger than this is not read.
constexpr std::size_t kMaxFileBytes = 512u << 20;

std::string fileHeader(const std::string& version) {
    return std::string(kFileMagic) + version + "\n" + std::to_string(WordVectors::kDimension) + "\n";
}

template <typename T>
void appendRaw(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T>
bool readRaw(std::string_view bytes, std::size_t& at, T& value) {
    if (bytes.size() - at < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

}  // namespace

std::string WordVectors::serialised() const {
    std::vector<std::pair<std::string_view, Row>> rows(rows_.begin(), rows_.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    appendRaw(out, static_cast<std::uint32_t>(rows.size()));
    for (const auto& [stem, row] : rows) {
        out.push_back(static_cast<char>(stem.size()));
        out.append(stem);
        appendRaw(out, row.index);
        appendRaw(out, row.weight);
    }
    appendRaw(out, static_cast<std::uint32_t>(vectors_.size() / kDimension));
    out.append(reinterpret_cast<const char*>(vectors_.data()), vectors_.size() * sizeof(float));
    out.append(reinterpret_cast<const char*>(common_.data()), common_.size() * sizeof(float));
    for (const Neighbour& n : neighbours_) {
        appendRaw(out, n.row);
        appendRaw(out, n.similarity);
    }
    return out;
}

bool WordVectors::parse(std::string_view bytes) {
    std::size_t at = 0;
    std::uint32_t count = 0;
    if (!readRaw(bytes, at, count) || count == 0 || count > bytes.size()) return false;
    std::vector<std::pair<std::string, Row>> rows;
    rows.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at >= bytes.size()) return false;
        const std::size_t length = static_cast<unsigned char>(bytes[at++]);
        if (length == 0 || bytes.size() - at < length) return false;
        std::string stem(bytes.substr(at, length));
        at += length;
        Row row;
        if (!readRaw(bytes, at, row.index) || !readRaw(bytes, at, row.weight) || !std::isfinite(row.weight)) return false;
        rows.emplace_back(std::move(stem), row);
    }
    std::uint32_t vectorRows = 0;
    if (!readRaw(bytes, at, vectorRows)) return false;
    const std::size_t floats = (static_cast<std::size_t>(vectorRows) + kCommonDirections) * kDimension;
    const std::size_t neighbours = static_cast<std::size_t>(vectorRows) * kNeighbours;
    if (bytes.size() - at != floats * sizeof(float) + neighbours * sizeof(Neighbour)) return false;
    vectors_.resize(static_cast<std::size_t>(vectorRows) * kDimension);
    std::memcpy(vectors_.data(), bytes.data() + at, vectors_.size() * sizeof(float));
    at += vectors_.size() * sizeof(float);
    common_.resize(kCommonDirections * kDimension);
    std::memcpy(common_.data(), bytes.data() + at, common_.size() * sizeof(float));
    at += common_.size() * sizeof(float);
    if (!std::all_of(vectors_.begin(), vectors_.end(), [](float v) { return std::isfinite(v); })) return false;
    neighbours_.resize(neighbours);
    for (Neighbour& n : neighbours_) {
        if (!readRaw(bytes, at, n.row) || !readRaw(bytes, at, n.similarity)) return false;
        if (n.row != kNoRow && (n.row >= vectorRows || !std::isfinite(n.similarity))) return false;
    }
    rows_.reserve(rows.size());
    for (auto& [stem, row] : rows) {
        if (row.index >= vectorRows || !rows_.emplace(std::move(stem), row).second) return false;
    }
    index();
    return true;
}

void WordVectors::index() {
    rowStems_.clear();
    rowStems_.reserve(rows_.size());
    largestWeight_ = 0;
    for (const auto& [stem, row] : rows_) {
        rowStems_.emplace_back(row.index, stem);
        largestWeight_ = std::max(largestWeight_, row.weight);
    }
    std::sort(rowStems_.begin(), rowStems_.end());
    filled_ = 0;
    for (std::size_t at = 0; at < vectors_.size(); ++at) {
        if (vectors_[at] != 0.0f) filled_ = std::max(filled_, at % kDimension + 1);
    }
}

std::string WordVectors::dataVersionOf(const std::filesystem::path& directory) {
    std::uintmax_t bytes = 0;
    for (std::size_t pos = 0; pos < kPosNames.size(); ++pos) {
        for (const std::string& name : {std::string("data.") + kPosNames[pos], std::string(kPosNames[pos]) + ".exc"}) {
            std::error_code error;
            const auto size = std::filesystem::file_size(directory / name, error);
            if (!error) bytes += size;
            else if (pos < 2 && name.starts_with("data.")) return {};
        }
    }
    return "wordnet-" + std::to_string(bytes);
}

std::string WordVectors::versionOf(const std::filesystem::path& directory) {
    const std::string data = dataVersionOf(directory);
    // The method's name: a change of it makes other vectors from the same data.
    return data.empty() ? data : data + "-svd1";
}

bool WordVectors::save(const std::filesystem::path& file, std::string* error) const {
    return writeFileAtomically(file.string(), fileHeader(version_) + serialised(), error);
}

std::shared_ptr<const WordVectors> WordVectors::load(const std::filesystem::path& file) {
    const std::string version = versionOfFile(file);
    if (version.empty()) return nullptr;
    const std::string header = fileHeader(version);
    std::string bytes;
    if (!readWholeFile(file.string(), bytes, kMaxFileBytes) || !bytes.starts_with(header)) return nullptr;
    auto vectors = std::make_shared<WordVectors>();
    if (!vectors->parse(std::string_view(bytes).substr(header.size()))) return nullptr;
    vectors->version_ = version;
    return vectors;
}

std::string WordVectors::versionOfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(kFileMagic.size() + 256, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (!head.starts_with(kFileMagic)) return {};
    const std::size_t end = head.find('\n', kFileMagic.size());
    if (end == std::string::npos || end == kFileMagic.size()) return {};
    std::string version = head.substr(kFileMagic.size(), end - kFileMagic.size());
    // The dimension follows: vectors of another length are not these.
    return head.starts_with(fileHeader(version)) ? version : std::string();
}

std::filesystem::path WordVectors::englishFile() {
    if (const char* chosen = std::getenv("ORVANE_WORD_VECTORS")) return chosen;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    for (const std::filesystem::path& candidate :
         {program.parent_path() / kFileName, program.parent_path() / ".." / "share" / "orvane" / kFileName}) {
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    return {};
}

std::shared_ptr<const WordVectors> WordVectors::english() {
    static const std::shared_ptr<const WordVectors> vectors = [] {
        const std::filesystem::path file = englishFile();
        return file.empty() ? std::shared_ptr<const WordVectors>() : load(file);
    }();
    return vectors;
}

std::span<const float> WordVectors::vectorOf(std::string_view stem) const {
    const auto found = rows_.find(stem);
    if (found == rows_.end()) return {};
    return std::span<const float>(vectors_).subspan(static_cast<std::size_t>(found->second.index) * kDimension, kDimension);
}

std::vector<std::pair<std::string, float>> WordVectors::nearest(std::string_view stem, std::size_t count,
                                                                float minSimilarity) const {
    const auto found = rows_.find(stem);
    if (found == rows_.end()) return {};
    std::vector<std::pair<std::string, float>> out;
    const std::size_t first = static_cast<std::size_t>(found->second.index) * kNeighbours;
    for (std::size_t i = 0; i < std::min(count, kNeighbours); ++i) {
        const Neighbour& n = neighbours_[first + i];
        if (n.row == kNoRow || n.similarity < minSimilarity) break;
        auto it = std::lower_bound(rowStems_.begin(), rowStems_.end(), std::pair<std::uint32_t, std::string>(n.row, {}));
        for (; it != rowStems_.end() && it->first == n.row; ++it) out.emplace_back(it->second, n.similarity);
    }
    return out;
}

float WordVectors::weightOf(std::string_view stem) const {
    const auto found = rows_.find(stem);
    return found == rows_.end() ? 0.0f : found->second.weight;
}

}  // namespace orvane
