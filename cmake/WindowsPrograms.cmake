# Small Windows programs (the starter of Windows recorders under Wine, the Windows stand-in
# recorder), cross-built with Debian's MinGW compiler. Without the compiler they are left out and
# the configure step says so.
find_program(TEMPOLIN_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix
  DOC "MinGW-w64 C++ compiler (Debian package g++-mingw-w64-x86-64-posix)")
if(TEMPOLIN_MINGW_CXX)
  message(STATUS "Windows programs built with ${TEMPOLIN_MINGW_CXX}")
else()
  message(WARNING "x86_64-w64-mingw32-g++-posix not found (Debian package g++-mingw-w64-x86-64-posix): "
    "building without tempolin-starter.exe. A Windows recorder then runs under Wine in a minimized "
    "window instead of hidden.")
endif()

# tempolin_windows_program(<target> OUTPUT <path of the .exe> SOURCES <files...>)
# A GUI-subsystem program with a wide-character entry point (wWinMain), linked statically so that
# it needs no MinGW DLL at run time. Does nothing without the compiler.
function(tempolin_windows_program target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES" ${ARGN})
  if(NOT TEMPOLIN_MINGW_CXX)
    return()
  endif()
  set(_flags -std=c++20 -O2 -Wall -Wextra -Wpedantic -municode -mwindows -static -s)
  if(TEMPOLIN_WERROR)
    list(APPEND _flags -Werror)
  endif()
  set(_sources)
  foreach(_source ${ARG_SOURCES})
    list(APPEND _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_source})
  endforeach()
  get_filename_component(_dir ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${TEMPOLIN_MINGW_CXX} ${_flags} -o ${ARG_OUTPUT} ${_sources}
    DEPENDS ${_sources}
    COMMENT "Cross-building ${target} for Windows"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
