# Checks the built liblumo.so from the outside, as a host's loader sees it:
# its dynamic symbol table defines exactly the twelve functions and nothing
# else (no C++ runtime symbols, no internals).
#   cmake -DSO=build/liblumo.so -DNM=nm -P cmake/check_lumo_so.cmake
cmake_minimum_required(VERSION 3.20)

set(expected
  LumoCommand LumoCommandWithCallback LumoConnect LumoDisconnect LumoDisconnectAll
  LumoGetLastError LumoGetQorError LumoLoad LumoSave LumoStartLog LumoStopLog LumoVersion
)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${SO} OUTPUT_VARIABLE dump
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D ${SO} failed: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(defined "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND defined ${name})
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
  string(REPLACE ";" " " got "${defined}")
  message(FATAL_ERROR "${SO} defines [${got}]")
endif()
message(STATUS "${SO}: exactly the twelve functions")
