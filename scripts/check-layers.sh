#!/usr/bin/env bash
# Refuses an #include that points up the layers: each folder may include only itself and the
# folders listed for it. tests/, bench/ and fuzz/ may include anything.
#   scripts/check-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

rules='
platform: platform
settings: platform settings
http:     platform settings http
tunnel:   platform settings http tunnel
route:    platform settings http tunnel route
proxy:    platform settings http tunnel route proxy
control:  platform settings http tunnel route proxy control
cli:      platform settings http tunnel route proxy control cli
ui:       platform settings http tunnel route proxy control ui
server:   platform settings http tunnel server
'
# A folder named in the rules that does not exist yet is skipped: grep would fail on it.
folders=$(for folder in $(awk -F: 'NF > 1 {print $1}' <<<"$rules"); do
  if [ -d "$folder" ]; then echo "$folder"; fi
done)
# shellcheck disable=SC2086  # one word per folder
grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    $folders 2>/dev/null |
  awk -v rules="$rules" '
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (split(lines[i], parts, ":") < 2) continue
        known[parts[1]] = 1
        allowed[parts[1]] = " " parts[2] " "
        gsub(/[[:space:]]+/, " ", allowed[parts[1]])
      }
      bad = 0
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      if (!match(rest, /"[^"]+"/)) next
      included = substr(rest, RSTART + 1, RLENGTH - 2)
      if (index(included, "/") == 0) next
      target = included; sub(/\/.*/, "", target)
      folder = file; sub(/\/.*/, "", folder)
      if (!(target in known)) next
      if (index(allowed[folder], " " target " ") == 0) {
        printf "%s:%s: %s/ may not include %s (it may use:%s)\n", file, line, folder, included, allowed[folder]
        bad = 1
      }
    }
    END {
      if (!bad) print "layers: no include points up"
      exit bad
    }'
