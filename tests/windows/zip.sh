#!/bin/sh
# The zip a Windows user downloads: cpack -G ZIP in the Windows build tree,
# holding norvane.exe (stripped, with its message table), the README, the
# licence (LICENSE.txt) and the example norvane.ini in one folder. Unpacked into <build>/zip-check/, where
# tools/test-windows.sh runs the event-source test on the unpacked program.
# usage: zip.sh path/to/windows/build
set -u
build=${1:?usage: zip.sh windows-build-dir}
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
version=$(sed -n 's/^project(norvane VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
name="norvane-$version-win64"
rm -f "$build/$name.zip"
(cd "$build" && cpack -G ZIP >cpack-zip.log 2>&1) || { cat "$build/cpack-zip.log"; fail "cpack -G ZIP"; }
[ -f "$build/$name.zip" ] || fail "no $build/$name.zip"
rm -rf "$build/zip-check"
python3 - "$build/$name.zip" "$build/zip-check" "$name" <<'PY' || exit 1
import sys, zipfile
path, out, name = sys.argv[1:]
z = zipfile.ZipFile(path)
files = sorted(i.filename for i in z.infolist() if not i.is_dir())
print("\n".join(files))
expected = sorted(f"{name}/{f}" for f in ("norvane.exe", "README.md", "LICENSE.txt", "norvane.ini"))
if files != expected:
    sys.exit(f"FAIL: the zip holds {files}, not {expected}")
z.extractall(out)
PY
unpacked="$build/zip-check/$name"
cmp "$root/README.md" "$unpacked/README.md" || fail "README.md differs from the source tree's"
cmp "$root/example/norvane.ini" "$unpacked/norvane.ini" || fail "norvane.ini differs from the example"
cmp "$root/LICENSE" "$unpacked/LICENSE.txt" || fail "LICENSE.txt differs from the source tree's LICENSE"
x86_64-w64-mingw32-objdump -h "$unpacked/norvane.exe" | grep -q ' \.rsrc ' || fail "norvane.exe has no resources"
x86_64-w64-mingw32-objdump -h "$unpacked/norvane.exe" | grep -q ' \.debug_info ' && fail "norvane.exe is not stripped"
ls -l "$build/$name.zip"
echo "PASS: $name.zip holds norvane.exe, README.md, LICENSE.txt and norvane.ini"
