# kovanta_module(<name> SOURCES ... [LIBS ...] [PUBLIC_LIBS ...])
# One static library per facility, so a module links only what it uses. Modules of a layer are
# gathered by that layer's umbrella target.
function(kovanta_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ${M_LIBS} PUBLIC ${M_PUBLIC_LIBS})
  set_property(GLOBAL APPEND PROPERTY KOVANTA_MODULES_${KOVANTA_LAYER} ${name})
endfunction()

# kovanta_layer(<umbrella>): an interface target over every module the current layer declared.
function(kovanta_layer umbrella)
  get_property(mods GLOBAL PROPERTY KOVANTA_MODULES_${KOVANTA_LAYER})
  add_library(${umbrella} INTERFACE)
  target_link_libraries(${umbrella} INTERFACE ${mods})
endfunction()

# kovanta_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s] [FUZZ] [MAX_LEN n])
# One test binary, one ctest entry. A suite labelled keyring runs in a throwaway keyring session
# (tests/keyring-session.sh; inside one already, in that one), so a bare ctest run never reaches
# the user's keyring. A suite whose every case skipped reports as skipped, not passed.
# A FUZZ target is a libFuzzer target instead (KOVANTA_FUZZ): its entry runs it for
# KOVANTA_FUZZ_SECONDS from the seeds in tests/fuzz/seeds/<name>, inputs of at most MAX_LEN bytes
# (default 4096), with label fuzz; a crashing input is kept beside it.
# gtest's summary when no case passed or failed and some skipped (a failure's lines would follow).
set(KOVANTA_GTEST_ALL_SKIPPED
  "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
function(kovanta_test name)
  cmake_parse_arguments(T "FUZZ" "TIMEOUT;MAX_LEN" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_FUZZ)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(kovanta_fuzz_targets ${name})
    if(NOT T_MAX_LEN)
      set(T_MAX_LEN 4096)
    endif()
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${KOVANTA_FUZZ_SECONDS}
      -max_len=${T_MAX_LEN} -print_final_stats=1
      -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${corpus}
      ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds/${name})
    list(APPEND T_LABELS fuzz)
    math(EXPR T_TIMEOUT "${KOVANTA_FUZZ_SECONDS} + 120")
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
    set(launcher "")
    if("keyring" IN_LIST T_LABELS)
      set(launcher ${PROJECT_SOURCE_DIR}/tests/keyring-session.sh)
    endif()
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_REGULAR_EXPRESSION "${KOVANTA_GTEST_ALL_SKIPPED}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# kovanta_origin_problem(<out> <origin> <loopback_allowed>)
# Empty <out> when <origin> is an https origin (scheme and host, an optional port, nothing else),
# or, with <loopback_allowed>, an http origin on the loopback address; else the reason.
# The loopback addresses are the updater's (check_update_url): 127.0.0.1 and [::1], no name,
# since a name is whatever the resolver makes of it.
function(kovanta_origin_problem out origin loopback_allowed)
  set(problem "")
  if(origin MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  elseif(loopback_allowed AND origin MATCHES "^http://(127\\.0\\.0\\.1|\\[::1\\])(:[0-9]+)?$")
  elseif(loopback_allowed)
    set(problem "\"${origin}\" is neither an https origin nor an http origin on the loopback address (127.0.0.1 or [::1])")
  else()
    set(problem "\"${origin}\" is not an https origin (https://host, no path, no trailing slash)")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# kovanta_pubkey_problem(<out> <base64>)
# Empty <out> when <base64> is the base64 of a minisign public key file: a comment line, then
# the Ed25519 key line; else the reason.
function(kovanta_pubkey_problem out text)
  set(problem "")
  if(text STREQUAL "")
    set(problem "no update public key is set")
  elseif(NOT text MATCHES "^[A-Za-z0-9+/]+=*$")
    set(problem "the update public key is not base64")
  else()
    set(file "${CMAKE_BINARY_DIR}/CMakeFiles/kovanta-pubkey-check.b64")
    file(WRITE "${file}" "${text}")
    execute_process(COMMAND base64 -d INPUT_FILE "${file}" OUTPUT_VARIABLE decoded
      RESULT_VARIABLE status ERROR_QUIET)
    file(REMOVE "${file}")
    # A minisign key line: "RW" (the algorithm "Ed"), then the 8-byte key id and the 32-byte
    # key, 56 characters of base64 in all.
    set(line "")
    if(status EQUAL 0 AND decoded MATCHES "^untrusted comment: [^\n]*\n(RW[A-Za-z0-9+/]+)\n?$")
      set(line "${CMAKE_MATCH_1}")
    endif()
    string(LENGTH "${line}" length)
    if(NOT length EQUAL 56)
      set(problem "the update public key is not the base64 of a minisign public key file")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
