# Helpers shared by the subsystem folders.
#
# Each subsystem folder is one static library holding every .cpp in it, so a new
# class needs only its two files. Includes are written from src/: "foundation/ClsString.h".

set(LUMENARY_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

function(lumenary_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(lumenary_${name} STATIC ${sources})
  target_include_directories(lumenary_${name} PUBLIC ${LUMENARY_SOURCE_ROOT} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(lumenary_${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  add_library(lumenary::${name} ALIAS lumenary_${name})
endfunction()

# One test binary per subsystem, labelled with the subsystem's name.
function(lumenary_tests name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # GoogleTest assertions inside an unbraced if read as a dangling else.
  target_compile_options(${name}_tests PRIVATE -Wno-dangling-else)
  target_compile_definitions(${name}_tests PRIVATE
    LUMENARY_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    LUMENARY_UNICODE_DIR="/usr/share/unicode")
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${name}
    DISCOVERY_TIMEOUT 60)
endfunction()
