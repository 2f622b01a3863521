#!/usr/bin/env bash
# Fails, naming the file and line, when a source folder includes from a layer above its own, or from a
# folder beside it in its own layer that it does not build on.
# Usage: CheckLayers.sh SOURCE_ROOT
set -euo pipefail
root=${1:?source root}

# Lowest first; a folder includes only from its own layer and those below.
declare -A layer=(
  [platform]=1
  [elements]=2
  [local]=3 [cloud]=3 [drive]=3 [dropbox]=3
  [desktop]=4
  [browser]=5
  [shell]=6
  [app]=7
)
# Inside a layer the folders include none of each other, except the ones named here: the folders each
# one builds on.
declare -A builds_on=(
  [drive]="cloud"
  [dropbox]="cloud"
)

# The path an include names, from the source root: "x/…" is found from the root, "./…", "../…" and a bare
# name from the including file's own folder; "." and ".." steps are taken out, so "../browser/View.h"
# counts as the browser folder's. Sets `resolved` without a subshell, since it runs for every include.
resolve() {
  local file=$1 header=$2 joined part
  if [[ $header == ./* || $header == ../* || $header != */* ]]; then
    joined="${file%/*}/$header"
  else
    joined=$header
  fi
  local -a out=()
  local IFS=/
  for part in $joined; do
    case $part in
      '' | .) ;;
      ..) if [ ${#out[@]} -gt 0 ]; then unset 'out[${#out[@]}-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  resolved="${out[*]}"
}

status=0
cd "$root"
while IFS= read -r file; do
  folder=${file%%/*}
  if [ -z "${layer[$folder]:-}" ]; then
    echo "$file: the folder \"$folder\" has no layer; give it one in $0" >&2
    status=1
    continue
  fi
  own=${layer[$folder]}
  while IFS=: read -r line header; do
    resolve "$file" "$header"
    [[ $resolved == */* ]] || continue
    target=${resolved%%/*}
    wanted=${layer[$target]:-}
    [ -n "$wanted" ] || continue
    if [ "$wanted" -gt "$own" ]; then
      echo "$file:$line: includes \"$header\" from layer $wanted ($target), above its own layer $own ($folder)" >&2
      status=1
    elif [ "$wanted" -eq "$own" ] && [ "$target" != "$folder" ] && [[ " ${builds_on[$folder]:-} " != *" $target "* ]]; then
      echo "$file:$line: includes \"$header\" from \"$target\", beside its own folder \"$folder\" in layer $own; they meet only through the layers below" >&2
      status=1
    fi
  done < <(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/; t; s/.*//' "$file" |
           grep -n . || true)
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | LC_ALL=C sort)

if [ "$status" -eq 0 ]; then echo "Every include points to the folder's own layer or one below, and never sideways."; fi
exit "$status"
