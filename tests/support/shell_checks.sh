# Shared by the shell tests: a scratch folder removed at the end, and check NAME COMMAND...,
# which counts a failure when the command does not succeed. End with `finish`.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  local name=$1
  shift
  if ! "$@"; then
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}
finish() {
  echo "$failures failure(s)"
  exit $((failures > 0))
}
