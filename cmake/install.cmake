# make install: the library with its header, CMake package and pkg-config
# file, the lumo tool, qorsim, and the documentation.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS lumo EXPORT LumoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/exports/lumo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS qorsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET lumo_tool)
  install(TARGETS lumo_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(lumo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Lumo)
install(EXPORT LumoTargets NAMESPACE Lumo:: DESTINATION ${lumo_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/LumoConfig.cmake
                              INSTALL_DESTINATION ${lumo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LumoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LumoConfig.cmake ${PROJECT_BINARY_DIR}/LumoConfigVersion.cmake
        DESTINATION ${lumo_cmake_dir})

if(NOT WIN32)
  # Relative to the file itself, so that the installed tree can be moved.
  file(RELATIVE_PATH LUMO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lumo.pc.in ${PROJECT_BINARY_DIR}/lumo.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/lumo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/comm/rcc.ini
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "CMakeLists.txt" EXCLUDE)
