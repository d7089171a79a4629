# spare_probe: windows of the real shell built and closed on request, every
# page call reported (desktop tests of the windows built ahead of time).
if(TARGET vantrel_platform AND TARGET vantrel_commands AND TARGET vantrel_config)
  pkg_check_modules(SPARE_PROBE_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  vantrel_test_tool(spare_probe SOURCES spare_probe.cpp
    LIBS vantrel_commands vantrel_app vantrel_assets vantrel_platform PkgConfig::SPARE_PROBE_GLIB)
endif()
