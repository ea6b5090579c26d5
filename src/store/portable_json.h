#pragma once
// Machinery shared by the portable snapshot readers and writers: the capped
// reader of outside JSON (base/capped_json.h) as the snapshots use it, strict
// typed field access, and the text order and equivalence of the canonical form.
// Only the snapshot .cpp files include this header.

#include "base/atomic_file.h"
#include "base/capped_json.h"
#include "store/portable_snapshots.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::portable {

using nlohmann::json;

// The caps and the byte guard of every reader of outside JSON.
using CappedJson::ByteGuard;
using CappedJson::Caps;
using CappedJson::GuardIterator;

// Thrown by the typed readers below; the snapshot readers catch it at their edge.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a whole document under the caps into a DOM. Throws ReadError.
json parseCapped(std::string_view bytes, const Caps& caps);

// Strict access to one object's fields; `where` names the object in errors.
class Fields {
public:
    Fields(const json& value, std::string where);
    std::string text(const char* key) const;
    std::optional<std::string> optionalText(const char* key) const;
    std::int64_t integer(const char* key) const;
    double number(const char* key) const;
    std::optional<double> optionalNumber(const char* key) const;
    bool boolean(const char* key) const;
    const json::array_t& array(const char* key) const;

private:
    const json* find(const char* key) const;  // null for missing and for null
    const json& required(const char* key) const;
    [[noreturn]] void wrongType(const char* key, const char* expected) const;
    const json& object_;
    std::string where_;
};

// Reads a whole document with the reader, catching every failure into `error`.
template <class T, class Reader>
std::optional<T> readGuarded(Reader&& reader, std::string* error) {
    try {
        return reader();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

// A JSON string token for `text`, with each ill-formed UTF-8 sequence as U+FFFD.
std::string jsonString(std::string_view text);
std::string dumped(const json& value, JSONLayout layout);
// A double as JSON writes it; only for finite values.
std::string numberText(double value);

// Canonical order and equivalence of text: Unicode scalar values of the NFC form.
int compareText(std::string_view a, std::string_view b);
bool sameText(std::string_view a, std::string_view b);
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Reads a whole file of at most T::kMaxJSONBytes and hands it to T::fromJSON.
template <class T>
std::optional<T> readSnapshotFile(const std::string& path, std::string* error) {
    std::string bytes;
    if (!readWholeFile(path, bytes, T::kMaxJSONBytes, error)) return std::nullopt;
    return T::fromJSON(bytes, error);
}

}  // namespace orvane::portable
