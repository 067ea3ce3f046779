#!/usr/bin/env bash
# Prepares the embedded default system under SYSTEM_DIR (default: run/system
# in the repository):
#   SYSTEM_DIR/db/rizido.sqlite          the system database (data source RIZIDO)
#   SYSTEM_DIR/odbc/odbc.ini, odbcinst.ini   its ODBC set-up (ODBCINI, ODBCSYSINI)
#   SYSTEM_DIR/vsx/                      VSX_ROOT: drive C: is SYSTEM_DIR/vsx/c
#       c/ProgramData/Torvane Hydro/tvsx/    tvsx.db, VSXTokens.json, log4cplus config
#       c/temp/                              token lock, missing tokens, debug files
#       c/vsxdata/common/thbinary/           the default log directory
#   SYSTEM_DIR/work/                     the logger's working directory
#   SYSTEM_DIR/metrics/                  the metrics file dadudazav.prom (DADU_METRICS_FILE)
#   SYSTEM_DIR/env.sh                    the environment to run the logger with
#   setup-system.sh [--reset] [--in-vsx-root] [SYSTEM_DIR]
# --in-vsx-root: SYSTEM_DIR is the VSX_ROOT itself (drive C: is SYSTEM_DIR/c;
# db/, odbc/, work/ and env.sh sit beside it), as the installed service has it.
# DADU_CONFIG_DIR names the configuration folder (default: config/ of the
# source tree; the installed dadudazav-setup points it at share/dadudazav).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CONFIG_DIR="${DADU_CONFIG_DIR:-$ROOT/config}"
export DADU_CONFIG_DIR="$CONFIG_DIR"
reset=()
in_vsx_root=0
system_dir=""
for arg in "$@"; do
  case "$arg" in
    --reset) reset=(--reset) ;;
    --in-vsx-root) in_vsx_root=1 ;;
    -*) echo "usage: $(basename "$0") [--reset] [--in-vsx-root] [SYSTEM_DIR]" >&2; exit 2 ;;
    *) system_dir="$arg" ;;
  esac
done
system_dir="${system_dir:-$ROOT/run/system}"
mkdir -p "$system_dir"
system_dir="$(cd "$system_dir" && pwd)"
if [ "$in_vsx_root" -eq 1 ]; then
  vsx="$system_dir"
else
  vsx="$system_dir/vsx"
fi

"$SCRIPTS/setup-database.sh" "${reset[@]}" "$system_dir"
"$SCRIPTS/setup-tokens.sh" "${reset[@]}" --vsx-root "$vsx" "$system_dir"

tvsx="$vsx/c/ProgramData/Torvane Hydro/tvsx"
mkdir -p "$tvsx" "$vsx/c/temp" "$vsx/c/vsxdata/common/thbinary" "$system_dir/work" "$system_dir/metrics"
cp "$CONFIG_DIR/log4cplus_configureGeneric.ini" "$tvsx/log4cplus_configureGeneric.ini"
cp "$CONFIG_DIR/log4cplus_configureGeneric.ini" "$system_dir/work/log4cplus_configureGeneric.ini"
cp "$CONFIG_DIR/translate.bin" "$system_dir/work/translate.bin"

cat > "$system_dir/env.sh" <<ENV
# Environment of the embedded default system; source it before running dadudazav.
export VSX_ROOT="$vsx"
export ODBCSYSINI="$system_dir/odbc"
export ODBCINI="$system_dir/odbc/odbc.ini"
export ProgramData="C:\\\\ProgramData"
# System message raised when the log folder's disk runs low.
export DADU_LOW_SPACE_MESSAGE=1455
# The live figures, rewritten every DADU_METRICS_INTERVAL seconds (10).
export DADU_METRICS_FILE="$system_dir/metrics/dadudazav.prom"
ENV
echo "System ready in $system_dir (source $system_dir/env.sh; run from $system_dir/work)"
