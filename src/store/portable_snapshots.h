#pragma once
// The device-independent snapshots that organising backups and sync between
// machines write and read. They name files only by content fingerprint and
// Cairns, tags and smart folders only by guid, never by row id or path, so a
// snapshot taken from one index can be applied to another.
//
// JSON rules shared by all five records:
// - an optional field that is absent is left out on writing; a missing key and
//   null both read as absent;
// - a required key that is missing, null or of the wrong JSON type makes the
//   whole document unreadable: the reader returns nothing and says why;
// - keys the format does not define are ignored;
// - writers encode keys in one fixed (sorted) order, so two equal normalised
//   snapshots encode to identical bytes.
//
// Snapshot files come from other machines and are hostile: every reader caps
// the document's size, the number of its elements, the length of each string
// and the nesting depth, and fails before allocating past a cap.
//
// Text compares by canonical equivalence (NFC), both in equality and in the
// canonical order that normalize() gives.

#include "base/key_value_store.h"
#include "store/smart_criteria.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Compact for the sync folder's files; indented with sorted keys for the
// organising backup.
enum class JSONLayout { compact, indented };

// The user's organisation: Cairns with their nesting, tags, smart folders and
// the file relations (memberships, tags on files, favourites, display names,
// notes). Format version 1.
struct PortableOrg {
    // Organising backups are small; a bigger document is refused unread.
    static constexpr std::size_t kMaxJSONBytes = std::size_t{256} << 20;

    struct Cairn {
        std::string guid;
        std::string name;
        std::optional<std::string> parentGuid;  // absent at the top level
        std::int64_t position = 0;
        std::optional<std::string> color;
        std::string notes;
        bool operator==(const Cairn&) const;
    };
    struct Tag {
        std::string guid;
        std::string name;
        std::optional<std::string> color;
        bool operator==(const Tag&) const;
    };
    struct SmartFolder {
        std::string guid;
        std::string name;
        std::string criteria;  // the stored criteria JSON, carried as one string
        bool operator==(const SmartFolder&) const;
    };
    // `fileName` is the file's own name on disk on the writing machine; it picks
    // among several local copies that share one fingerprint.
    struct Membership {
        std::string cairnGuid;
        std::string fileFingerprint;
        std::optional<std::string> fileName;
        bool operator==(const Membership&) const;
    };
    struct FileTag {
        std::string fileFingerprint;
        std::string tagGuid;
        std::optional<std::string> fileName;
        bool operator==(const FileTag&) const;
    };
    // `ref`: a Cairn's or tag's guid, a file's fingerprint, a folder's path, or
    // for any other kind the stored reference unchanged.
    struct Favorite {
        std::string kind;
        std::string ref;
        bool operator==(const Favorite&) const;
    };
    struct DisplayName {
        std::string fileFingerprint;
        std::string name;
        std::optional<std::string> fileName;
        bool operator==(const DisplayName&) const;
    };
    struct FileNote {
        std::string fileFingerprint;
        std::string notes;
        std::optional<std::string> fileName;
        bool operator==(const FileNote&) const;
    };

    std::int64_t version = 1;
    std::vector<Cairn> cairns;
    std::vector<Tag> tags;
    std::vector<SmartFolder> smartFolders;
    std::vector<Membership> memberships;
    std::vector<FileTag> fileTags;
    std::vector<Favorite> favorites;
    std::vector<DisplayName> displayNames;
    std::vector<FileNote> fileNotes;
    // When each element last changed, seconds since 1970, by the element's key
    // as sync between machines spells it; elements without an entry changed
    // when the snapshot was published. Optional: written only when not empty,
    // and not part of equality.
    std::map<std::string, double> changedAt;

    // Canonical order: each array sorted by its key (stable). Cannot fail.
    void normalize();
    // "{n} cairns, {n} tags, {n} smart folders, {n} memberships, {n} file-tags,
    // {n} favorites, {n} names, {n} notes".
    std::string summary() const;
    // Order matters; compare normalised snapshots.
    bool operator==(const PortableOrg&) const;

    // Never fails: text that is not valid UTF-8 is written with U+FFFD in place
    // of each bad sequence.
    std::string toJSON(JSONLayout layout = JSONLayout::compact) const;
    // Absent, with the reason in `error`, when the document breaks a rule or a cap.
    static std::optional<PortableOrg> fromJSON(std::string_view json, std::string* error = nullptr);
    static std::optional<PortableOrg> readFile(const std::string& path, std::string* error = nullptr);
};

// The searchable content of files: their chunks with text and vector, and their
// image feature vector. Version 1. Read and written streaming: it carries every
// vector of a library.
struct PortableIndex {
    // What one snapshot may hold. The value read is held in memory whole, so the
    // caps bound the memory a hostile file can claim.
    static constexpr std::size_t kMaxJSONBytes = std::size_t{1} << 30;
    static constexpr std::size_t kMaxFiles = 1'000'000;
    static constexpr std::size_t kMaxChunks = 3'000'000;  // over all files
    static constexpr std::size_t kMaxStringBytes = std::size_t{1} << 20;

    struct Chunk {
        std::int64_t ord = 0;
        std::string text;
        std::string vectorBase64;  // base64 of the stored vector blob; empty for an empty blob
        bool operator==(const Chunk&) const;
    };
    struct FileIndex {
        std::string fingerprint;
        std::vector<Chunk> chunks;
        std::optional<std::string> imageVectorBase64;
        bool operator==(const FileIndex&) const;
    };

    std::int64_t version = 1;
    // The embedder that made the chunk vectors and their width, so that a
    // reader with another embedder can pass the snapshot by. Absent in
    // snapshots that do not say.
    std::optional<std::string> embedder;
    std::optional<std::int64_t> dimension;
    std::vector<FileIndex> files;

    // Each file's chunks by ord, then files by fingerprint (both stable).
    void normalize();
    // "{files} files, {chunks} chunks, {imageVectors} image vectors".
    std::string summary() const;
    bool operator==(const PortableIndex&) const;

    // Compact JSON, written piece by piece. False when the stream failed.
    bool write(std::ostream& out) const;
    std::string toJSON() const;
    // Written to a temporary file beside `path` and renamed over it.
    bool writeFile(const std::string& path, std::string* error = nullptr) const;

    static std::optional<PortableIndex> read(std::istream& in, std::string* error = nullptr);
    static std::optional<PortableIndex> fromJSON(std::string_view json, std::string* error = nullptr);
    static std::optional<PortableIndex> readFile(const std::string& path, std::string* error = nullptr);
};

// The files one machine holds, from which the others show files that live only
// elsewhere. Version 1.
struct PortableCatalog {
    static constexpr std::size_t kMaxJSONBytes = std::size_t{256} << 20;

    struct Entry {
        std::string fingerprint;
        std::string name;  // display name when set and not empty, else the name on disk
        std::int64_t size = 0;
        std::string kind;
        // Its dates on the holding computer, seconds since 1970; absent in
        // catalogues of earlier versions and for dates that computer does not know.
        std::optional<double> modified;
        std::optional<double> created;
        std::optional<double> added;
        bool operator==(const Entry&) const;
    };

    std::int64_t version = 1;
    std::vector<Entry> files;

    // Entries by fingerprint (stable).
    void normalize();
    bool operator==(const PortableCatalog&) const;

    std::string toJSON(JSONLayout layout = JSONLayout::compact) const;
    static std::optional<PortableCatalog> fromJSON(std::string_view json, std::string* error = nullptr);
    static std::optional<PortableCatalog> readFile(const std::string& path, std::string* error = nullptr);
};

// One machine taking part in sync. No version field.
struct PortableDevice {
    static constexpr std::size_t kMaxJSONBytes = std::size_t{1} << 20;

    std::string id;
    std::string name;
    double lastSeen = 0;  // seconds since 1970, with fraction

    bool operator==(const PortableDevice&) const;

    // Absent when `lastSeen` is not finite; nothing is written then.
    std::optional<std::string> toJSON(JSONLayout layout = JSONLayout::compact) const;
    static std::optional<PortableDevice> fromJSON(std::string_view json, std::string* error = nullptr);
    static std::optional<PortableDevice> readFile(const std::string& path, std::string* error = nullptr);
};

// Which machine holds which file on which volume. No version field.
struct PortablePresence {
    static constexpr std::size_t kMaxJSONBytes = std::size_t{1} << 20;

    std::string deviceId;
    std::string fingerprint;
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    bool volumeRemovable = false;
    double updatedAt = 0;  // seconds since 1970, with fraction

    bool operator==(const PortablePresence&) const;

    // Absent when `updatedAt` is not finite.
    std::optional<std::string> toJSON(JSONLayout layout = JSONLayout::compact) const;
    static std::optional<PortablePresence> fromJSON(std::string_view json, std::string* error = nullptr);
};

// Standard padded base64 (RFC 4648 alphabet, no line breaks).
std::string base64Encoded(std::span<const std::uint8_t> bytes);
// Strict: absent for a character outside the alphabet, a length that is not a
// multiple of four, or "=" anywhere but the last one or two places.
std::optional<Bytes> base64Decoded(std::string_view text);
// A vector blob from its base64 form: absent when the text does not decode or
// the bytes are not a whole number of 32-bit floats.
std::optional<Bytes> vectorBlobFromBase64(std::string_view text);

}  // namespace orvane
