# Installs headers, the library and a CMake package so that consumers can
# find_package(calden CONFIG REQUIRED) and link calden::calden.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS calden EXPORT caldenTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/calden DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT caldenTargets
  NAMESPACE calden::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/calden)

configure_package_config_file(cmake/caldenConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/caldenConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/calden)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/caldenConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/caldenConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/caldenConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/calden)
export(EXPORT caldenTargets NAMESPACE calden::
  FILE ${CMAKE_CURRENT_BINARY_DIR}/caldenTargets.cmake)
