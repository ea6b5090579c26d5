/*
 * Judges language models against the computer's memory and disk, and words the texts shown about
 * them. One rule, fits(), compares a model's size plus the headroom with the memory; recommended()
 * walks part of the catalog with it, and the choice by id, the display line and the download
 * question build on one or both. The catalog and the standard model are constants, so the
 * references handed out stay valid while the program runs.
 */
#include "answer/local_model.h"

#include "base/display_text.h"

#include <array>
#include <cmath>

namespace orvane {

namespace {

const std::array<LocalModel, 4> kCatalog = {{
    {"mlx-community/Qwen3-4B-4bit", "Qwen3 4B", "Small and quick — fine for simple questions", 2.3},
    {"mlx-community/Qwen3-14B-4bit", "Qwen3 14B", "A good middle ground", 8.2},
    {"mlx-community/Qwen3-30B-A3B-4bit", "Qwen3 30B", "Smart answers, still fast", 17.0},
    {"mlx-community/Qwen3-32B-4bit", "Qwen3 32B", "The deepest thinker — takes its time", 18.0},
}};

// Catalog positions of the models tried for a recommendation, largest first.
constexpr std::array<std::size_t, 3> kRecommendable = {2, 1, 0};

double gibibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(1ull << 30); }

}  // namespace

std::span<const LocalModel> LocalModel::catalog() { return kCatalog; }

const LocalModel& LocalModel::standard() {
    static const LocalModel model{"mlx-community/Qwen3-1.7B-4bit", "Qwen3 1.7B",
                                  "The standard model \u2014 quick answers from a small download", 1.0};
    return model;
}

const LocalModel& LocalModel::recommended(std::uint64_t ramBytes) {
    // With 16 GiB the 30B model needs 17 + 8 = 25 and the 14B model 8.2 + 8 = 16.2, both too much,
    // so the 4B model with 10.3 is taken. With 24 GiB the 14B model is.
    for (std::size_t i : kRecommendable)
        if (kCatalog[i].fits(ramBytes)) return kCatalog[i];
    return kCatalog[kRecommendable.back()];
}

const LocalModel& LocalModel::named(std::string_view id, std::uint64_t ramBytes) {
    // The standard model is not in the catalog, so its id, like an empty or unknown one, ends at
    // the recommendation.
    for (const auto& m : kCatalog)
        if (m.id == id) return m;
    return recommended(ramBytes);
}

bool LocalModel::fits(std::uint64_t ramBytes) const { return approxGB + kHeadroomGiB <= gibibytes(ramBytes); }

bool LocalModel::isRecommendedFor(std::uint64_t ramBytes) const { return *this == recommended(ramBytes); }

std::string LocalModel::sizeText(double approxGB) {
    // 1.5 gives "2 GB" and 0.5 gives "500 MB". Below 1 the value is truncated, so 0.9996 shows 999
    // MB and not 1000 MB.
    if (approxGB >= 1) return std::to_string(static_cast<long long>(std::round(approxGB))) + " GB";
    return std::to_string(static_cast<long long>(std::trunc(approxGB * 1000))) + " MB";
}

std::uint64_t LocalModel::approxBytes() const { return static_cast<std::uint64_t>(approxGB * 1e9); }

LocalModel::DownloadQuestion LocalModel::downloadQuestion(std::uint64_t ramBytes, std::optional<std::uint64_t> freeBytes,
                                                          std::uint64_t bytesOnDisk, std::uint64_t diskMargin) const {
    using Verdict = DownloadQuestion::Verdict;
    DownloadQuestion q;
    q.title = "Download " + name + "?";
    // Guarded because the subtraction is unsigned: files that take up more than the approximate
    // size would wrap round to a huge number. With 8.2 GB in all and 3 GB on disk, 5.2 GB are to
    // come.
    const std::uint64_t toCome = approxBytes() > bytesOnDisk ? approxBytes() - bytesOnDisk : 0;
    const auto bytes = [](std::uint64_t n) { return byteCountText(static_cast<std::int64_t>(n)); };
    q.text = name + " downloads once from the model hub: about " + bytes(toCome) +
             (bytesOnDisk > 0 ? " still to come." : ".") + " The disk that will hold it has " +
             (freeBytes ? bytes(*freeBytes) + " free." : "an unknown amount of free space.") + " This computer has " +
             sizeText(gibibytes(ramBytes)) + " of memory";
    q.accept = "Download";
    // Memory first: freeing disk space would not help a model larger than the memory.
    if (gibibytes(ramBytes) <= approxGB) {
        q.verdict = Verdict::tooLarge;
        q.text += ".";
        q.warning = name + " needs more memory than this computer has: the model alone takes about " +
                    sizeText(approxGB) + ". Choose " + recommended(ramBytes).name + " instead.";
        q.accept.clear();
    } else if (freeBytes && *freeBytes < toCome + diskMargin) {
        // The margin is added to what is still missing, not to the whole model, so a half-fetched
        // download needs less free space. Unknown free space skips this refusal.
        q.verdict = Verdict::noSpace;
        q.text += ".";
        q.warning = "There isn’t enough free space: the download needs " + bytes(toCome + diskMargin) +
                    ", with room left for everything else. Free up space on the disk, then try again.";
        q.accept.clear();
    } else if (!fits(ramBytes)) {
        // Reached when the memory exceeds the size but falls short of size plus headroom, as for
        // the 14B model at 12 GiB, between 8.2 and 16.2. Unlike the two refusals above, it keeps
        // an accept label.
        q.verdict = Verdict::tightMemory;
        q.text += ".";
        q.warning = name + " needs more memory than this computer has to run well: it would leave less than " +
                    sizeText(kHeadroomGiB) + " for everything else, so answers may be very slow or it may fail to "
                    "load. " + recommended(ramBytes).name + " is recommended for this computer.";
        q.accept = "Download Anyway";
    } else {
        q.text += ", enough to run it.";
    }
    return q;
}

std::string LocalModel::displayDetail(std::uint64_t ramBytes) const {
    // Tested before the recommendation, since recommended() returns the 4B model even where it
    // does not fit: with 8 GiB that model needs 10.3, and this text wins.
    if (!fits(ramBytes)) return detail + " — needs more memory than this computer has";
    if (isRecommendedFor(ramBytes)) return detail + " — recommended for this computer";
    return detail;
}

}  // namespace orvane

std::size_t std::hash<orvane::LocalModel>::operator()(const orvane::LocalModel& m) const noexcept {
    // Covers the same four fields as the defaulted equality, so equal models hash alike. A field
    // added to the struct joins the comparison by itself, but not this hash.
    std::size_t h = std::hash<std::string>{}(m.id);
    for (std::size_t part : {std::hash<std::string>{}(m.name), std::hash<std::string>{}(m.detail),
                             std::hash<double>{}(m.approxGB)})
        h ^= part + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}
