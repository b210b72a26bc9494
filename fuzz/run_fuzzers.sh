#!/bin/bash
# Runs every fuzz target for SECONDS seconds (default 60) on a copy of its committed seed
# corpus, with the XML dictionary for the XML targets. Exits non-zero when a target finds a
# crash, a hang or a leak; the reproducer is left in the run folder.
# usage: run_fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]
set -u
build=$1
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
source_dir=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(xml_load_fuzzer xml_readings_fuzzer xml_reference_fuzzer xml_save_fuzzer entities_fuzzer
           base64_fuzzer binary_tree_fuzzer resource_file_fuzzer settings_store_fuzzer legacy_import_fuzzer
           settings_import_fuzzer)
fi
failed=0
for target in "${targets[@]}"; do
  run="$build/fuzz-runs/$target"
  mkdir -p "$run/corpus"
  cp -n "$source_dir/corpus/$target/"* "$run/corpus/" 2>/dev/null || true
  dict=()
  case $target in
    xml_load_fuzzer|xml_readings_fuzzer|xml_reference_fuzzer|xml_save_fuzzer|settings_store_fuzzer|entities_fuzzer)
      dict=(-dict="$source_dir/xml.dict") ;;
  esac
  # The XML readings also start from XML files installed on the machine (a few hundred small
  # ones, the same each run), read as seeds beside the committed corpus.
  seeds=()
  if [ "$target" = xml_readings_fuzzer ] || [ "$target" = xml_reference_fuzzer ] ||
     [ "$target" = xml_save_fuzzer ]; then
    mkdir -p "$run/installed"
    find /usr/share /usr/lib /etc -xdev -type f \( -name '*.xml' -o -name '*.policy' \
         -o -name '*.conf' -o -name '*.xsl' \) -size -60k 2>/dev/null | LC_ALL=C sort |
      awk 'NR % 7 == 1' | head -n 300 |
      while IFS= read -r f; do
        head -c 200 "$f" 2>/dev/null | grep -q '<' &&
          cp -n "$f" "$run/installed/$(echo "$f" | tr / _)"
      done
    seeds=("$run/installed")
  fi
  echo "== $target: ${seconds}s"
  if ! (cd "$run" && "$build/fuzz/$target" "${dict[@]}" -max_total_time="$seconds" \
          -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 corpus "${seeds[@]}" \
          > log.txt 2>&1); then
    echo "!! $target failed; see $run/log.txt"
    tail -n 30 "$run/log.txt"
    failed=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$run/log.txt" || true
done
exit $failed
