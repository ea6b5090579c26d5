#pragma once
// The verification runs of this build, given to the dispatcher at launch: each
// reads or drives the running application and reports on standard output or in
// the log, for scripts that check it from outside.

#include <functional>
#include <string>
#include <vector>

namespace orvane {

class AppState;
struct IndexHealth;
struct SearchResult;

namespace VerificationRuns {

// What the runs need of the interface.
struct Hooks {
    // Shows the drop shelf, or hides it when it shows.
    std::function<void()> toggleShelf;
};

// Checks the environment and starts the runs it asks for. An in-place run that
// ends the process ends it here. The state must outlive the runs it starts.
void dispatch(AppState& state, Hooks hooks);

// One line on standard output, flushed.
void print(const std::string& line);

// ---- Report texts ----
// "searchable=n/m" and a line per health bucket, with its first three files.
std::string healthText(const IndexHealth& health);
// "RESULT <file name> <meaning|words> <terms joined by ,>".
std::string resultLine(const SearchResult& result);
// The comic probe's line for a file's entries, page entries and preview.
std::string comicProbeLine(const std::string& path);
// The nine hostile inputs the multilingual embedder must survive.
std::vector<std::string> hostileUnicodeInputs();

}  // namespace VerificationRuns
}  // namespace orvane
