#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/text.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A collision of random UUIDs means someone is guessing them; a few fresh
// names are tried before giving up.
constexpr int kCreationAttempts = 8;

fs::path temporaryFolder() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec || folder.empty()) folder = "/tmp";
    return folder;
}

// Tries fresh names until `create` makes one (returns 0) or fails with another
// error than the name being taken.
std::string createdFresh(std::string_view prefix, std::string_view suffix,
                         const std::function<int(const std::string&)>& create) {
    const fs::path folder = temporaryFolder();
    for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
        const std::string candidate = (folder / (std::string(prefix) + randomUUID() + std::string(suffix))).string();
        const int error = create(candidate);
        if (error == 0) return candidate;
        if (error != EEXIST) break;
    }
    return {};
}

}  // namespace

std::string randomUUID() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No getrandom (an old kernel or a filtered system call): the
            // library's own entropy source still gives unpredictable names.
            std::random_device entropy;
            for (; got < sizeof b; ++got) b[got] = static_cast<unsigned char>(entropy());
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    for (std::size_t i = 0; i < sizeof b; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        appendHexByte(out, b[i], HexCase::upper);
    }
    return out;
}

std::string temporaryFile(std::string_view prefix, std::string_view suffix) {
    return createdFresh(prefix, suffix, [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

PrivateFolder::PrivateFolder(std::string_view prefix)
    : path_(createdFresh(prefix, {}, [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno; })) {}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace orvane
