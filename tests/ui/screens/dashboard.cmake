# Tests of the dashboard page (paths relative to tests/ui).
