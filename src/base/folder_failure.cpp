/*
 * Words a file system error as advice to the person and cuts such text to its first sentence.
 * syncFolderFailure picks the text by error number and hands the codes for a missing folder to
 * syncFolderGone. Both end with the path, added by inParentheses.
 */
#include "base/folder_failure.h"

#include <cerrno>

namespace orvane {

namespace {

std::string inParentheses(const std::filesystem::path& where) { return " (" + where.string() + ")"; }

}  // namespace

std::string syncFolderGone(const std::filesystem::path& chosen, std::string_view retry) {
    return "The sync folder is not there: its drive or network share may be disconnected, or the folder was moved "
           "or deleted. Connect it again and choose " + std::string(retry) +
           ", or choose the folder again in Sync Settings." + inParentheses(chosen);
}

std::string syncFolderFailure(const std::error_code& code, const std::filesystem::path& where,
                              std::string_view retry) {
    // Starts with a space because it continues a clause that ends in a comma: "on that disk," + "
    // then choose Sync Now."
    const std::string then = " then choose " + std::string(retry) + ".";
    // The errno constants below fit only these two categories; the same number from another
    // category gets the general text at the end.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        switch (code.value()) {
        case ENOSPC:
        case EDQUOT:
            return "The disk that holds the sync folder is full, so this computer's changes could not be saved "
                   "there. Free some space on that disk," + then + inParentheses(where);
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
        case ESTALE:
        case ENOMEDIUM:
            return syncFolderGone(where, retry);
        case EACCES:
        case EPERM:
            return "Orvane is not allowed to use the sync folder. Give your user account permission to read and "
                   "change that folder," + then + " Or choose another folder in Sync Settings." + inParentheses(where);
        case EROFS:
            return "The sync folder is on a disk that can only be read. Choose a folder on another disk in Sync "
                   "Settings, or make that disk writable and choose " + std::string(retry) + "." + inParentheses(where);
        case EIO:
            return "The disk that holds the sync folder could not be read or written. Check that the drive is "
                   "connected and working," + then + inParentheses(where);
        default: break;
        }
    }
    // The system's message stays inside parentheses so that a full stop in it can't end the
    // sentence for firstSentence.
    return "Orvane could not use the sync folder (" + code.message() + "). Choose " + std::string(retry) +
           " to try again." + inParentheses(where);
}

std::string firstSentence(std::string_view text) {
    int quotes = 0;
    int parentheses = 0;
    // Each quote takes several bytes in UTF-8, so it is compared as a string. Stepping byte by
    // byte is fine, since the later bytes of a character match no branch.
    static constexpr std::string_view kOpen = "\u201C", kClose = "\u201D";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, kOpen.size()) == kOpen) {
            ++quotes;
        } else if (text.substr(i, kClose.size()) == kClose) {
            // Stops at 0, so a stray closing quote can't make the count negative and hide every
            // later sentence end.
            quotes = quotes > 0 ? quotes - 1 : 0;
        } else if (text[i] == '(') {
            ++parentheses;
        } else if (text[i] == ')') {
            parentheses = parentheses > 0 ? parentheses - 1 : 0;
        } else if ((text[i] == '.' || text[i] == '?' || text[i] == '!') && quotes == 0 && parentheses == 0 &&
                   (i + 1 == text.size() || text[i + 1] == ' ')) {
            // In "Use v1.2 now. Then stop." the dot before "2" is passed over, and "Use v1.2 now."
            // is returned.
            return std::string(text.substr(0, i + 1));
        }
    }
    // Also reached when a quote or parenthesis is never closed.
    return std::string(text);
}

}  // namespace orvane
