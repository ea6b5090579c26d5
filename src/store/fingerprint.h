#pragma once
// The content fingerprint that names a file's bytes across moves, rebuilt
// indexes and the user's other machines: "<byte count>-<SHA-256 as 64 lower-case
// hex digits>". Byte-identical files share it; nothing but the content enters.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

class Fingerprint {
public:
    Fingerprint() = delete;

    // Hashes the whole file in 1 MiB blocks (constant memory). Absent when the
    // file cannot be opened or read, or when its size after the last read differs
    // from the bytes read (it changed meanwhile). Blocking: run it off the main
    // thread and off the store's queue.
    static std::optional<std::string> compute(const std::filesystem::path& file);
};

}  // namespace orvane
