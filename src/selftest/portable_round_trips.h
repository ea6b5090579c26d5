#pragma once
// The round-trip self-checks of the portable snapshots: a sample goes through
// JSON and through a store of its own in a temporary folder, and comes back
// unchanged. Each returns one line, "PASS: …" or "FAIL: …".

#include "store/portable_snapshots.h"

#include <string>

namespace orvane {

// The sample organisation, normalised: two nested Cairns, two tags, a smart
// folder, two memberships and file tags, four favourites, a display name and
// two notes.
PortableOrg sampleOrganisation();

// The organisation: Cairns, tags, smart folders, memberships, favourites,
// display names and notes.
std::string verifyPortableRoundTrip();
// The index: chunks with their vectors, and image vectors.
std::string verifyPortableIndexRoundTrip();

}  // namespace orvane
