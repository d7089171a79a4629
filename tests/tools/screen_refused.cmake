# libscreen_refused.so: with LD_PRELOAD, the program meets an X server that
# refuses every read of the screen (the desktop tests of a recording that
# holds no picture).
find_path(SCREEN_REFUSED_XCB_SHM xcb/shm.h)
if(SCREEN_REFUSED_XCB_SHM)
  add_library(screen_refused MODULE screen_refused.cpp)
  target_link_libraries(screen_refused PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(screen_refused PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
