# zyndo_library(NAME DIR [DEPS ...]): a static library of every .cpp file in DIR
# (not recursive), so new source files need no edit of the build files.
function(zyndo_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    # A folder whose first source file has not been written yet still builds.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zyndo_tests(AREA LIBS...): one GoogleTest executable per test_*.cpp file of
# tests/AREA, named AREA_<file>, registered with CTest.
function(zyndo_tests area)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${area}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock Threads::Threads)
    if(TARGET zyndo_test_pch)
      target_precompile_headers(${target} REUSE_FROM zyndo_test_pch)
    endif()
    target_compile_definitions(${target} PRIVATE
      ZYNDO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      ZYNDO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # An area may give one file's tests more time: zyndo_test_timeout_<stem>.
    set(timeout 300)
    if(DEFINED zyndo_test_timeout_${stem})
      set(timeout ${zyndo_test_timeout_${stem}})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
  endforeach()
endfunction()

# zyndo_precompiled_header_host(NAME HEADERS LIBS...): an executable whose only
# purpose is to build the precompiled header of HEADERS (a list) once, for
# the test programs that take it with REUSE_FROM NAME. GCC uses a precompiled
# header only when the flags that shape it match (position-independent
# executable code, the sanitizers, the libraries' definitions), so the host
# is an executable linked to the same LIBS as the programs that reuse it.
# Without precompiled headers (CMAKE_DISABLE_PRECOMPILE_HEADERS) the headers
# are not forced into the programs at all.
function(zyndo_precompiled_header_host name headers)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "int main() { return 0; }\n")
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()
