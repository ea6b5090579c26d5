/*
 * Checks the messages for a sync folder that cannot be used, and the cut that shortens them to one
 * line. syncFolderFailure builds a message from an error code, the folder and the name of the
 * action that tries again. firstSentence then takes the part before the advice and the path, so
 * the wording and the cut have to fit each other: the first sentence must end with a full stop
 * that the cut recognises.
 */
#include "base/folder_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace orvane;

// Each failure the file system can answer is a sentence that says what
// happened without a path, then what to do, then the place, whole.
TEST(FolderFailure, EachAnswerOfTheFileSystemIsASentenceThatSaysWhatToDo) {
    // The path has a full stop followed by a space inside it, which looks like the end of a
    // sentence to a simple search.
    const std::filesystem::path where = "/media/ann/My Drive. Backup/Orvane Library Sync/ABC/org.json";
    const struct {
        // An errno value. Codes with the same meaning share a message, so the second of such a
        // pair, as EDQUOT after ENOSPC, lists only enough text to recognise it.
        int error;
        const char* happened;
        const char* todo;
    } cases[] = {
        {ENOSPC, "The disk that holds the sync folder is full, so this computer's changes could not be saved there.",
         "Free some space on that disk, then choose Sync Now."},
        {EDQUOT, "The disk that holds the sync folder is full", "Free some space"},
        {ENOENT, "The sync folder is not there: its drive or network share may be disconnected",
         "Connect it again and choose Sync Now, or choose the folder again in Sync Settings."},
        {ESTALE, "The sync folder is not there", "Connect it again"},
        {EACCES, "Orvane is not allowed to use the sync folder.",
         "Give your user account permission to read and change that folder, then choose Sync Now."},
        {EPERM, "Orvane is not allowed to use the sync folder.", "permission"},
        {EROFS, "The sync folder is on a disk that can only be read.", "Choose a folder on another disk"},
        {EIO, "The disk that holds the sync folder could not be read or written.",
         "Check that the drive is connected and working, then choose Sync Now."},
        {EMFILE, "Orvane could not use the sync folder (Too many open files).", "Choose Sync Now to try again."},
    };
    for (const auto& c : cases) {
        const std::string sentence = syncFolderFailure(std::error_code(c.error, std::generic_category()), where, "Sync Now");
        SCOPED_TRACE(sentence);
        // What happened must open the message, while the advice may stand anywhere after it.
        EXPECT_EQ(sentence.rfind(c.happened, 0), 0u);
        EXPECT_NE(sentence.find(c.todo), std::string::npos);
        EXPECT_TRUE(sentence.ends_with(" (" + where.string() + ")"));
        // The bar's line stops before the place, however the path reads.
        const std::string first = firstSentence(sentence);
        EXPECT_EQ(first.find("/media"), std::string::npos) << first;
        // For EMFILE the system's own text stands in parentheses, and the full stop after them
        // still ends the sentence.
        EXPECT_EQ(first.back(), '.');
    }
    // The same error with another action name: the advice must repeat the name it was given, not a
    // fixed one.
    EXPECT_NE(syncFolderFailure(std::error_code(EIO, std::generic_category()), where, "Try Again").find("choose Try Again."),
              std::string::npos);
}

TEST(FolderFailure, TheFirstSentenceEndsOutsideNamesAndPlaces) {
    EXPECT_EQ(firstSentence("One. Two."), "One.");
    // Without an end of sentence the whole text comes back, not an empty one.
    EXPECT_EQ(firstSentence("Just one"), "Just one");
    EXPECT_EQ(firstSentence("Gone? Connect it."), "Gone?");
    // A name in quotes or a place in parentheses does not end it, nor a dot inside a word.
    EXPECT_EQ(firstSentence("“Mr. Ito’s PC. Home” writes here. Stop it."), "“Mr. Ito’s PC. Home” writes here.");
    // The dot in "b. c" lies inside parentheses and is passed over, so the cut comes after "Now."
    EXPECT_EQ(firstSentence("Remove the link (/a/b. c/d) and choose Sync Now. (x)"),
              "Remove the link (/a/b. c/d) and choose Sync Now.");
    // The dot in 1.5 has no space after it, so it is part of the word.
    EXPECT_EQ(firstSentence("Version 1.5 is here. Update."), "Version 1.5 is here.");
}
