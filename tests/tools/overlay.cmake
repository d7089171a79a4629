# device_lists: the microphones and cameras the popup menus would list.
if(TARGET vantrel_platform)
  vantrel_test_tool(device_lists SOURCES device_lists.cpp LIBS vantrel_platform)
endif()
