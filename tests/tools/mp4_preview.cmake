# fast_start IN OUT: runs the fast-start rewrite; prints "rewritten", "not
# needed" (status 0) or the error with its causes (status 1).
if(TARGET vantrel_mp4)
  vantrel_test_tool(fast_start SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_start_tool.cpp LIBS vantrel_mp4)
endif()
# card IN.ppm DURATION OUT.jpg [--ppm RAW.ppm] and thumbnail IN.ppm OUT.jpg:
# the share card and the thumbnail of a binary PPM preview frame.
if(TARGET vantrel_preview)
  vantrel_test_tool(card SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_tool.cpp LIBS vantrel_preview)
  vantrel_test_tool(thumbnail SOURCES ${CMAKE_CURRENT_LIST_DIR}/thumbnail_tool.cpp LIBS vantrel_preview)
endif()
