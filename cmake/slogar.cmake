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
#   *_windows*.cpp     -> Windows builds only;  *_linux*.cpp -> Linux builds only
#                         (sources, tests, fakes alike: foo_linux_test.cpp)
#   *_main.cpp         -> left to the folder's own CMakeLists (executables)
#   *_fuzz.cpp         -> with SLOGAR_FUZZ only: a libFuzzer target of the same
#                         name (foo_fuzz), linked with the package, or with
#                         FUZZ_DEPS and its sibling foo.cpp alone
#
# On Windows a package whose backends are not all written yet (see
# slogar_windows_pending) compiles its libraries and tests but links no
# executables, and so do the packages above src/win while that folder's are
# missing; NAME_LINKS (set for the caller) tells the folder's own CMakeLists
# whether it may link programs.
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
    if(WIN32 AND base MATCHES "_linux(_[a-z]+)*\\.cpp$")
      set(skip TRUE)
    elseif(NOT WIN32 AND base MATCHES "_windows(_[a-z]+)*\\.cpp$")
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

  set(links TRUE)
  if(WIN32)
    slogar_windows_pending(${CMAKE_CURRENT_SOURCE_DIR} pending)
    if("win" IN_LIST P_DEPS)
      slogar_windows_pending(${PROJECT_SOURCE_DIR}/src/win win_pending)
      list(TRANSFORM win_pending PREPEND "win/")
      list(APPEND pending ${win_pending})
    endif()
    if(pending)
      set(links FALSE)
      list(JOIN pending " " text)
      message(STATUS "${NAME}: no executables until these have a Windows side: ${text}")
    endif()
  endif()
  set(${NAME}_LINKS ${links} PARENT_SCOPE)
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
    if(links)
      add_executable(${exe} ${srcs})
    else()
      add_library(${exe} OBJECT ${srcs})  # compiled, not linked
    endif()
    target_link_libraries(${exe} PRIVATE ${NAME} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(TARGET ${NAME}_fakes)
      target_link_libraries(${exe} PRIVATE ${NAME}_fakes)
    endif()
    target_compile_definitions(${exe} PRIVATE SLOGAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              SLOGAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(NOT links)
      continue()
    endif()
    set(props TIMEOUT 300)
    if(WIN32 AND NAME STREQUAL "win")
      # Under wine every test program shares one desktop: its clipboard, its
      # keyboard focus and its hotkeys. The system backends' tests take
      # turns.
      list(APPEND props RESOURCE_LOCK windows_desktop)
    endif()
    # Listing the tests goes through wine in the Windows tree, which on a
    # loaded machine takes well over the default five seconds.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ${props})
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

# slogar_windows_pending(DIR OUT): the *_linux.cpp files of DIR with no
# Windows side yet. The Windows side of foo_linux.cpp is foo_windows.cpp; an
# implementation of a backend interface (audio_pulse_linux.cpp for
# audio_backend.h) pairs with any audio*_windows.cpp.
function(slogar_windows_pending DIR OUT)
  file(GLOB linux_files CONFIGURE_DEPENDS ${DIR}/*_linux.cpp)
  set(pending "")
  foreach(f IN LISTS linux_files)
    get_filename_component(base ${f} NAME)
    string(REGEX REPLACE "_linux\\.cpp$" "" stem ${base})
    string(REGEX REPLACE "_.*" "" iface ${stem})
    file(GLOB twins ${DIR}/${stem}_windows.cpp)
    if(EXISTS ${DIR}/${iface}_backend.h)
      file(GLOB twins ${DIR}/${stem}_windows.cpp ${DIR}/${iface}*_windows.cpp)
    endif()
    if(NOT twins)
      list(APPEND pending ${base})
    endif()
  endforeach()
  set(${OUT} ${pending} PARENT_SCOPE)
endfunction()
