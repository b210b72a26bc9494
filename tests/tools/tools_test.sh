#!/bin/bash
# The command-line tools as a user runs them: xmlcat and resfile on small fixtures.
# usage: tools_test.sh BUILD_DIR DATA_DIR
set -u
# On a machine whose own settings folder exists (the package is installed), ctlk470 would take
# it ahead of the test's folders: as root the script runs where /var/lib/QOR is an empty one.
if [ "$(id -u)" = 0 ] && [ -d /var/lib/QOR ] && [ -z "${CTLK470_TOOLS_TEST_PRIVATE:-}" ]; then
  exec env CTLK470_TOOLS_TEST_PRIVATE=1 unshare -m --propagation private bash -c \
    'mount -t tmpfs -o mode=0755 tmpfs /var/lib/QOR && exec bash "$0" "$@"' "$0" "$@"
fi
build=$1
data=$2
source "$(dirname "$0")/../support/shell_checks.sh"

# xmlcat: the small tree saved with a rebuilt declaration, byte for byte.
"$build/xmlcat" -o "$work/out.xml" "$data/small_tree.xml"
check "xmlcat -o reproduces the small tree" cmp "$work/out.xml" "$data/small_tree_expected.xml"
"$build/xmlcat" "$data/small_tree_expected.xml" > "$work/stdout.xml"
check "xmlcat to standard output" cmp "$work/stdout.xml" "$data/small_tree_expected.xml"
"$build/xmlcat" --no-header "$data/store_three_lines.datx" > "$work/store.datx"
check "xmlcat reproduces the store file" cmp "$work/store.datx" "$data/store_three_lines.datx"
check "xmlcat --stats" test "$("$build/xmlcat" --stats "$data/small_tree.xml")" = \
  "status: 0 elements: 4 depth: 3"
"$build/xmlcat" --status "$data/store_three_lines.datx" > /dev/null 2> "$work/status"
check "xmlcat --status" test "$(tail -n 1 "$work/status")" = "status: 1"
"$build/xmlcat" -o "$work/u16.xml" --utf16 "$data/small_tree.xml"
"$build/xmlcat" -o "$work/back.xml" "$work/u16.xml"
check "xmlcat UTF-16 round trip" cmp "$work/back.xml" "$data/small_tree_expected.xml"
"$build/xmlcat" --binary-out "$work/tree.bin" "$data/small_tree_expected.xml"
"$build/xmlcat" --binary-in "$work/tree.bin" > "$work/frombin.xml"
check "xmlcat binary tree form round trip" cmp "$work/frombin.xml" "$work/stdout.xml"
# A device or a pipe is written through, never replaced.
"$build/xmlcat" -o /dev/stdout "$data/small_tree.xml" | cat > "$work/piped.xml"
check "xmlcat -o /dev/stdout through a pipe" cmp "$work/piped.xml" "$data/small_tree_expected.xml"
"$build/xmlcat" -o /dev/null "$data/small_tree.xml"
check "xmlcat -o /dev/null leaves the device node" test -c /dev/null
"$build/xmlcat" "$work/missing.xml" > /dev/null 2>&1
check "xmlcat: a missing file is an error" test $? -eq 1
check "xmlcat --help" "$build/xmlcat" --help > /dev/null
# A file with an element that is never closed: its place on standard error, exit 1, and no
# output at all.
printf '<?xml version="1.0"?>\n<r>\n  <a>\n</r>\n' > "$work/unclosed.xml"
"$build/xmlcat" -o "$work/unclosed.out" "$work/unclosed.xml" > /dev/null 2> "$work/unclosed.err"
check "xmlcat: an unclosed element is an error" test $? -eq 1
check "xmlcat says where the unclosed element starts" \
  grep -qx "$work/unclosed.xml:2:1: element <r> is never closed" "$work/unclosed.err"
check "xmlcat writes no output file for it" test ! -e "$work/unclosed.out"
"$build/xmlcat" "$work/unclosed.xml" > "$work/unclosed.stdout" 2> /dev/null
check "xmlcat writes nothing to standard output for it" test ! -s "$work/unclosed.stdout"
# Standard output is UTF-8, and its declaration says so whatever the file's said.
printf '<?xml version="1.0" encoding="UTF-16"?><r a="1"/>' | iconv -f UTF-8 -t UTF-16LE > "$work/u16bare.xml"
"$build/xmlcat" "$work/u16bare.xml" > "$work/u16bare.out"
check "xmlcat names UTF-8 in the declaration it writes" \
  test "$(head -n 1 "$work/u16bare.out")" = "$(printf '<?xml version="1.0" encoding="UTF-8"?>\r')"
printf '<?xml version="1.0" encoding="ISO-8859-1"?><r>caf\xe9</r>' > "$work/latin.xml"
"$build/xmlcat" "$work/latin.xml" > "$work/latin.out"
check "xmlcat writes an 8-bit file as UTF-8" grep -q "caf$(printf '\xc3\xa9')" "$work/latin.out"
check "under a declaration that says UTF-8" grep -q 'encoding="UTF-8"' "$work/latin.out"

# resfile: build, inspect, change and check a store.
store=$work/s.dat
printf 'hello' | "$build/resfile" put "$store" COND 0 2
check "resfile put creates the store" test -f "$store"
check "resfile get" test "$("$build/resfile" get "$store" COND 0)" = "hello"
printf 'xyz' | "$build/resfile" put "$store" ABC 5 1
"$build/resfile" dump "$store" > "$work/dump"
check "resfile dump lists both" test "$(grep -c 'Resource ID' "$work/dump")" -eq 2
check "resfile rm" "$build/resfile" rm "$store" COND 0
check "resfile free" test "$("$build/resfile" free "$store")" = "280 37 COND"
check "resfile check" "$build/resfile" check "$store" > /dev/null
"$build/resfile" get "$store" COND 0 > /dev/null 2> "$work/err"
check "resfile reports a missing resource" grep -q '^resfile: .*(code -3)$' "$work/err"
check "resfile compact" "$build/resfile" compact "$store"
check "resfile compact gives the free space back" test "$(stat -c %s "$store")" -eq $((280 + 32 + 3))
check "resfile get after compact" test "$("$build/resfile" get "$store" ABC 5)" = "xyz"
check "resfile check says a clean store has no problems" \
  grep -q ', 0 problems$' <("$build/resfile" check "$store")
head -c 300 "$store" > "$work/cut.dat"
"$build/resfile" check "$work/cut.dat" > "$work/check.out"
check "resfile check finds a damaged store" test $? -eq 1
check "resfile check names a torn tail" grep -q 'torn tail at 280: the last 20 bytes' "$work/check.out"
# A resource larger than the format can hold is refused before its input is read: a sparse
# 4 GiB + 5 byte input, which a 32-bit size would cut to 5 bytes.
truncate -s $((4 * 1024 * 1024 * 1024 + 5)) "$work/huge.bin"
"$build/resfile" put "$store" HUGE 1 1 < "$work/huge.bin" > /dev/null 2> "$work/err"
check "resfile put refuses a resource past the format's size" test $? -eq 1
check "resfile put says why, with a code" grep -q '^resfile: the input is larger .*(code -9)$' "$work/err"
"$build/resfile" get "$store" HUGE 1 > /dev/null 2>&1
check "nothing of the huge input was stored" test $? -eq 1
# The same through a pipe, refused once more than a resource can hold has arrived.
head -c $((2 * 1024 * 1024 * 1024)) /dev/zero | "$build/resfile" put "$store" HUGE 2 1 > /dev/null 2>&1
check "resfile put refuses a huge piped input" test $? -eq 1

# The largest resource, as the man page states it: one byte more is refused by its size alone
# (a sparse input, read no further), with the same number in the message; the limit itself is
# taken, so its input is read (and under a memory limit runs out of memory instead).
limit=$(sed -n 's/^than a resource can be (\([0-9]*\) bytes.*/\1/p' "$data/../../doc/resfile.1")
check "resfile.1 states the largest resource" test -n "$limit"
truncate -s $((limit + 1)) "$work/over.bin"
"$build/resfile" put "$store" OVER 1 1 < "$work/over.bin" > /dev/null 2> "$work/err"
check "one byte past the stated limit is refused" test $? -eq 1
check "the message states the same limit" grep -qx \
  "resfile: the input is larger than a resource can be ($limit bytes) (code -9)" "$work/err"
rm -f "$work/over.bin"

# Out of memory is reported like any other failure. (Not under AddressSanitizer or
# ThreadSanitizer, which need far more address space than the limit leaves.)
if ! nm -C "$build/xmlcat" 2>/dev/null | grep -qE '__(asan|tsan)_init'; then
  head -c 20000000 /dev/zero | tr '\0' 'a' | sed 's/^/<r a="/; s/$/"\/>/' > "$work/big.xml"
  (ulimit -v 60000; "$build/xmlcat" "$work/big.xml" > /dev/null 2> "$work/oom.err")
  status=$?
  check "xmlcat out of memory: exit 1" test $status -eq 1
  check "xmlcat out of memory: the message" grep -qx 'xmlcat: out of memory' "$work/oom.err"
  head -c 100000000 /dev/zero | (ulimit -v 60000; "$build/resfile" put "$store" BIG 1 1 \
    > /dev/null 2> "$work/oom.err")
  status=$?
  check "resfile out of memory: exit 1" test $status -eq 1
  check "resfile out of memory: the message" grep -qx 'resfile: out of memory' "$work/oom.err"
  truncate -s "$limit" "$work/at.bin"
  (ulimit -v 600000; "$build/resfile" put "$store" AT 1 1 < "$work/at.bin" > /dev/null \
    2> "$work/at.err")
  check "an input of the stated limit is not refused for its size" \
    grep -qx 'resfile: out of memory' "$work/at.err"
  rm -f "$work/at.bin"
else
  echo "skipped: the out-of-memory checks (AddressSanitizer needs more address space than" \
    "their limit leaves)"
fi

# ctlk470 with the simulated library's line commands, as a script drives it.
mkdir -p "$work/config/QOR/CtlK470"
printf 'help\nshow 2\nset 2 gain 10\nset 1 gain 3\nset 9 gain 10\nset 2 units Millivolts\nset 3 lfilt 10\nset 0 units \xc2\xb5\xc2\xb5\xc2\xb5\xc2\xb5\nset 0 units \xc2\xb5\xc2\xb5\xc2\xb5\nbogus\nquit\n' |
  XDG_CONFIG_HOME="$work/config" QORCOND_SIM_CHANNELS=0-3 "$build/ctlk470" > "$work/panel.out" 2> "$work/panel.err"
status=$?
check "ctlk470 exit status after the first-start message (no failure)" test $status -eq 0
settings="$work/config/QOR/CtlK470/ctlk470.datx"
check "ctlk470 saved the new gain" grep -q '<c id="2".*Gain="10"' "$settings"
check "ctlk470 saved the filter with its code" grep -q '<c id="3".*LFilt="10".*LFSet="3"' "$settings"
check "a refused gain changes nothing" bash -c "! grep -q 'id=\"1\"' '$settings'"
check "the panel explains refused values" grep -q 'error: the gain must be one of' "$work/panel.out"
check "units longer than 7 bytes are refused" grep -q 'error: units hold at most 7 bytes' "$work/panel.out"
check "units of 7 bytes or fewer are taken" grep -q "<c id=\"0\".*Units=\"$(printf '\xc2\xb5\xc2\xb5\xc2\xb5')\"" "$settings"
check "a channel without conditioner is refused" grep -q 'error: channel 9 has no conditioner' "$work/panel.out"
check "unknown commands are explained" grep -q "error: unknown command 'bogus'" "$work/panel.out"
printf 'quit\n' | XDG_CONFIG_HOME="$work/config" QORCOND_SIM_CHANNELS=0-3 "$build/ctlk470" > /dev/null 2>&1
check "the second run shows no message" test $? -eq 0
check "ctlk470 --version" "$build/ctlk470" --version > /dev/null
"$build/ctlk470" --bogus > /dev/null 2>&1
check "ctlk470 refuses unknown arguments with 64" test $? -eq 64
XDG_CONFIG_HOME="$work/config" QORCOND_SIM_INIT=-4 "$build/ctlk470" < /dev/null > /dev/null 2> "$work/init.err"
check "a failed initialisation is reported" grep -q 'did not detect any K470 channels' "$work/init.err"

# The GNU forms: an option's value attached, "--" before a FILE that starts with "-", and the
# same bad command line status for a value given to an option that takes none.
cp "$data/small_tree.xml" "$work/-tree.xml"
"$build/xmlcat" --binary-out "$work/tree1.bin" "$data/small_tree.xml" > /dev/null
(cd "$work" && "$build/xmlcat" --binary-out=tree2.bin -- -tree.xml > /dev/null)
check "xmlcat --binary-out=OUT -- -FILE" cmp "$work/tree2.bin" "$work/tree1.bin"
"$build/xmlcat" --stats=1 "$data/small_tree.xml" > /dev/null 2>&1
check "xmlcat refuses a value for an option that takes none with 64" test $? -eq 64
"$build/resfile" put "$work/-store.ZRF" TEST 1 1 < /dev/null > /dev/null 2>&1
(cd "$work" && "$build/resfile" -- dump -store.ZRF > "$work/dash-dump" 2>&1)
check "resfile -- dump -FILE" test $? -eq 0
"$build/resfile" --bogus > /dev/null 2>&1
check "resfile refuses an unknown option with 64" test $? -eq 64

finish
