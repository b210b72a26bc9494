#!/bin/bash
# The Debian packages as make deb builds them (dpkg-buildpackage on debian/, from this build
# folder): ctlk470 and ctlk470-sim, their names, relations, control fields and contents,
# lintian runs on the .changes and on the source package that must print nothing, the restore
# unit as systemd-analyze sees it and, as root, both installed into a scratch root, run there
# by root with an empty home (the simulation found beside the installed program), removed and
# purged. make boot-test does the rest on a booted Debian root.
# usage: deb_test.sh SOURCE_DIR BUILD_DIR
# Ends with 77 (skipped) when the packaging tools are not installed.
set -u
src=$1
build=$(cd "$2" && pwd)

for tool in dpkg-buildpackage dh lintian; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIPPED: the package test needs $tool (make test and make deb install debhelper and lintian)"
    exit 77
  fi
done
source "$src/tests/support/shell_checks.sh"

# --- the build --------------------------------------------------------------------------------
# As make deb does: debian/ alone in a folder of its own, the program from the built tree, so
# that nothing lands in the source tree or beside it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
check "debian/changelog carries the program's version $version" \
  test "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)" = "$version"
# make deb installs the build dependencies through the Makefile's package lists.
sed -n '/^Build-Depends:/,/^[A-Za-z-]*:/p' "$src/debian/control" | sed '1s/^Build-Depends://' |
  grep -v '^[A-Za-z-]*:' | tr ',' '\n' | sed 's/(.*//; s/[[:space:]]//g; s/^debhelper-compat$/debhelper/' |
  grep -v '^$' > "$work/build-depends"
check "debian/control names build dependencies" test -s "$work/build-depends"
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$src" --eval 'ctlk470-packages: ; @echo $(PACKAGES) $(DEB_PACKAGES)' \
  ctlk470-packages | tr ' ' '\n' > "$work/makefile-packages"
while read -r package; do
  check "the Makefile installs the build dependency $package" \
    grep -qx -- "$package" "$work/makefile-packages"
done < "$work/build-depends"
mkdir -p "$work/pkg/ctlk470"
cp -r "$src/debian" "$work/pkg/ctlk470/"
if ! (cd "$work/pkg/ctlk470" && CTLK470_BUILT=$build dpkg-buildpackage -us -uc -b) \
    > "$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "FAILED: dpkg-buildpackage"
  exit 1
fi
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb="$work/pkg/ctlk470_${version}_${arch}.deb"
dbgsym="$work/pkg/ctlk470-dbgsym_${version}_${arch}.deb"
sim="$work/pkg/ctlk470-sim_${version}_${arch}.deb"
simdbgsym="$work/pkg/ctlk470-sim-dbgsym_${version}_${arch}.deb"
changes="$work/pkg/ctlk470_${version}_${arch}.changes"
check "the package is named ctlk470_<version>_<arch>.deb" test -f "$deb"
check "the debugging symbols are in ctlk470-dbgsym" test -f "$dbgsym"
check "the simulation is the package ctlk470-sim_<version>_<arch>.deb" test -f "$sim"
check "its debugging symbols are in ctlk470-sim-dbgsym" test -f "$simdbgsym"
check "the build leaves a .changes naming the four packages" \
  test "$(grep -cE '^ [0-9a-f]{64} [0-9]+ ctlk470(-sim)?(-dbgsym)?_.*\.deb$' "$changes")" = 4
test -f "$deb" -a -f "$sim" || finish

# --- control fields and contents --------------------------------------------------------------
dpkg-deb --info "$deb" > "$work/info"
check "Package: ctlk470" grep -qx ' Package: ctlk470' "$work/info"
check "Version" grep -qx " Version: $version" "$work/info"
check "Depends filled in from the shared libraries" grep -qE '^ Depends: .*libc6 \(>= ' "$work/info"
check "ctlk470 does not depend on the terminal library (only the simulation needs it)" \
  bash -c "! grep -qE '^ Depends: .*libncurses' '$work/info'"
check "ctlk470 only suggests the simulation" grep -qx ' Suggests: ctlk470-sim' "$work/info"
check "ctlk470 depends on adduser, which its postinst uses" grep -qE '^ Depends: adduser' "$work/info"
dpkg-deb --info "$sim" > "$work/sim-info"
check "ctlk470-sim depends on the terminal library of its panel" \
  grep -qE '^ Depends: .*libncurses' "$work/sim-info"
check "ctlk470-sim depends on the ctlk470 of its own build" \
  grep -qE "^ Depends: ctlk470 \(= $version\)" "$work/sim-info"
check "ctlk470-sim breaks and replaces ctlk470 1.0.0, which held the simulation" \
  bash -c "grep -qx ' Breaks: ctlk470 (<< 1.1.0~)' '$work/sim-info' &&
           grep -qx ' Replaces: ctlk470 (<< 1.1.0~)' '$work/sim-info'"
check "the package descriptions say how the library is found" \
  grep -q 'library= names in /etc/ctlk470/ctlk470.conf' "$work/info"
check "ctlk470's conffile is its machine settings file" \
  test "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = /etc/ctlk470/ctlk470.conf
check "Description" grep -q '^ Description: adjust the K470 signal conditioners' "$work/info"
check "the maintainer's address is not a local one" \
  bash -c "grep '^ Maintainer: ' '$work/info' | grep -qvE '@(localhost|[^>]*\.localdomain)>'"

dpkg-deb --contents "$deb" > "$work/listing"
awk '{print $6}' "$work/listing" > "$work/contents"
for path in ./usr/bin/ctlk470 ./usr/bin/xmlcat ./usr/bin/resfile \
            ./usr/share/man/man1/ctlk470.1.gz ./usr/share/man/man1/xmlcat.1.gz \
            ./usr/share/man/man1/resfile.1.gz ./etc/ctlk470/ctlk470.conf \
            ./usr/share/doc/ctlk470/README.md.gz ./usr/share/doc/ctlk470/changelog.gz \
            ./usr/share/doc/ctlk470/copyright ./lib/systemd/system/ctlk470-restore.service \
            ./usr/share/bash-completion/completions/ctlk470 \
            ./usr/share/bash-completion/completions/xmlcat \
            ./usr/share/bash-completion/completions/resfile; do
  check "the package holds $path" grep -qx "$path" "$work/contents"
done
check "ctlk470 holds no conditioner library" bash -c "! grep -q 'libqorcond' '$work/contents'"
dpkg-deb --contents "$sim" | awk '{print $6}' > "$work/sim-contents"
check "ctlk470-sim holds the simulation in its own folder" \
  grep -qx "./usr/lib/$multiarch/ctlk470-sim/libqorcond.so" "$work/sim-contents"
check "the package ships /var/lib/QOR/CtlK470/ (its group and mode are the postinst's)" \
  grep -qE '^drwxr-xr-x root/root .* \./var/lib/QOR/CtlK470/$' "$work/listing"
check "the simulated library never shadows a real one" \
  bash -c "! grep -E '^\./usr/lib/(.*-linux-gnu/)?libqorcond\.so' '$work/sim-contents'"

# --- lintian ----------------------------------------------------------------------------------
# Every tag, pedantic and informational ones included; overrides live in the package's
# overrides file, each with its reason.
lintian -E --pedantic -I "$changes" > "$work/lintian" 2> "$work/lintian.err"
check "lintian -E --pedantic -I on the .changes prints no tag" test ! -s "$work/lintian"
cat "$work/lintian"
# The source package, made from the tracked files alone (as make deb-source makes it).
if git -C "$src" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mkdir -p "$work/source/ctlk470"
  (cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$work/source/ctlk470"
  (cd "$work/source" && dpkg-source -b ctlk470) > "$work/source.log" 2>&1
  check "dpkg-source builds the source package" test -f "$work/source/ctlk470_${version}.dsc"
  lintian -E --pedantic -I "$work/source/ctlk470_${version}.dsc" > "$work/lintian-source" 2>&1
  grep -v 'running with root privileges' "$work/lintian-source" > "$work/lintian-source.tags"
  check "lintian -E --pedantic -I on the source package prints no tag" \
    test ! -s "$work/lintian-source.tags"
  cat "$work/lintian-source.tags"
else
  echo "not a git work tree: the source package is not checked"
fi

# --- the restore unit -------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$work/files"
unit="$work/files/lib/systemd/system/ctlk470-restore.service"
check "the restore unit runs the saved boot settings through --apply" grep -qx \
  'ExecStart=/usr/bin/ctlk470 --apply --settings /var/lib/QOR/CtlK470/ctlk470.datx' "$unit"
check "the restore unit runs only when the boot settings exist" grep -qx \
  'ConditionPathExists=/var/lib/QOR/CtlK470/ctlk470.datx' "$unit"
check "the restore unit takes a missing maker's library (69) as success" \
  grep -qx 'SuccessExitStatus=69' "$unit"
check "the restore unit holds the boot 10 s at most" grep -qx 'TimeoutStartSec=10' "$unit"
if command -v systemd-analyze > /dev/null; then
  exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "the restore unit's exposure: $exposure"
  check "the restore unit's sandbox: exposure 2.0 at most" \
    awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }'
fi
namespaces=yes
unshare -m true 2> /dev/null || namespaces=no
if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze is not installed: the restore unit is not verified"
elif [ "$namespaces" = no ]; then
  echo "no mount namespace here: the restore unit is not verified"
else
  # The unit names /usr/bin/ctlk470 and ctlk470(1): a private /usr/bin with the package's
  # program over the system's, and the package's manual pages, let verify find both.
  unshare -m bash -c '
    mount -t overlay overlay -o "lowerdir=$1/usr/bin:/usr/bin" /usr/bin &&
    MANPATH="$1/usr/share/man:" systemd-analyze verify "$2"' \
    verify "$work/files" "$unit" > "$work/verify" 2>&1
  check "systemd-analyze verify accepts the restore unit" test $? = 0 -a ! -s "$work/verify"
  cat "$work/verify"
fi

# --- installed into a scratch root ------------------------------------------------------------
if [ "$(id -u)" != 0 ]; then
  echo "not root: the installation into a scratch root is left out"
  finish
fi
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The maintainer scripts run outside the scratch root and work under $DPKG_ROOT; where a mount
# namespace can be had, /var/lib is the scratch root's as well, so that even a script that
# forgot $DPKG_ROOT could not touch this machine's settings.
dpkg_root() {
  local dpkg=(dpkg --root="$root" --force-depends --force-script-chrootless --no-triggers "$@")
  if [ "$namespaces" = yes ]; then
    unshare -m bash -c 'mount --bind "$1/var/lib" /var/lib && shift && exec "$@"' \
      dpkg "$root" "${dpkg[@]}"
  else
    "${dpkg[@]}"
  fi >> "$work/dpkg.log" 2>&1
}
if ! dpkg_root -i "$deb" "$sim"; then
  cat "$work/dpkg.log"
  echo "FAILED: dpkg --root -i"
  finish
fi
check "the installed program's version" \
  test "$("$root/usr/bin/ctlk470" --version)" = "ctlk470 $version"
check "the installed tools run" "$root/usr/bin/xmlcat" --help > /dev/null
check "the package enables the restore unit" \
  test -L "$root/etc/systemd/system/multi-user.target.wants/ctlk470-restore.service"
# From outside the root, the group's name cannot be looked up there: the folder keeps root's
# group, and gets the mode of the group's folder.
check "the settings folder is root's, 2775" \
  test "$(stat -c '%U %a' "$root/var/lib/QOR/CtlK470")" = "root 2775"

# Root on a fresh machine: no per-user settings folder. Inside a mount namespace /var/lib is
# the scratch root's, so the program's own /var/lib/QOR/CtlK470/ is the one the package made.
if [ "$namespaces" = no ]; then
  echo "no mount namespace here: the installed program is not run as root"
else
  bins_before=$(ls -A "$root/usr/bin")
  mkdir "$work/home"
  as_root_at_home() {
    unshare -m bash -c 'mount --bind "$1/var/lib" /var/lib && shift && exec "$@"' \
      run "$root" env -u XDG_CONFIG_HOME -u LD_LIBRARY_PATH HOME="$work/home" QORCOND_SIM_LINES=1 \
      "$root/usr/bin/ctlk470" "$@"
  }
  printf 'set 2 gain 10\nquit\n' | as_root_at_home > "$work/panel.out" 2> "$work/panel.err"
  saved="$root/var/lib/QOR/CtlK470/ctlk470.datx"
  check "root's panel run saves in /var/lib/QOR/CtlK470/" test -f "$saved"
  check "root's panel run adds nothing to usr/bin" test "$(ls -A "$root/usr/bin")" = "$bins_before"
  check "root's panel run makes nothing in the empty home" test -z "$(ls -A "$work/home")"
  as_root_at_home --apply --settings /var/lib/QOR/CtlK470/ctlk470.datx \
    > "$work/apply.out" 2> "$work/apply.err"
  check "the restore unit's command applies the saved settings" test $? = 0
  check "the restore unit's command sends the saved gain" \
    grep -q '^channel 2: settings sent (gain 10,' "$work/apply.out"
  check "the restore run adds nothing to usr/bin" test "$(ls -A "$root/usr/bin")" = "$bins_before"
  check "the installed program finds the simulation of ctlk470-sim and says so" grep -qx \
    "ctlk470: the conditioners are simulated: QORCOND.DLL is the simulation $root/usr/lib/$multiarch/ctlk470-sim/libqorcond.so, so no real conditioner is adjusted (install the maker's library to use the real ones)" \
    "$work/apply.err"
  cat "$work/panel.err" "$work/apply.err"

  dpkg_root -r ctlk470-sim ctlk470
  check "dpkg -r removes the program" test ! -e "$root/usr/bin/ctlk470"
  check "dpkg -r keeps the settings" test -f "$saved"
  dpkg_root -P ctlk470-sim ctlk470
  check "dpkg -P removes the conffile" test ! -e "$root/etc/ctlk470/ctlk470.conf"
  check "dpkg -P removes the settings folder" test ! -e "$root/var/lib/QOR"
  check "dpkg -P removes the unit's link" \
    test ! -e "$root/etc/systemd/system/multi-user.target.wants/ctlk470-restore.service"
  check "nothing of the package is left in usr/bin" test -z "$(ls -A "$root/usr/bin" 2> /dev/null)"
fi

finish
