# Benchmarks of the tasks page (paths relative to bench/).
