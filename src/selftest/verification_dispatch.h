#pragma once
// The launch-time verification runs: environment variables given to the
// process start built-in checks that scripts read from outside (standard
// output and the log). The dispatcher checks the variables of its table one
// after another, in a fixed order, and starts the run of each one that is set.
// A variable counts as set when it is present, whatever its value, the empty
// string included. With none set, nothing happens.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class VerificationDispatch {
public:
    // How a row's run starts.
    enum class Start {
        inPlace,          // now, on the main thread, inside the launch
        task,             // on the main thread once the launch has returned
        inPlaceThenTask,  // a check now, then a task
        afterTwoSeconds,  // on the main thread two seconds from now
        suite,            // its entry is called whatever the environment; it decides itself
    };
    // How a row's run ends the process, when it does.
    enum class End { exits, terminates, stays, suiteDecides };

    // What a row asks of the index it runs on.
    enum class Isolation {
        any,             // works on whatever index is open
        skipsWithout,    // runs only on the isolated index; skipped without a word otherwise
        refusesWithout,  // writes to or deletes from the library: refused, with a log line,
                         // on any index but the isolated one
    };

    struct Row {
        std::string_view variable;
        Isolation isolation = Isolation::any;
        // What the value is used as; empty when only presence counts.
        std::string_view valueUsed;
        Start start = Start::task;
        End end = End::stays;
        // A second variable that sets the same row.
        std::string_view alternative;
    };
    // Every row, in the order the variables are checked.
    static const std::vector<Row>& table();
    static constexpr std::string_view kIsolatedIndexVariable = "ORVANE_QA_INDEX_DIR";

    using Environment = std::map<std::string, std::string>;

    // What a row runs. An in-place check returns an exit status to end the
    // process with, or nothing to let the launch go on.
    struct Run {
        std::function<std::optional<int>(const std::string& value)> inPlace;
        std::function<void(const std::string& value)> task;
        // Runs at once when the task is queued, before anything else of the launch.
        std::function<void(const std::string& value)> beforeTask;
    };

    struct Hooks {
        // A fresh copy of the process environment; read before every check.
        std::function<Environment()> environment = processEnvironment;
        // Queues work for the main thread after the launch has returned.
        std::function<void(std::function<void()>)> startTask;
        // Queues work for the main thread two seconds from now.
        std::function<void(std::function<void()>)> afterTwoSeconds;
        // Ends the process; standard output is flushed first.
        std::function<void(int status)> exit = exitProcess;
        // Whether the open index is the isolated one. Absent: ORVANE_QA_INDEX_DIR
        // names a folder (an empty value isolates nothing: the library opens).
        std::function<bool()> indexIsIsolated;
    };
    // The line a refused run logs: "Orvane " + `what` + ": refused: …".
    static std::string refusal(std::string_view what);

    explicit VerificationDispatch(Hooks hooks);

    // Gives a row its run. A row without one does nothing when its variable is set.
    void setRun(std::string_view variable, Run run);

    // Checks every row in order. Returns false when an in-place run ended the
    // process (only observable with an exit hook that returns).
    bool dispatch();

    // The environment of this process.
    static Environment processEnvironment();
    // Flushes standard output and standard error, then ends the process at
    // once, with the status given.
    [[noreturn]] static void exitProcess(int status);

private:
    bool isolatedIndex(const Environment& environment) const;

    Hooks hooks_;
    std::map<std::string, Run, std::less<>> runs_;
};

}  // namespace orvane
