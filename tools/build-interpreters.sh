#!/usr/bin/env bash
# Builds gpcl6 and gxps from Debian's ghostscript source package into the
# cache, once per machine. Debian ships neither program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${TOLVRETH_CACHE:?}
out="$cache/interpreters"
# v3: GhostPCL without the PJL file system (ghostpcl-no-pjl-files.patch).
# v4: our main program, which can also serve as a resident interpreter
# (resident/).
# v5: with Debian's fixes of the upstream release (its numbered patches
# 0001-0999: security and crash fixes), as Debian's own ghostscript has them.
# v6: the serving loop gives each job a folder and a process group of its own.
# The stamp holds the digests of the programs it was made for, so programs
# replaced since (by an older copy of this script) are built again.
version=6
stamp="$out/.built-v$version"
digests() { (cd "$out" && sha256sum gpcl6 gxps 2>/dev/null) | tr -s ' \n' ' '; }
[ -f "$stamp" ] && [ -x "$out/gpcl6" ] && [ -x "$out/gxps" ] && [ "$(cat "$stamp")" = "$(digests)" ] && exit 0

src="$cache/src"
mkdir -p "$src" "$out"
srcs=/etc/apt/sources.list.d/tolvreth-src.sources
if [ ! -f "$srcs" ]; then
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' > "$srcs"
  apt-get update -qq >/dev/null
fi
cd "$src"
if ! ls ghostscript_*.orig.tar.xz >/dev/null 2>&1; then
  apt-get source --download-only ghostscript >/dev/null 2>&1 || {
    apt-get update -qq >/dev/null; apt-get source --download-only ghostscript >/dev/null; }
fi
# A folder of its own, so that a build never disturbs another one's tree.
work=$(mktemp -d "$src/build-XXXXXX")
trap 'rm -rf "$work"' EXIT
tar xf "$src"/ghostscript_*.orig.tar.xz -C "$work"
cd "$work/ghostpdl-10.0.0"
# Debian's fixes of the release, in its order; a fix that no longer applies
# stops the build rather than leave it out unnoticed.
debian=$(ls "$src"/ghostscript_*.debian.tar.xz | sort -V | tail -1)
tar xf "$debian" -C "$work" debian/patches
grep -E '^0[0-9]{3}[-_]' "$work/debian/patches/series" | while read -r fix; do
  patch -p1 --forward --quiet < "$work/debian/patches/$fix" >/dev/null || { echo "Debian fix $fix does not apply"; exit 1; }
done

# The JPEG-XR codec is not in the source package: decode nothing, say so.
cat > xps/xpsjxr.c <<'C'
/* JPEG-XR images are not supported in this build. */
#include "ghostxps.h"
int xps_decode_jpegxr(xps_context_t *ctx, byte *buf, int len, xps_image_t *output)
{
    (void)ctx; (void)buf; (void)len; (void)output;
    return gs_throw(-1, "JPEG-XR codec is not available");
}
int xps_jpegxr_has_alpha(xps_context_t *ctx, byte *buf, int len)
{
    (void)ctx; (void)buf; (void)len;
    return 0;
}
C
sed -i 's#\$(JPEGXR_GENDIR)\$(D)jpegxr.dev##g' xps/xps.mak
sed -i 's#\$(I_)\$(JPEGXR_SRCDIR)\$(_I)##' xps/xps.mak
sed -i '/^\$(ECHOGS_XE) .*jpegxr/d' xps/xps.mak
# PJL's file system commands would let a print file create, overwrite and
# delete files of the host: refused in our GhostPCL.
patch -p1 --forward --quiet < "$here/ghostpcl-no-pjl-files.patch"
# Our main program in place of the interpreters' own: the same plain run,
# or a resident interpreter that forks a child per job.
cp "$here/resident/resident.h" "$here/resident/resident.c" pcl/pl/
cp "$here/resident/plmain.c" pcl/pl/realmain.c

./configure --without-x --disable-cups --disable-gtk --disable-dbus --without-tesseract \
  --with-drivers=FILES >"$src/configure.log" 2>&1 || { tail -30 "$src/configure.log"; exit 1; }
make -j"${TOLVRETH_JOBS:-$(nproc)}" gpcl6 gxps >"$src/make.log" 2>&1 || { tail -40 "$src/make.log"; exit 1; }
# Others may be running the old programs: each new one goes in under a
# temporary name and then replaces the old one in one step.
for p in gpcl6 gxps; do
  install -m 0755 "bin/$p" "$out/.$p.new"
  mv -f "$out/.$p.new" "$out/$p"
done
cp pcl/pl/plftable.c "$out/.plftable.c.new" && mv -f "$out/.plftable.c.new" "$out/plftable.c"
rm -rf "$out/samples-src.new"; mkdir -p "$out/samples-src.new/ps" "$out/samples-src.new/pcl"
cp -r examples/. "$out/samples-src.new/ps/"; cp -r pcl/examples/. "$out/samples-src.new/pcl/"
rm -rf "$out/samples-src"; mv "$out/samples-src.new" "$out/samples-src"
# Older stamps stay, with these programs' digests: an older copy of this
# script then leaves the programs be rather than build its own over them.
digests > "$stamp"
for older in "$out"/.built-v*; do
  n=${older##*-v}
  case $n in ''|*[!0-9]*) continue ;; esac
  if [ "$n" -lt "$version" ]; then digests > "$older"; fi
done
