# Helpers that give every target of the tree the same warnings and sanitizer settings. Every folder and
# source file is named where it is used, so a missing one stops the configure step instead of quietly
# leaving its code, or its tests, out of the build.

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
if(LUMO_TSAN)
  # -Wno-tsan: GCC notes at every inlined Asio handler that ThreadSanitizer does not model
  # atomic_thread_fence; the note is the same thousands of times and says nothing about our code.
  target_compile_options(lumo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(lumo_options INTERFACE -fsanitize=thread)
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

# lumo_library(NAME SOURCES file... DEPS target...)
function(lumo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC lumo_options ${ARG_DEPS})
endfunction()

# lumo_executable(NAME SOURCES file... DEPS target...)
function(lumo_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lumo_options ${ARG_DEPS})
endfunction()

# lumo_test(NAME SOURCES file... DEPS target... [DATABASE] [WHOLE] [LABELS label...])
# DATABASE tests run against the private MariaDB server that the test fixture starts once per run.
# WHOLE registers the binary as one test instead of one per test case, for cases that share a costly
# set-up of their suite.
function(lumo_test name)
  cmake_parse_arguments(ARG "DATABASE;WHOLE" "" "SOURCES;DEPS;LABELS" ${ARGN})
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
