# record_region: records a screen region through the real recording pipeline.
if(TARGET vantrel_platform AND TARGET vantrel_recorder AND TARGET vantrel_audio)
  vantrel_test_tool(record_region SOURCES record_region.cpp
                    LIBS vantrel_recorder vantrel_audio vantrel_core vantrel_platform)
endif()
# root_pattern ramp|blocks: a known picture on the X root window for the capture tests.
pkg_check_modules(ROOT_PATTERN_XCB IMPORTED_TARGET xcb)
if(ROOT_PATTERN_XCB_FOUND)
  vantrel_test_tool(root_pattern SOURCES root_pattern.cpp LIBS PkgConfig::ROOT_PATTERN_XCB)
endif()
# tone_tool make|read: a steady tone with beeps to play, and what a recording of it holds.
vantrel_test_tool(tone_tool SOURCES tone_tool.cpp)
