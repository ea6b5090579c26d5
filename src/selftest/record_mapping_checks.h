#pragma once
// The self-checks of the record mapping, on fixed inputs: the organisation,
// the index through asset files, and the device and presence records. Each
// returns one line, "PASS: …" or the first "FAIL: …".

#include <string>

namespace orvane {

// An organisation with one of every element kind, to records and back.
std::string verifyRecordRoundTrip();
// A two-file index through asset files in a private temporary folder.
std::string verifyIndexRecordRoundTrip();
// Two devices and two presence values, to payload records and back.
std::string verifyPresenceRecordRoundTrip();

}  // namespace orvane
