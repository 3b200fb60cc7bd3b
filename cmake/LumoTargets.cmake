# Helpers that give every target of the tree the same warnings and sanitizer settings.

add_library(lumo_options INTERFACE)
target_compile_options(lumo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
target_include_directories(lumo_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(LUMO_SANITIZE)
  target_compile_options(lumo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(lumo_options INTERFACE -fsanitize=address,undefined)
endif()

# lumo_library(NAME SOURCES file... DEPS target...)
function(lumo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC lumo_options ${ARG_DEPS})
endfunction()

# lumo_test(NAME SOURCES file... DEPS target... [DATABASE] [LABELS label...])
# DATABASE tests run against the private MariaDB server that the test fixture starts once per run.
function(lumo_test name)
  cmake_parse_arguments(ARG "DATABASE" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lumo_options lumo_test_support ${ARG_DEPS} GTest::gmock_main)
  set(props LABELS "${ARG_LABELS}")
  if(ARG_DATABASE)
    list(APPEND props FIXTURES_REQUIRED mariadb ENVIRONMENT "LUMO_TEST_DB_FILE=${LUMO_TEST_DB_FILE}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props}
                       WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()
