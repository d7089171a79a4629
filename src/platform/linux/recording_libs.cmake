# Libraries of the MP4 encoder (encoder_ffmpeg.cpp).
pkg_check_modules(RECORDING_LIBS REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil)
find_library(LIBYUV_LIBRARY NAMES yuv REQUIRED)
target_link_libraries(vantrel_platform PRIVATE PkgConfig::RECORDING_LIBS ${LIBYUV_LIBRARY})
