# Tests of the tasks page (paths relative to tests/ui).
