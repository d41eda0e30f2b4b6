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

# Man pages. The tool's are written once, in Markdown under docs/man/
# (NAME.SECTION.md), and turned into man pages by pandoc; qorsim's is made
# from its own --help by help2man.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(man_pages)
  find_program(LUMO_PANDOC pandoc)
  file(GLOB man_sources ${PROJECT_SOURCE_DIR}/docs/man/*.md)
  if(TARGET lumo_tool AND LUMO_PANDOC)
    foreach(source ${man_sources})
      get_filename_component(page_name ${source} NAME_WLE)  # lumo.1
      string(REGEX REPLACE "\\.([0-9])$" "" title ${page_name})
      string(REGEX MATCH "[0-9]$" section ${page_name})
      string(TOUPPER ${title} title)
      set(page ${PROJECT_BINARY_DIR}/man/${page_name})
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${LUMO_PANDOC} --standalone --from markdown-smart --to man
                --metadata title=${title} --metadata section=${section}
                "--metadata=header:User Commands" "--metadata=footer:Lumo ${PROJECT_VERSION}"
                --output ${page} ${source}
        DEPENDS ${source}
        COMMENT "Making the man page ${page_name}"
        VERBATIM)
      list(APPEND man_pages ${page})
    endforeach()
  elseif(TARGET lumo_tool)
    message(WARNING "no man pages for lumo: needs pandoc (scripts/install-deps)")
  endif()
  find_program(LUMO_HELP2MAN help2man)
  if(LUMO_HELP2MAN)
    set(page ${PROJECT_BINARY_DIR}/man/qorsim.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${LUMO_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
              "--name=a simulated Qor robot controller" --output=${page} $<TARGET_FILE:qorsim>
      DEPENDS qorsim
      COMMENT "Making the man page qorsim.1"
      VERBATIM)
    list(APPEND man_pages ${page})
  else()
    message(WARNING "no man page for qorsim: needs help2man (scripts/install-deps)")
  endif()
  if(man_pages)
    add_custom_target(lumo_man_pages ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/comm/rcc.ini
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "CMakeLists.txt" EXCLUDE)
