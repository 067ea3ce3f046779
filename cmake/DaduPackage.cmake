# cpack -G DEB: a Debian package of what cmake --install puts in place.
# Configure a tree with -DCMAKE_INSTALL_PREFIX=/usr for it, so the unit's
# paths and the environment file (/etc/default/dadudazav) fit the package.
set(DADU_STATE_DIR /var/lib/vsx)
set(DADU_SYSCTL_FILE ${CMAKE_INSTALL_PREFIX}/lib/sysctl.d/60-dadudazav.conf)
# Maintainer scripts run with the standard PATH: a command there is named
# without its folder, one installed elsewhere with it.
if(CMAKE_INSTALL_FULL_BINDIR STREQUAL "/usr/bin")
  set(DADU_SETUP_COMMAND dadudazav-setup)
else()
  set(DADU_SETUP_COMMAND ${CMAKE_INSTALL_FULL_BINDIR}/dadudazav-setup)
endif()
set(_debian ${PROJECT_BINARY_DIR}/debian)
configure_file(packaging/debian/postinst.in ${_debian}/postinst @ONLY)
configure_file(packaging/debian/prerm ${_debian}/prerm COPYONLY)
configure_file(packaging/debian/postrm.in ${_debian}/postrm @ONLY)
file(WRITE ${_debian}/conffiles "${DADU_ENVIRONMENT_FILE}\n")

set(CPACK_PACKAGE_NAME dadudazav)
set(CPACK_PACKAGE_VENDOR "DADUdazav")
set(DADU_PACKAGE_MAINTAINER "DADUdazav maintainers <dadudazav@example.org>"
    CACHE STRING "Maintainer field of the Debian package: who answers for this build")
set(CPACK_PACKAGE_CONTACT "${DADU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "THB datagram logger of the VSX survey system")
# Lines of at most 80 characters; cpack indents each one.
set(CPACK_PACKAGE_DESCRIPTION "Receives THB datagrams over UDP and writes them whole and in arrival\n\
order to rotating .thb files, commanded by the survey system's controller\n\
with $THVSX sentences. Runs as the sandboxed systemd service dadudazav,\n\
with readiness, status and watchdog, and writes its live figures to a\n\
metrics file for monitoring.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Absolute destinations (the environment file) land in the package, not on the machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, so shlibdeps cannot see them: Qt's SQLite driver plugin (the
# token database), the SQLite ODBC driver and the sqlite3 tool of the
# default system, useradd and the systemd helpers of the maintainer scripts
# (deb-systemd-helper's was-enabled and update-state came with 1.8).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt5sql5-sqlite, libsqliteodbc, sqlite3, passwd, init-system-helpers (>= 1.8)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "odbc-postgresql, postgresql-client, procps")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_debian}/postinst ${_debian}/prerm ${_debian}/postrm ${_debian}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
