/*
 * Replaces files by way of a locked temporary file in the same folder, and reads whole files up to
 * a size limit. The three writing functions differ only in how they fill the descriptor and
 * whether the temporary name is hidden; writeAtomicallyWith does the rest: remove leftovers,
 * create, fill, flush, close, rename. Causes of failure travel in errno until fail() turns them
 * into text and code, so each cleanup in between has to save and restore it.
 */
#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>
#include <system_error>
#include <ostream>
#include <streambuf>
#include <vector>

namespace orvane {
namespace {

// Reads errno before anything else, since building the message could change it. Returns false so
// that callers can report and leave in one statement.
bool fail(std::string* error, const std::string& what, std::error_code* code = nullptr) {
    const int number = errno;
    if (error) *error = what + ": " + std::strerror(number);
    if (code) *code = std::error_code(number, std::generic_category());
    return false;
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d", so the result can always be
// opened as a directory.
std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

namespace {

// One write may take only part of the data, so it goes on from where the last one stopped. A call
// interrupted by a signal is repeated; other errors end it with errno set.
bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// A buffered output stream onto a file descriptor; a failed write sets the
// stream's bad bit and keeps errno.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(kBufferBytes) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

protected:
    // Called when the buffer is full: it is written out and the waiting character becomes the
    // first of the emptied buffer. An eof argument asks for the flush alone, and not_eof turns it
    // into a value that means success.
    int_type overflow(int_type c) override {
        if (!flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    bool flush() {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        // An empty buffer makes no write call and counts as success. The destructor does not call
        // this, so the last bytes reach the file only through an explicit flush of the stream.
        if (size > 0 && !writeAll(fd_, pbase(), size)) return false;
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }
    int fd_;
    std::vector<char> buffer_;
};

// What is written may be a user's text (an index, an organisation, an
// export): readable by its owner only, unless the file it replaces was shared.
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR;
// The infix and the suffix length are shared by createTemporary and removeInterruptedWrites; if
// the two disagreed, leftovers would no longer be recognised.
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6;

// "<path>" with a dot before its file name: ".<file>".
std::string hiddenPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." + path : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
}

// Creates "<path>.tmp-XXXXXX" (".<file>.tmp-XXXXXX" when `hidden`) for the
// owner alone, and holds an exclusive lock on it while it is written, so that
// only a file no writer holds any more counts as left behind.
int createTemporary(const std::string& path, bool hidden, std::string& temp) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = (hidden ? hiddenPath(path) : path) + std::string(kTemporaryInfix);
        // The size of the array counts its closing zero byte, hence the minus one: 62 characters
        // to choose from.
        for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
        // O_EXCL makes the call fail when the name exists, so another writer's file is not opened
        // by mistake. O_CLOEXEC keeps the descriptor, and the lock with it, out of programs
        // started meanwhile.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd < 0) {
            // Only a name that is taken is worth another attempt; a missing folder or a full disk
            // would fail again.
            if (errno == EEXIST) continue;
            return -1;
        }
        ::flock(fd, LOCK_EX | LOCK_NB);  // nobody else can know the name yet
        return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

// Matches on prefix and exact length. For "/d/a.txt" the prefix "a.txt.tmp-" has 10 characters, so
// a leftover has 16, or 17 with the leading dot. Both forms are removed, whichever function wrote
// them.
void removeInterruptedWrites(const std::string& path) {
    const std::string folder = parentFolder(path);
    const auto slash = path.find_last_of('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(kTemporaryInfix);
    const std::string hiddenPrefix = "." + prefix;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const bool plain = name.size() == prefix.size() + kTemporarySuffixLength && name.starts_with(prefix);
        const bool hidden = name.size() == hiddenPrefix.size() + kTemporarySuffixLength && name.starts_with(hiddenPrefix);
        if (!plain && !hidden) continue;
        const std::string stale = folder + "/" + std::string(name);
        // O_NOFOLLOW refuses a symbolic link of that name, and O_NONBLOCK keeps a pipe from
        // holding up the open.
        const int fd = ::open(stale.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // The lock is tried without waiting. Failing to get it means that a writer still holds the
        // file, which then stays.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(stale.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

namespace {

// Creates the temporary file, lets `fill` write it, then flushes and renames it.
bool writeAtomicallyWith(const std::string& path, const std::function<bool(int fd)>& fill, std::string* error,
                         std::error_code* code, bool hidden = false) {
    const std::string folder = parentFolder(path);
    removeInterruptedWrites(path);
    std::string temp;
    const int fd = createTemporary(path, hidden, temp);
    if (fd < 0) return fail(error, "Could not create a temporary file in " + folder, code);

    auto abandon = [&](const std::string& what) {
        // Closing and unlinking can change errno, and fail() must report the error that led here.
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return fail(error, what, code);
    };

    // A replaced file keeps the permissions its owner gave it.
    struct stat replaced {};
    // The mask keeps the nine permission bits and drops the file type and set-user-ID bits:
    // 0100644 becomes 0644. When nothing is replaced, stat fails and the file keeps the owner-only
    // mode it was created with.
    if (::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        ::fchmod(fd, replaced.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) {
        return abandon("Could not set the permissions of " + temp);
    }
    // For a new file the stat above leaves "no such file" in errno. Without the reset, a producer
    // that gives up by itself would be reported with that cause.
    errno = 0;
    if (!fill(fd)) return abandon("Could not write " + temp);
    // Must come before the rename; otherwise a crash could leave the final name on contents that
    // never reached the disk.
    if (::fsync(fd) != 0) return abandon("Could not flush " + temp);
    // close can still report a failed write. abandon() is not used from here on, because it would
    // close the descriptor a second time.
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail(error, "Could not close " + temp, code);
    }
    // The rename replaces the old file in one step, which works only within one file system; that
    // is why the temporary file lies beside the target.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail(error, "Could not replace " + path, code);
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);  // makes the rename itself durable; failure here loses nothing already written
        ::close(dirFd);
    }
    return true;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view data, std::string* error, std::error_code* code) {
    return writeAtomicallyWith(path, [&](int fd) { return writeAll(fd, data.data(), data.size()); }, error, code);
}

bool writeSharedFileAtomically(const std::string& path, std::string_view data, std::string* error,
                               std::error_code* code) {
    return writeAtomicallyWith(
        path, [&](int fd) { return writeAll(fd, data.data(), data.size()); }, error, code, true);
}

bool writeFileAtomically(const std::string& path, const std::function<bool(std::ostream&)>& produce,
                         std::string* error, std::error_code* code) {
    return writeAtomicallyWith(
        path,
        [&](int fd) {
            DescriptorBuffer buffer(fd);
            std::ostream out(&buffer);
            // What the producer has already written goes away with the temporary file.
            if (!produce(out)) return false;
            // Writes the rest of the buffer. The stream's state then tells of a failure here or in
            // an earlier write, even if the producer did not notice it.
            out.flush();
            return static_cast<bool>(out);
        },
        error, code);
}

// The return value decides whether `out` may be used: a failure before reading leaves it as it
// was, while a later one can leave part of the file in it.
bool readWholeFile(const std::string& path, std::string& out, std::size_t maxBytes, std::string* error) {
    // Non-blocking, so that a pipe or a device opens at once and is refused
    // below instead of holding the caller until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error, "Could not open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return fail(error, "Could not read " + path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = path + " is not a regular file";
        return false;
    }
    // A file of exactly maxBytes is accepted. The check comes before the reserve, so a huge file
    // does not claim memory.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        if (error) *error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The end is where read returns 0, not where the size from fstat was, since the file may
        // change meanwhile.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return fail(error, "Could not read " + path);
        }
        // Checked again because the file can grow after fstat: with a limit of 100, a file of 90
        // bytes that has become 110 is refused here.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            if (error) *error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace orvane
