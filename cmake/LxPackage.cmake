# Debian packages (cpack -G DEB): feedtoggle with the programs, feedtoggle-dev
# with the static libraries, headers, CMake package and pkg-config files.
set(CPACK_PACKAGE_NAME feedtoggle)
set(CPACK_PACKAGE_VENDOR "FeedToggle developers")
set(CPACK_PACKAGE_CONTACT "FeedToggle Maintainers <maintainers@feedtoggle.org>")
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
# The same contents and relations as debian/control: what the programs link
# comes from dpkg-shlibdeps; the libraries opened at run time are named here.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
  "libavformat59, libavcodec59, libavutil57, libswscale6, libjpeg62-turbo, libx11-6, libxext6, qt6-qpa-plugins")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libswresample4, libsecret-1-0")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")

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
