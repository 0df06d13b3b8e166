#!/usr/bin/env bash
# Checks every include of src/, tests/, bench/ and fuzz/ against the layers of src/LAYERS:
# a file may include headers of its own layer and of the layers its layer may use (directly
# or through those); a test (*_test.cpp) also those of testing/ and what testing may use;
# tests/, bench/ and fuzz/ every layer but app/, whose main is a program of its own. Prints each include that points upwards and
# ends with status 1 if there is one.
set -uo pipefail
cd "$(dirname "$0")/.."

declare -A uses
layers=()
while IFS= read -r line; do
  [[ $line =~ ^([a-z0-9_]+):(.*)$ ]] || continue
  layers+=("${BASH_REMATCH[1]}")
  uses[${BASH_REMATCH[1]}]="${BASH_REMATCH[2]}"
done <src/LAYERS

# reach LAYER: the layer and everything it may use, one per line.
reach() {
  local -A seen=()
  local todo=("$1") l d
  while ((${#todo[@]})); do
    l=${todo[0]}
    todo=("${todo[@]:1}")
    [[ -n ${seen[$l]:-} ]] && continue
    seen[$l]=1
    for d in ${uses[$l]:-}; do todo+=("$d"); done
  done
  printf '%s\n' "${!seen[@]}"
}

declare -A allowed
for l in "${layers[@]}"; do allowed[$l]=" $(reach "$l" | tr '\n' ' ') "; done
test_reach=" $(reach testing | tr '\n' ' ') "

bad=0
while IFS= read -r file; do
  case $file in
    src/*) layer=${file#src/}; layer=${layer%%/*} ;;
    *) layer="" ;;
  esac
  if [[ -n $layer && -z ${allowed[$layer]:-} ]]; then
    echo "$file: folder src/$layer is not in src/LAYERS"
    bad=1
    continue
  fi
  if [[ -z $layer ]]; then
    ok=" ${layers[*]} "
    ok=${ok/ app / }
  else
    ok=${allowed[$layer]}
    [[ $file == *_test.cpp ]] && ok="$ok$test_reach"
  fi
  while IFS= read -r inc; do
    target=${inc%%/*}
    [[ $inc == */* ]] || continue                     # a header beside the file
    [[ -n ${allowed[$target]:-} ]] || continue        # not one of our layers
    if [[ $inc == *..* || $ok != *" $target "* ]]; then
      echo "$file: includes $inc (layer $target is not below ${layer:-${file%%/*}})"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)

if [ "$bad" = 0 ]; then echo "layers: every include points downwards"; fi
exit "$bad"
