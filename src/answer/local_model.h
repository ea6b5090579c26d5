#pragma once
// LocalModel: one language model Orvane can download from the public model hub
// and run on this computer, the fixed catalog of the four it offers, and the
// memory rule that says which of them fits: a model fits when its size plus
// kHeadroomGiB (for the system and the user's other applications) is at most
// the computer's memory. Memory is always passed in, as the application's one
// memory figure reports it, so that every caller judges by the same number.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

struct LocalModel {
    // Memory a model leaves to everything else, in GiB.
    static constexpr double kHeadroomGiB = 8;

    std::string id;      // repository id on the hub ("organisation/repository"): the model's folder and setting
    std::string name;    // short display name
    std::string detail;  // one line shown under the name
    double approxGB = 0;  // approximate size, shown and used by the memory rule

    // The four models offered, smallest first.
    static std::span<const LocalModel> catalog();
    // The standard model: the small one behind the Fast engine, the
    // suggestions and the summaries, smaller than every catalog model.
    static const LocalModel& standard();
    // The largest of the 30B, 14B and 4B models that fits `ramBytes`; the 4B
    // model when none does. The 32B model is never recommended.
    static const LocalModel& recommended(std::uint64_t ramBytes);
    // The catalog model with exactly this id, else the recommendation.
    static const LocalModel& named(std::string_view id, std::uint64_t ramBytes);

    bool fits(std::uint64_t ramBytes) const;
    bool isRecommendedFor(std::uint64_t ramBytes) const;
    // "2 GB" from 1 GB up (rounded), else whole "MB".
    static std::string sizeText(double approxGB);
    // The model's bytes as approxGB counts them.
    std::uint64_t approxBytes() const;

    // The question asked before the model's files are fetched: what it takes,
    // from `freeBytes` on the disk that will hold it (absent: unknown), and
    // whether it fits `ramBytes` of memory. A model larger than the whole
    // memory or the free space is refused; one that fits the memory only
    // without the headroom is warned of plainly.
    struct DownloadQuestion {
        enum class Verdict { fits, tightMemory, tooLarge, noSpace };
        Verdict verdict = Verdict::fits;
        std::string title;    // "Download Qwen3 14B?"
        std::string text;     // size, free space, memory
        std::string warning;  // why it is refused or risky; empty when it fits
        std::string accept;   // the yes button; empty when it is refused
    };
    DownloadQuestion downloadQuestion(std::uint64_t ramBytes, std::optional<std::uint64_t> freeBytes,
                                      std::uint64_t bytesOnDisk, std::uint64_t diskMargin) const;

    // `detail`, followed by " — recommended for this computer" for the
    // recommended model or by " — needs more memory than this computer has"
    // for one that does not fit.
    std::string displayDetail(std::uint64_t ramBytes) const;

    bool operator==(const LocalModel&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::LocalModel> {
    std::size_t operator()(const orvane::LocalModel& m) const noexcept;
};
