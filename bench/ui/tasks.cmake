# Benchmarks of the tasks page (paths relative to bench/).
# ui: a page of the task list swapped in (80 and 10,000 rows), paging through
# 100,000 tasks, and the session waterfall of 5,000 and 10,000 events (build,
# one frame); --dump=<file.png> writes a waterfall picture
add_executable(bench_tasks ui/bench_tasks.cpp)
set_target_properties(bench_tasks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench)
target_link_libraries(bench_tasks PRIVATE velmora_ui benchmark::benchmark)
velmora_strict_warnings(bench_tasks)
