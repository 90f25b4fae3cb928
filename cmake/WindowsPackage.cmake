# The Windows programs' portable zip and installer (make windows): the
# programs, the Qt and MinGW runtime libraries they load, Qt's plugins and its
# Russian texts, gathered by scripts/package-windows.sh.
set_target_properties(zentar PROPERTIES WIN32_EXECUTABLE ON)
enable_language(RC)
target_sources(zentar PRIVATE ${CMAKE_SOURCE_DIR}/packaging/zentar.rc)
target_sources(zentar-batch PRIVATE ${CMAKE_SOURCE_DIR}/packaging/zentar.rc)

get_filename_component(ZENTAR_WINDOWS_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
find_program(MAKENSIS makensis REQUIRED)
add_custom_target(windows-package
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-windows.sh
          ${CMAKE_BINARY_DIR} ${ZENTAR_WINDOWS_QT_PREFIX} ${PROJECT_VERSION}
          $<TARGET_FILE:zentar> $<TARGET_FILE:zentar-batch>
  DEPENDS zentar zentar-batch
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
