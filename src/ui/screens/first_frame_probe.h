#pragma once
// Start-up measurement: when asked for, the application logs the wall-clock time
// (milliseconds since the epoch) at which the shell's frame was first painted, so
// a script that noted when it launched the process can tell the start-up time.

namespace velmora::ui {

// The environment variable that turns the probe on.
inline constexpr char kFirstFrameProbeVariable[] = "VELMORA_LITE_PROBE_FIRST_FRAME";

// Installs the probe when the variable is set; it removes itself after one report.
void installFirstFrameProbeIfAsked();

} // namespace velmora::ui
