# The layout of what a change touches, by .clang-format: the lines of C++ files that differ from
# where the change began (the merge base with main; on main itself, or without main, the commit
# before the last), uncommitted ones included, and the whole of every new file not yet added.
# Lines the change leaves alone are not judged. Skipped (77) outside a git checkout or without
# clang-format.
# Usage: format_check.sh SOURCE_DIR
set -u
cd "$1" || exit 1
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout"; exit 77; }
format=$(command -v clang-format-14 || command -v clang-format) || { echo "no clang-format"; exit 77; }
format_diff=$(command -v clang-format-diff-14 || command -v clang-format-diff) ||
  { echo "no clang-format-diff"; exit 77; }
[ -f .clang-format ] || { echo "no .clang-format in $1"; exit 1; }

base=""
for main in main origin/main; do
  if git rev-parse --verify -q "$main^{commit}" >/dev/null; then
    base=$(git merge-base HEAD "$main") && break
  fi
done
if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
  base=$(git rev-parse --verify -q HEAD~1) || base=$(git hash-object -t tree /dev/null)
fi
echo "checking the changes since $(git rev-parse --short "$base")"

sources=(-- '*.cpp' '*.h' '*.cc' '*.c')
failures=0
changed=$(git diff -U0 --no-color "$base" "${sources[@]}" |
  "$format_diff" -p1 -style=file -sort-includes -binary "$format")
if [ -n "$changed" ]; then
  echo "$changed"
  failures=$((failures + 1))
fi
while IFS= read -r -d '' file; do
  if ! "$format" -style=file "$file" | diff -u --label "$file" --label "$file (formatted)" \
      "$file" -; then
    failures=$((failures + 1))
  fi
done < <(git ls-files -z --others --exclude-standard "${sources[@]}")

if [ "$failures" -gt 0 ]; then
  echo "the lines above are not laid out as .clang-format says: run git clang-format-14 $base"
  exit 1
fi
echo "the changed lines are laid out as .clang-format says"
