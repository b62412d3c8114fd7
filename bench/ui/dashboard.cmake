# Benchmarks of the dashboard page (paths relative to bench/).
