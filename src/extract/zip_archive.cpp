// ZIP members into memory through libarchive, under caps.

#include "extract/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace orvane::ZipArchive {
namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

ArchivePtr openZip(const std::string& path) {
    ArchivePtr a(archive_read_new(), &archive_read_free);
    if (!a) return ArchivePtr(nullptr, &archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
        return ArchivePtr(nullptr, &archive_read_free);
    }
    return a;
}

enum class Step { member, end, failed };

// The next header; `name` is set only for a regular file with a safe name.
Step nextMember(archive* a, archive_entry*& entry, std::size_t& seen, const ZipLimits& limits,
                std::string_view& name) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return Step::end;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Step::failed;
    if (++seen > limits.maxEntries) return Step::failed;
    name = {};
    if (archive_entry_filetype(entry) != AE_IFREG) return Step::member;
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    if (raw && isSafeMemberName(raw)) name = raw;
    return Step::member;
}

// The current member's data; absent when damaged or when it passes a cap.
std::optional<std::string> readData(archive* a, archive_entry* entry, std::size_t& total, const ZipLimits& limits) {
    std::size_t reserve = 0;
    if (archive_entry_size_is_set(entry)) {
        const la_int64_t declared = archive_entry_size(entry);
        if (declared < 0 || static_cast<std::uint64_t>(declared) > limits.maxEntryBytes ||
            total + static_cast<std::size_t>(declared) > limits.maxTotalBytes) {
            return std::nullopt;
        }
        reserve = static_cast<std::size_t>(declared);
    }
    std::string data;
    data.reserve(reserve);
    char block[kReadBlockBytes];
    while (true) {
        const la_ssize_t n = archive_read_data(a, block, sizeof block);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // Declared sizes can lie; the caps hold for what is really inflated.
        if (data.size() + static_cast<std::size_t>(n) > limits.maxEntryBytes ||
            total + data.size() + static_cast<std::size_t>(n) > limits.maxTotalBytes) {
            return std::nullopt;
        }
        data.append(block, static_cast<std::size_t>(n));
    }
    total += data.size();
    return data;
}

}  // namespace

bool isSafeMemberName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<std::string>> memberNames(const std::string& path, const ZipLimits& limits) {
    ArchivePtr a = openZip(path);
    if (!a) return std::nullopt;
    std::vector<std::string> names;
    std::size_t seen = 0;
    archive_entry* entry = nullptr;
    std::string_view name;
    while (true) {
        const Step step = nextMember(a.get(), entry, seen, limits, name);
        if (step == Step::end) return names;
        if (step == Step::failed) return std::nullopt;
        if (!name.empty()) names.emplace_back(name);
    }
}

std::optional<std::vector<ZipMember>> readMembers(const std::string& path,
                                                  const std::function<bool(std::string_view)>& wanted,
                                                  const ZipLimits& limits) {
    ArchivePtr a = openZip(path);
    if (!a) return std::nullopt;
    std::vector<ZipMember> members;
    std::size_t seen = 0, total = 0;
    archive_entry* entry = nullptr;
    std::string_view name;
    while (true) {
        const Step step = nextMember(a.get(), entry, seen, limits, name);
        if (step == Step::end) return members;
        if (step == Step::failed) return std::nullopt;
        if (name.empty() || !wanted(name)) continue;
        std::string memberName(name);
        auto data = readData(a.get(), entry, total, limits);
        if (!data) return std::nullopt;
        members.push_back({std::move(memberName), std::move(*data)});
    }
}

std::optional<std::string> readMember(const std::string& path, std::string_view name, const ZipLimits& limits) {
    ArchivePtr a = openZip(path);
    if (!a) return std::nullopt;
    std::size_t seen = 0, total = 0;
    archive_entry* entry = nullptr;
    std::string_view current;
    while (true) {
        const Step step = nextMember(a.get(), entry, seen, limits, current);
        if (step != Step::member) return std::nullopt;
        if (current == name) return readData(a.get(), entry, total, limits);
    }
}

}  // namespace orvane::ZipArchive
