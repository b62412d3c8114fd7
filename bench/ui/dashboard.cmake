# Benchmarks of the dashboard page (paths relative to bench/).
# ui: one dashboard refresh (parse, update of all panels, paint) and one frame
# of the chart transition; --dump=<dir> writes pictures of the page
add_executable(bench_dashboard ui/bench_dashboard.cpp)
set_target_properties(bench_dashboard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench)
target_link_libraries(bench_dashboard PRIVATE velmora_ui benchmark::benchmark)
velmora_strict_warnings(bench_dashboard)
