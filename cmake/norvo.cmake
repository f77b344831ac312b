# Shared helpers for the subsystem CMakeLists.

# norvo_test(NAME SOURCES... LIBS lib...)
#   A GoogleTest executable registered with CTest, one CTest test per test case.
function(norvo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}." PROPERTIES LABELS "${T_LABELS}")
endfunction()

# norvo_fuzzer(NAME SOURCES... LIBS lib...)
#   A libFuzzer target; only in the clang sanitizer build. CTest runs it briefly.
function(norvo_fuzzer name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT NORVO_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  add_executable(${name} ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()

# norvo_client_subsystem(NAME DEPS lib...)
#   The static library norvo_NAME from every .cpp in the folder (main.cpp excepted), and one
#   GoogleTest executable per tests/*_test.cpp, linked against that library. A test file may
#   name extra libraries in a line "// test-libs: lib1 lib2" (for example norvo_client to have
#   every form of the client registered).
function(norvo_client_subsystem name)
  cmake_parse_arguments(S "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    return()
  endif()
  add_library(norvo_${name} STATIC ${srcs})
  target_include_directories(norvo_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  foreach(dep ${S_DEPS})
    # Evaluated at generation time, so the order of the folders does not matter and the
    # libraries of folders that are still empty are skipped.
    target_link_libraries(norvo_${name} PUBLIC $<TARGET_NAME_IF_EXISTS:${dep}>)
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    file(STRINGS ${t} extra REGEX "^// test-libs:")
    set(libs norvo_${name})
    if(extra)
      string(REGEX REPLACE "^// test-libs:[ ]*" "" extra "${extra}")
      separate_arguments(extra)
      list(APPEND libs ${extra})
    endif()
    norvo_test(${name}_${base} SOURCES ${t} LIBS ${libs})
    target_include_directories(${name}_${base} PRIVATE ${PROJECT_SOURCE_DIR})
  endforeach()
endfunction()
