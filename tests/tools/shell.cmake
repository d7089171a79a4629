# shell_probe: one window of the real shell on the real pages, page calls made
# from inside the page (desktop tests of the shell).
if(TARGET vantrel_platform AND TARGET vantrel_commands AND TARGET vantrel_config)
  pkg_check_modules(SHELL_PROBE_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  vantrel_test_tool(shell_probe SOURCES shell_probe.cpp
    LIBS vantrel_commands vantrel_app vantrel_assets vantrel_platform PkgConfig::SHELL_PROBE_GTK)
endif()
