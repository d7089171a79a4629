# record_region: records a screen region through the real recording pipeline.
if(TARGET vantrel_platform AND TARGET vantrel_recorder AND TARGET vantrel_audio)
  vantrel_test_tool(record_region SOURCES record_region.cpp
                    LIBS vantrel_recorder vantrel_audio vantrel_core vantrel_platform)
endif()
