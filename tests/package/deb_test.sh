#!/bin/bash
# The Debian package as make deb builds it: its name, control fields and contents, and, when
# run as root, the installed program working from a temporary root.
# usage: deb_test.sh BUILD_DIR
set -u
build=$1
source "$(dirname "$0")/../support/shell_checks.sh"

if ! (cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack"
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/out/ctlk470_${version}_$(dpkg --print-architecture).deb"
check "the package is named ctlk470_<version>_<arch>.deb" test -f "$deb"

dpkg-deb --info "$deb" > "$work/info"
check "Package: ctlk470" grep -qx ' Package: ctlk470' "$work/info"
check "Version" grep -qx " Version: $version" "$work/info"
check "Depends filled in from the shared libraries" grep -qE '^ Depends: .*libc6 \(>= ' "$work/info"
check "Depends names the terminal library of the panel" grep -qE '^ Depends: .*libncurses' "$work/info"
check "Description" grep -q '^ Description: adjust the K470 signal conditioners' "$work/info"

dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/contents"
for path in ./usr/bin/ctlk470 ./usr/bin/xmlcat ./usr/bin/resfile \
            ./usr/share/man/man1/ctlk470.1 ./usr/share/man/man1/xmlcat.1 \
            ./usr/share/man/man1/resfile.1 ./usr/lib/ctlk470-sim/libqorcond.so \
            ./usr/share/doc/ctlk470/README.md; do
  check "the package holds $path" grep -qx "$path" "$work/contents"
done
check "the simulated library never shadows a real one" \
  bash -c "! grep -E '^\./usr/lib/(.*-linux-gnu/)?libqorcond\.so' '$work/contents'"

if [ "$(id -u)" = 0 ]; then
  root="$work/root"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  if dpkg --instdir="$root" --admindir="$root/var/lib/dpkg" --force-depends --force-script-chrootless \
       --no-triggers -i "$deb" > "$work/dpkg.log" 2>&1; then
    check "the installed program's version" \
      test "$("$root/usr/bin/ctlk470" --version)" = "ctlk470 $version"
    mkdir -p "$work/config/QOR/CtlK470"
    XDG_CONFIG_HOME="$work/config" "$root/usr/bin/ctlk470" --list > "$work/list" 2> /dev/null
    check "the installed program lists the settings" test "$(wc -l < "$work/list")" -eq 33
    check "the installed tools run" "$root/usr/bin/xmlcat" --help > /dev/null
  else
    cat "$work/dpkg.log"
    echo "FAILED: dpkg --instdir"
    failures=$((failures + 1))
  fi
else
  echo "not root: the installation into a temporary root is left out"
fi

finish
