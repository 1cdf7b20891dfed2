# The Debian package users install: the program in /usr/bin, its menu entry
# and icons, AppStream data, the manual page, the licences and the marker
# that tells the program a package manager owns it (core::kPackageMarker).
# The runtime and the models are not in it: the program downloads them into
# the user's data folder on first use. scripts/package runs cpack over the
# release tree.

file(STRINGS ${PROJECT_SOURCE_DIR}/src/host/entry_version.h version_lines
     REGEX "kVersion\\[\\] = |kBuild = ")
string(REGEX MATCH "kVersion\\[\\] = \"([0-9.]+)\"" _ "${version_lines}")
set(slogar_version ${CMAKE_MATCH_1})
string(REGEX MATCH "kBuild = ([0-9]+)" _ "${version_lines}")
set(slogar_build ${CMAKE_MATCH_1})

set(dist ${PROJECT_SOURCE_DIR}/dist/linux)
set(staged ${PROJECT_BINARY_DIR}/package-files)
set(icon_sizes 16 22 24 32 48 64 128 256 512)

# Icons at every size the menus ask for, drawn from the window's own icon.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${PROJECT_SOURCE_DIR}/src/ui/icon.svg)
set(staged_files "")
foreach(size IN LISTS icon_sizes)
  set(png ${staged}/icons/${size}/slogar.png)
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/icons/${size}
                     COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
                     DEPENDS ${icon_svg} VERBATIM)
  list(APPEND staged_files ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page and the changelog, compressed as Debian keeps them.
foreach(pair "slogar.1;slogar.1.gz" "changelog;changelog.Debian.gz")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${staged}/${to}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
                     COMMAND gzip -9n -c ${dist}/${from} > ${staged}/${to}
                     DEPENDS ${dist}/${from} VERBATIM)
  list(APPEND staged_files ${staged}/${to})
endforeach()
add_custom_target(slogar_package_files ALL DEPENDS ${staged_files})

install(TARGETS slogar RUNTIME DESTINATION bin)
install(FILES ${dist}/slogar.desktop DESTINATION share/applications)
install(FILES ${icon_svg} DESTINATION share/icons/hicolor/scalable/apps RENAME slogar.svg)
install(FILES ${dist}/org.slogar.Slogar.metainfo.xml DESTINATION share/metainfo)
install(FILES ${staged}/slogar.1.gz DESTINATION share/man/man1)
install(FILES ${dist}/copyright ${staged}/changelog.Debian.gz
              ${PROJECT_SOURCE_DIR}/src/ui/fonts/OFL-fonts.txt
        DESTINATION share/doc/slogar)
install(FILES ${dist}/package DESTINATION share/slogar)

set(SLOGAR_MAINTAINER "Slogar developers <slogar@example.org>"
    CACHE STRING "the Debian package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME slogar)
set(CPACK_PACKAGE_VERSION ${slogar_version})
set(CPACK_PACKAGE_CONTACT "${SLOGAR_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private dictation: speech recognised on this computer")
# cpack puts the summary first and indents every line of this under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Slogar (Слогарь) records speech from the microphone, the computer's own
sound or both, and recognises it on this computer with a transducer
speech model: neither sound nor text leaves the machine. Text goes into
its own editor or into the window in front; a dictaphone records long
talks and transcribes them later, split by speaker. The interface is in
Russian.

The recognition models are downloaded on first use and checked against
their SHA-256 digests.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${slogar_build})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
