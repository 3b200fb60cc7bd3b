# Helpers that give every target of the tree the same warnings and sanitizer settings.

add_library(lumo_options INTERFACE)
target_compile_options(lumo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wimplicit-fallthrough
  # A dropped Status or Result is a lost error: never a mere warning.
  -Werror=unused-result)
# -Wnull-dereference is left out: with optimisation GCC 12 reports impossible null dereferences inside
# the standard library's shared_ptr and Asio's executors, which no code of ours can silence.
target_include_directories(lumo_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(LUMO_SANITIZE)
  target_compile_options(lumo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(lumo_options INTERFACE -fsanitize=address,undefined)
endif()
if(LUMO_FUZZ)
  # Every unit carries libFuzzer's coverage hooks; only the fuzz targets link its driver (lumo_fuzz_target).
  target_compile_options(lumo_options INTERFACE -fsanitize=fuzzer-no-link)
  # clang 16 implements everything libstdc++ 12's <expected> checks for, but still advertises the
  # concepts of C++20's first draft, so the header would hide std::expected from it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
    target_compile_options(lumo_options INTERFACE -U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
endif()

# Several people work in one tree at once: a unit whose files are still being written is left out of a
# local build with a warning instead of breaking everyone's configure. In CI (CI set) it is an error.
function(lumo_sources_present out)
  foreach(src ${ARGN})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "missing source file ${src}")
      endif()
      message(WARNING "skipping a target: ${src} does not exist yet")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# lumo_library(NAME SOURCES file... DEPS target...)
function(lumo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  lumo_sources_present(present ${ARG_SOURCES})
  if(NOT present)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC lumo_options ${ARG_DEPS})
endfunction()

# lumo_executable(NAME SOURCES file... DEPS target...)
function(lumo_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  lumo_sources_present(present ${ARG_SOURCES})
  if(NOT present)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lumo_options ${ARG_DEPS})
endfunction()

# lumo_test(NAME SOURCES file... DEPS target... [DATABASE] [WHOLE] [LABELS label...])
# DATABASE tests run against the private MariaDB server that the test fixture starts once per run.
# WHOLE registers the binary as one test instead of one per test case, for cases that share a costly
# set-up of their suite.
function(lumo_test name)
  cmake_parse_arguments(ARG "DATABASE;WHOLE" "" "SOURCES;DEPS;LABELS" ${ARGN})
  lumo_sources_present(present ${ARG_SOURCES})
  if(NOT present)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lumo_options lumo_test_support ${ARG_DEPS} GTest::gmock_main)
  set(props)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_DATABASE)
    list(APPEND props FIXTURES_REQUIRED mariadb ENVIRONMENT "LUMO_TEST_DB_FILE=${LUMO_TEST_DB_FILE}")
  endif()
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    if(props)
      set_tests_properties(${name} PROPERTIES ${props})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props}
                         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
endfunction()
