# Every repository path the design note and the README name in backticks exists, so that the
# map they draw leads somewhere. A span is taken for a path when it has no blank and
#   - starts with a top-level entry of the tree (`platform/file.h`, `bench/`, `.ci/run`): it
#     must name a file or folder from the top;
#   - or, with a '/' but another first part, ends in a source file's extension
#     (`detail/journal.h`, said inside the section of its folder): it must end the path of one;
#   - or is a bare name with a source file's extension (`res_file.h`): some file has that name.
# `*` and `<...>` are wildcards (`xml/detail/node_pool.*`, `build/layers/<target>/`); a trailing
# '/' asks for a folder. Build outputs (`build/...`, `build-*/...`, `obj-*/`) are made by a build,
# not kept in the tree, and pass. Everything else (system paths, benchmark rows such as
# `Real/Parse/*/ours`, unit names, commands) is not a repository path and is not judged.
# Usage: doc_paths_check.sh SOURCE_DIR [DOCUMENT...]   (default: doc/design.md README.md)
#        doc_paths_check.sh --self-test                (the check fails on a wrong path)
set -u

source_extensions='h|cpp|cc|c|cmake|sh|md'

# Prints "DOCUMENT:LINE: `SPAN`" for every span of DOCUMENT (relative to the tree at $1) that
# is a repository path and names nothing there; returns 1 when there is any.
check() {
  local root=$1
  shift
  cd "$root" || return 2
  local -a entries=()
  # Files as "path" and folders as "path/", outside git's folder and build folders.
  mapfile -t entries < <(find . \( -name .git -o -path './build' -o -path './build-*' \
      -o -path './obj-*' \) -prune -o \( -type d -printf '%P/\n' \) -o -printf '%P\n' |
    grep -v '^/$')
  local -A top=()
  local e
  for e in "${entries[@]}"; do
    [[ $e == */* && ${e%/} == */* ]] && continue
    top[${e%%/*}]=1
  done
  local missing=0 doc text number at newlines before span pattern first rest found
  for doc in "$@"; do
    [ -f "$doc" ] || { echo "$doc: no such document"; missing=1; continue; }
    # The document as one text, as Markdown reads it: a span may run over a line's end.
    text=$(<"$doc")
    number=1
    while [[ $text == *'`'*'`'* ]]; do
      before=${text%%\`*}
      rest=${text#*\`}
      span=${rest%%\`*}
      text=${rest#*\`}
      newlines=${before//[!$'\n']/}
      at=$((number + ${#newlines}))
      newlines=${span//[!$'\n']/}
      number=$((at + ${#newlines}))
      [[ -z $span || $span == *[[:space:]]* || $span == *'://'* ]] && continue
      [[ $span == [/~\$\<-]* ]] && continue
      first=${span%%/*}
      if [[ $first == build || $first == build-* || $first == obj-* ]] && [[ $span == */* ]]; then
        continue
      fi
      pattern=$(sed -E 's/<[^>]*>/*/g' <<<"$span")
      if [[ $span == */* && -n ${top[$first]+x} ]]; then
        :  # from the top
      elif [[ $span =~ \.($source_extensions)$ && ( $span == */* || $span != *'*'* ) ]]; then
        pattern="*/$pattern"  # the end of a path, or a bare file name
      else
        continue
      fi
      found=0
      for e in "${entries[@]}"; do
        # shellcheck disable=SC2053  # the pattern is a glob on purpose
        if [[ $e == $pattern || ( $pattern != */ && ${e%/} == $pattern ) ||
              ( $pattern == '*/'* && $e == ${pattern#\*/} ) ]]; then
          found=1
          break
        fi
      done
      if [ "$found" = 0 ]; then
        echo "$doc:$at: \`$span\` names nothing in the tree"
        missing=1
      fi
    done
  done
  return "$missing"
}

if [ "${1:-}" = --self-test ]; then
  # A small tree and a document naming right and wrong paths: only the wrong ones are reported.
  dir=$(mktemp -d) || exit 1
  trap 'rm -rf "$dir"' EXIT
  mkdir -p "$dir/platform/detail" "$dir/xml/detail" "$dir/doc"
  touch "$dir/platform/file.h" "$dir/xml/detail/node_pool.h" "$dir/xml/detail/node_pool.cpp" \
    "$dir/doc/design.md" "$dir/CMakeLists.txt"
  cat >"$dir/doc/design.md" <<'EOF'
Right: `platform/file.h`, `platform/detail/`, `xml/detail/node_pool.*`, `detail/node_pool.h`,
`file.h`, `CMakeLists.txt`, `build/ctlk470`, `build/layers/<target>/`, `obj-*/`,
`Real/Parse/*/ours`, `/usr/bin`, `make test`, `NAME.history`, `ctlk470-restore.service`.
Wrong: `platform/detail/fault_injection.h`, `xml/detail/node_arena.*`, `platform/file.h/`,
`detail/journal.h`, `input_file.h`, `platfrom/file.h`, `doc/resfile.1`.
EOF
  out=$(check "$dir" doc/design.md)
  status=$?
  echo "$out"
  expected='doc/design.md:4: `platform/detail/fault_injection.h` names nothing in the tree
doc/design.md:4: `xml/detail/node_arena.*` names nothing in the tree
doc/design.md:4: `platform/file.h/` names nothing in the tree
doc/design.md:5: `detail/journal.h` names nothing in the tree
doc/design.md:5: `input_file.h` names nothing in the tree
doc/design.md:5: `platfrom/file.h` names nothing in the tree
doc/design.md:5: `doc/resfile.1` names nothing in the tree'
  if [ "$status" != 1 ] || [ "$out" != "$expected" ]; then
    echo "the check did not report exactly the wrong paths (status $status); expected:"
    echo "$expected"
    exit 1
  fi
  echo "the check reports exactly the wrong paths"
  exit 0
fi

root=${1:?usage: doc_paths_check.sh SOURCE_DIR [DOCUMENT...]}
shift
[ $# -gt 0 ] || set -- doc/design.md README.md
if check "$root" "$@"; then
  echo "every path named in $* exists"
else
  exit 1
fi
