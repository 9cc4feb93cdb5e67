#!/usr/bin/env bash
# Gathers the sample print files the tests read: the examples of the
# ghostscript source package, and files made by Ghostscript's own devices.
set -euo pipefail
cache=${TOLVRETH_CACHE:?}
src="$cache/interpreters/samples-src"
out="$cache/samples"
stamp="$out/.gathered-v1"
[ -f "$stamp" ] && exit 0
rm -rf "$out"; mkdir -p "$out"/{pcl,pxl,ps,eps,pdf,xps,oxps,prn}
cp "$src"/pcl/*.pcl "$out/pcl/"
cp "$src"/pcl/tiger.xps "$out/xps/"
cp "$src"/ps/*.ps "$out/ps/"
cp "$src"/ps/*.eps "$out/eps/"
cp "$src"/ps/*.pdf "$out/pdf/"

gsrun() { gs -q -dNOPAUSE -dBATCH -dSAFER "$@" >/dev/null 2>&1; }
gsrun -sDEVICE=pxlcolor -sOutputFile="$out/pxl/colorcir.pxl" "$src/ps/colorcir.ps"
gsrun -sDEVICE=pxlmono -sOutputFile="$out/pxl/alphabet.pxl" "$src/ps/alphabet.ps"
gsrun -sDEVICE=ljet4 -sOutputFile="$out/pcl/golfer-ljet4.pcl" "$src/ps/golfer.eps"
gsrun -sDEVICE=ljet4 -sOutputFile="$out/prn/alphabet-pcl.prn" "$src/ps/alphabet.ps"
gsrun -sDEVICE=ps2write -sOutputFile="$out/prn/tiger-ps.prn" "$src/ps/tiger.eps"
gsrun -sDEVICE=xpswrite -sOutputFile="$out/xps/golfer.xps" "$src/ps/golfer.eps"
gsrun -sDEVICE=xpswrite -sOutputFile="$out/xps/alphabet.xps" "$src/ps/alphabet.ps"
gsrun -sDEVICE=pdfwrite -sOutputFile="$out/pdf/alphabet.pdf" "$src/ps/alphabet.ps"
gsrun -sDEVICE=pdfwrite -sOutputFile="$out/pdf/vasarely.pdf" "$src/ps/vasarely.ps"
# OpenXPS: the same package under the OpenXPS namespaces and relationship types.
/usr/bin/python3 - "$out/xps/golfer.xps" "$out/oxps/golfer.oxps" <<'PY'
import sys, zipfile
subst = [(b"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation",
          b"http://schemas.openxps.org/oxps/v1.0/fixedrepresentation"),
         (b"http://schemas.microsoft.com/xps/2005/06", b"http://schemas.openxps.org/oxps/v1.0"),
         (b"application/vnd.ms-package.xps-", b"application/vnd.openxps.oxps-"),
         (b"application/vnd.ms-xpsdocument", b"application/oxps")]
with zipfile.ZipFile(sys.argv[1]) as zin, zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        for a, b in subst:
            data = data.replace(a, b)
        zout.writestr(item, data)
PY
for d in "$out"/*/; do [ -n "$(ls -A "$d")" ] || { echo "no samples in $d" >&2; exit 1; }; done
touch "$stamp"
