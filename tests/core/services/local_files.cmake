# Tests of the local file operations (paths relative to tests/core).
