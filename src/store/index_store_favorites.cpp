// Favourites, file notes, display names and the rows of saved smart folders.

#include "store/index_store_favorites.h"
#include "store/store_internal.h"

#include "base/text.h"

namespace orvane {

namespace {

// Longer display names are cut to this many user-perceived characters: the
// sidebar and lists cannot show more, and the name travels to other machines.
constexpr std::size_t kMaxDisplayNameGraphemes = 255;

// Marks that change the direction of the text around them: invisible, and a
// well-known way of making a name read as something else ("gpj.exe").
bool isBidiControl(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Format characters that are part of how a word or an emoji is written: the
// zero-width joiner and non-joiner (emoji sequences, Indic and Persian words) and
// the tag characters of subdivision flags. Turning them into spaces would tear
// one character apart.
bool isJoiningFormat(char32_t c) { return c == 0x200C || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F); }

bool isNameTrimmed(char32_t c) { return isSeparatorCodePoint(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85; }

}  // namespace

FavoritesFacet IndexStore::favoritesFacet() { return FavoritesFacet(*impl_); }

std::string IndexStore::Impl::cleanName(std::string_view name) {
    const std::string valid = validUTF8(name);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(valid, at, c);
        if (isBidiControl(c)) {
            // dropped without a trace
        } else if (isControlOrFormatCodePoint(c) && !isJoiningFormat(c)) {
            out.push_back(' ');
        } else {
            out.append(valid, at, next - at);
        }
        at = next;
    }
    std::string result(trimmed(out, isNameTrimmed));
    if (graphemeCount(result) > kMaxDisplayNameGraphemes) result = graphemePrefix(result, kMaxDisplayNameGraphemes);
    return result;
}

std::vector<FavoriteRef> FavoritesFacet::favorites() {
    return impl_->onQueue([&] {
        std::vector<FavoriteRef> result;
        Statement stmt = impl_->prepare("SELECT kind, ref FROM favorites ORDER BY id");
        while (stmt && stmt.stepRow()) {
            if (auto favorite = FavoriteRef::fromStored(stmt.textAt(0), stmt.textAt(1))) result.push_back(std::move(*favorite));
        }
        return result;
    });
}

StoreStatus FavoritesFacet::addFavorite(const FavoriteRef& favorite) {
    return impl_->writing([&] {
        return impl_->exec("INSERT OR IGNORE INTO favorites(kind, ref) VALUES(" + sqlLiteral(favorite.kindWord()) + ", " +
                    sqlLiteral(favorite.key()) + ")");
    });
}

StoreStatus FavoritesFacet::removeFavorite(const FavoriteRef& favorite) {
    return impl_->writing([&] {
        return impl_->exec("DELETE FROM favorites WHERE kind = " + sqlLiteral(favorite.kindWord()) +
                    " AND ref = " + sqlLiteral(favorite.key()));
    });
}

StoreStatus FavoritesFacet::setFileNote(std::int64_t id, const std::string& note) {
    return impl_->writing([&] {
        Statement stmt = impl_->prepare("UPDATE files SET notes = ? WHERE id = ?");
        if (!stmt) return false;
        stmt.bindText(1, note);
        stmt.bindInt64(2, id);
        return impl_->stepWrite(stmt);
    });
}

StoreStatus FavoritesFacet::setDisplayName(std::int64_t fileId, const std::optional<std::string>& name) {
    const std::string clean = name ? impl_->cleanName(*name) : std::string();
    const std::string value = clean.empty() ? std::string("NULL") : sqlLiteral(clean);
    return impl_->writing([&] {
        return impl_->exec("UPDATE files SET display_name = " + value + " WHERE id = " + std::to_string(fileId));
    });
}

StoreValue<std::int64_t> FavoritesFacet::saveSmartFolder(std::optional<std::int64_t> id, const std::string& name,
                                                     const SmartCriteria& criteria) {
    const std::string json = sqlLiteral(criteria.toJSON());
    return impl_->onQueue([&]() -> StoreValue<std::int64_t> {
        if (!id) {
            if (!impl_->exec("INSERT INTO smart_folders(name, criteria) VALUES(" + sqlLiteral(name) + ", " + json +
                             ")")) {
                return impl_->statusOf(false);
            }
            return sqlite3_last_insert_rowid(impl_->db_);
        }
        if (!impl_->exec("UPDATE smart_folders SET name = " + sqlLiteral(name) + ", criteria = " + json +
                         " WHERE id = " + std::to_string(*id))) {
            return impl_->statusOf(false);
        }
        // An id that no row has saved nothing, and saying otherwise would let the
        // caller believe the folder exists.
        if (impl_->changesLocked() == 0) return StoreStatus(StoreStatus::Code::refused);
        return *id;
    });
}

std::vector<SmartFolder> FavoritesFacet::smartFolders() {
    return impl_->onQueue([&] {
        std::vector<SmartFolder> result;
        Statement stmt = impl_->prepare("SELECT id, name, criteria FROM smart_folders ORDER BY name COLLATE NOCASE");
        while (stmt && stmt.stepRow()) {
            if (auto criteria = SmartCriteria::fromJSON(stmt.textAt(2))) {
                result.push_back({stmt.int64At(0), stmt.textAt(1), std::move(*criteria)});
            }
        }
        return result;
    });
}

StoreStatus FavoritesFacet::deleteSmartFolder(std::int64_t id) {
    return impl_->writing([&] { return impl_->exec("DELETE FROM smart_folders WHERE id = " + std::to_string(id)); });
}

}  // namespace orvane
