# Tests of the local file operations (paths relative to tests/core).
velmora_add_test(test_data_files SOURCES services/test_data_files.cpp LIBS velmora_core)
