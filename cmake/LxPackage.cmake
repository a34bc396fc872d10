# Debian packages (cpack -G DEB): feedtoggle with the programs, feedtoggle-dev
# with the static libraries, headers, CMake package and pkg-config files.
set(CPACK_PACKAGE_NAME feedtoggle)
set(CPACK_PACKAGE_VENDOR "FeedToggle developers")
set(CPACK_PACKAGE_CONTACT "FeedToggle developers <feedtoggle@localhost>")
# Each package's description starts with its one-line summary (no package-wide
# summary, which CPack would put in front of both).
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "network camera viewer that switches between two live streams
FeedToggle shows live video from network cameras and streaming servers
(HTTP Motion-JPEG, RTSP, RTMP and whatever FFmpeg plays) and switches the
picture between two addresses. It comes with lxcamsim, a Motion-JPEG camera
simulator.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME feedtoggle)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
# Libraries the programs link (Qt, OpenSSL, X11) come from dpkg-shlibdeps.
# libjpeg is opened at run time and always wanted, like the Qt platform
# plugins; FFmpeg and GStreamer are opened at run time when present.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libjpeg62-turbo, libssl3, zlib1g, qt6-qpa-plugins")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS
  "libavformat59, libavcodec59, libavutil57, libswscale6, libswresample4, libgstreamer1.0-0, libgstreamer-plugins-base1.0-0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME feedtoggle-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libssl-dev, zlib1g-dev, qt6-base-dev, libqt6opengl6-dev, libx11-dev, libxext-dev, pkg-config")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "FeedToggle's video component library (development files)
Static libraries, headers, a CMake package (find_package(FeedToggle CONFIG)
giving FeedToggle::lx and FeedToggle::lx_ui) and pkg-config files
(feedtoggle-lx, feedtoggle-lx-ui) of the camera, its sources, the frame
pipeline and the Qt view.")
include(CPack)
