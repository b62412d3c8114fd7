# A generated Claude Code history of a given size, for scripts/screenshot's
# picture of the status bar while the manager reads it (paths relative to bench/).
add_executable(make_claude_tree ui/make_claude_tree.cpp)
set_target_properties(make_claude_tree PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench AUTOMOC OFF)
target_include_directories(make_claude_tree PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
velmora_strict_warnings(make_claude_tree)
