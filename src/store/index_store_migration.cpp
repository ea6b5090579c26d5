// Bringing an index of any older schema version to the current one: a copy of
// the old file beside it first, the version ladder of added columns, the
// creation script, and a census of the user's organisation before and after.

#include "store/store_internal.h"

#include "base/log.h"

#include <cstdio>
#include <system_error>

namespace orvane {

namespace {

constexpr std::string_view kBackupPrefix = "index-before-v";
constexpr std::string_view kBackupSuffix = "-upgrade.db";

struct LadderStep {
    int from;  // the step runs for versions from..to
    int to;
    std::vector<const char*> statements;
    // Runs only when every statement of the step succeeded: a back-fill of the
    // column just added, which must not overwrite values a column already held.
    const char* backfill = nullptr;
};

// In this order; a database of version v runs every step whose range holds v.
// Steps on tables an old index does not have yet fail harmlessly: the creation
// script then makes those tables whole. A brand-new file runs none of them.
const std::vector<LadderStep>& versionLadder() {
    static const std::vector<LadderStep> ladder = {
        {0, 1, {"DROP TABLE IF EXISTS files", "DROP TABLE IF EXISTS chunks"}},
        {2, 2, {"ALTER TABLE folders ADD COLUMN removed INTEGER NOT NULL DEFAULT 0"}},
        {2, 3, {"ALTER TABLE folders ADD COLUMN bookmark BLOB"}},
        {2, 4, {"ALTER TABLE files ADD COLUMN bookmark BLOB", "ALTER TABLE files ADD COLUMN missing INTEGER NOT NULL DEFAULT 0"}},
        {2, 5, {"ALTER TABLE cairns ADD COLUMN position INTEGER NOT NULL DEFAULT 0"}, "UPDATE cairns SET position = id"},
        {2, 8, {"ALTER TABLE tags ADD COLUMN color TEXT"}},
        {2, 9, {"ALTER TABLE cairns ADD COLUMN color TEXT"}},
        {2, 10,
         {"ALTER TABLE files ADD COLUMN volume_uuid TEXT", "ALTER TABLE files ADD COLUMN volume_name TEXT",
          "ALTER TABLE files ADD COLUMN volume_removable INTEGER NOT NULL DEFAULT 0"}},
        {2, 13, {"ALTER TABLE files ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0"}},
        {2, 14, {"ALTER TABLE files ADD COLUMN notes TEXT NOT NULL DEFAULT ''"}},
        {2, 7,
         {"ALTER TABLE cairns ADD COLUMN linked_path TEXT", "ALTER TABLE cairns ADD COLUMN linked_bookmark BLOB",
          "ALTER TABLE files ADD COLUMN display_name TEXT"}},
        {2, 16, {"ALTER TABLE files ADD COLUMN fingerprint TEXT"}},
        {2, 18,
         {"ALTER TABLE cairns ADD COLUMN guid TEXT", "ALTER TABLE smart_folders ADD COLUMN guid TEXT",
          "ALTER TABLE tags ADD COLUMN guid TEXT"}},
        {2, 19, {"ALTER TABLE files ADD COLUMN remote_device TEXT"}},
        {2, 20, {"ALTER TABLE files ADD COLUMN remote_icon TEXT"}},
        {19, 21, {"ALTER TABLE devices ADD COLUMN icon TEXT NOT NULL DEFAULT ''"}},
        {2, 22, {"ALTER TABLE files ADD COLUMN transcription_pending INTEGER NOT NULL DEFAULT 0"}},
        {2, 23,
         {"ALTER TABLE files ADD COLUMN skip_reason TEXT",
          "ALTER TABLE files ADD COLUMN last_checked REAL NOT NULL DEFAULT 0"}},
        {2, 25, {"ALTER TABLE files ADD COLUMN reread_reason TEXT", "ALTER TABLE chunks ADD COLUMN locator INTEGER"}},
        // The list's index reads the new column in place of mtime: the creation script makes it again.
        {2, 26,
         {"ALTER TABLE files ADD COLUMN modified REAL NOT NULL DEFAULT 0", "DROP INDEX IF EXISTS idx_files_records"},
         "UPDATE files SET modified = mtime"},
    };
    return ladder;
}

// The version that gained transcription_pending: its step also queues the media already in the library.
constexpr int kTranscriptionStepLastVersion = 22;

bool isMigrationBackupName(const std::string& name) {
    return name.size() >= kBackupPrefix.size() + kBackupSuffix.size() && name.starts_with(kBackupPrefix) &&
           name.ends_with(kBackupSuffix);
}

std::string paddedLabel(std::string_view label) {
    std::string out(label);
    if (out.size() < 9) out.append(9 - out.size(), ' ');
    return out;
}

}  // namespace

int IndexStore::Impl::schemaVersionLocked() {
    Statement stmt = prepare("PRAGMA user_version");
    return stmt && stmt.stepRow() ? stmt.intAt(0) : 0;
}

void IndexStore::Impl::refuseNewerSchemaLocked() {
    // An index written by a newer build may hold columns and meanings this build
    // does not know; stamping it down would let that build misread it later.
    const int version = schemaVersionLocked();
    if (version > kSchemaVersion) {
        throw StoreError(StoreError::Kind::cantOpen,
                         "the index database has schema version " + std::to_string(version) +
                             ", which is newer than this version of Orvane understands (version " +
                             std::to_string(kSchemaVersion) + "); open it with a newer Orvane");
    }
}

void IndexStore::Impl::migrate() {
    const int version = schemaVersionLocked();
    refuseNewerSchemaLocked();

    bool hadTables = false;
    bool hadCairns = false;
    Statement tables = prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    const bool listed = readAllRows(tables, [&](const Statement& row) {
        hadTables = true;
        if (row.textAt(0) == "cairns") hadCairns = true;
    });
    // A file whose tables cannot be listed is not touched: a guess could drop its files.
    if (!listed) return;

    if (version == 0 && !hadTables) {
        createSchemaLocked();
        return;
    }

    // Version 0 with tables in it is an index from before versions were
    // stamped: it is upgraded like any old one, copy first, since the ladder
    // drops its files.
    const bool upgrading = version < kSchemaVersion;
    std::optional<OrganisingCensus> before;
    std::optional<std::filesystem::path> backup;
    if (upgrading) {
        before = organisingCensus();
        backup = snapshotBeforeMigration(version);

        // Versions 0 and 1 lose their files and chunks, and their other tables may
        // predate every later column: they run every adding step as well (a column
        // that exists already only fails, harmlessly).
        const bool fromTheStart = version <= 1;
        for (const auto& step : versionLadder()) {
            if (!fromTheStart && (version < step.from || version > step.to)) continue;
            bool added = true;
            for (const char* statement : step.statements) added = exec(statement) && added;
            if (step.backfill && added) exec(step.backfill);
            if (step.to == kTranscriptionStepLastVersion) {
                std::string conditions;
                for (const auto* set : {&formats_.audioExtensions, &formats_.videoExtensions}) {
                    for (const auto& ext : *set) {
                        if (!conditions.empty()) conditions += " OR ";
                        conditions += "lower(path) LIKE " + sqlLiteral("%." + likeEscaped(ext)) + " ESCAPE '\\'";
                    }
                }
                if (!conditions.empty()) exec("UPDATE files SET transcription_pending = 1 WHERE (" + conditions + ")");
            }
        }
    }

    // A current, complete index is only read here: an open that has nothing to
    // do writes nothing, so it never waits on another process's lock.
    if (upgrading || !missingSchemaObjectsLocked().empty()) exec(schemaCreationScript());
    if (!cairnsHasColumn("color")) exec("ALTER TABLE cairns ADD COLUMN color TEXT");
    if (!cairnsHasColumn("notes")) exec("ALTER TABLE cairns ADD COLUMN notes TEXT NOT NULL DEFAULT ''");
    if (!cairnsHasColumn("source_path")) exec("ALTER TABLE cairns ADD COLUMN source_path TEXT");

    // Earlier versions could delete a file row and leave these behind, keyed by
    // an id a later file may reuse.
    for (const char* table : {"file_summaries", "image_features"}) {
        const std::string orphans = std::string(" FROM ") + table + " WHERE file_id NOT IN (SELECT id FROM files)";
        if (firstInt64(prepare("SELECT EXISTS(SELECT 1" + orphans + ")")) != 0) exec("DELETE" + orphans);
    }

    // Only a library that never had Cairns gets its first one.
    if (version == 0 && !hadCairns) {
        exec("INSERT INTO cairns(name, parent_id, position) VALUES(" + sqlLiteral(kFirstCairnName) + ", NULL, 1)");
    }
    if (upgrading) exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));

    if (before) verifyMigration(*before, backup);
}

void IndexStore::Impl::createSchemaLocked() {
    // One transaction: a file whose creation failed part-way is left unstamped
    // and empty, so the next open starts it again from the beginning.
    const bool created = transaction([&] {
        return exec(schemaCreationScript()) &&
               exec("INSERT INTO cairns(name, parent_id, position) VALUES(" + sqlLiteral(kFirstCairnName) +
                    ", NULL, 1)") &&
               exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    });
    if (!created) log("Orvane: the new index at ", dbURL_.string(), " could not be created; it is left unstamped");
}

std::vector<std::string> IndexStore::Impl::missingSchemaObjectsLocked(bool tablesOnly) {
    // Every "CREATE TABLE|INDEX IF NOT EXISTS <name>" of the creation script.
    static const std::vector<std::pair<std::string, std::string>> expected = [] {
        std::vector<std::pair<std::string, std::string>> objects;
        const std::string_view script = schemaCreationScript();
        for (const auto& [type, marker] : {std::pair<std::string, std::string_view>{"table", "CREATE TABLE IF NOT EXISTS "},
                                           {"index", "CREATE INDEX IF NOT EXISTS "}}) {
            for (auto at = script.find(marker); at != std::string_view::npos; at = script.find(marker, at + 1)) {
                const auto start = at + marker.size();
                const auto end = script.find_first_of(" (\n", start);
                objects.emplace_back(type, std::string(script.substr(start, end - start)));
            }
        }
        return objects;
    }();
    std::set<std::pair<std::string, std::string>> present;
    Statement stmt = prepare("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'index')");
    readAllRows(stmt, [&](const Statement& row) { present.emplace(row.textAt(0), row.textAt(1)); });
    std::vector<std::string> missing;
    for (const auto& object : expected) {
        if (tablesOnly && object.first != "table") continue;
        if (!present.contains(object)) missing.push_back(object.second);
    }
    return missing;
}

IndexStore::Impl::OrganisingCensus IndexStore::Impl::organisingCensus() {
    OrganisingCensus census;
    census.cairns = firstInt64(prepare("SELECT COUNT(*) FROM cairns"));
    census.tags = firstInt64(prepare("SELECT COUNT(*) FROM tags"));
    census.filings = firstInt64(prepare("SELECT COUNT(*) FROM cairn_files"));
    census.taggings = firstInt64(prepare("SELECT COUNT(*) FROM file_tags"));
    census.notes = firstInt64(prepare("SELECT COUNT(*) FROM files WHERE notes != ''"));
    return census;
}

std::optional<std::filesystem::path> IndexStore::Impl::snapshotBeforeMigration(int fromVersion) {
    const auto copy = dbURL_.parent_path() /
                      (std::string(kBackupPrefix) + std::to_string(fromVersion) + std::string(kBackupSuffix));
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    if (!exec("VACUUM INTO " + sqlLiteral(copy.string()))) {
        log("Orvane: could not snapshot the index before migrating from v", fromVersion, " \u2014 ",
            "continuing, but there is no pre-migration copy");
        return std::nullopt;
    }
    log("Orvane: migrating index v", fromVersion, " \u2192 v", kSchemaVersion, "; ", "pre-migration copy at ",
        copy.string());
    pruneOldMigrationBackups(copy);
    return copy;
}

void IndexStore::Impl::pruneOldMigrationBackups(const std::filesystem::path& keeping) {
    std::error_code error;
    std::filesystem::directory_iterator it(dbURL_.parent_path(), error);
    if (error) return;
    const auto kept = keeping.filename().string();
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!isMigrationBackupName(name) || name == kept) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

void IndexStore::Impl::verifyMigration(const OrganisingCensus& before,
                                       const std::optional<std::filesystem::path>& backup) {
    std::string integrity = "unknown";
    if (Statement stmt = prepare("PRAGMA integrity_check"); stmt && stmt.stepRow()) integrity = stmt.textAt(0);
    const OrganisingCensus after = organisingCensus();

    const std::pair<std::string_view, std::pair<std::int64_t, std::int64_t>> lines[] = {
        {"Cairns", {before.cairns, after.cairns}},       {"tags", {before.tags, after.tags}},
        {"filings", {before.filings, after.filings}},    {"taggings", {before.taggings, after.taggings}},
        {"notes", {before.notes, after.notes}},
    };
    bool problem = integrity != "ok";
    for (const auto& [label, counts] : lines) problem = problem || counts.second < counts.first;

    if (problem) {
        std::string message = "Orvane: MIGRATION PROBLEM \u2014 integrity=" + integrity;
        for (const auto& [label, counts] : lines) {
            message += "\n  " + paddedLabel(label) + std::to_string(counts.first) + " \u2192 " +
                       std::to_string(counts.second);
        }
        message += "\n  The pre-migration copy is at ";
        message += backup ? backup->string() : "\u2014 none was made \u2014";
        log(message);
        return;
    }
    log("Orvane: migration verified \u2014 ", after.cairns, " Cairns, ", after.tags, " tags, ", after.filings,
        " filings, ", after.taggings, " taggings, ", after.notes, " notes intact");
}

bool IndexStore::Impl::cairnsHasColumn(const std::string& name) {
    Statement stmt = prepare("PRAGMA table_info(cairns)");
    while (stmt && stmt.stepRow()) {
        if (stmt.textAt(1) == name) return true;
    }
    return false;
}

}  // namespace orvane
