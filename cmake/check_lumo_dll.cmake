# Checks the built Lumo.dll from the outside, as a Windows host sees it: a
# 32-bit (PE32, i386) DLL exporting exactly the twelve names, with no @N
# aliases, and importing nothing but Windows' own DLLs.
#   cmake -DDLL=build-win32/Lumo.dll -DOBJDUMP=i686-w64-mingw32-objdump -P cmake/check_lumo_dll.cmake
cmake_minimum_required(VERSION 3.20)

set(expected_exports
  ?LumoDisconnectAll@@YGHXZ
  ?LumoGetQorError@@YGHPAXPADKH@Z
  LumoCommand
  LumoCommandWithCallback
  LumoConnect
  LumoDisconnect
  LumoGetLastError
  LumoLoad
  LumoSave
  LumoStartLog
  LumoStopLog
  LumoVersion
)
# The system DLLs the library may need; libgcc, libstdc++ and winpthread are
# linked in.
set(system_dlls kernel32.dll user32.dll version.dll ws2_32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed: ${err}")
endif()

set(failures "")
if(NOT dump MATCHES "file format pei-i386")
  list(APPEND failures "not an i386 PE file")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  list(APPEND failures "not PE32")
endif()
if(NOT dump MATCHES "Characteristics[^\n]*\n([ \t]+[^\n]+\n)*[ \t]+DLL\n")
  list(APPEND failures "not a DLL")
endif()

# "[Ordinal/Name Pointer] Table" lists every exported name once, a line each.
string(REGEX MATCH "Name Pointer. Table\n([ \t]+.[ 0-9]+. [^\n]+\n)*" table "${dump}")
string(REGEX REPLACE "^Name Pointer. Table\n" "" table "${table}")
string(REGEX REPLACE "[ \t]+.[ 0-9]+. ([^\n]+)\n" "\\1;" exports "${table}")
list(REMOVE_ITEM exports "")
list(SORT exports)
set(want ${expected_exports})
list(SORT want)
if(NOT exports STREQUAL want)
  string(REPLACE ";" " " got_text "${exports}")
  list(APPEND failures "exports are [${got_text}]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(SUBSTRING "${import}" 10 -1 name)
  string(TOLOWER "${name}" name)
  if(NOT name IN_LIST system_dlls)
    list(APPEND failures "imports ${name}")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(LENGTH exports n)
message(STATUS "${DLL}: PE32 i386 DLL, ${n} exports, system imports only")
