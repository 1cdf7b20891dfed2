# slogar_package(NAME
#                [MATCH glob]        files of the folder that belong here (default: all)
#                [EXCLUDE glob...]   files of the folder that belong elsewhere
#                [DEPS target...]    libraries the package uses (public)
#                [TEST_DEPS target...] extra libraries for its tests
#                [FUZZ_DEPS target...] what its fuzz targets link instead of the package)
#
# One folder, one static library NAME from its *.cpp files, leaving out tests,
# fakes and the other system's backends:
#   *_test.cpp         -> NAME_test         (GoogleTest, with gtest_main)
#   *_thread_test.cpp  -> NAME_thread_test  (also built in the ThreadSanitizer tree)
#   *_fake.cpp         -> NAME_fakes        (test-only library other packages' tests may use)
#   *_windows.cpp      -> Windows builds only;  *_linux.cpp -> Linux builds only
#                         (also *_windows_test.cpp, *_linux_fake.cpp and the like)
#   *_main.cpp         -> left to the folder's own CMakeLists (executables)
#   *_fuzz.cpp         -> with SLOGAR_FUZZ only: a libFuzzer target of the same
#                         name (foo_fuzz), linked with the package, or with
#                         FUZZ_DEPS and its sibling foo.cpp alone
function(slogar_package NAME)
  cmake_parse_arguments(P "" "MATCH" "EXCLUDE;DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  if(NOT P_MATCH)
    set(P_MATCH "*")
  endif()
  file(GLOB all_files CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${P_MATCH}.cpp)
  set(lib_srcs "")
  set(test_srcs "")
  set(thread_srcs "")
  set(fake_srcs "")
  set(fuzz_srcs "")
  foreach(f IN LISTS all_files)
    get_filename_component(base ${f} NAME)
    set(skip FALSE)
    foreach(pattern IN LISTS P_EXCLUDE)
      string(REPLACE "*" ".*" rx "^${pattern}$")
      if(base MATCHES "${rx}")
        set(skip TRUE)
      endif()
    endforeach()
    # A system's own tests and fakes (foo_windows_test.cpp) go with its backends.
    if(base MATCHES "_windows(_thread)?(_test|_fake)\\.cpp$" AND NOT WIN32)
      set(skip TRUE)
    elseif(base MATCHES "_linux(_thread)?(_test|_fake)\\.cpp$" AND WIN32)
      set(skip TRUE)
    endif()
    if(skip)
      continue()
    endif()
    if(base MATCHES "_thread_test\\.cpp$")
      list(APPEND thread_srcs ${f})
    elseif(base MATCHES "_test\\.cpp$")
      list(APPEND test_srcs ${f})
    elseif(base MATCHES "_fake\\.cpp$")
      list(APPEND fake_srcs ${f})
    elseif(base MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_srcs ${f})
    elseif(base MATCHES "_main\\.cpp$")
    elseif(base MATCHES "_windows\\.cpp$" AND NOT WIN32)
    elseif(base MATCHES "_linux\\.cpp$" AND WIN32)
    else()
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()

  add_library(${NAME} STATIC ${lib_srcs})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${NAME} PUBLIC ${P_DEPS} Threads::Threads)

  if(SLOGAR_FUZZ)
    foreach(f IN LISTS fuzz_srcs)
      get_filename_component(exe ${f} NAME_WE)
      if(P_FUZZ_DEPS)
        string(REGEX REPLACE "_fuzz\\.cpp$" ".cpp" sibling ${f})
        add_executable(${exe} ${f} ${sibling})
        target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${exe} PRIVATE ${P_FUZZ_DEPS})
      else()
        add_executable(${exe} ${f})
        target_link_libraries(${exe} PRIVATE ${NAME})
      endif()
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY SLOGAR_FUZZ_TARGETS ${exe})
    endforeach()
  endif()

  if(SLOGAR_TESTS STREQUAL "none")
    return()
  endif()
  if(fake_srcs)
    add_library(${NAME}_fakes STATIC ${fake_srcs})
    target_link_libraries(${NAME}_fakes PUBLIC ${NAME})
  endif()
  set(kinds "")
  if(thread_srcs)
    list(APPEND kinds thread_test)
  endif()
  if(test_srcs AND SLOGAR_TESTS STREQUAL "all")
    list(APPEND kinds test)
  endif()
  foreach(kind IN LISTS kinds)
    if(kind STREQUAL "test")
      set(srcs ${test_srcs})
    else()
      set(srcs ${thread_srcs})
    endif()
    set(exe ${NAME}_${kind})
    add_executable(${exe} ${srcs})
    target_link_libraries(${exe} PRIVATE ${NAME} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(TARGET ${NAME}_fakes)
      target_link_libraries(${exe} PRIVATE ${NAME}_fakes)
    endif()
    target_compile_definitions(${exe} PRIVATE SLOGAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              SLOGAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# slogar_fixtures(NAME SCRIPT tools/x.py DIR folder [OUTPUTS file...] COMMENT text
#                 [FOR target...] [COMMANDS COMMAND ...] [DEPENDS target...])
#
# Test fixtures generated into the build tree: `python3 SCRIPT DIR` runs when
# the script changes or an output is missing. OUTPUTS are files below DIR;
# without them a stamp file stands for the whole folder. Target NAME builds
# them, and every target of FOR that exists depends on it. COMMANDS (each
# starting with COMMAND) run after the script, DEPENDS are what they need.
function(slogar_fixtures NAME)
  cmake_parse_arguments(F "" "SCRIPT;DIR;COMMENT" "OUTPUTS;FOR;COMMANDS;DEPENDS" ${ARGN})
  set(script ${PROJECT_SOURCE_DIR}/${F_SCRIPT})
  set(outputs "")
  set(stamp "")
  foreach(o IN LISTS F_OUTPUTS)
    list(APPEND outputs ${F_DIR}/${o})
  endforeach()
  if(NOT outputs)
    set(outputs ${F_DIR}/stamp)
    set(stamp COMMAND ${CMAKE_COMMAND} -E touch ${F_DIR}/stamp)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND /usr/bin/python3 ${script} ${F_DIR}
    ${F_COMMANDS}
    ${stamp}
    DEPENDS ${script} ${F_DEPENDS}
    COMMENT "${F_COMMENT}"
    VERBATIM)
  add_custom_target(${NAME} DEPENDS ${outputs})
  foreach(t IN LISTS F_FOR)
    if(TARGET ${t})
      add_dependencies(${t} ${NAME})
    endif()
  endforeach()
endfunction()
