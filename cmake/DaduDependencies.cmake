# Every dependency comes from Debian's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
# The service manager's notify protocol (sd_notify).
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Sql)
find_package(SQLite3 REQUIRED)
find_package(ODBC REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# unixODBC's configuration reader (a data source's UID and PWD).
find_library(DADU_ODBCINST_LIBRARY NAMES odbcinst REQUIRED)
if(DADU_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
