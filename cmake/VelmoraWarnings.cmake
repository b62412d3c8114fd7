# Our own code builds with warnings as errors; third-party headers come in as
# system includes through their imported targets and are not held to it.
function(velmora_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations)
endfunction()
