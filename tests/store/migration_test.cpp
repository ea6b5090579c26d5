// Upgrading indexes of older schema versions, generated here from one table of
// when each column arrived.

#include "logged_lines.h"
#include "store_fixture.h"

#include <chrono>
#include <fstream>

namespace orvane {
namespace {

// Builds indexes as older schema versions left them, opens them with the store and checks what the
// upgrade keeps, adds, copies aside and logs. writeOldIndex joins the base tables with those
// columns from the history list that the wanted version already had, then adds a few rows and a
// version stamp. A test writes such an index first, then calls open(), which constructs and closes
// a store and returns its migration log lines. query() and columns() then look at the closed file
// through connections of their own.
struct ColumnHistory {
    const char* table;
    const char* definition;
    int lastVersionWithout;  // the column exists from the next version on
};

// Tables every old index had, with the columns they were born with.
const std::vector<std::pair<const char*, const char*>> kBaseTables = {
    {"folders", "id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT UNIQUE NOT NULL, added_at REAL NOT NULL"},
    {"files",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, folder_id INTEGER NOT NULL, path TEXT UNIQUE NOT NULL, name TEXT NOT NULL "
     "DEFAULT '', mtime REAL NOT NULL, size INTEGER NOT NULL, ctime REAL NOT NULL DEFAULT 0, kind TEXT NOT NULL "
     "DEFAULT '', content TEXT NOT NULL DEFAULT '', indexed_at REAL NOT NULL"},
    {"chunks", "id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL, ord INTEGER NOT NULL, text TEXT NOT "
               "NULL, vector BLOB NOT NULL"},
    {"tags", "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL"},
    {"file_tags", "file_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, UNIQUE(file_id, tag_id)"},
    {"smart_folders", "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, criteria TEXT NOT NULL"},
    {"cairns", "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, parent_id INTEGER"},
    {"cairn_files", "cairn_id INTEGER NOT NULL, file_id INTEGER NOT NULL, UNIQUE(cairn_id, file_id)"},
    {"ignored_paths", "path TEXT PRIMARY KEY"},
    {"meta", "key TEXT PRIMARY KEY, value TEXT NOT NULL"},
};
// Counts differently from the column list: this is the first version with the table, not the last
// one without it.
constexpr int kDevicesSince = 19;

// Columns are appended to their table in this order. The number is the last version lacking the
// column, so "notes" of files with 14 is absent from a version 14 index and present in a version
// 15 one.
const std::vector<ColumnHistory> kColumns = {
    {"folders", "removed INTEGER NOT NULL DEFAULT 0", 2},
    {"folders", "bookmark BLOB", 3},
    {"files", "bookmark BLOB", 4},
    {"files", "missing INTEGER NOT NULL DEFAULT 0", 4},
    {"cairns", "position INTEGER NOT NULL DEFAULT 0", 5},
    {"cairns", "linked_path TEXT", 7},
    {"files", "display_name TEXT", 7},
    {"tags", "color TEXT", 8},
    {"cairns", "color TEXT", 9},
    {"files", "volume_uuid TEXT", 10},
    {"files", "volume_name TEXT", 10},
    {"files", "volume_removable INTEGER NOT NULL DEFAULT 0", 10},
    {"files", "hidden INTEGER NOT NULL DEFAULT 0", 13},
    {"files", "notes TEXT NOT NULL DEFAULT ''", 14},
    {"files", "fingerprint TEXT", 16},
    {"cairns", "guid TEXT", 18},
    {"files", "remote_device TEXT", 19},
    {"files", "remote_icon TEXT", 20},
    {"files", "transcription_pending INTEGER NOT NULL DEFAULT 0", 22},
    {"files", "skip_reason TEXT", 23},
    {"files", "last_checked REAL NOT NULL DEFAULT 0", 23},
    {"cairns", "notes TEXT NOT NULL DEFAULT ''", 23},
    {"cairns", "source_path TEXT", 24},
    {"files", "reread_reason TEXT", 25},
    {"chunks", "locator INTEGER", 25},
    {"files", "modified REAL NOT NULL DEFAULT 0", 26},
};

// An index as version `version` wrote it, stamped `stamp`, holding two Cairns,
// a tag, a membership, a tag link, a note (where the columns exist) and three files.
void writeOldIndex(const std::filesystem::path& path, int version, int stamp) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // Tells whether the written version has a column. The space added after the name makes it
    // match a whole column name, so "remote" would not be taken for "remote_device". A column that
    // is not in the history list belongs to the base tables and counts as present.
    auto has = [&](std::string_view table, std::string_view column) {
        for (const auto& c : kColumns) {
            if (c.table == table && std::string_view(c.definition).starts_with(std::string(column) + " ")) {
                return version > c.lastVersionWithout;
            }
        }
        return true;
    };
    for (const auto& [table, base] : kBaseTables) {
        std::string definition = base;
        for (const auto& c : kColumns) {
            // The string_view makes this a comparison of text. Comparing two const char pointers
            // would compare addresses, which need not be equal for equal literals.
            if (c.table == std::string_view(table) && version > c.lastVersionWithout) definition += std::string(", ") + c.definition;
        }
        sql(db, "CREATE TABLE " + std::string(table) + " (" + definition + ")");
    }
    if (version >= kDevicesSince) {
        // The icon column came later than the table itself: versions 19 to 21 get devices without
        // it, and 22 onwards with it.
        sql(db, std::string("CREATE TABLE devices (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', is_self INTEGER "
                            "NOT NULL DEFAULT 0, last_seen REAL NOT NULL DEFAULT 0") +
                    (version > 21 ? ", icon TEXT NOT NULL DEFAULT ''" : "") + ")");
    }
    // The ids 5 and 9 have a gap on purpose for the position test: positions numbered 1 and 2
    // could not be mistaken for positions copied from the id.
    sql(db, "INSERT INTO cairns(id, name) VALUES(5, 'Work'), (9, 'Home')");
    sql(db, "INSERT INTO tags(name) VALUES('red')");
    // The table is new, so the rows get the ids 1, 2 and 3, which the links below and the expected
    // transcription queue rely on. The two media files have no content, and one has an upper-case
    // extension although the configured formats are in lower case.
    sql(db,
        "INSERT INTO files(folder_id, path, name, mtime, size, indexed_at, content) VALUES"
        "(0, '/m/song.MP3', 'song.MP3', 1, 1, 1, ''), (0, '/m/film.mkv', 'film.mkv', 1, 1, 1, ''),"
        "(0, '/m/notes.txt', 'notes.txt', 1, 1, 1, 'hello')");
    // A version without the column would reject this statement. That is why the expected count of
    // notes is 0 for version 3 and 1 for version 22.
    if (has("files", "notes")) sql(db, "UPDATE files SET notes = 'keep' WHERE name = 'notes.txt'");
    sql(db, "INSERT INTO cairn_files VALUES(5, 3)");
    sql(db, "INSERT INTO file_tags VALUES(3, 1)");
    sql(db, "INSERT INTO chunks(file_id, ord, text, vector) VALUES(3, 0, 'hello', x'00000000')");
    // The stamp is separate from the layout, so a test can write version 2 tables that claim to be
    // version 0.
    sql(db, "PRAGMA user_version = " + std::to_string(stamp));
    sqlite3_close(db);
}

ExtractionFormats mediaFormats() {
    ExtractionFormats formats;
    formats.audioExtensions = {"mp3", "flac"};
    formats.videoExtensions = {"mkv", "mp4"};
    return formats;
}

std::set<std::string> columnsOf(sqlite3* db, const std::string& table) {
    std::set<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    // Each row of table_info describes one column of the table, and field 1 of that row is the
    // column's name.
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    return names;
}

// Matches by prefix alone, so a file that merely looks like a copy is listed too and a test can
// see whether the upgrade left it in place. Directory order is unspecified, hence the sort before
// comparing.
std::vector<std::string> backupsIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("index-before-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Starts with an empty folder and no store, because an old index has to be on disk before the
// store first opens it.
class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogToStderr(false);
        folder = makeScratchFolder();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Opens the store and returns the log lines it wrote under "Orvane: mig".
    std::vector<std::string> open(ExtractionFormats formats = mediaFormats()) {
        // The log may already hold lines from earlier opens, so the count taken here marks where
        // the new ones begin.
        const auto before = loggedLines("Orvane: ");
        { IndexStore store(folder / "index.db", settings, std::move(formats)); }
        const auto after = loggedLines("Orvane: ");
        // With 10 lines before and 12 after, the last two are kept. Taking the smaller count keeps
        // the start within the list even if the log has become shorter in between.
        std::vector<std::string> fresh(after.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), after.size())), after.end());
        // The comparison is case-sensitive, so the normal "mig" lines, the "MIG" problem report
        // and the "could" line of a failed copy each need their own prefix. Other lines are
        // dropped so that tests can count exactly.
        std::erase_if(fresh, [](const std::string& line) {
            return !line.starts_with("Orvane: mig") && !line.starts_with("Orvane: MIG") && !line.starts_with("Orvane: could");
        });
        return fresh;
    }
    // Opens a separate connection for one statement and closes it again. It also serves to change
    // the file between two opens, as the trigger and orphan tests do.
    std::string query(const std::string& statement) {
        sqlite3* db = nullptr;
        sqlite3_open((folder / "index.db").c_str(), &db);
        auto result = sql(db, statement);
        sqlite3_close(db);
        return result;
    }
    std::set<std::string> columns(const std::string& table) {
        sqlite3* db = nullptr;
        sqlite3_open((folder / "index.db").c_str(), &db);
        auto result = columnsOf(db, table);
        sqlite3_close(db);
        return result;
    }

    std::filesystem::path folder;
    // Belongs to the fixture, not to open(), so a second open in the same test sees the same
    // settings as the first.
    MemoryKeyValueStore settings;
};

TEST_F(MigrationTest, EveryOlderVersionEndsCompleteVerifiedAndCopiedAside) {
    struct Case {
        int version;
        int filesAfter;         // version 0 and 1 lose their files
        const char* notesAfter;  // files with notes, where the column existed
        const char* mediaQueued; // ids waiting for transcription
    };
    // Version 1 loses its files. Versions 3 and 22 predate the transcription column, so the
    // upgrade queues the song and the film, ids 1 and 2. From 24 on the column is there with its
    // default of 0, and nothing is queued anew.
    const Case cases[] = {
        {1, 0, "0", ""}, {3, 3, "0", "1,2"}, {22, 3, "1", "1,2"}, {24, 3, "1", ""}, {25, 3, "1", ""}, {26, 3, "1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        // Each case needs a clean folder, or the copy made for the previous version would turn up
        // in this one's list.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Left by an earlier upgrade, and an unrelated file that only looks alike.
        std::ofstream(folder / "index-before-v2-upgrade.db") << "old";
        std::ofstream(folder / "index-before-notes.txt") << "mine";
        writeOldIndex(folder / "index.db", c.version, c.version);

        const auto lines = open();
        const auto copy = "index-before-v" + std::to_string(c.version) + "-upgrade.db";
        // The older v2 copy is replaced by the new one, while the text file with a similar name
        // must survive.
        EXPECT_EQ(backupsIn(folder), (std::vector<std::string>{"index-before-notes.txt", copy}));
        // Stops this test here on a wrong count, since the next checks index both lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Orvane: migrating index v" + std::to_string(c.version) + " \u2192 v27; pre-migration copy at " +
                                (folder / copy).string());
        // Filings and taggings are expected to stay at 1 for every case, including version 1,
        // where the files themselves are gone.
        EXPECT_EQ(lines[1], std::string("Orvane: migration verified \u2014 2 Cairns, 1 tags, 1 filings, 1 taggings, ") +
                                c.notesAfter + " notes intact");

        EXPECT_EQ(query("PRAGMA user_version"), "27");
        // Each file shows the date it was read at until a pass sees its own.
        if (c.filesAfter > 0) {
            EXPECT_EQ(query("SELECT COUNT(*) FROM files WHERE modified = mtime"), "3");
        }
        for (const char* column : {"display_name", "fingerprint", "reread_reason", "transcription_pending", "last_checked", "modified",
                                   "volume_removable", "hidden", "notes", "remote_icon"}) {
            EXPECT_TRUE(columns("files").contains(column)) << column;
        }
        EXPECT_TRUE(columns("chunks").contains("locator"));
        for (const char* column : {"position", "color", "notes", "source_path", "guid", "linked_path"}) {
            EXPECT_TRUE(columns("cairns").contains(column)) << column;
        }
        EXPECT_TRUE(columns("devices").contains("icon"));
        // writeOldIndex never creates this table, so it has to come from the upgrade.
        EXPECT_TRUE(columns("conversation_turns").contains("source_names"));
        EXPECT_EQ(query("SELECT COUNT(*) FROM files"), std::to_string(c.filesAfter));
        EXPECT_EQ(query("SELECT COUNT(*) FROM cairns"), "2") << "an upgraded library gets no first Cairn";
        // The inner query fixes the order in which the ids are joined. With nothing queued
        // group_concat gives NULL, which is expected here as an empty string.
        EXPECT_EQ(query("SELECT group_concat(id) FROM (SELECT id FROM files WHERE transcription_pending = 1 ORDER BY id)"),
                  c.mediaQueued);
        // The copy is the old database, readable on its own.
        sqlite3* old = nullptr;
        sqlite3_open((folder / copy).c_str(), &old);
        EXPECT_EQ(sql(old, "PRAGMA user_version"), std::to_string(c.version));
        // Three files even for version 1 shows that the copy was taken before the upgrade dropped
        // them.
        EXPECT_EQ(sql(old, "SELECT COUNT(*) FROM files"), "3");
        sqlite3_close(old);
    }
}

TEST_F(MigrationTest, OldCairnsTakeTheirIdAsPosition) {
    // Version 3 has no position column yet, so the upgrade must fill it in for both rows.
    writeOldIndex(folder / "index.db", 3, 3);
    open();
    EXPECT_EQ(query("SELECT group_concat(id || ':' || position) FROM (SELECT * FROM cairns ORDER BY id)"), "5:5,9:9");
}

TEST_F(MigrationTest, CurrentAndNewDatabasesMakeNoCopyAndNoVerification) {
    EXPECT_TRUE(open().empty());
    // A new database gets one first Cairn at position 1 with no parent. COALESCE is needed because
    // joining text with NULL would make the whole result NULL.
    EXPECT_EQ(query("SELECT group_concat(name || '/' || position || '/' || COALESCE(parent_id, '-')) FROM cairns"),
              "Bait Cairn/1/-");
    // The counter is read through the class, not through one store, so it may already be above
    // zero. Taking it after the first open limits the comparison to the reopening.
    const auto failuresBefore = IndexStore::failedStatements();
    EXPECT_TRUE(open().empty());  // reopening the current version
    EXPECT_EQ(IndexStore::failedStatements(), failuresBefore);
    EXPECT_EQ(query("SELECT COUNT(*) FROM cairns"), "1");
    EXPECT_EQ(query("PRAGMA user_version"), "27");
    EXPECT_TRUE(backupsIn(folder).empty());
}

TEST_F(MigrationTest, UnstampedIndexWithTablesIsCopiedAndKeepsItsCairns) {
    // SQLite also reports user_version 0 for a brand-new database. The existing tables are what
    // sets this index apart, and it must be copied and get no first Cairn.
    writeOldIndex(folder / "index.db", 2, 0);
    const auto lines = open();
    EXPECT_EQ(backupsIn(folder), std::vector<std::string>{"index-before-v0-upgrade.db"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("Orvane: migration verified \u2014 2 Cairns")) << lines[1];
    EXPECT_EQ(query("SELECT group_concat(name) FROM (SELECT name FROM cairns ORDER BY id)"), "Work,Home");
    EXPECT_EQ(query("PRAGMA user_version"), "27");
}

TEST_F(MigrationTest, LostOrganisationIsReportedWithBothCensuses) {
    writeOldIndex(folder / "index.db", 3, 3);
    // Stands in for an upgrade step that goes wrong: the back-fill of positions deletes a Cairn.
    query("CREATE TRIGGER lose AFTER UPDATE ON cairns BEGIN DELETE FROM cairns WHERE id = 9; END");
    const auto lines = open();
    ASSERT_EQ(lines.size(), 2u);
    // The trigger fires when positions are filled in and removes Cairn 9, so the count drops from
    // 2 to 1. The file itself stays sound, hence integrity=ok beside a loss. Notes are 0 on both
    // sides because version 3 had no such column.
    EXPECT_EQ(lines[1], "Orvane: MIGRATION PROBLEM \u2014 integrity=ok\n"
                        "  Cairns   2 \u2192 1\n"
                        "  tags     1 \u2192 1\n"
                        "  filings  1 \u2192 1\n"
                        "  taggings 1 \u2192 1\n"
                        "  notes    0 \u2192 0\n"
                        "  The pre-migration copy is at " + (folder / "index-before-v3-upgrade.db").string());
}

TEST_F(MigrationTest, FailedCopyIsLoggedAndTheUpgradeGoesOn) {
    writeOldIndex(folder / "index.db", 24, 24);
    // A directory where the copy should go makes VACUUM INTO fail.
    std::filesystem::create_directories(folder / "index-before-v24-upgrade.db" / "x");
    const auto lines = open();
    // The failure message takes the place of the usual "migrating" line, so there are still two
    // lines, and the upgrade is verified as usual.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Orvane: could not snapshot the index before migrating from v24 \u2014 continuing, but there is "
                        "no pre-migration copy");
    EXPECT_TRUE(lines[1].starts_with("Orvane: migration verified")) << lines[1];
    EXPECT_EQ(query("PRAGMA user_version"), "27");
}

TEST_F(MigrationTest, OrphanedSummariesAndImageFeaturesAreRemovedAtOpen) {
    { IndexStore store(folder / "index.db", settings); }
    // No file has id 77. The first open above was needed to create the two tables these rows go
    // into.
    query("INSERT INTO file_summaries(file_id, summary, built_at) VALUES(77, 'gone', 1)");
    query("INSERT INTO image_features(file_id, vector) VALUES(77, x'00000000')");
    // The index already has the current version, so the clean-up must happen at any open and not
    // just during an upgrade.
    open();
    EXPECT_EQ(query("SELECT COUNT(*) FROM file_summaries"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM image_features"), "0");
}

}  // namespace
}  // namespace orvane
