#pragma once
// SyncStatusModel: the observable state of one sync method, for the windows.
// Written by its engine through the main executor and read there only.

#include "base/published.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class SyncStatusModel {
public:
    struct Phase {
        enum class Kind { accountUnavailable, failed, off, unentitled, connecting, syncing, upToDate };
        Kind kind = Kind::off;
        std::int64_t accountStatus = 0;  // accountUnavailable: the account's status number
        std::string message;             // failed: the sentence for the user

        static Phase off() { return {}; }
        static Phase unentitled() { return {Kind::unentitled}; }
        static Phase connecting() { return {Kind::connecting}; }
        static Phase syncing() { return {Kind::syncing}; }
        static Phase upToDate() { return {Kind::upToDate}; }
        static Phase failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
        static Phase accountUnavailable(std::int64_t status) { return {Kind::accountUnavailable, status, {}}; }
        // Equal when the case and its payload are equal.
        bool operator==(const Phase&) const = default;
    };

    Published<Phase> phase;
    // Seconds since 1970 of the last successful run; absent before one.
    Published<std::optional<double>> lastSync;
    // Device records of the index after the last successful run, this machine included.
    Published<int> deviceCount{0};
    // Another computer writes into this computer's folder of the sync folder:
    // it runs with this computer's id (a copied disk). A new id ends it.
    Published<bool> idInUseElsewhere{false};

    // One line for the status bar: "Sync: up to date · 2 devices", or the
    // failure's sentence; empty while the method is off.
    std::string statusLine(double now) const;

    // What the library window's status bar says of sync while the chosen
    // method (Settings::syncMethod: "folder" or "icloud") cannot run or
    // fails: absent while it runs, and when the person turned sync off.
    struct Problem {
        std::string line;    // short: a failure's first sentence, which names no path
        std::string detail;  // whole: what happened, what to do, and where
        bool operator==(const Problem&) const = default;
    };
    static std::optional<Problem> problemLine(std::string_view method, bool folderChosen,
                                              const SyncStatusModel& folder, const SyncStatusModel& records);
};

}  // namespace orvane
