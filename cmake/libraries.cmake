# The third-party libraries, as the same target names on both systems:
#   slogar_re2, slogar_archive, nlohmann_json::nlohmann_json, Eigen3::Eigen,
#   Boost::headers, and with tests GTest::gtest, GTest::gmock, GTest::gtest_main.
# Linux takes the system's packages; Windows the static builds of
# scripts/win-deps (SLOGAR_WIN_DEPS) and the header-only libraries through
# symlinks in <build>/xinc: adding /usr/include itself would put glibc's
# headers in front of MinGW's.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(Eigen3 3.3 REQUIRED NO_MODULE)
  find_package(Boost 1.74 REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  add_library(slogar_re2 INTERFACE)
  target_link_libraries(slogar_re2 INTERFACE PkgConfig::RE2)
  add_library(slogar_archive INTERFACE)
  target_link_libraries(slogar_archive INTERFACE PkgConfig::LIBARCHIVE)
  if(NOT SLOGAR_TESTS STREQUAL "none")
    find_package(GTest REQUIRED)
  endif()
  return()
endif()

set(SLOGAR_WIN_DEPS "$ENV{HOME}/.cache/slogar/mingw" CACHE PATH "scripts/win-deps' output folder")
function(slogar_win_dep VAR GLOB)
  file(GLOB found LIST_DIRECTORIES true "${SLOGAR_WIN_DEPS}/${GLOB}")
  if(NOT found)
    message(FATAL_ERROR "${GLOB} is missing under ${SLOGAR_WIN_DEPS}: run scripts/win-deps")
  endif()
  list(GET found -1 dir)
  set(${VAR} ${dir} PARENT_SCOPE)
endfunction()

function(slogar_win_static NAME DIR FILE)
  add_library(${NAME} STATIC IMPORTED GLOBAL)
  set_target_properties(${NAME} PROPERTIES IMPORTED_LOCATION ${DIR}/lib/${FILE})
  target_include_directories(${NAME} SYSTEM INTERFACE ${DIR}/include)
endfunction()

set(xinc ${PROJECT_BINARY_DIR}/xinc)
file(MAKE_DIRECTORY ${xinc})
foreach(link nlohmann boost eigen3/Eigen)
  get_filename_component(name ${link} NAME)
  file(CREATE_LINK /usr/include/${link} ${xinc}/${name} SYMBOLIC)
endforeach()
foreach(name nlohmann_json::nlohmann_json Eigen3::Eigen Boost::headers)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${xinc})
endforeach()
# Asio on Windows: its sockets DLLs, and no auto-linking pragmas to follow.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
target_compile_definitions(Boost::headers INTERFACE BOOST_ALL_NO_LIB)

slogar_win_dep(re2_dir "re2-*")
slogar_win_static(slogar_re2 ${re2_dir} libre2.a)
slogar_win_dep(archive_dir "libarchive-*")
slogar_win_static(slogar_archive ${archive_dir} libarchive.a)
target_compile_definitions(slogar_archive INTERFACE LIBARCHIVE_STATIC)
target_link_libraries(slogar_archive INTERFACE /usr/x86_64-w64-mingw32/lib/libz.a)

if(NOT SLOGAR_TESTS STREQUAL "none")
  slogar_win_dep(gtest_dir "googletest-*")
  slogar_win_static(GTest::gtest ${gtest_dir} libgtest.a)
  slogar_win_static(GTest::gmock ${gtest_dir} libgmock.a)
  slogar_win_static(GTest::gtest_main ${gtest_dir} libgtest_main.a)
  target_link_libraries(GTest::gmock INTERFACE GTest::gtest)
  target_link_libraries(GTest::gtest_main INTERFACE GTest::gtest)
endif()
