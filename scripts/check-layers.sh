#!/usr/bin/env bash
# Refuses an #include that points up the layers: each folder may include only itself and the
# folders listed for it. tests/, bench/ and fuzz/ may include anything.
#   scripts/check-layers.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A allowed=(
  [platform]="platform"
  [settings]="platform settings"
  [tunnel]="platform settings tunnel"
  [proxy]="platform settings tunnel proxy"
  [control]="platform settings tunnel proxy control"
  [cli]="platform settings tunnel proxy control cli"
  [ui]="platform settings tunnel proxy control ui"
  [server]="platform settings tunnel server"
)
project_folders=" ${!allowed[*]} "

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${rest#*:}")
    target=${included%%/*}
    [ "$target" = "$included" ] && continue  # a file of the same folder, by bare name
    case "$project_folders" in *" $target "*) ;; *) continue ;; esac
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *)
        echo "$file:$line: $folder/ may not include $included (it may use: ${allowed[$folder]})"
        status=1
        ;;
    esac
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true)
done
[ $status -eq 0 ] && echo "layers: no include points up"
exit $status
