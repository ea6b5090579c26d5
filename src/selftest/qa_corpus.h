#pragma once
// QACorpus: a deterministic synthetic library for the self-tests. Short
// markdown documents over twelve everyday categories, each with a subject,
// tags and a reference code ("AB-1234") that occurs exactly once in its body.
// The same count and seed always give byte-identical documents, and a corpus
// of n documents is a prefix of every larger one, so a suite knows in advance
// which file answers which question.
//
// Seeded is the small xorshift generator (13, 7, 17) that the suites draw
// their reproducible random choices from.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::QACorpus {

struct Seeded {
    std::uint64_t state = 0;  // zero stays zero: the creator picks a seed
    // One xorshift step of `state`; the new state is the value.
    std::uint64_t next();
    // lower + next() mod (upper − lower): the half-open range [lower, upper),
    // which must not be empty.
    std::int64_t intIn(std::int64_t lower, std::int64_t upper);
};

struct Category {
    const char* name;
    const char* folder;
    std::vector<const char*> tags;
    std::array<const char*, 6> subjects;
    std::array<const char*, 6> phrases;
};
// The twelve categories, in their fixed order.
const std::vector<Category>& categories();

struct Doc {
    int id = 0;
    std::string category;
    std::string folder;
    std::string name;     // "property-0000.md": lower-cased folder, "-", the id in four digits at least
    std::string subject;  // "the Maple Street lease (original)", "… (revision 2)"
    std::string token;    // two letters without I and O, "-", 1000 to 9998
    std::vector<std::string> tags;
    std::string body;
    bool operator==(const Doc&) const = default;
};

inline constexpr std::uint64_t kGoldenSeed = 0x9E3779B97F4A7C15ull;  // stands in for seed 0
inline constexpr const char* kCodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::int64_t kDistinctCodes = 24LL * 24 * 8999;

// `count` documents; a count below 0 or above the number of distinct codes
// (for which no new code could be found) gives nothing.
std::vector<Doc> build(std::int64_t count, std::uint64_t seed);

// Writes each document to root/folder/name, after removing root and making it
// again. The root, or the first file-system error (the files before it stay).
struct WriteResult {
    std::optional<std::filesystem::path> root;
    std::string error;
};
WriteResult write(const std::vector<Doc>& docs, const std::filesystem::path& root);

}  // namespace orvane::QACorpus
