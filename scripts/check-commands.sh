#!/usr/bin/env bash
# Fails when product code runs programs through a shell or names fixed files in
# /tmp: system(, popen(, "sh -c" (or a shell given "-c" as an argument) and
# "/tmp/ literals in daemon/, module/, helper/, common/ and platform/. Known
# places where such text is only a message are listed with their reason in
# scripts/check-commands.allow. Usage: check-commands.sh [tree] (default: this
# checkout). Prints each finding as file:line: text.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
allow=scripts/check-commands.allow

# One extended regular expression per rule.
rules=(
  '(^|[^[:alnum:]_])system[[:space:]]*\('
  '(^|[^[:alnum:]_])popen[[:space:]]*\('
  '"(/usr)?(/bin/)?(ba|da)?sh -c'
  '"(/usr)?(/bin/)?(ba|da)?sh"[^;]*"-c"'
  '"/tmp/'
)

trim() { sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<<"$1"; }

# Allow-list lines: "path glob | text on the line | reason" ("#" starts a comment).
globs=() texts=() reasons=() used=()
if [ -f "$allow" ]; then
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    IFS='|' read -r glob text reason <<<"$line"
    glob=$(trim "$glob") text=$(trim "$text") reason=$(trim "$reason")
    if [ -z "$glob" ] || [ -z "$text" ] || [ -z "$reason" ]; then
      echo "$allow: malformed entry (want \"path | text | reason\"): $line" >&2
      exit 2
    fi
    globs+=("$glob") texts+=("$text") reasons+=("$reason") used+=(0)
  done <"$allow"
fi

allowed() {  # file, line text
  local i
  for i in "${!globs[@]}"; do
    # shellcheck disable=SC2053  # the glob is a pattern on purpose
    if [[ $1 == ${globs[$i]} && $2 == *"${texts[$i]}"* ]]; then
      used[i]=1
      return 0
    fi
  done
  return 1
}

findings=0
pattern=$(IFS='|'; echo "${rules[*]}")
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  text=${rest#*:}
  allowed "$file" "$text" && continue
  echo "$hit"
  findings=$((findings + 1))
done < <(find daemon module helper common platform -type f \
           \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
           -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 -r grep -nHE "$pattern" || true)

for i in "${!globs[@]}"; do
  [ "${used[$i]}" = 1 ] || echo "$allow: entry matches nothing, remove it: ${globs[$i]} | ${texts[$i]}" >&2
done
if ((findings)); then
  echo "check-commands: $findings finding(s): run programs with zlk::Run (an argument vector)," \
       "read output through a pipe, and keep files out of /tmp (PrivateTempFile)." >&2
  exit 1
fi
echo "check-commands: clean"
