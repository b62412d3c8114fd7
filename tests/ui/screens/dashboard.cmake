# Tests of the dashboard page (paths relative to tests/ui).
velmora_add_test(test_dashboard_lists SOURCES screens/test_dashboard_lists.cpp LIBS velmora_ui)
velmora_add_test(test_dashboard_screen SOURCES screens/test_dashboard_screen.cpp LIBS velmora_ui PkgConfig::HTTPLIB)
