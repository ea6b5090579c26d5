#pragma once
// What the user is told when the index will not take a write, shared by the
// importer and the indexing passes.

namespace orvane {

// The index's disk (or the database's page limit) is full: nothing more can be
// stored until there is room.
inline constexpr const char* kIndexDiskFullSentence =
    "The disk that holds the index is full. Free some space on it and indexing will carry on.";
// Any other write the index refused; the log names the files.
inline constexpr const char* kIndexWriteFailedSentence =
    "Some files could not be added to the index. The log names them.";

}  // namespace orvane
