#include "answer/local_model.h"

#include <array>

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

const LocalModel& LocalModel::recommended(std::uint64_t ramBytes) {
    for (std::size_t i : kRecommendable)
        if (kCatalog[i].fits(ramBytes)) return kCatalog[i];
    return kCatalog[kRecommendable.back()];
}

const LocalModel& LocalModel::named(std::string_view id, std::uint64_t ramBytes) {
    for (const auto& m : kCatalog)
        if (m.id == id) return m;
    return recommended(ramBytes);
}

bool LocalModel::fits(std::uint64_t ramBytes) const { return approxGB + kHeadroomGiB <= gibibytes(ramBytes); }

bool LocalModel::isRecommendedFor(std::uint64_t ramBytes) const { return *this == recommended(ramBytes); }

std::string LocalModel::displayDetail(std::uint64_t ramBytes) const {
    if (!fits(ramBytes)) return detail + " — needs more memory than this computer has";
    if (isRecommendedFor(ramBytes)) return detail + " — recommended for this computer";
    return detail;
}

}  // namespace orvane

std::size_t std::hash<orvane::LocalModel>::operator()(const orvane::LocalModel& m) const noexcept {
    std::size_t h = std::hash<std::string>{}(m.id);
    for (std::size_t part : {std::hash<std::string>{}(m.name), std::hash<std::string>{}(m.detail),
                             std::hash<double>{}(m.approxGB)})
        h ^= part + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}
