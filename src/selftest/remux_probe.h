#pragma once
// The remux probe (ORVANE_QA_REMUX_PROBE): for each media file of a list joined
// by ":", a "PROBE " line with what the media tool sees and whether the video
// would be copied, then the conversion through the application's remux service
// and a "RESULT " line with what became of it; "===ORVANE REMUX DONE===" and
// the process ends with 0. The run passes no verdict: a reader compares.

#include <functional>
#include <string>
#include <vector>

namespace orvane {

class MainExecutor;
class MediaRemux;

namespace RemuxProbe {

// The paths of the variable's value: split on ":", empty pieces dropped.
std::vector<std::string> paths(const std::string& value);

// The "RESULT …: ready, playable=… videoTracks=… frameDecoded=…" line for a
// finished copy, read with the media tool.
std::string readyLine(const std::string& source, const std::string& copy);

// Runs the probe on `main`'s thread: each file in turn is prepared and polled
// every 0.2 s, at most 300 times. `done` is called after the last line
// (the application ends the process there).
void run(MainExecutor& main, MediaRemux& remux, const std::string& value, std::function<void()> done);

}  // namespace RemuxProbe

}  // namespace orvane
