# cmake --install: the logger, its companion tools, the default configuration
# under share/dadudazav, the set-up scripts under libexec/dadudazav and the
# dadudazav-setup command that prepares a system in a given VSX_ROOT.
include(GNUInstallDirs)

set(DADU_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/dadudazav)
set(DADU_INSTALL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/dadudazav)

install(TARGETS dadudazav thb-controller thb-sensor-sim thb-verify
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The folder mirrors config/ of the source tree, so the set-up scripts read
# it the same way from either place.
install(FILES
          config/log4cplus_configureGeneric.ini
          config/translate.bin
          config/odbc.ini.sample
        DESTINATION ${DADU_INSTALL_DATADIR})
install(DIRECTORY config/db config/tokens DESTINATION ${DADU_INSTALL_DATADIR})
# Example alert rules for the metrics file, with their promtool test.
install(FILES config/monitoring/dadudazav-alerts.yml config/monitoring/dadudazav-alerts.test.yml
        DESTINATION ${DADU_INSTALL_DATADIR}/monitoring)

install(PROGRAMS
          scripts/setup-system.sh
          scripts/setup-database.sh
          scripts/setup-tokens.sh
          scripts/setup-postgresql.sh
        DESTINATION ${DADU_INSTALL_LIBEXECDIR})

# dadudazav-setup finds its data relative to its own folder, so a staged
# install (DESTDIR) or another --prefix works as well.
file(RELATIVE_PATH DADU_REL_DATADIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/dadudazav)
file(RELATIVE_PATH DADU_REL_LIBEXECDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/dadudazav)
configure_file(scripts/dadudazav-setup.in ${PROJECT_BINARY_DIR}/dadudazav-setup @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/dadudazav-setup DESTINATION ${CMAKE_INSTALL_BINDIR})

# The service: a hardened systemd unit, its environment file under the
# configuration folder (/etc when the prefix is /usr) and a sysctl.d
# drop-in for the receive buffer maximum.
set(DADU_SERVICE_USER dadudazav CACHE STRING "System user the dadudazav service runs as")
set(DADU_ENVIRONMENT_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/dadudazav)
configure_file(packaging/systemd/dadudazav.service.in ${PROJECT_BINARY_DIR}/dadudazav.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dadudazav.service DESTINATION lib/systemd/system)
install(FILES packaging/sysctl/60-dadudazav.conf DESTINATION lib/sysctl.d)
install(FILES packaging/dadudazav.default
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME dadudazav)

include(DaduManPages)

# The package's documentation folder: its copyright and its changelog
# (gzip'd without name or time stamp).
set(DADU_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/dadudazav)
set(_dadu_changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${_dadu_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${DADU_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${_dadu_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Changelog")
add_custom_target(dadudazav-changelog ALL DEPENDS ${_dadu_changelog})
install(FILES ${_dadu_changelog} packaging/debian/copyright DESTINATION ${DADU_INSTALL_DOCDIR})
# The changelog's newest entry names the version being built.
file(STRINGS packaging/debian/changelog _dadu_changelog_top LIMIT_COUNT 1)
if(NOT _dadu_changelog_top MATCHES "^dadudazav \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version "
                      "${PROJECT_VERSION}: ${_dadu_changelog_top}")
endif()
