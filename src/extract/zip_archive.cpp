// Archive members into memory or a private folder through libarchive, under caps.

#include "extract/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace orvane::ZipArchive {
namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Clock = std::chrono::steady_clock;

// One pass over an archive: its handle, the caps and what has been spent of them.
struct Reader {
    ArchivePtr a{nullptr, &archive_read_free};
    // Held by reference, so the caller's limits must outlive the pass.
    const ZipLimits& limits;
    ArchiveError* error;
    // The latest possible time stands for no limit; it stays when the budget is zero or negative.
    Clock::time_point deadline = Clock::time_point::max();
    std::size_t seen = 0;
    // Bytes actually inflated over all members read in this pass; members that are skipped add
    // nothing.
    std::size_t total = 0;

    Reader(const std::string& path, const ZipLimits& l, ArchiveError* e) : limits(l), error(e) {
        if (limits.budget.count() > 0) deadline = Clock::now() + limits.budget;
        ArchivePtr handle(archive_read_new(), &archive_read_free);
        if (!handle) return;
        if (limits.anyFormat) {
            archive_read_support_format_all(handle.get());
            archive_read_support_filter_all(handle.get());
        } else {
            archive_read_support_format_zip(handle.get());
        }
        if (archive_read_open_filename(handle.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
            fail(ArchiveError::unreadable);
            return;
        }
        // Handed over only once the archive is open, so a Reader that tests false is one whose
        // set-up failed, and the local owner has already freed the handle.
        a = std::move(handle);
    }

    explicit operator bool() const { return a != nullptr; }

    // Returns false so that callers can record the reason and leave in one statement. `error` may
    // be null, and it is not touched on success.
    bool fail(ArchiveError why) {
        if (error) *error = why;
        return false;
    }

    // The clock is looked at between headers and between blocks, so a single libarchive call that
    // takes long is not interrupted.
    bool inTime() { return Clock::now() <= deadline || fail(ArchiveError::timedOut); }
};

enum class Step { member, end, failed };

// The next header; `name` is set only for a regular file with a safe name.
Step nextMember(Reader& r, archive_entry*& entry, std::string_view& name) {
    if (!r.inTime()) return Step::failed;
    const int status = archive_read_next_header(r.a.get(), &entry);
    if (status == ARCHIVE_EOF) return Step::end;
    // A warning still leaves a usable header, so the member is kept; any other status ends the
    // pass.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        r.fail(ArchiveError::unreadable);
        return Step::failed;
    }
    // Every header counts, including folders and members with unsafe names: with maxEntries at 2,
    // the third header fails the pass.
    if (++r.seen > r.limits.maxEntries) {
        r.fail(ArchiveError::tooLarge);
        return Step::failed;
    }
    // Cleared first, so a skipped member cannot carry the previous member's name. Callers take an
    // empty name as the sign to pass over the entry.
    name = {};
    if (archive_entry_filetype(entry) != AE_IFREG) return Step::member;
    // The UTF-8 form is null when the stored name cannot be converted; the raw bytes then serve as
    // the name. Either way the view points into the entry and holds only until the next header is
    // read.
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    if (raw && isSafeMemberName(raw)) name = raw;
    return Step::member;
}

// Hands the current member's data to `sink` block by block; false when damaged,
// over a cap, out of time, or when the sink refuses.
template <class Sink>
bool pumpData(Reader& r, archive_entry* entry, Sink&& sink) {
    // A declared size allows refusal before anything is inflated: with 80 bytes already spent of a
    // total cap of 100, a member declaring 30 is too large. Formats that give no size rely on the
    // checks in the loop.
    if (archive_entry_size_is_set(entry)) {
        const la_int64_t declared = archive_entry_size(entry);
        if (declared < 0) return r.fail(ArchiveError::unreadable);
        if (static_cast<std::uint64_t>(declared) > r.limits.maxEntryBytes ||
            r.total + static_cast<std::size_t>(declared) > r.limits.maxTotalBytes) {
            return r.fail(ArchiveError::tooLarge);
        }
    }
    char block[kReadBlockBytes];
    std::size_t size = 0;
    while (true) {
        if (!r.inTime()) return false;
        const la_ssize_t n = archive_read_data(r.a.get(), block, sizeof block);
        if (n < 0) return r.fail(ArchiveError::unreadable);
        if (n == 0) return true;
        // Declared sizes can lie; the caps hold for what is really inflated.
        const auto got = static_cast<std::size_t>(n);
        // Checked before the sink sees the block, so no byte beyond a cap is stored or written.
        if (size + got > r.limits.maxEntryBytes || r.total + got > r.limits.maxTotalBytes) {
            return r.fail(ArchiveError::tooLarge);
        }
        size += got;
        r.total += got;
        // A refusing sink is reported as unreadable too, which in extractAll covers a failed write
        // to disk.
        if (!sink(block, got)) return r.fail(ArchiveError::unreadable);
    }
}

std::optional<std::string> readData(Reader& r, archive_entry* entry) {
    std::string data;
    // Reserves only when the declared size is within the entry cap, so a false size cannot force a
    // huge allocation.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) <= r.limits.maxEntryBytes) {
        data.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
    }
    const bool ok = pumpData(r, entry, [&](const char* bytes, std::size_t n) {
        data.append(bytes, n);
        return true;
    });
    if (!ok) return std::nullopt;
    return data;
}

// Creates or truncates one file beneath the private destination. No member ever
// becomes a link, so nothing in the destination can redirect a later write; the
// O_NOFOLLOW is a second guard.
int openMemberFile(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return -1;
    // A later member with the same name replaces the earlier content. Mode 0600 leaves the file to
    // its owner alone.
    return ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const char* bytes, std::size_t n) {
    // A write may take fewer bytes than asked, so the rest is offered again; an interrupted call
    // is simply repeated.
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool isSafeMemberName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    // Refuses any name with a colon in second place, so "a:b" is turned down as well as "C:\x".
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
    std::size_t start = 0;
    // Both slashes separate components, and only a component that is exactly ".." is refused:
    // "a/../b" fails, "a/..b" passes. The bound includes the size itself, where a name ending in a
    // slash has its empty last component.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<std::string>> memberNames(const std::string& path, const ZipLimits& limits,
                                                    ArchiveError* error) {
    Reader r(path, limits, error);
    if (!r) return std::nullopt;
    std::vector<std::string> names;
    archive_entry* entry = nullptr;
    std::string_view name;
    while (true) {
        const Step step = nextMember(r, entry, name);
        if (step == Step::end) return names;
        // A failure part-way discards the names gathered so far, so a returned list always covers
        // the whole archive.
        if (step == Step::failed) return std::nullopt;
        if (!name.empty()) names.emplace_back(name);
    }
}

std::optional<std::vector<ZipMember>> readMembers(const std::string& path,
                                                  const std::function<bool(std::string_view)>& wanted,
                                                  const ZipLimits& limits, ArchiveError* error) {
    Reader r(path, limits, error);
    if (!r) return std::nullopt;
    std::vector<ZipMember> members;
    archive_entry* entry = nullptr;
    std::string_view name;
    while (true) {
        const Step step = nextMember(r, entry, name);
        if (step == Step::end) return members;
        if (step == Step::failed) return std::nullopt;
        // Unwanted members are not read through pumpData, so they count towards the entry cap but
        // not towards the byte caps.
        if (name.empty() || !wanted(name)) continue;
        // Copied before the data is read, because the view belongs to the entry.
        std::string memberName(name);
        auto data = readData(r, entry);
        if (!data) return std::nullopt;
        members.push_back({std::move(memberName), std::move(*data)});
    }
}

std::optional<std::string> readMember(const std::string& path, std::string_view name, const ZipLimits& limits,
                                      ArchiveError* error) {
    Reader r(path, limits, error);
    if (!r) return std::nullopt;
    archive_entry* entry = nullptr;
    std::string_view current;
    while (true) {
        const Step step = nextMember(r, entry, current);
        // The end of the archive and a failure both give an absent result, but only a failure sets
        // `error`; a name that is not found leaves it as the caller had it.
        if (step != Step::member) return std::nullopt;
        // The first member with this name wins, and nothing after it is read.
        if (current == name) return readData(r, entry);
    }
}

bool extractAll(const std::string& path, const std::string& destination, const ZipLimits& limits,
                ArchiveError* error) {
    Reader r(path, limits, error);
    if (!r) return false;
    const std::filesystem::path root(destination);
    archive_entry* entry = nullptr;
    std::string_view name;
    while (true) {
        const Step step = nextMember(r, entry, name);
        if (step == Step::end) return true;
        // Files written before a failure stay in the destination; removing them is left to the
        // caller.
        if (step == Step::failed) return false;
        if (name.empty()) continue;
        const int fd = openMemberFile(root / std::filesystem::path(name).relative_path());
        if (fd < 0) return r.fail(ArchiveError::unreadable);
        // The result is held until the descriptor is closed, so it is released on failure as well.
        const bool ok = pumpData(r, entry, [fd](const char* bytes, std::size_t n) { return writeAll(fd, bytes, n); });
        ::close(fd);
        if (!ok) return false;
    }
}

}  // namespace orvane::ZipArchive
