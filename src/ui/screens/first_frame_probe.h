#pragma once
// The shell's first frame: work that can wait waits for it. For start-up
// measurement, when asked for, the application also logs the wall-clock time
// (milliseconds since the epoch) of that paint, so a script that noted when it
// launched the process can tell the start-up time.

#include <functional>

namespace velmora::ui {

// The environment variable that turns the probe on.
inline constexpr char kFirstFrameProbeVariable[] = "VELMORA_LITE_PROBE_FIRST_FRAME";

// Calls `then` from the event loop once the shell's frame has been painted for
// the first time (and logs that time when the variable is set).
void afterFirstFrame(std::function<void()> then);

} // namespace velmora::ui
