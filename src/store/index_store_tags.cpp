// Tags: named labels on files. Creating, attaching, replacing a file's set,
// renaming with merging, colouring, deleting, and the reads behind the sidebar.

#include "store/index_store_tags.h"
#include "store/store_internal.h"

#include "base/text.h"

namespace orvane {

namespace {

// Tab is a control character, not a Unicode space separator, so it needs its own test.
bool isTagTrimmed(char32_t c) { return c == U'\t' || isSpaceSeparatorCodePoint(c); }

// Spaces and tabs go from both ends; line breaks stay, as the user typed them.
std::string cleanTagName(const std::string& name) { return std::string(trimmed(name, isTagTrimmed)); }

// The parentheses let the subquery stand after IN as well as after =. If no tag has the name, it
// yields no row and a condition built on it matches nothing.
std::string tagIdOf(const std::string& name) { return "(SELECT id FROM tags WHERE name = " + sqlLiteral(name) + ")"; }

}  // namespace

TagsFacet IndexStore::tagsFacet() { return TagsFacet(*impl_); }

// OR IGNORE leaves a tag that already exists as it is, with its colour.
StoreStatus TagsFacet::createTag(const std::string& name) {
    const std::string clean = cleanTagName(name);
    if (clean.empty()) return StoreStatus::ok();
    return impl_->writing([&] { return impl_->exec("INSERT OR IGNORE INTO tags(name) VALUES(" + sqlLiteral(clean) + ")"); });
}

StoreStatus TagsFacet::addTag(const std::string& name, const std::vector<std::int64_t>& toFiles) {
    const std::string clean = cleanTagName(name);
    if (clean.empty() || toFiles.empty()) return StoreStatus::ok();
    const std::string ids = joinedIds(toFiles);
    const std::string literal = sqlLiteral(clean);
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // The first statement inserts one row at most, and none when no given file exists. The
            // second pairs the tag with the files that do exist and passes over links already
            // there. Example: for files 3 and 9, of which only 3 exists, the tag is made and gets
            // one link. The second runs only if the first succeeded.
            return impl_->exec("INSERT OR IGNORE INTO tags(name) SELECT " + literal +
                               " WHERE EXISTS (SELECT 1 FROM files WHERE id IN (" + ids + "))") &&
                   impl_->exec(
                       "INSERT OR IGNORE INTO file_tags(file_id, tag_id)\nSELECT f.id, t.id FROM files f, tags t\n"
                       "WHERE f.id IN (" +
                       ids + ") AND t.name = " + literal);
        });
    });
}

// The name is taken exactly as given, not trimmed. The tag itself stays, even when its last file
// is taken away.
StoreStatus TagsFacet::removeTag(const std::string& name, const std::vector<std::int64_t>& fromFiles) {
    if (fromFiles.empty()) return StoreStatus::ok();
    return impl_->writing([&] {
        return impl_->exec("DELETE FROM file_tags WHERE file_id IN (" + joinedIds(fromFiles) + ")\nAND tag_id IN " +
                    tagIdOf(name));
    });
}

StoreStatus TagsFacet::setTags(std::int64_t fileId, const std::vector<std::string>& tags) {
    std::vector<std::string> names;
    for (const auto& tag : tags) {
        // Cleaned before the write begins. Names that become equal, such as "work" and "work ",
        // end as one link, because the inserts below ignore what is already there.
        if (auto clean = cleanTagName(tag); !clean.empty()) names.push_back(std::move(clean));
    }
    const std::string id = std::to_string(fileId);
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // The old links go first, so the loop only has to add; with no names left it does not
            // run and the file ends without tags. Tags that lose their last file here stay in the
            // tags table.
            if (!impl_->exec("DELETE FROM file_tags WHERE file_id = " + id)) return false;
            for (const auto& name : names) {
                // The tag has to exist before the second insert, which looks up its id by name and
                // would otherwise add nothing.
                if (!impl_->exec("INSERT OR IGNORE INTO tags(name) VALUES(" + sqlLiteral(name) + ")") ||
                    !impl_->exec("INSERT OR IGNORE INTO file_tags(file_id, tag_id)\nSELECT " + id +
                                 ", id FROM tags WHERE name = " + sqlLiteral(name))) {
                    return false;
                }
            }
            return true;
        });
    });
}

StoreStatus TagsFacet::deleteTag(const std::string& name) {
    const std::string literal = sqlLiteral(name);
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // The links go before the tag, because tagIdOf finds the id through the tag's row;
            // once that is deleted, the links could no longer be found. Favourites refer to a tag
            // by its name, so they need no id.
            return impl_->exec("DELETE FROM file_tags WHERE tag_id IN " + tagIdOf(name)) &&
                   impl_->exec("DELETE FROM tags WHERE name = " + literal) &&
                   impl_->exec("DELETE FROM favorites WHERE kind = 'tag' AND ref = " + literal);
        });
    });
}

StoreStatus TagsFacet::renameTag(const std::string& from, const std::string& to) {
    const std::string target = cleanTagName(to);
    // Names are compared in NFC, so a change only in how an accent is encoded, "é" as one code
    // point or as e plus a combining mark, counts as no change. The old name is not trimmed, so
    // that a tag stored with outer spaces can still be named.
    if (target.empty() || toNFC(target) == toNFC(from)) return StoreStatus::ok();
    const std::string oldName = sqlLiteral(from);
    const std::string newName = sqlLiteral(target);
    return impl_->writing([&] {
        return impl_->transaction([&] {
            // Has to come before the favourites are touched: for an old name that does not exist,
            // the steps below would still delete the target's favourite. Nothing to rename counts
            // as success.
            Statement exists = impl_->prepare("SELECT 1 FROM tags WHERE name = " + oldName + " LIMIT 1");
            if (!exists) return false;
            if (!exists.stepRow()) return true;  // nothing to rename
            exists.finalize();
            Statement merge = impl_->prepare("SELECT 1 FROM tags WHERE name = " + newName + " LIMIT 1");
            if (!merge) return false;
            // Read before anything is written, since it decides between a rename and a merge. Both
            // lookups are finalized first, so no half-read statement on tags is open during the
            // changes.
            const bool targetExists = merge.stepRow();
            merge.finalize();
            // The target's favourite goes: after the change it is a favourite only
            // when the old tag was one.
            if (!impl_->exec("DELETE FROM favorites WHERE kind = 'tag' AND ref = " + newName) ||
                !impl_->exec("UPDATE favorites SET ref = " + newName + " WHERE kind = 'tag' AND ref = " + oldName)) {
                return false;
            }
            if (!targetExists) {
                // A plain rename keeps the row, so the tag keeps its colour and its
                // guid, and other machines see one tag renamed, not a new one.
                return impl_->exec("UPDATE tags SET name = " + newName + " WHERE name = " + oldName);
            }
            // A merge: links move to the target, except where the file already
            // carries it; those duplicates go with the old tag.
            return impl_->exec("UPDATE OR IGNORE file_tags SET tag_id = " + tagIdOf(target) +
                               "\nWHERE tag_id = " + tagIdOf(from)) &&
                   impl_->exec("DELETE FROM file_tags WHERE tag_id IN " + tagIdOf(from)) &&
                   impl_->exec("DELETE FROM tags WHERE name = " + oldName);
        });
    });
}

// No colour is stored as NULL, which tagColors() leaves out. A name that matches no tag changes
// nothing.
StoreStatus TagsFacet::setTagColor(const std::string& name, const std::optional<std::string>& color) {
    return impl_->writing([&] {
        return impl_->exec("UPDATE tags SET color = " + (color ? sqlLiteral(*color) : std::string("NULL")) +
                    " WHERE name = " + sqlLiteral(name));
    });
}

std::map<std::string, std::string> TagsFacet::tagColors() {
    return impl_->onQueue([&] {
        std::map<std::string, std::string> result;
        Statement stmt = impl_->prepare("SELECT name, color FROM tags WHERE color IS NOT NULL");
        while (stmt && stmt.stepRow()) result[stmt.textAt(0)] = stmt.textAt(1);
        return result;
    });
}

// The LEFT JOIN keeps tags without files, which show 0. COUNT takes only links whose file is in
// the inner list, so links to deleted file rows do not count. Example: a tag linked to files 1, 2
// and 3, where 2 is hidden and 3 is gone, shows 1, or 2 when hidden files are shown.
std::vector<TagInfo> TagsFacet::allTags() {
    return impl_->onQueue([&] {
        std::vector<TagInfo> result;
        // The counted files are listed once, from an index: looking each tagged
        // file up by id would read its whole row, text and all.
        Statement stmt =
            impl_->prepare(std::string("SELECT t.name, COUNT(CASE WHEN ft.file_id IN (SELECT id FROM files") +
                           (impl_->showHiddenFiles() ? "" : " WHERE hidden = 0") +
                           ") THEN 1 END) FROM tags t\n"
                           "LEFT JOIN file_tags ft ON ft.tag_id = t.id\n"
                           "GROUP BY t.id ORDER BY t.name COLLATE NOCASE");
        while (stmt && stmt.stepRow()) result.push_back({stmt.textAt(0), stmt.intAt(1)});
        return result;
    });
}

// Compares the name as given, without trimming. A query that cannot be prepared also answers
// false.
bool TagsFacet::tagExists(const std::string& name) {
    return impl_->onQueue([&] {
        Statement stmt = impl_->prepare("SELECT 1 FROM tags WHERE name = " + sqlLiteral(name) + " LIMIT 1");
        return stmt && stmt.stepRow();
    });
}

// The query sets no order, so a caller that shows the names has to sort them itself.
std::vector<std::string> TagsFacet::tagNames(std::int64_t forFile) {
    return impl_->onQueue([&] {
        std::vector<std::string> result;
        Statement stmt =
            impl_->prepare("SELECT t.name FROM tags t JOIN file_tags ft ON ft.tag_id = t.id\nWHERE ft.file_id = ?1");
        if (!stmt) return result;
        stmt.bindInt64(1, forFile);
        while (stmt.stepRow()) result.push_back(stmt.textAt(0));
        return result;
    });
}

// Reads only the links and the tag, not the files table, so hidden and missing files are included
// as well. An unknown tag gives an empty list.
std::vector<std::int64_t> TagsFacet::fileIdsTaggedWith(const std::string& tag) {
    return impl_->onQueue([&] {
        Statement stmt =
            impl_->prepare("SELECT ft.file_id FROM file_tags ft\nJOIN tags t ON t.id = ft.tag_id WHERE t.name = ?");
        if (stmt) stmt.bindText(1, tag);
        return int64Column(std::move(stmt));
    });
}

}  // namespace orvane
