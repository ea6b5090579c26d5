// The schema of "index.db": the creation script run at every open.

#include "store/store_internal.h"

namespace orvane {

namespace {

// Every statement is idempotent: on a complete database the script changes nothing.
// idx_files_records holds every column a list row shows, in the lists' order, so
// that listing a large library reads the index alone and never the file rows
// with their text.
constexpr const char* kCreationScript = R"SQL(
CREATE TABLE IF NOT EXISTS folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT UNIQUE NOT NULL,
    added_at REAL NOT NULL,
    removed INTEGER NOT NULL DEFAULT 0,
    bookmark BLOB
);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    folder_id INTEGER NOT NULL,
    path TEXT UNIQUE NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    mtime REAL NOT NULL,
    modified REAL NOT NULL DEFAULT 0,
    size INTEGER NOT NULL,
    ctime REAL NOT NULL DEFAULT 0,
    kind TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    indexed_at REAL NOT NULL,
    bookmark BLOB,
    missing INTEGER NOT NULL DEFAULT 0,
    display_name TEXT,
    volume_uuid TEXT,
    volume_name TEXT,
    volume_removable INTEGER NOT NULL DEFAULT 0,
    hidden INTEGER NOT NULL DEFAULT 0,
    notes TEXT NOT NULL DEFAULT '',
    fingerprint TEXT,
    remote_device TEXT,
    remote_icon TEXT,
    transcription_pending INTEGER NOT NULL DEFAULT 0,
    skip_reason TEXT,
    last_checked REAL NOT NULL DEFAULT 0,
    reread_reason TEXT
);
CREATE TABLE IF NOT EXISTS chunks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL,
    ord INTEGER NOT NULL,
    text TEXT NOT NULL,
    vector BLOB NOT NULL,
    locator INTEGER
);
CREATE TABLE IF NOT EXISTS image_features (
    file_id INTEGER PRIMARY KEY,
    vector BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT UNIQUE NOT NULL,
    color TEXT,
    guid TEXT
);
CREATE TABLE IF NOT EXISTS file_tags (
    file_id INTEGER NOT NULL,
    tag_id INTEGER NOT NULL,
    UNIQUE(file_id, tag_id)
);
CREATE TABLE IF NOT EXISTS smart_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    criteria TEXT NOT NULL,
    guid TEXT
);
CREATE TABLE IF NOT EXISTS cairns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    parent_id INTEGER,
    position INTEGER NOT NULL DEFAULT 0,
    linked_path TEXT,
    linked_bookmark BLOB,
    color TEXT,
    notes TEXT NOT NULL DEFAULT '',
    guid TEXT,
    source_path TEXT
);
CREATE TABLE IF NOT EXISTS cairn_files (
    cairn_id INTEGER NOT NULL,
    file_id INTEGER NOT NULL,
    UNIQUE(cairn_id, file_id)
);
CREATE TABLE IF NOT EXISTS ignored_paths (
    path TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS favorites (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    ref TEXT NOT NULL,
    UNIQUE(kind, ref)
);
CREATE TABLE IF NOT EXISTS devices (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    is_self INTEGER NOT NULL DEFAULT 0,
    last_seen REAL NOT NULL DEFAULT 0,
    icon TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS file_presence (
    device_id TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    volume_uuid TEXT,
    volume_name TEXT,
    volume_removable INTEGER NOT NULL DEFAULT 0,
    updated_at REAL NOT NULL DEFAULT 0,
    UNIQUE(device_id, fingerprint)
);
CREATE TABLE IF NOT EXISTS conversations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL DEFAULT '',
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    scope_label TEXT,
    scope_ids TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS conversation_turns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL DEFAULT '',
    source_ids TEXT NOT NULL DEFAULT '',
    source_names TEXT NOT NULL DEFAULT '',
    passage_count INTEGER NOT NULL DEFAULT 0,
    summary_count INTEGER NOT NULL DEFAULT 0,
    candidate_file_count INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS file_summaries (
    file_id INTEGER PRIMARY KEY,
    summary TEXT NOT NULL,
    vector BLOB,
    fingerprint TEXT NOT NULL DEFAULT '',
    built_at REAL NOT NULL,
    model TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_conv_turns ON conversation_turns(conversation_id, seq);
CREATE INDEX IF NOT EXISTS idx_presence_fingerprint ON file_presence(fingerprint);
CREATE INDEX IF NOT EXISTS idx_cairns_parent ON cairns(parent_id);
CREATE INDEX IF NOT EXISTS idx_cairn_files_cairn ON cairn_files(cairn_id);
CREATE INDEX IF NOT EXISTS idx_cairn_files_file ON cairn_files(file_id);
CREATE INDEX IF NOT EXISTS idx_files_folder ON files(folder_id);
CREATE INDEX IF NOT EXISTS idx_files_sidebar ON files(hidden, folder_id);
CREATE INDEX IF NOT EXISTS idx_files_notext ON files((content = ''), missing);
CREATE INDEX IF NOT EXISTS idx_files_indexed_at ON files(indexed_at);
CREATE INDEX IF NOT EXISTS idx_files_records ON files(hidden, name COLLATE NOCASE, folder_id, id, path, display_name,
    modified, size, ctime, kind, indexed_at, missing, volume_uuid, volume_name, volume_removable, notes, remote_device,
    remote_icon);
CREATE INDEX IF NOT EXISTS idx_chunks_file ON chunks(file_id);
CREATE INDEX IF NOT EXISTS idx_file_tags_file ON file_tags(file_id);
CREATE INDEX IF NOT EXISTS idx_file_tags_tag ON file_tags(tag_id);
)SQL";

}  // namespace

// Returns static text holding many statements, so it needs a call that runs them all, such as
// sqlite3_exec; a single sqlite3_prepare_v2 compiles just the first. IF NOT EXISTS skips a table
// that is already there, so a column added to the script does not reach existing databases by
// itself, and an index naming it would fail on them. No foreign keys are declared: deleting a
// files row leaves its chunks, tags and memberships, which deleteFilesLocked removes table by
// table. The leading columns of idx_files_records must match the default ORDER BY in scopeClauses,
// or lists need sorting.
const char* schemaCreationScript() { return kCreationScript; }

}  // namespace orvane
