# make install: the library with its header, CMake package and pkg-config
# file, the lumo tool and qorsim with their man pages, and the documentation.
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
  configure_file(${PROJECT_SOURCE_DIR}/cmake/write_lumo_pc.cmake.in
                 ${PROJECT_BINARY_DIR}/write_lumo_pc.cmake @ONLY)
  install(SCRIPT ${PROJECT_BINARY_DIR}/write_lumo_pc.cmake)
  install(FILES ${PROJECT_BINARY_DIR}/lumo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# Man pages made from the built programs' own --help, so that they say what
# the programs say.
find_program(LUMO_HELP2MAN help2man)
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  if(LUMO_HELP2MAN)
    set(man_pages)
    foreach(program qorsim lumo_tool)
      if(NOT TARGET ${program})
        continue()
      endif()
      get_target_property(name ${program} OUTPUT_NAME)
      if(NOT name)
        set(name ${program})
      endif()
      if(program STREQUAL qorsim)
        set(summary "a simulated Qor robot controller")
      else()
        set(summary "work the terminal of a Qor robot controller")
      endif()
      set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${LUMO_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
                "--name=${summary}" --output=${page} $<TARGET_FILE:${program}>
        DEPENDS ${program}
        COMMENT "Making the man page ${name}.1"
        VERBATIM)
      list(APPEND man_pages ${page})
    endforeach()
    add_custom_target(lumo_man_pages ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(WARNING "no man pages for lumo and qorsim: needs help2man (scripts/install-deps)")
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/comm/rcc.ini
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "CMakeLists.txt" EXCLUDE)
