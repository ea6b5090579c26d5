// Scope queries: the files of every library scope as records or ids, single
// records, the sidebar's counts and the id lists that restrict a search.

#include "base/file_name.h"
#include "store/index_store_scopes.h"
#include "store/store_internal.h"

#include "base/text.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <latch>
#include <memory>
#include <unordered_map>

namespace orvane {

namespace {

// The most recent files the two "recent" scopes list.
constexpr int kRecentLimit = 100;

struct ScopeClauses {
    std::string with;
    std::string where;
    // Equal names by folder, then by id: the order idx_files_records holds them in,
    // so that a list is read from that index without sorting.
    std::string order = "ORDER BY f.name COLLATE NOCASE, f.folder_id, f.id";
    std::string limit;
};

std::string folderCondition(const std::string& path) {
    return "f.path LIKE " + sqlLiteral(likeEscaped(path) + "/%") + " ESCAPE '\\'";
}

ScopeClauses scopeClauses(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                          bool recursiveCairns) {
    using S = LibraryScope;
    ScopeClauses c;
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::All> || std::is_same_v<T, S::RecentlyAdded> ||
                          std::is_same_v<T, S::RecentlyModified>) {
                c.where = "1";
                if constexpr (std::is_same_v<T, S::RecentlyAdded>) c.order = "ORDER BY f.indexed_at DESC";
                if constexpr (std::is_same_v<T, S::RecentlyModified>) c.order = "ORDER BY f.modified DESC";
                if constexpr (!std::is_same_v<T, S::All>) c.limit = "LIMIT " + std::to_string(kRecentLimit);
            } else if constexpr (std::is_same_v<T, S::Folder>) {
                c.where = folderCondition(s.path);
            } else if constexpr (std::is_same_v<T, S::FolderDirect>) {
                c.where = folderCondition(s.path) + " AND f.path NOT LIKE " +
                          sqlLiteral(likeEscaped(s.path) + "/%/%") + " ESCAPE '\\'";
            } else if constexpr (std::is_same_v<T, S::Tag>) {
                c.where = "EXISTS (SELECT 1 FROM file_tags ft JOIN tags t ON t.id = ft.tag_id\n"
                          "        WHERE ft.file_id = f.id AND t.name = " + sqlLiteral(s.name) + ")";
            } else if constexpr (std::is_same_v<T, S::Untagged>) {
                c.where = "NOT EXISTS (SELECT 1 FROM file_tags ft WHERE ft.file_id = f.id)";
            } else if constexpr (std::is_same_v<T, S::Smart>) {
                c.where = smartCriteria ? smartCriteriaSQL(*smartCriteria, currentTime()) : "0";
            } else if constexpr (std::is_same_v<T, S::Cairn>) {
                if (recursiveCairns) {
                    c.with = cairnSubtree(s.id);
                    c.where = "f.id IN (SELECT file_id FROM cairn_files WHERE cairn_id IN (SELECT id FROM cairn_subtree))";
                } else {
                    c.where = "EXISTS (SELECT 1 FROM cairn_files hf WHERE hf.cairn_id = " + std::to_string(s.id) +
                              " AND hf.file_id = f.id)";
                }
            } else if constexpr (std::is_same_v<T, S::Loose>) {
                c.where = "f.folder_id = 0";
            } else if constexpr (std::is_same_v<T, S::Unfiled>) {
                c.where = "NOT EXISTS (SELECT 1 FROM cairn_files hf WHERE hf.file_id = f.id)";
            }
        },
        scope.value);
    return c;
}

std::string hiddenCondition(bool showHidden) { return showHidden ? "" : "AND f.hidden = 0"; }

constexpr std::string_view kRecordColumns =
    "SELECT f.id, f.path, COALESCE(NULLIF(f.display_name, ''), f.name), f.modified, f.size, f.ctime,\n"
    "       f.kind, f.indexed_at, f.folder_id, f.missing, f.name,\n"
    "       f.volume_uuid, f.volume_name, f.volume_removable, f.notes";

// Fills the file fields of a record from the columns of kRecordColumns, and the
// remote columns when the statement has them.
RecordItem recordAt(const Statement& stmt, bool withRemote) {
    RecordItem r;
    r.id = stmt.int64At(0);
    r.path = stmt.textAt(1);
    r.name = stmt.textAt(2);
    r.modified = stmt.doubleAt(3);
    r.size = stmt.int64At(4);
    r.created = stmt.doubleAt(5);
    r.kind = stmt.textAt(6);
    r.added = stmt.doubleAt(7);
    r.isLoose = stmt.int64At(8) == 0;
    r.missing = stmt.boolAt(9);
    r.diskName = stmt.textAt(10);
    r.volumeUUID = stmt.optionalTextAt(11);
    r.volumeName = stmt.optionalTextAt(12);
    r.volumeRemovable = stmt.boolAt(13);
    r.notes = stmt.textAt(14);
    if (withRemote) {
        r.remoteDevice = stmt.optionalTextAt(15);
        r.remoteIcon = stmt.optionalTextAt(16);
    }
    return r;
}

}  // namespace

ScopesFacet IndexStore::scopesFacet() { return ScopesFacet(*impl_); }

IndexStore::Impl::TagsByFile IndexStore::Impl::tagsByFileLocked() {
    TagsByFile result;
    // The few tag names once, with their places in name order; the pairs are then
    // read in file order straight from file_tags' own index, with nothing to sort
    // but each file's handful of tags.
    std::unordered_map<std::int64_t, std::uint32_t> placeOfTag;
    Statement tagStmt = prepare("SELECT id, name FROM tags ORDER BY name");
    while (tagStmt && tagStmt.stepRow()) {
        placeOfTag.emplace(tagStmt.int64At(0), static_cast<std::uint32_t>(result.names.size()));
        result.names.push_back(tagStmt.textAt(1));
    }
    if (result.names.empty()) return result;
    Statement stmt = prepare("SELECT file_id, tag_id FROM file_tags ORDER BY file_id");
    while (stmt && stmt.stepRow()) {
        const auto it = placeOfTag.find(stmt.int64At(1));
        // A pair naming no tag is left out, as a join with the tags would.
        if (it == placeOfTag.end()) continue;
        const std::int64_t file = stmt.int64At(0);
        if (result.files.empty() || result.files.back() != file) {
            result.files.push_back(file);
            result.starts.push_back(static_cast<std::uint32_t>(result.places.size()));
        }
        result.places.push_back(it->second);
    }
    result.starts.push_back(static_cast<std::uint32_t>(result.places.size()));
    // Each file's tags in name order.
    for (std::size_t i = 0; i + 1 < result.starts.size(); ++i) {
        std::sort(result.places.begin() + result.starts[i], result.places.begin() + result.starts[i + 1]);
    }
    return result;
}

void IndexStore::Impl::TagsByFile::give(std::span<RecordItem> rows) const {
    for (auto& record : rows) {
        const auto it = std::lower_bound(files.begin(), files.end(), record.id);
        if (it == files.end() || *it != record.id) continue;
        const auto i = static_cast<std::size_t>(it - files.begin());
        record.tags.clear();
        record.tags.reserve(starts[i + 1] - starts[i]);
        for (std::uint32_t k = starts[i]; k < starts[i + 1]; ++k) record.tags.push_back(names[places[k]]);
    }
}

std::vector<std::string> IndexStore::Impl::tagsForFileLocked(std::int64_t fileId) {
    std::vector<std::string> result;
    Statement stmt = prepare("SELECT t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id\nWHERE ft.file_id = " +
                             std::to_string(fileId) + " ORDER BY t.name");
    while (stmt && stmt.stepRow()) result.push_back(stmt.textAt(0));
    return result;
}

std::map<std::int64_t, std::vector<std::string>> IndexStore::Impl::tagsForFilesLocked(
    std::span<const std::int64_t> fileIds) {
    std::map<std::int64_t, std::vector<std::string>> result;
    for (std::size_t start = 0; start < fileIds.size(); start += kMaxIdsPerStatement) {
        const auto batch = fileIds.subspan(start, std::min(kMaxIdsPerStatement, fileIds.size() - start));
        Statement stmt = prepare("SELECT ft.file_id, t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id\n"
                                 "WHERE ft.file_id IN (" + joinedIds(batch) + ") ORDER BY t.name");
        while (stmt && stmt.stepRow()) result[stmt.int64At(0)].push_back(stmt.textAt(1));
    }
    return result;
}

namespace {
// The statement listing a scope's files with the given columns, in the scope's
// order; `narrowing` (" AND …") further limits the files.
std::string scopeQuery(std::string_view columns, const LibraryScope& scope,
                       const std::optional<SmartCriteria>& smartCriteria, bool recursiveCairns, bool showHidden,
                       std::string_view narrowing = {}) {
    const ScopeClauses c = scopeClauses(scope, smartCriteria, recursiveCairns);
    return c.with + "\n" + std::string(columns) +
           "\nFROM files f LEFT JOIN folders fo ON fo.id = f.folder_id\n"
           "WHERE " + std::string(kLiveFileCondition) + " " + hiddenCondition(showHidden) + " AND " +
           (narrowing.empty() ? c.where : "(" + c.where + ")" + std::string(narrowing)) + " " + c.order + " " +
           c.limit;
}

// The columns of a listed record, the remote ones included.
std::string listColumns() { return std::string(kRecordColumns) + ", f.remote_device, f.remote_icon"; }

// Lists shorter than this are read in one piece: setting up the parts would
// cost more than reading them at once saves.
constexpr std::size_t kMinRowsToSplit = 4096;
}  // namespace

void IndexStore::Impl::noteNameBoundaries(const std::vector<RecordItem>& rows) {
    if (rows.size() < kMinRowsToSplit) return;
    ReaderPool* pool = readerPool();
    std::unique_lock lock(pool->mutex, std::try_to_lock);
    if (!lock || pool->connections.empty()) return;
    pool->boundaries.clear();
    for (std::size_t k = 1; k < kReadParts; ++k) pool->boundaries.push_back(rows[rows.size() * k / kReadParts].diskName);
    pool->boundaryRows = rows.size();
}

std::optional<IndexStore::Impl::NameBoundaries> IndexStore::Impl::nameBoundaries() {
    ReaderPool* pool = readerPool();
    std::unique_lock lock(pool->mutex, std::try_to_lock);
    if (!lock || pool->boundaries.size() + 1 != kReadParts) return std::nullopt;
    return NameBoundaries{pool->boundaries, pool->boundaryRows};
}

namespace {
// " AND …" narrowing a list to part `part` of kReadParts: the names from
// boundary part − 1 up to boundary part, in the order of NOCASE, in which the
// lists are ordered. Its values are bound by bindNameRange.
std::string nameRange(std::size_t part) {
    std::string range;
    if (part > 0) range += " AND f.name COLLATE NOCASE >= ?1";
    if (part + 1 < kReadParts) range += " AND f.name COLLATE NOCASE < ?2";
    return range;
}

void bindNameRange(Statement& stmt, std::size_t part, const std::vector<std::string>& boundaries) {
    if (part > 0) stmt.bindText(1, boundaries[part - 1]);
    if (part + 1 < kReadParts) stmt.bindText(2, boundaries[part]);
}
}  // namespace

std::optional<std::vector<RecordItem>> IndexStore::Impl::recordsInParts(const LibraryScope& scope,
                                                                  const std::optional<SmartCriteria>& smartCriteria,
                                                                  bool recursiveCairns) {
    // Where the last long list divided: the names of a library change slowly,
    // so its parts stay about equal.
    const auto divided = nameBoundaries();
    if (!divided) return std::nullopt;
    const std::size_t expectedRows = divided->rows;
    std::vector<std::vector<RecordItem>> rows(kReadParts);
    TagsByFile tags;
    // The parts give their rows their tags once the tags are read (beside them).
    std::latch tagsRead(1);
    std::vector<char> complete(kReadParts, 0);
    std::vector<std::function<void()>> parts;
    for (std::size_t i = 0; i < kReadParts; ++i) {
        parts.emplace_back([&, i] {
            // Each part keeps the list's order, so the parts follow one another.
            Statement stmt =
                prepare(scopeQuery(listColumns(), scope, smartCriteria, recursiveCairns, false, nameRange(i)));
            if (!stmt) return;
            bindNameRange(stmt, i, divided->names);
            // The first part's rows become the list: room for all of them.
            const std::size_t share = expectedRows / kReadParts;
            rows[i].reserve(i == 0 ? expectedRows + expectedRows / 8 : share + share / 4);
            complete[i] = readAllRows(stmt, [&](const Statement& row) { rows[i].push_back(recordAt(row, true)); });
            tagsRead.wait();
            tags.give(rows[i]);
        });
    }
    parts.emplace_back([&] {
        // Counted down however the reading ends, or the parts would wait for ever.
        struct Done {
            std::latch& latch;
            ~Done() { latch.count_down(); }
        } done{tagsRead};
        tags = tagsByFileLocked();
    });
    if (!readInParts(parts)) return std::nullopt;
    if (std::find(complete.begin(), complete.end(), 0) != complete.end()) return std::nullopt;
    std::size_t total = 0;
    for (const auto& part : rows) total += part.size();
    std::vector<RecordItem> result = std::move(rows[0]);
    result.reserve(total);
    for (std::size_t i = 1; i < kReadParts; ++i) {
        result.insert(result.end(), std::make_move_iterator(rows[i].begin()), std::make_move_iterator(rows[i].end()));
        std::vector<RecordItem>().swap(rows[i]);
    }
    noteNameBoundaries(result);
    return result;
}

std::vector<RecordItem> ScopesFacet::records(const LibraryScope& scope,
                                            const std::optional<SmartCriteria>& smartCriteria,
                                            bool recursiveCairns) {
    // The parts divide the list index by name, which it orders only where the
    // hidden files are left out; a limited list is short.
    const bool showHidden = impl_->showHiddenFiles();
    const bool byName = scopeClauses(scope, smartCriteria, recursiveCairns).limit.empty();
    if (!showHidden && byName) {
        if (auto rows = impl_->recordsInParts(scope, smartCriteria, recursiveCairns)) return std::move(*rows);
    }
    auto rows = impl_->onListQueue([&] {
        std::vector<RecordItem> result;
        Statement stmt = impl_->prepare(scopeQuery(listColumns(), scope, smartCriteria, recursiveCairns, showHidden));
        if (!stmt) return result;
        // Room for every file at once (counted from the smallest index): a list of
        // tens of thousands of records otherwise moves each of them many times.
        const auto files = static_cast<std::size_t>(firstInt64(impl_->prepare("SELECT count(*) FROM files")));
        result.reserve(scopeClauses(scope, smartCriteria, recursiveCairns).limit.empty()
                           ? files
                           : std::min<std::size_t>(files, kRecentLimit));
        while (stmt.stepRow()) result.push_back(recordAt(stmt, true));
        stmt.finalize();
        if (result.capacity() > 2 * result.size() + 64) result.shrink_to_fit();
        if (result.empty()) return result;
        auto tags = impl_->tagsByFileLocked();
        tags.give(result);
        return result;
    });
    if (!showHidden && byName) impl_->noteNameBoundaries(rows);
    return rows;
}

std::vector<NamedFile> ScopesFacet::namedFiles(const LibraryScope& scope,
                                                          const std::optional<SmartCriteria>& smartCriteria,
                                                          bool recursiveCairns) {
    return impl_->onListQueue([&] {
        std::vector<NamedFile> result;
        Statement stmt =
            impl_->prepare(scopeQuery("SELECT f.id, COALESCE(NULLIF(f.display_name, ''), f.name), f.notes, f.missing",
                                      scope, smartCriteria, recursiveCairns, impl_->showHiddenFiles()));
        while (stmt && stmt.stepRow()) {
            result.push_back({stmt.int64At(0), stmt.textAt(1), stmt.textAt(2), stmt.boolAt(3)});
        }
        return result;
    });
}

std::map<std::int64_t, RecordItem> ScopesFacet::records(const std::vector<std::int64_t>& fileIds, bool withRemote) {
    return impl_->onQueue([&] {
        std::map<std::int64_t, RecordItem> result;
        const std::string columns =
            std::string(kRecordColumns) + (withRemote ? ", f.remote_device, f.remote_icon" : "");
        for (std::size_t start = 0; start < fileIds.size(); start += kMaxIdsPerStatement) {
            const std::span<const std::int64_t> batch(fileIds.data() + start,
                                                      std::min(kMaxIdsPerStatement, fileIds.size() - start));
            Statement stmt =
                impl_->prepare(columns + "\nFROM files f LEFT JOIN folders fo ON fo.id = f.folder_id\nWHERE " +
                               std::string(kLiveFileCondition) + " AND f.id IN (" + joinedIds(batch) + ")");
            while (stmt && stmt.stepRow()) {
                RecordItem r = recordAt(stmt, withRemote);
                const std::int64_t id = r.id;
                result.emplace(id, std::move(r));
            }
        }
        std::vector<std::int64_t> found;
        found.reserve(result.size());
        for (const auto& [id, record] : result) found.push_back(id);
        for (auto& [id, tags] : impl_->tagsForFilesLocked(found)) result.at(id).tags = std::move(tags);
        return result;
    });
}

std::set<std::int64_t> ScopesFacet::fileIdsInScope(const LibraryScope& scope,
                                                  const std::optional<SmartCriteria>& smartCriteria,
                                                  bool recursiveCairns) {
    return impl_->onQueue([&] {
        const ScopeClauses c = scopeClauses(scope, smartCriteria, recursiveCairns);
        // The order matters only where a limit picks which files are in the scope.
        const std::string sql = c.with +
                                "\nSELECT f.id\nFROM files f LEFT JOIN folders fo ON fo.id = f.folder_id\n"
                                "WHERE " +
                                std::string(kLiveFileCondition) + " " + hiddenCondition(impl_->showHiddenFiles()) +
                                " AND " + c.where + (c.limit.empty() ? "" : " " + c.order + " " + c.limit);
        return asIdSet(int64Column(impl_->prepare(sql)));
    });
}

std::optional<RecordItem> ScopesFacet::record(std::int64_t fileId) {
    return impl_->onQueue([&]() -> std::optional<RecordItem> {
        Statement stmt = impl_->prepare(std::string(kRecordColumns) +
                                        "\nFROM files f LEFT JOIN folders fo ON fo.id = f.folder_id\n"
                                        "WHERE " +
                                        std::string(kLiveFileCondition) + " AND f.id = " + std::to_string(fileId));
        if (!stmt || !stmt.stepRow()) return std::nullopt;
        RecordItem r = recordAt(stmt, false);
        stmt.finalize();
        r.tags = impl_->tagsForFileLocked(fileId);
        return r;
    });
}

int IndexStore::Impl::countWhereLocked(const std::string& condition) {
    Statement stmt = prepare("SELECT count(*) FROM files f\nLEFT JOIN folders fo ON fo.id = f.folder_id\nWHERE " +
                             std::string(kLiveFileCondition) + " " + hiddenCondition(showHiddenFiles()) + " AND " +
                             condition);
    return static_cast<int>(firstInt64(std::move(stmt)));
}

SidebarCounts ScopesFacet::sidebarCounts(const std::vector<SmartFolder>& smartFolders,
                                                    const std::vector<std::int64_t>& cairnIds) {
    // Several queue bodies, so writes may land between them: each count is
    // consistent on its own, not with the others.
    SidebarCounts counts;
    const auto filesPerCairnLocked = [&] {
        std::map<std::int64_t, int> result;
        // The visible files are listed once, from an index, as in allTags.
        Statement stmt = impl_->prepare(
            "SELECT hf.cairn_id, COUNT(*)\nFROM cairn_files hf\nWHERE hf.file_id IN (SELECT f.id FROM files f "
            "LEFT JOIN folders fo ON fo.id = f.folder_id\n    WHERE " +
            std::string(kLiveFileCondition) + " " + hiddenCondition(impl_->showHiddenFiles()) +
            ")\nGROUP BY hf.cairn_id");
        while (stmt && stmt.stepRow()) result[stmt.int64At(0)] = stmt.intAt(1);
        return result;
    };
    // The files of each Cairn are counted on the list connection's queue
    // meanwhile; without one, on the store's queue below.
    std::future<std::map<std::int64_t, int>> filesPerCairnLater;
    if (impl_->listQueue_) {
        auto counted = std::make_shared<std::promise<std::map<std::int64_t, int>>>();
        filesPerCairnLater = counted->get_future();
        impl_->listQueue_->async([this, counted, &filesPerCairnLocked] {
            try {
                counted->set_value(impl_->onListQueue(filesPerCairnLocked));
            } catch (...) {
                counted->set_exception(std::current_exception());
            }
        });
    }
    // The count reads this call's locals: it ends before they go, whatever happens.
    const struct WaitForCount {
        std::future<std::map<std::int64_t, int>>& later;
        ~WaitForCount() {
            if (later.valid()) later.wait();
        }
    } waitForCount{filesPerCairnLater};
    // The visible total, the untagged and the unfiled files in one pass over files.
    impl_->onQueue([&] {
        Statement stmt = impl_->prepare(
            "SELECT count(*), total(" + scopeClauses(LibraryScope::untagged(), std::nullopt, false).where +
            "), total(" + scopeClauses(LibraryScope::unfiled(), std::nullopt, false).where +
            ")\nFROM files f\nLEFT JOIN folders fo ON fo.id = f.folder_id\nWHERE " + std::string(kLiveFileCondition) +
            " " + hiddenCondition(impl_->showHiddenFiles()));
        if (!stmt || !stmt.stepRow()) return;
        counts.total = stmt.intAt(0);
        counts.untagged = static_cast<int>(stmt.doubleAt(1));
        counts.unfiled = static_cast<int>(stmt.doubleAt(2));
    });
    for (const auto& folder : smartFolders) {
        const std::string condition = smartCriteriaSQL(folder.criteria, currentTime());
        counts.smart[folder.id] = impl_->onQueue([&] { return impl_->countWhereLocked(condition); });
    }
    const auto children = impl_->onQueue([&] {
        std::map<std::int64_t, int> result;
        Statement stmt =
            impl_->prepare("SELECT parent_id, COUNT(*) FROM cairns WHERE parent_id IS NOT NULL GROUP BY parent_id");
        while (stmt && stmt.stepRow()) result[stmt.int64At(0)] = stmt.intAt(1);
        return result;
    });
    const auto filesPerCairn =
        filesPerCairnLater.valid() ? filesPerCairnLater.get() : impl_->onQueue(filesPerCairnLocked);
    auto countIn = [](const std::map<std::int64_t, int>& map, std::int64_t id) {
        auto it = map.find(id);
        return it == map.end() ? 0 : it->second;
    };
    for (auto id : cairnIds) counts.cairns[id] = countIn(filesPerCairn, id) + countIn(children, id);
    return counts;
}

int ScopesFacet::unfiledCount() {
    return impl_->onQueue([&] {
        Statement stmt =
            impl_->prepare("SELECT count(*) FROM files f\nLEFT JOIN folders fo ON fo.id = f.folder_id\nWHERE " +
                           std::string(kLiveFileCondition) + " " + hiddenCondition(impl_->showHiddenFiles()) +
                           "\n  AND NOT EXISTS (SELECT 1 FROM cairn_files hf WHERE hf.file_id = f.id)");
        return static_cast<int>(firstInt64(std::move(stmt)));
    });
}

std::vector<std::int64_t> ScopesFacet::fileIdsInAnyCairn() {
    return impl_->onQueue([&] { return int64Column(impl_->prepare("SELECT DISTINCT file_id FROM cairn_files")); });
}

std::vector<std::int64_t> ScopesFacet::fileIdsWithAnyTag() {
    return impl_->onQueue([&] { return int64Column(impl_->prepare("SELECT DISTINCT file_id FROM file_tags")); });
}

std::vector<std::int64_t> ScopesFacet::fileIdsWithExtensions(const std::set<std::string>& extensions) {
    return impl_->onQueue([&] {
        std::vector<std::int64_t> result;
        Statement stmt = impl_->prepare("SELECT id, path FROM files");
        while (stmt && stmt.stepRow()) {
            auto path = stmt.optionalTextAt(1);
            if (!path) continue;
            const std::string extension = lowercasedExtension(*path);
            if (!extension.empty() && extensions.contains(extension)) result.push_back(stmt.int64At(0));
        }
        return result;
    });
}

}  // namespace orvane
