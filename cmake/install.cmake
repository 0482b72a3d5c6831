# What a sysop installs (cmake --install, or the Debian package CPack makes of it): doorhost,
# the door's image where doorhost finds it by name (host/config/module_name.h), the documentation
# with the examples of a door directory, and the demo system. Tests, benchmarks and the loader's
# fixture images stay in the build.

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS doorhost RUNTIME DESTINATION bin)
# Relative to bin/ this is doorhost's InstalledModuleDir; doorhost web runs doorhost-web from
# there too (host/commands/web_launcher.h).
install(TARGETS filereq LIBRARY DESTINATION lib/filereq)
install(TARGETS doorhost-web RUNTIME DESTINATION lib/filereq)
# A stripped install (the package's) also drops the compiler's .comment and the .note section,
# as Debian's dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(f bin/doorhost lib/filereq/doorhost-web lib/filereq/filereq.so)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Who packaged the build: the package's Maintainer and the signature of its changelog entry.
# Debian's own DEBFULLNAME and DEBEMAIL give it when set.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer_default "filereq sysop <sysop@bbs.example.org>")
endif()
set(FILEREQ_MAINTAINER "${maintainer_default}" CACHE STRING
    "Maintainer of the Debian package: Name <address>")

# Documentation gzipped as Debian keeps it (-n: no name or time in it, so the package is the
# same from one build to the next); the examples stay as they are, to be copied.
function(filereq_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(gz ${PROJECT_BINARY_DIR}/doc/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND gzip -9nc ${source} > ${gz}
    DEPENDS ${source}
    COMMENT "gzip ${name}")
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${destination})
endfunction()
filereq_gzipped(${PROJECT_SOURCE_DIR}/doc/doorhost.1 share/man/man1)
filereq_gzipped(${PROJECT_SOURCE_DIR}/README.md share/doc/filereq)
configure_file(cmake/debian/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
filereq_gzipped(${PROJECT_BINARY_DIR}/packaging/changelog.Debian share/doc/filereq)
install(FILES cmake/debian/copyright DESTINATION share/doc/filereq)
install(FILES cmake/debian/lintian-overrides DESTINATION share/lintian/overrides RENAME filereq)
install(DIRECTORY examples/ DESTINATION share/doc/filereq/examples)

# The demo keeps its layout, so that its configuration's relative paths hold where it lands;
# what a session left in a clone's demo is not part of it.
install(FILES demo/doorhost.toml DESTINATION share/filereq/demo)
install(DIRECTORY demo/areas demo/lists demo/mailers demo/system DESTINATION share/filereq/demo
        PATTERN "reqlist.*" EXCLUDE
        PATTERN "FileReq.*" EXCLUDE
        PATTERN "FileLog.*" EXCLUDE
        PATTERN "doorhost.*.lock" EXCLUDE)

# The Debian package: filereq_VERSION_ARCH.deb, files under /usr, no maintainer scripts and
# nothing in /etc (each door directory has its own doorhost.toml).
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME filereq)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision is the changelog's: its latest entry is PROJECT_VERSION-REVISION.
file(STRINGS cmake/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^filereq \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the latest entry is not ${PROJECT_VERSION}-N: "
                      "${changelog_top}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${FILEREQ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-request door for bulletin-board systems")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A caller on one node downloads the sysop's lists of files, uploads a request\n"
  "file naming what he wants, and receives every requested file in one batch.\n"
  "doorhost loads the door and serves one caller on a terminal, over stdio or on\n"
  "a telnet socket handed over by a BBS; files travel by ZMODEM (lrzsz).")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# libarchive is loaded when the first archive is read (host/request/archive_library.h), so
# shlibdeps does not see it; 3.4.0 brought the RAR5 reader.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz, libarchive13 (>= 3.4.0)")
# sqlite3 reads the ledger by hand; binkd hands doorhost srif its file requests.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3, binkd")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# CPack gives a package with a shared object anywhere under /usr/lib a postinst and a postrm that
# run ldconfig; the door's image is dlopened by its path and is no library of the linker's.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-without-ldconfig.cmake)
include(CPack)
