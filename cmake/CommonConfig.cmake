# One place for the language level, warnings and Qt defines; every target links it.
add_library(tempolin_common INTERFACE)
target_compile_features(tempolin_common INTERFACE cxx_std_20)
target_compile_options(tempolin_common INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor)
if(TEMPOLIN_WERROR)
  target_compile_options(tempolin_common INTERFACE -Werror)
endif()
target_compile_definitions(tempolin_common INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER)
if(TEMPOLIN_SANITIZE)
  target_compile_options(tempolin_common INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tempolin_common INTERFACE -fsanitize=address,undefined)
endif()

# Each module is a static library built from the sources of its own folder.
function(tempolin_module name)
  cmake_parse_arguments(ARG "WIDGETS" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC tempolin_common ${ARG_LIBS})
  if(ARG_WIDGETS)
    tempolin_precompile(${name} WIDGETS)
  else()
    tempolin_precompile(${name})
  endif()
endfunction()
