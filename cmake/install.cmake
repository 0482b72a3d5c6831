# What a sysop installs (cmake --install, or the Debian package CPack makes of it): doorhost,
# the door's image where doorhost finds it by name (host/config/module_name.h), the documentation,
# and the demo system. Tests, benchmarks and the loader's fixture images stay in the build.

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS doorhost RUNTIME DESTINATION bin)
# Relative to bin/ this is doorhost's InstalledModuleDir.
install(TARGETS filereq LIBRARY DESTINATION lib/filereq)

install(FILES README.md DESTINATION share/doc/filereq)
install(FILES demo/doorhost.toml DESTINATION share/doc/filereq/examples)
install(DIRECTORY examples/launchers DESTINATION share/doc/filereq/examples)
# The manual page, gzipped as Debian keeps them (-n: no name or time in it, so the package is
# the same from one build to the next).
set(DOORHOST_MAN_PAGE ${PROJECT_BINARY_DIR}/doorhost.1.gz)
add_custom_command(OUTPUT ${DOORHOST_MAN_PAGE}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/doorhost.1 > ${DOORHOST_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/doorhost.1
  COMMENT "gzip doc/doorhost.1")
add_custom_target(man_page ALL DEPENDS ${DOORHOST_MAN_PAGE})
install(FILES ${DOORHOST_MAN_PAGE} DESTINATION share/man/man1)

# The demo keeps its layout, so that its configuration's relative paths hold where it lands;
# what a session left in a clone's demo is not part of it.
install(FILES demo/doorhost.toml DESTINATION share/filereq/demo)
install(DIRECTORY demo/areas demo/lists demo/system DESTINATION share/filereq/demo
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
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "filereq maintainers <maintainers@example.invalid>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-request door for bulletin-board systems")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A caller on one node downloads the sysop's lists of files, uploads a request\n"
  "file naming what he wants, and receives every requested file in one batch.\n"
  "doorhost loads the door and serves one caller on a terminal, over stdio or on\n"
  "a telnet socket handed over by a BBS; files travel by ZMODEM (lrzsz).")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS lrzsz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# CPack gives a package with a shared object anywhere under /usr/lib a postinst and a postrm that
# run ldconfig; the door's image is dlopened by its path and is no library of the linker's.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-without-ldconfig.cmake)
include(CPack)
