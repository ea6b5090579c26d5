#pragma once
// Files and folders for scratch work in the system temporary folder ($TMPDIR,
// else /tmp). Names carry a random UUID, and each is created exclusively, so a
// name another user planted there first (a file, a folder, a link) is never
// taken over: creation fails on it and a fresh name is tried.

#include <string>
#include <string_view>

namespace orvane {

// A random (version 4) UUID in upper-case hex, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string randomUUID();

// Creates a new empty file readable only by us, named `prefix`, a random UUID
// and `suffix`, and returns its path; empty when none could be created. The
// file is the caller's to remove.
std::string temporaryFile(std::string_view prefix, std::string_view suffix = {});

// A new folder readable only by us, named `prefix` and a random UUID, removed
// with everything in it when this goes away.
class PrivateFolder {
public:
    explicit PrivateFolder(std::string_view prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orvane
