#!/bin/bash
# make deb's packages on a clean Debian 12 root, as a lab's administrator installs them: the
# root made by debootstrap (cached as BUILD_DIR/boot-base.tar), the packages installed with
# apt-get, then booted with systemd-nspawn once per situation of the restore unit (settings
# present, none, damaged, no conditioner answering, no maker's library, a library that
# hangs), removed, reinstalled, purged, the autopkgtest run inside it, and the upgrade from
# 1.0.0 on a second clean root.
# usage: boot_test.sh SOURCE_DIR BUILD_DIR   (as root; make boot-test)
set -u
src=$1
build=$(cd "$2" && pwd)
source "$src/tests/support/shell_checks.sh"
# Every check is listed, passed or not: the boot test is run by hand and read.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}

if [ "$(id -u)" != 0 ]; then
  echo "FAILED: the boot test needs root (debootstrap, systemd-nspawn)"
  exit 1
fi
for tool in debootstrap systemd-nspawn; do
  if ! command -v "$tool" > /dev/null; then
    echo "FAILED: the boot test needs $tool (make boot-test installs debootstrap and systemd-container)"
    exit 1
  fi
done
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
debs=("$build/ctlk470_${version}_${arch}.deb" "$build/ctlk470-sim_${version}_${arch}.deb")
for deb in "${debs[@]}"; do
  if [ ! -f "$deb" ]; then
    echo "FAILED: $deb is missing (make deb makes it)"
    exit 1
  fi
done
hang_library="$build/tests/condlibs/hang/libqorcond.so"

# --- the clean root -----------------------------------------------------------------------
# From the Debian mirror this machine's apt uses, so that no address is written down here.
base="$build/boot-base.tar"
if [ ! -s "$base" ]; then
  mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2> /dev/null |
    grep -v -- '-security' | head -n 1)
  echo "making a Debian 12 root with debootstrap ${mirror:+from $mirror}"
  if ! debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm \
      "$work/base" ${mirror:+"$mirror"} > "$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log"
    echo "FAILED: debootstrap"
    exit 1
  fi
  # No login prompt on the container's console: the boots below are not interactive.
  ln -sf /dev/null "$work/base/etc/systemd/system/console-getty.service"
  tar -C "$work/base" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$work/base"
fi
root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$base"

# A command inside the root, not booted.
in_root() {
  systemd-nspawn --quiet --register=no --keep-unit -D "$root" "$@"
}
# The root booted: a probe unit, after multi-user.target, writes what the restore did into
# /probe and powers the container off.
boot() {
  rm -rf "$root/probe"
  mkdir "$root/probe"
  cat > "$root/etc/systemd/system/boot-probe.service" << 'UNIT'
[Unit]
Description=What the restore of the K470 settings did at this boot
DefaultDependencies=no
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/sh -c '\
  systemctl show ctlk470-restore.service -p Result -p ExecMainStatus -p ActiveState \
    -p ConditionResult -p InactiveExitTimestampMonotonic > /probe/unit; \
  systemctl show multi-user.target -p ActiveEnterTimestampMonotonic >> /probe/unit; \
  journalctl -b -u ctlk470-restore.service -o cat > /probe/journal; \
  journalctl -b -u ctlk470-restore.service -p err -o cat > /probe/errors; \
  systemctl --failed --no-legend --plain > /probe/failed; \
  systemctl poweroff'

[Install]
WantedBy=multi-user.target
UNIT
  in_root systemctl enable boot-probe.service > /dev/null 2>&1
  timeout 300 systemd-nspawn --quiet --register=no --keep-unit -D "$root" --boot \
    --console=pipe > "$work/boot-$1.log" 2>&1 < /dev/null
  if [ ! -s "$root/probe/unit" ]; then
    tail -n 30 "$work/boot-$1.log"
    echo "FAILED: the boot ($1) recorded nothing"
    return 1
  fi
}
unit_value() { sed -n "s/^$1=//p" "$root/probe/unit"; }
journal_has() { grep -q -- "$1" "$root/probe/$2"; }
settings=/var/lib/QOR/CtlK470/ctlk470.datx

# --- install ------------------------------------------------------------------------------
# (In /srv: the container's /tmp is a file system of its own.)
mkdir -p "$root/srv/debs"
cp "${debs[@]}" "$root/srv/debs/"
if ! in_root sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    /srv/debs/ctlk470_*.deb /srv/debs/ctlk470-sim_*.deb' > "$work/install.log" 2>&1; then
  tail -n 30 "$work/install.log"
  echo "FAILED: apt-get install of the two packages"
  failures=$((failures + 1))
  finish
fi
check "apt-get installs both packages" \
  test "$(in_root dpkg-query -W -f '${Status} ' ctlk470 ctlk470-sim | tr -d '\r')" = \
    "install ok installed install ok installed "
check "the program runs: ctlk470 --version" \
  test "$(in_root ctlk470 --version | tr -d '\r')" = "ctlk470 $version"
check "the package makes the system group ctlk470" in_root sh -c 'getent group ctlk470 > /dev/null'
check "the machine's settings folder is root:ctlk470, mode 2775" \
  test "$(in_root stat -c '%U:%G %a' /var/lib/QOR/CtlK470 | tr -d '\r')" = "root:ctlk470 2775"
check "the restore unit is enabled" \
  test -L "$root/etc/systemd/system/multi-user.target.wants/ctlk470-restore.service"

# A line-panel run by root saves the boot settings; --apply sends them.
in_root sh -c "printf 'set 2 gain 10\nquit\n' | QORCOND_SIM_LINES=1 ctlk470 --settings $settings" \
  > "$work/panel.log" 2>&1
check "a line-panel run saves the boot settings" test -s "$root$settings"
in_root ctlk470 --apply --settings "$settings" > "$work/apply.log" 2>&1
check "--apply sends the saved gain" grep -q '^channel 2: settings sent (gain 10,' "$work/apply.log"
check "a run on the simulation says so" grep -q 'the conditioners are simulated' "$work/apply.log"
cp "$root$settings" "$work/good.datx"

# --- boots --------------------------------------------------------------------------------
# 1. Settings present: the restore sends them.
if boot present; then
  check "boot with settings: the restore succeeds" test "$(unit_value Result)" = success
  check "boot with settings: exit status 0" test "$(unit_value ExecMainStatus)" = 0
  check "boot with settings: the journal has the channels sent" \
    journal_has 'channel 2: settings sent (gain 10,' journal
  check "boot with settings: the journal says the conditioners are simulated" \
    journal_has 'the conditioners are simulated' journal
  check "boot with settings: no failed unit" test ! -s "$root/probe/failed"
fi

# 2. No settings: the unit's condition keeps it from running.
rm "$root$settings"
if boot none; then
  check "boot without settings: the condition skips the restore" \
    test "$(unit_value ConditionResult)" = no
  check "boot without settings: no failed unit" test ! -s "$root/probe/failed"
fi

# 3. Damaged settings: the unit fails, with the program's reason at error priority.
printf 'not a settings file' > "$root$settings"
if boot damaged; then
  check "boot with damaged settings: the restore fails" test "$(unit_value Result)" = exit-code
  check "boot with damaged settings: the unit is listed failed" \
    grep -q ctlk470-restore.service "$root/probe/failed"
  check "boot with damaged settings: the program's reason at error priority" \
    journal_has '^ctlk470: ' errors
fi
cp "$work/good.datx" "$root$settings"

# 3b. No conditioner answering (the initialisation finds no K470 channel, -4, as with every
# conditioner switched off): that must be seen, so the unit fails.
mkdir -p "$root/etc/systemd/system/ctlk470-restore.service.d"
printf '[Service]\nEnvironment=QORCOND_SIM_INIT=-4\n' \
  > "$root/etc/systemd/system/ctlk470-restore.service.d/no-answer.conf"
if boot noanswer; then
  check "boot with no conditioner answering: the restore fails" \
    test "$(unit_value Result)" = exit-code
  check "boot with no conditioner answering: the reason at error priority" \
    journal_has 'did not detect any K470 channels' errors
fi
rm -r "$root/etc/systemd/system/ctlk470-restore.service.d"

# 3c. The settings history against a real systemd-journald: a --set by root and one by a
# member of the group write records to the file and to the journal, which keeps the sender's
# uid itself; --history finds them agreeing (for root and for a member of group
# systemd-journal; a member outside it, who may read only part of the journal, is told that it
# was not read), then finds a record edited by hand and a record deleted by hand in the file.
# (A file of its own in the machine's folder, so that the restore runs of the boots above,
# recorded in the machine's history, play no part.)
in_root sh -c 'useradd -m -G ctlk470 labuser && useradd -m -G ctlk470,systemd-journal auditor'
journal_settings=/var/lib/QOR/CtlK470/journal.datx
cp "$work/good.datx" "$root$journal_settings"
chgrp --reference="$root/var/lib/QOR/CtlK470" "$root$journal_settings"
chmod 664 "$root$journal_settings"
cat > "$root/srv/history-probe.sh" << 'PROBE'
#!/bin/sh
f=$1
h=$f.history
cd /probe
ctlk470 --settings $f --set 3 gain=10 > set-root.log 2>&1; echo $? > set-root.status
runuser -u labuser -- ctlk470 --settings $f --set 4 gain=20 > set-member.log 2>&1
echo $? > set-member.status
cp $h history.file
journalctl --no-pager --all -o json --output-fields=CTLK470_RECORD,_UID CTLK470_HISTORY=$h \
  > journal.json 2> journal.err
ctlk470 --settings $f --history > history-root.log 2>&1; echo $? > history-root.status
runuser -u labuser -- ctlk470 --settings $f --history > history-member.log 2>&1
echo $? > history-member.status
runuser -u auditor -- ctlk470 --settings $f --history > history-auditor.log 2>&1
echo $? > history-auditor.status
# The history with the records matching $1 edited by the sed script $2, and their checksums
# made again (gzip's trailer is the CRC-32 of what it packed), as a member rewriting it on
# purpose would.
tab=$(printf '\t')
rewrite() {
  while IFS= read -r line; do
    body=${line%"$tab"*}
    case $body in
    *$1*)
      body=$(printf '%s' "$body" | sed "$2")
      crc=$(printf '%s' "$body" | gzip -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')
      line="$body$tab$crc"
      ;;
    esac
    printf '%s\n' "$line"
  done < history.file > $h
}
rewrite '"channel":4' 's/"new":20\.0/"new":30.0/;s/"new":20\([,}]\)/"new":30\1/'
ctlk470 --settings $f --history > history-edited.log 2>&1; echo $? > history-edited.status
rewrite '"run":"start"' 's/"gain":1\.0/"gain":5.0/'
ctlk470 --settings $f --history > history-state.log 2>&1; echo $? > history-state.status
grep -v '"channel":3' history.file > $h
ctlk470 --settings $f --history > history-deleted.log 2>&1; echo $? > history-deleted.status
cp history.file $h
PROBE
chmod 755 "$root/srv/history-probe.sh"
mkdir -p "$root/etc/systemd/system/boot-probe.service.d"
printf '[Service]\nExecStartPre=/srv/history-probe.sh %s\n' "$journal_settings" \
  > "$root/etc/systemd/system/boot-probe.service.d/history.conf"
if boot history; then
  p="$root/probe"
  check "history: root's --set succeeds" test "$(cat "$p/set-root.status")" = 0
  check "history: a member's --set succeeds" test "$(cat "$p/set-member.status")" = 0
  member_uid=$(in_root id -u labuser | tr -d '\r')
  check "history: the file holds root's and the member's records, each with its uid" \
    python3 - "$p/history.file" "$member_uid" << 'PY'
import json, sys
records = [json.loads(line.rsplit('\t', 1)[0]) for line in open(sys.argv[1]) if '\t' in line]
changes = {(r.get("channel"), r.get("uid"), r.get("new")) for r in records if r.get("run") == "set"}
sys.exit(not ((3, 0, 10.0) in changes and (4, int(sys.argv[2]), 20.0) in changes))
PY
  check "history: journalctl holds every record of the file, with the writer's _UID" \
    python3 - "$p/history.file" "$p/journal.json" << 'PY'
import json, sys
journal = {}
for line in open(sys.argv[2]):
    entry = json.loads(line)
    journal[entry["CTLK470_RECORD"]] = entry["_UID"]
lines = [line.rstrip("\n") for line in open(sys.argv[1]) if line.strip()]
found = 0
for line in lines:
    # The journal's copy is the file's line without its checksum.
    record = line.rsplit("\t", 1)[0]
    if record not in journal:
        record = None
    if record is None:
        print("not in the journal:", line)
        sys.exit(1)
    uid = json.loads(record).get("uid")
    if uid is not None and str(uid) != journal[record]:
        print("uid", uid, "sent by", journal[record])
        sys.exit(1)
    found += 1
sys.exit(not (found == len(journal) and found >= 2))
PY
  check "history: root's --history finds the file and the journal agreeing" \
    sh -c "test \"\$(cat '$p/history-root.status')\" = 0 && ! grep -q 'disagree\|could not' '$p/history-root.log'"
  check "history: a member outside group systemd-journal is told the journal was not read" \
    sh -c "test \"\$(cat '$p/history-member.status')\" = 0 && ! grep -q disagree '$p/history-member.log' &&
      grep -q 'the system journal could not be read to compare with' '$p/history-member.log'"
  check "history: a member of group systemd-journal finds them agreeing" \
    sh -c "test \"\$(cat '$p/history-auditor.status')\" = 0 && ! grep -q 'disagree\|could not' '$p/history-auditor.log'"
  check "history: a value edited by hand in the file is reported on both sides" \
    sh -c "grep -q 'disagree: not in the journal: .*\"channel\":4.*\"new\":30' '$p/history-edited.log' &&
      grep -q 'disagree: only in the journal: .*\"channel\":4.*\"new\":20' '$p/history-edited.log'"
  check "history: the state record edited by hand is reported" \
    grep -q 'disagree: not in the journal: .*"run":"start".*"gain":5\.0' "$p/history-state.log"
  check "history: a record deleted by hand from the file is reported" \
    grep -q 'and the system journal disagree: only in the journal: .*"channel":3' \
      "$p/history-deleted.log"
  for log in set-root set-member history-root history-member history-auditor history-edited \
      history-deleted; do
    echo "--- $log"
    cat "$p/$log.log"
  done
fi
rm -r "$root/etc/systemd/system/boot-probe.service.d"

# 4. No maker's library (the simulation removed too): exit status 69, which is no failure.
in_root dpkg -r ctlk470-sim > "$work/remove-sim.log" 2>&1
if boot nolibrary; then
  check "boot without a library: exit status 69" test "$(unit_value ExecMainStatus)" = 69
  check "boot without a library: the unit succeeds" test "$(unit_value Result)" = success
  check "boot without a library: no failed unit" test ! -s "$root/probe/failed"
fi

# 5. A maker's library that hangs in its initialisation, named in the machine's settings
# file: multi-user.target waits 10 s at most, the restore fails.
if [ -f "$hang_library" ]; then
  mkdir -p "$root/opt/hang"
  cp "$hang_library" "$root/opt/hang/libqorcond.so"
  cp "$root/etc/ctlk470/ctlk470.conf" "$work/ctlk470.conf"
  echo "library=/opt/hang/libqorcond.so" >> "$root/etc/ctlk470/ctlk470.conf"
  if boot hang; then
    check "boot with a hung library: the restore times out" test "$(unit_value Result)" = timeout
    started=$(unit_value InactiveExitTimestampMonotonic)
    reached=$(unit_value ActiveEnterTimestampMonotonic)
    delay=$(((reached - started) / 1000000))
    echo "multi-user.target reached ${delay} s after the hung restore started"
    check "boot with a hung library: multi-user.target waits at most 10 s (+1 s)" \
      test "$delay" -le 11
    check "boot with a hung library: the unit is listed failed" \
      grep -q ctlk470-restore.service "$root/probe/failed"
  fi
  cp "$work/ctlk470.conf" "$root/etc/ctlk470/ctlk470.conf"
else
  echo "FAILED: $hang_library is missing (make boot-test builds it)"
  failures=$((failures + 1))
fi
rm -f "$root/etc/systemd/system/multi-user.target.wants/boot-probe.service"

# --- remove, reinstall, purge ---------------------------------------------------------------
in_root dpkg -r ctlk470 > "$work/remove.log" 2>&1
check "dpkg -r removes the program" test ! -e "$root/usr/bin/ctlk470"
check "dpkg -r keeps the boot settings" cmp -s "$root$settings" "$work/good.datx"
check "dpkg -r keeps the conffile" test -f "$root/etc/ctlk470/ctlk470.conf"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    /srv/debs/ctlk470_*.deb /srv/debs/ctlk470-sim_*.deb' > "$work/reinstall.log" 2>&1
check "the reinstall finds the settings" cmp -s "$root$settings" "$work/good.datx"
check "the reinstall keeps the folder root:ctlk470, mode 2775" \
  test "$(in_root stat -c '%U:%G %a' /var/lib/QOR/CtlK470 | tr -d '\r')" = "root:ctlk470 2775"
in_root ctlk470 --apply --settings "$settings" > "$work/apply2.log" 2>&1
check "the reinstalled program applies the kept settings" \
  grep -q '^channel 2: settings sent (gain 10,' "$work/apply2.log"

# --- the autopkgtest, inside the root ---------------------------------------------------------
mkdir -p "$root/srv/source"
cp -r "$src/debian" "$root/srv/source/"
if in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q autopkgtest' \
    > "$work/autopkgtest-install.log" 2>&1; then
  in_root sh -c 'autopkgtest --no-built-binaries /srv/debs/ctlk470_*.deb \
    /srv/debs/ctlk470-sim_*.deb /srv/source/ -- null' > "$work/autopkgtest.log" 2>&1
  status=$?
  check "the autopkgtest passes inside the root" test "$status" = 0
  if [ "$status" = 0 ]; then
    grep -E '^(simulated-conditioners|ok:|FAILED:)' "$work/autopkgtest.log"
  else
    tail -n 40 "$work/autopkgtest.log"
  fi
else
  tail -n 20 "$work/autopkgtest-install.log"
  echo "FAILED: apt-get install autopkgtest"
  failures=$((failures + 1))
fi

# --- the upgrade from 1.0.0 -----------------------------------------------------------------
# 1.0.0's package, built once from the commit that released it (cached in BUILD_DIR), held the
# simulation itself: the upgrade to the two packages must go through apt-get, keep the boot
# settings and leave the simulation with ctlk470-sim only.
old="$build/boot-1.0.0"
old_deb="$old/ctlk470_1.0.0_${arch}.deb"
if [ ! -f "$old_deb" ] && git -C "$src" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  release=""
  for commit in $(git -C "$src" rev-list HEAD -- debian/changelog); do
    if git -C "$src" show "$commit:debian/changelog" | head -n 1 | grep -q '(1\.0\.0)'; then
      release=$commit
    fi
  done
  if [ -n "$release" ]; then
    echo "building the 1.0.0 package of commit $release (once)"
    rm -rf "$old" && mkdir -p "$old/src"
    git -C "$src" archive "$release" | tar -x -C "$old/src"
    (cd "$old/src" && DEB_BUILD_OPTIONS="parallel=4 nocheck" dpkg-buildpackage -us -uc -b) \
      > "$old/build.log" 2>&1 || tail -n 20 "$old/build.log"
    rm -rf "$old/src"
  fi
fi
if [ -f "$old_deb" ]; then
  up="$work/upgrade-root"
  mkdir "$up"
  tar -C "$up" -xf "$base"
  in_up() { systemd-nspawn --quiet --register=no --keep-unit -D "$up" "$@"; }
  mkdir -p "$up/srv/debs" "$up/srv/old"
  cp "${debs[@]}" "$up/srv/debs/"
  cp "$old_deb" "$up/srv/old/"
  in_up sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      /srv/old/ctlk470_1.0.0_*.deb' > "$work/old-install.log" 2>&1
  check "1.0.0 installs on the clean root" test -f "$up/usr/lib/ctlk470-sim/libqorcond.so"
  in_up sh -c "printf 'set 2 gain 10\nquit\n' | QORCOND_SIM_LINES=1 \
      LD_LIBRARY_PATH=/usr/lib/ctlk470-sim ctlk470 --settings $settings" > "$work/old-panel.log" 2>&1
  cp "$up$settings" "$work/old.datx" 2> /dev/null
  in_up sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      /srv/debs/ctlk470_*.deb /srv/debs/ctlk470-sim_*.deb' > "$work/upgrade.log" 2>&1
  check "apt-get upgrades 1.0.0 to both packages" \
    test "$(in_up dpkg-query -W -f '${Version} ' ctlk470 ctlk470-sim | tr -d '\r')" = \
      "$version $version "
  check "the upgrade leaves no simulation in 1.0.0's folder" \
    test ! -e "$up/usr/lib/ctlk470-sim/libqorcond.so"
  check "the upgrade keeps the boot settings" cmp -s "$up$settings" "$work/old.datx"
  check "the upgrade gives the settings folder to the group ctlk470" \
    test "$(in_up stat -c '%U:%G %a' /var/lib/QOR/CtlK470 | tr -d '\r')" = "root:ctlk470 2775"
  in_up ctlk470 --apply --settings "$settings" > "$work/upgrade-apply.log" 2>&1
  check "after the upgrade, --apply sends 1.0.0's settings" \
    grep -q '^channel 2: settings sent (gain 10,' "$work/upgrade-apply.log"
  rm -rf "$up"
else
  echo "FAILED: no 1.0.0 package to upgrade from ($old_deb)"
  failures=$((failures + 1))
fi

in_root dpkg -P ctlk470-sim ctlk470 > "$work/purge.log" 2>&1
check "dpkg -P removes the settings folder" test ! -e "$root/var/lib/QOR"
check "dpkg -P removes the conffile" test ! -e "$root/etc/ctlk470/ctlk470.conf"
check "dpkg -P removes the unit's link" \
  test ! -e "$root/etc/systemd/system/multi-user.target.wants/ctlk470-restore.service"
check "dpkg -P keeps the system group ctlk470" in_root sh -c 'getent group ctlk470 > /dev/null'

finish
