#pragma once

namespace velmora::manager {

// The whole command line of velmora-lite; returns the process exit code.
int managerMain(int argc, char **argv);

} // namespace velmora::manager
