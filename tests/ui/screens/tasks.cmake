# Tests of the tasks page (paths relative to tests/ui).
velmora_add_test(test_session_waterfall SOURCES charts/test_session_waterfall.cpp LIBS velmora_ui)
velmora_add_test(test_csv_export SOURCES ${PROJECT_SOURCE_DIR}/tests/core/services/test_csv_export.cpp LIBS velmora_core)
velmora_add_test(test_tasks_screen SOURCES screens/test_tasks_screen.cpp LIBS velmora_ui PkgConfig::HTTPLIB TIMEOUT 120)
add_dependencies(test_tasks_screen velmora-lite)
