#!/usr/bin/env bash
# scripts/check-commands.sh passes the tree as it is and catches each kind of
# planted call or literal in a copy of it, naming its file and line; an
# allow-listed message still passes.
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$source_dir/scripts/check-commands.sh" "$source_dir" >/dev/null || {
  echo "FAIL: the tree itself does not pass"; exit 1; }

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp -r "$source_dir"/{daemon,module,helper,common,platform} "$work/tree/"
  cp "$source_dir"/scripts/check-commands.{sh,allow} "$work/tree/scripts/"
}

failures=0
# Each planted line, in the file it goes into; the check must name file:line.
planted=(
  'module/fs/planted.cpp|    system("rm -rf " + path);'
  'daemon/core/planted.cpp|    FILE *p = popen(command, "r");'
  'helper/planted.h|    const char *argv[] = {"/bin/sh", "-c", line, nullptr};'
  'common/planted.cpp|    Run({"sh -c ls"}, {}, nullptr);'
  'platform/hbxutil/planted.c|    fopen("/tmp/report.txt", "w");'
  'module/frame/planted.cpp|    int rc = ::system (cmd);'
)
for entry in "${planted[@]}"; do
  fresh_copy
  file=${entry%%|*} line=${entry#*|}
  mkdir -p "$work/tree/$(dirname "$file")"
  printf '// planted\nvoid f() {\n%s\n}\n' "$line" >>"$work/tree/$file"
  if out=$("$work/tree/scripts/check-commands.sh" "$work/tree" 2>&1); then
    echo "FAIL: not caught: $line"; failures=$((failures + 1))
  elif ! grep -qF "$file:3:$line" <<<"$out"; then
    echo "FAIL: finding not reported as $file:3: $out"; failures=$((failures + 1))
  fi
done

# Lookalikes that are not calls pass.
fresh_copy
printf '%s\n' 'std::filesystem::path p;' 'int subsystem(int);' 'auto n = filesystem(1);' \
  >"$work/tree/module/fs/lookalike.cpp"
"$work/tree/scripts/check-commands.sh" "$work/tree" >/dev/null || {
  echo "FAIL: a lookalike was reported"; failures=$((failures + 1)); }

# An allow-list entry lets its line pass, but not another call in the same file.
fresh_copy
echo 'module/fs/msg.cpp | "system() failed" | page message' >>"$work/tree/scripts/check-commands.allow"
printf '%s\n' 'Send("system() failed");' >"$work/tree/module/fs/msg.cpp"
"$work/tree/scripts/check-commands.sh" "$work/tree" >/dev/null || {
  echo "FAIL: an allow-listed message was reported"; failures=$((failures + 1)); }
printf '%s\n' 'system(x);' >>"$work/tree/module/fs/msg.cpp"
if "$work/tree/scripts/check-commands.sh" "$work/tree" >/dev/null 2>&1; then
  echo "FAIL: an allow-list entry covered a real call"; failures=$((failures + 1))
fi

((failures == 0)) && echo "check-commands: all planted cases caught"
exit $((failures > 0))
