#!/usr/bin/env bash
# scripts/run and scripts/test start as many jobs as BRIVEL_JOBS says, or one per core, and
# refuse a value that is not a whole number of at least 1 before they build anything. Each
# script runs as shipped from a copy of scripts/ in a temporary folder, with cmake, ctest,
# dpkg-query and npm on PATH replaced by stand-ins that write down their arguments.
# Prints "N passed, N failed"; exits 1 when a case failed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-jobs-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/root/scripts" "$work/root/tests/e2e" "$work/root/build/asan" "$work/root/build/plain" "$work/bin"
cp "$here/run" "$here/test" "$here/deps" "$work/root/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' > "$work/root/scripts/check-layers"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> "$CALLS"\n' "$tool" > "$work/bin/$tool"
done
# Every package counts as installed and npm installs nothing, so no script reaches a network.
printf '#!/usr/bin/env bash\nprintf "install ok installed"\n' > "$work/bin/dpkg-query"
printf '#!/usr/bin/env bash\nexit 0\n' > "$work/bin/npm"
chmod +x "$work/root/scripts/"* "$work/bin/"*
cores=$(nproc 2>/dev/null || echo 2)

passed=0
failed=0
# run SCRIPT JOBS WANT: runs the script with BRIVEL_JOBS=JOBS ("unset" leaves it out) and checks
# that every -j its build and test tools got is WANT, or, with WANT "refused", that it failed
# with a message naming the variable and called neither tool.
run() {
  local script=$1 jobs=$2 want=$3
  local calls="$work/calls" err="$work/stderr"
  : > "$calls"
  local env=(env -u BRIVEL_JOBS PATH="$work/bin:$PATH" CALLS="$calls")
  [ "$jobs" = unset ] || env+=(BRIVEL_JOBS="$jobs")
  # scripts/run ends by starting the program, which the copy has not built: that exit is expected.
  "${env[@]}" bash "$work/root/scripts/$script" > /dev/null 2> "$err"
  local code=$?
  local seen
  seen=$(grep -o -- '-j [^ ]*' "$calls" | sort -u | tr '\n' ' ')
  local ok=1
  if [ "$want" = refused ]; then
    [ "$code" -ne 0 ] && [ ! -s "$calls" ] && grep -q BRIVEL_JOBS "$err" || ok=0
  else
    [ "$seen" = "-j $want " ] || ok=0
    [ "$script" = run ] || [ "$code" -eq 0 ] || ok=0
  fi
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "ok - $script with BRIVEL_JOBS=$jobs: $want"
  else
    failed=$((failed + 1))
    echo "not ok - $script with BRIVEL_JOBS=$jobs: want $want, exit $code, jobs seen: ${seen:-none}"
    sed 's/^/  /' "$err"
  fi
}

for script in run test; do
  run "$script" 3 3
  run "$script" 03 3
  run "$script" unset "$cores"
  run "$script" "" "$cores"
  for bad in 0 -2 many 2.5 "1 2"; do run "$script" "$bad" refused; done
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
