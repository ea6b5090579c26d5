#pragma once
// A sidebar favourite as the store keeps it (IndexStore::favoritesFacet()). A
// plain value; equality and hashing cover the case and its payload.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane {

// One sidebar favourite. Its stored form is a kind word and a key.
struct FavoriteRef {
    struct Cairn { std::int64_t id; bool operator==(const Cairn&) const = default; };
    struct Folder { std::string path; bool operator==(const Folder&) const = default; };
    struct File { std::int64_t id; bool operator==(const File&) const = default; };
    struct Tag { std::string name; bool operator==(const Tag&) const = default; };
    std::variant<Cairn, Folder, File, Tag> value;

    static FavoriteRef cairn(std::int64_t id) { return {Cairn{id}}; }
    static FavoriteRef folder(std::string path) { return {Folder{std::move(path)}}; }
    static FavoriteRef file(std::int64_t id) { return {File{id}}; }
    static FavoriteRef tag(std::string name) { return {Tag{std::move(name)}}; }

    // Reads a stored pair back; absent for an unknown kind or a key that is not
    // a whole decimal 64-bit integer where one is needed.
    static std::optional<FavoriteRef> fromStored(std::string_view kind, std::string_view key);
    // "cairn", "folder", "file" or "tag".
    std::string_view kindWord() const;
    std::string key() const;

    bool operator==(const FavoriteRef&) const = default;
};

}  // namespace orvane

template <> struct std::hash<orvane::FavoriteRef> { std::size_t operator()(const orvane::FavoriteRef&) const; };
