# One static library per subsystem folder, made from every source below it.
function(tonmesh_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${name}/*.cpp ${PROJECT_SOURCE_DIR}/${name}/*.c)
  # A program's entry point is not part of its folder's library.
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(tonmesh_${name} STATIC ${srcs})
    target_include_directories(tonmesh_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(tonmesh_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(tonmesh_${name} INTERFACE)
    target_include_directories(tonmesh_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tonmesh_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# How test code is compiled. Most of a sanitizer build's time went into
# optimising the tests' own code (GoogleTest's macros make large functions),
# while the tests spend their time in the libraries: in the sanitizer build the
# test code is compiled without optimisation (the libraries keep theirs). The
# headers every test file parses (GoogleTest first) are precompiled once, by
# the first test executable, and shared by the others with the same flags.
# A run starts each test in a process of its own, about two thousand of them:
# in the sanitizer build the test executables are linked at fixed addresses
# (-no-pie), which spares every start the relocation of the whole executable
# (a quarter of the start's time).
function(tonmesh_test_build_options exe own_pch)
  if(TONMESH_SANITIZE)
    target_compile_options(${exe} PRIVATE -O0)
    target_link_options(${exe} PRIVATE -no-pie)
  endif()
  get_property(shared GLOBAL PROPERTY TONMESH_TEST_PCH_TARGET)
  if(own_pch OR NOT shared)
    target_precompile_headers(${exe} PRIVATE
      <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
      <filesystem> <fstream> <string> <vector>)
    if(NOT own_pch)
      set_property(GLOBAL PROPERTY TONMESH_TEST_PCH_TARGET ${exe})
    endif()
  else()
    target_precompile_headers(${exe} REUSE_FROM ${shared})
  endif()
endfunction()

# Test executables of one subsystem: tests/<sub>/*_test.cpp make the unit
# executable, *_external_test.cpp (which call outside programs such as sox or
# python3-mido) the external one and *_slow_test.cpp the slow one.
# OWN_PCH: the executables' compile flags differ from the other tests' (SDL's),
# so they cannot share the others' precompiled header.
# With COUNT_ALLOCATIONS the executables replace the global allocation
# functions with counting ones (tests/common/alloc_count.h), so tests can check
# that audio-thread routines allocate nothing.
function(tonmesh_tests sub)
  cmake_parse_arguments(ARG "COUNT_ALLOCATIONS;OWN_PCH" "" "LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${sub}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${sub}/*_helper.cpp)
  if(ARG_COUNT_ALLOCATIONS)
    list(APPEND helpers ${PROJECT_SOURCE_DIR}/tests/common/alloc_count.cpp)
  endif()
  set(unit "")
  set(external "")
  set(slow "")
  foreach(f ${all})
    if(f MATCHES "_external_test\\.cpp$")
      list(APPEND external ${f})
    elseif(f MATCHES "_slow_test\\.cpp$")
      list(APPEND slow ${f})
    else()
      list(APPEND unit ${f})
    endif()
  endforeach()
  foreach(kind unit external slow)
    if(${kind})
      set(exe tonmesh_${sub}_${kind}_tests)
      add_executable(${exe} ${${kind}} ${helpers})
      target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
      tonmesh_test_build_options(${exe} ${ARG_OWN_PCH})
      target_compile_definitions(${exe} PRIVATE
        TONMESH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TONMESH_BINARY_DIR="${PROJECT_BINARY_DIR}")
      # No storage card of the machine reaches a test: the cards' folder is
      # one that does not exist, unless a test names its own.
      # scripts/test builds what its run needs: the slow executables only
      # when the slow tests are asked for.
      if(kind STREQUAL "slow")
        set_property(GLOBAL APPEND PROPERTY TONMESH_SLOW_TEST_TARGETS ${exe})
      else()
        set_property(GLOBAL APPEND PROPERTY TONMESH_TEST_TARGETS ${exe})
      endif()
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${kind}
        ENVIRONMENT "TONMESH_AUDIO=offline;TONMESH_MEDIA_ROOT=${PROJECT_BINARY_DIR}/no-media")
      # An executable not built yet stands in ctest as one placeholder test
      # without labels, which a run that leaves a label out would still
      # count as failed: give it the kind's label too.
      set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${exe}_label_placeholder.cmake")
      file(GENERATE OUTPUT "${placeholder}" CONTENT
        "if(NOT EXISTS \"$<TARGET_FILE:${exe}>\")\n  set_tests_properties(${exe}_NOT_BUILT PROPERTIES LABELS ${kind})\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${placeholder}")
    endif()
  endforeach()
endfunction()
