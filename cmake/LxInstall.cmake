# Install rules: the program and the camera simulator, the static libraries with
# the headers a program embeds, a CMake package (FeedToggle::lx without Qt,
# FeedToggle::lx_ui with the view) and pkg-config files, all in the GNU
# directories.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/feedtoggle)
set(LX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/FeedToggle)
# The archives' names (liblx_core.a…) are too generic for the shared libdir.
set(LX_INSTALL_ARCHIVEDIR ${CMAKE_INSTALL_LIBDIR}/feedtoggle)

# The headers a program embeds, per library (camera and sources, pipeline
# consumers, the frame bitmap, the main-thread loop, the view). Each is
# installed with every lx header it includes, found when installing, so a
# header that a public one starts to include is installed as well.
set(LX_PUBLIC_HEADERS
  lx/platform/LxMainThread.h
  lx/graphics/LxBitmap.h
  lx/pipeline/LxConsumer.h
  lx/source/LxCamera.h
  lx/source/LxMediaSource.h
  lx/source/LxUserDataSource.h
  lx/stream/LxStreamSender.h
  lx/stream/LxCamReceiver.h)
set(LX_UI_PUBLIC_HEADERS
  lx/ui/LxCamView.h
  lx/ui/LxQtMainLoop.h)

# The non-imported libraries that the given targets link, themselves included,
# so that a new subsystem linked into lx_all or lx_ui is installed too. Its
# outside dependencies must also be found in FeedToggleConfig.cmake.in and be
# named in the pkg-config templates; scripts/test-install.sh fails otherwise.
function(lx_library_closure out)
  set(found "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST found)
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND found ${t})
    get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    if(deps)
      foreach(d IN LISTS deps)
        # Build-only dependencies ($<BUILD_INTERFACE:…>) are not installed.
        if(NOT d MATCHES "^\\$<")
          list(APPEND todo ${d})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

lx_library_closure(lx_core_libs lx_all)
set(lx_ui_libs "")
if(TARGET lx_ui)
  lx_library_closure(lx_ui_libs lx_ui)
  list(REMOVE_ITEM lx_ui_libs ${lx_core_libs})
endif()

set_target_properties(lx_all PROPERTIES EXPORT_NAME lx)
foreach(t IN LISTS lx_core_libs lx_ui_libs)
  target_include_directories(${t} INTERFACE $<INSTALL_INTERFACE:${LX_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${lx_core_libs} EXPORT FeedToggleTargets
  ARCHIVE DESTINATION ${LX_INSTALL_ARCHIVEDIR} COMPONENT dev)
install(EXPORT FeedToggleTargets NAMESPACE FeedToggle:: DESTINATION ${LX_INSTALL_CMAKEDIR}
  COMPONENT dev)
if(lx_ui_libs)
  install(TARGETS ${lx_ui_libs} EXPORT FeedToggleUiTargets
    ARCHIVE DESTINATION ${LX_INSTALL_ARCHIVEDIR} COMPONENT dev)
  install(EXPORT FeedToggleUiTargets NAMESPACE FeedToggle:: DESTINATION ${LX_INSTALL_CMAKEDIR}
    COMPONENT dev)
endif()

set(lx_header_roots ${LX_PUBLIC_HEADERS})
if(lx_ui_libs)
  list(APPEND lx_header_roots ${LX_UI_PUBLIC_HEADERS})
endif()
install(CODE "
  set(LX_SOURCE_INCLUDE \"${PROJECT_SOURCE_DIR}/src\")
  set(LX_HEADER_ROOTS \"${lx_header_roots}\")
  set(LX_HEADER_DESTINATION \"${LX_INSTALL_INCLUDEDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/LxInstallHeaders.cmake\")
  " COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/FeedToggleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/FeedToggleConfig.cmake INSTALL_DESTINATION ${LX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/FeedToggleConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/FeedToggleConfig.cmake ${PROJECT_BINARY_DIR}/FeedToggleConfigVersion.cmake
  DESTINATION ${LX_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: feedtoggle-lx and feedtoggle-lx-ui, relative to their own folder
# so that an install into another prefix stays usable. The archives go in one
# link group: their order does not matter, whatever subsystems are added.
function(lx_pc_libs out)
  set(flags "")
  foreach(t IN LISTS ARGN)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND flags "-l$<TARGET_FILE_BASE_NAME:${t}>")
    endif()
  endforeach()
  list(JOIN flags " " flags)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
file(RELATIVE_PATH LX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" LX_PC_TO_PREFIX "${LX_PC_TO_PREFIX}")
lx_pc_libs(LX_PC_LIBS ${lx_core_libs})
set(lx_pc_files feedtoggle-lx)
if(lx_ui_libs)
  lx_pc_libs(LX_PC_UI_LIBS ${lx_ui_libs})
  list(APPEND lx_pc_files feedtoggle-lx-ui)
endif()
foreach(pc IN LISTS lx_pc_files)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/${pc}.pc INPUT ${PROJECT_BINARY_DIR}/${pc}.pc.in)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# The programs, the desktop entry, the icon and the manual pages. The pages
# are made from the programs' --help at build time, so they cannot differ.
find_package(Python3 COMPONENTS Interpreter)
foreach(program IN ITEMS feedtoggle lxcamsim)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No Python 3: no manual page for ${program}")
    continue()
  endif()
  if(program STREQUAL "feedtoggle")
    set(summary "watch network cameras and switch between two live streams")
  else()
    set(summary "Motion-JPEG network camera simulator for tests and demonstrations")
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND $<TARGET_FILE:${program}> --help > ${PROJECT_BINARY_DIR}/man/${program}.help
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/manpage.py ${program} ${PROJECT_VERSION}
      "${summary}" ${PROJECT_BINARY_DIR}/man/${program}.help ${page}
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/manpage.py VERBATIM)
  add_custom_target(${program}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endforeach()
if(TARGET feedtoggle)
  # No private FFmpeg is installed, whatever the tree holds: the program plays
  # through the system's, which the distribution keeps patched.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/feedtoggle.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/feedtoggle.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.feedtoggle.FeedToggle.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/LxPackage.cmake)
