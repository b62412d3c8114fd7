# Tests of the settings page (paths relative to tests/ui).
velmora_add_test(test_mcp_screen SOURCES screens/test_mcp_screen.cpp LIBS velmora_ui PkgConfig::HTTPLIB)
velmora_add_test(test_settings_screen SOURCES screens/test_settings_screen.cpp LIBS velmora_ui PkgConfig::HTTPLIB TIMEOUT 300)
if(TARGET velmora-lite)
  add_dependencies(test_settings_screen velmora-lite)
endif()
