#pragma once
// The content fingerprint that names a file's bytes across moves, rebuilt
// indexes and the user's other machines: "<byte count>-<SHA-256 as 64 lower-case
// hex digits>". Byte-identical files share it; nothing but the content enters.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Fingerprint {
public:
    Fingerprint() = delete;

    // Hashes the whole file in 1 MiB blocks (constant memory). Absent when the
    // file cannot be opened or read, or when its size after the last read differs
    // from the bytes read (it changed meanwhile). Blocking: run it off the main
    // thread and off the store's queue.
    static std::optional<std::string> compute(const std::filesystem::path& file);
    // The fingerprint of these bytes, a whole file's content read already.
    // Absent only when the digest cannot be made.
    static std::optional<std::string> ofBytes(std::string_view bytes);
    // Whether `text` has a fingerprint's form: decimal digits, a hyphen, 64 lower-case hex digits.
    static bool isWellFormed(std::string_view text);
};

}  // namespace orvane
