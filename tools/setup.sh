#!/usr/bin/env bash
# Installs what the project needs on Debian 12 and fills the machine cache:
# packages, the interpreters, the PCL fonts and the sample print files.
# Quick when nothing is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"

want=$(grep -v '^#' "$here/packages.txt" | tr -s ' \n' '\n' | sed '/^$/d')
missing=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' $want 2>/dev/null \
  | awk '$2!="installed"{print $1}'; for p in $want; do dpkg-query -W "$p" >/dev/null 2>&1 || echo "$p"; done)
missing=$(echo "$missing" | sort -u | sed '/^$/d' | tr '\n' ' ')
if [ -n "$missing" ]; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  echo "setup: installing $missing"
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/tmp/tolvreth-apt.log 2>&1 \
    || { tail -20 /tmp/tolvreth-apt.log; exit 1; }
fi

mkdir -p "$TOLVRETH_CACHE"
bash "$here/build-interpreters.sh"
# GhostPCL takes every file of its font folder for a font, so the stamp lives
# beside the folder. Builds may copy the folder at any time: it is never
# emptied, and new fonts go in file by file, each in one step.
fonts="$TOLVRETH_CACHE/pclfonts"
stamp="$TOLVRETH_CACHE/.pclfonts-made-v1"
if [ ! -f "$stamp" ]; then
  if [ ! -f "$fonts/.made-v1" ]; then
    new=$(mktemp -d "$TOLVRETH_CACHE/.pclfonts-new-XXXXXX")
    trap 'rm -rf "$new"' EXIT
    /usr/bin/python3 "$here/make-pcl-fonts.py" "$TOLVRETH_CACHE/interpreters/plftable.c" "$new" >/dev/null
    mkdir -p "$fonts"
    for f in "$new"/*.ttf; do mv -f "$f" "$fonts/"; done
    rm -rf "$new"
    trap - EXIT
  fi
  touch "$stamp"
fi
# The stamp an older copy of this script left among the fonts.
rm -f "$fonts/.made-v1"
bash "$here/gather-samples.sh"
