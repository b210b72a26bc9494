#!/bin/bash
# The bash completions of ctlk470, xmlcat and resfile, run by bash-completion as an
# interactive shell runs them: what each offers after a given command line.
# usage: completion_test.sh SOURCE_DIR
# Ends with 77 (skipped) without bash-completion (make test installs it).
set -u
src=$1
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "SKIPPED: the completion test needs bash-completion ($framework)"
  exit 77
fi
source "$src/tests/support/shell_checks.sh"

# offers COMMAND-LINE: the words completed for the last word of the line (empty for a line
# ending with a blank), one per line, sorted.
offers() {
  (
    cd "$work"
    source "$framework" > /dev/null 2>&1
    compopt() { :; }  # outside a real completion there are no options to set
    source "$src/tools/completion/ctlk470"
    source "$src/tools/completion/xmlcat"
    source "$src/tools/completion/resfile"
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<< "$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_${COMP_WORDS[0]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
      "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
  )
}
offered() {  # offered LINE WORD: WORD is among what LINE completes to
  offers "$1" | grep -qxF -- "$2"
}

mkdir -p "$work/rig"
touch "$work/rig/strain.datx" "$work/channels.json" "$work/tree.xml" "$work/store.ZRF"

check "ctlk470 -- completes the long options" offered "ctlk470 --" "--apply"
check "ctlk470 --se completes to --set and --settings=" \
  test "$(offers "ctlk470 --se" | tr '\n' ' ')" = "--set --settings= "
check "ctlk470 --set offers the channels 0 to 31" \
  test "$(offers "ctlk470 --set " | wc -l)" = 32
check "ctlk470 --set 3 offers the field names" offered "ctlk470 --set 3 " "gain="
check "ctlk470 --set 3 ga completes gain=" test "$(offers "ctlk470 --set 3 ga")" = "gain="
check "ctlk470 --set 3 gain=10 u completes units=" \
  test "$(offers "ctlk470 --set 3 gain=10 u")" = "units="
check "ctlk470 --set=3 offers the field names" offered "ctlk470 --set=3 " "feat7="
check "ctlk470 --set 3 gain=1 -- offers options again" offered "ctlk470 --set 3 gain=1 --" "--apply"
check "ctlk470 --settings completes files" offered "ctlk470 --settings rig/" "rig/strain.datx"
check "ctlk470 --settings=FILE completes files" offered "ctlk470 --settings=rig/" "rig/strain.datx"
check "ctlk470 --import completes files" offered "ctlk470 --import chan" "channels.json"
check "ctlk470 --import offers - for standard input" offered "ctlk470 --import " "-"
check "xmlcat completes its options" offered "xmlcat --st" "--stats"
check "xmlcat -o completes files" offered "xmlcat -o tr" "tree.xml"
check "xmlcat FILE completes files" offered "xmlcat tr" "tree.xml"
check "resfile offers its commands" \
  test "$(offers "resfile " | tr '\n' ' ')" = "check compact dump free get put rm "
check "resfile dump completes the file" offered "resfile dump sto" "store.ZRF"
check "resfile -- dump completes the file" offered "resfile -- dump sto" "store.ZRF"
check "resfile get FILE does not offer files for the ID" \
  test -z "$(offers "resfile get store.ZRF ")"
finish
