# Tests of the settings page (paths relative to tests/ui).
