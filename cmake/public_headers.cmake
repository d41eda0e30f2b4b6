# Each target shows its consumers its own headers and nothing else: the
# headers are linked into a folder of the build that holds only them, and
# that folder is the target's public include directory. The source root
# stays private to the targets it belongs to, so that a consumer including
# a header it may not see fails to build. Includes keep their spelling
# ("port/net.h", "comm/lzss.h", "lumo.h").

# lumo_stage_headers(STAGE [AS NAME] FILES...): links each FILE (relative to
# the source root) into BUILD/include/STAGE under its own relative path, or,
# for a single file, under NAME. The stage is made afresh at each configure.
function(lumo_stage_headers stage)
  cmake_parse_arguments(arg "" "AS" "" ${ARGN})
  set(dir ${PROJECT_BINARY_DIR}/include/${stage})
  file(REMOVE_RECURSE ${dir})
  foreach(file ${arg_UNPARSED_ARGUMENTS})
    if(arg_AS)
      set(staged ${dir}/${arg_AS})
    else()
      set(staged ${dir}/${file})
    endif()
    get_filename_component(folder ${staged} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    # A copy where the file system has no symbolic links.
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${file} ${staged} COPY_ON_ERROR SYMBOLIC)
  endforeach()
endfunction()

# lumo_stage_dir(STAGE): the folder lumo_stage_headers made for STAGE.
function(lumo_stage_dir stage out)
  set(${out} ${PROJECT_BINARY_DIR}/include/${stage} PARENT_SCOPE)
endfunction()

# lumo_headers_of(OUT PATTERN...): the headers matching each PATTERN under
# the source root, relative to it; a new header is found at the next build.
function(lumo_headers_of out)
  set(found)
  foreach(pattern ${ARGN})
    file(GLOB_RECURSE files RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${pattern})
    list(APPEND found ${files})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
