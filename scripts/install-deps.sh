#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the default system
# need. Idempotent: apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libace-dev libboost-dev libboost-system-dev liblog4cplus-dev
  qtbase5-dev libqt5sql5-sqlite libsqlite3-dev sqlite3
  unixodbc unixodbc-dev odbcinst libsqliteodbc
  # SHA-256 of closed log files (SHA256SUMS) and thb-verify --checksums.
  libssl-dev
  libgtest-dev googletest
  iproute2
  # The sync cadence test watches the logger's sync calls.
  strace
  # The service manager's notify protocol; promtool checks the metrics file.
  libsystemd-dev prometheus
  # The system database on a PostgreSQL server and its tests.
  odbc-postgresql postgresql-15 postgresql-client-15
  # The manual pages: Markdown made into roff at build time.
  go-md2man
  # The deployment tests: cpack's shlibdeps reads files with file(1);
  # systemd-analyze verifies the unit and rates its sandbox; lintian checks
  # the package; debootstrap and systemd-nspawn boot a Debian container
  # with systemd as PID 1 for the service.
  file systemd lintian debootstrap systemd-container
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
