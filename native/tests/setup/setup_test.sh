#!/usr/bin/env bash
# scripts/setup against fake system tools: a `node` first on PATH that is too old, unreadable or not working gives
# one line that says what is needed and status 1 before any npm run; 20.19 or newer goes on to the npm installs; only
# the Debian packages missing are asked of apt-get.
set -euo pipefail
setup=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/ui" "$work/native/tests/e2e" "$work/bin"
cp "$setup" "$work/scripts/setup"
echo '{}' >"$work/ui/package-lock.json"
echo '{}' >"$work/native/tests/e2e/package-lock.json"
# dpkg-query answers in the format asked for, every package installed but those named in $work/missing; apt-get
# records what it is asked to install.
cat >"$work/bin/dpkg-query" <<FAKE
#!/usr/bin/env python3
import sys
args = sys.argv[1:]
form = next((a[3:] for a in args if a.startswith("-f=")), "\${Status}").replace("\\\\n", "\\n")
try:
    missing = open("$work/missing").read().split()
except FileNotFoundError:
    missing = []
for pkg in (a for a in args if not a.startswith("-")):
    if pkg not in missing:
        sys.stdout.write(form.replace("\${Package}", pkg).replace("\${Status}", "install ok installed"))
FAKE
cat >"$work/bin/apt-get" <<FAKE
#!/bin/sh
echo "apt-get \$*" >>"$work/apt.log"
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# npm records its runs and leaves the folder it would have filled.
cat >"$work/bin/npm" <<FAKE
#!/bin/sh
echo "npm \$*" >>"$work/npm.log"
mkdir -p node_modules
FAKE
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo" "$work/bin/npm"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run_with NODE_SCRIPT_BODY: runs the copied setup with that `node`; sets status, err and npm_runs.
run_with() {
    printf '#!/bin/sh\n%s\n' "$1" >"$work/bin/node"
    chmod +x "$work/bin/node"
    rm -rf "$work/npm.log" "$work/apt.log" "$work/ui/node_modules" "$work/native/tests/e2e/node_modules"
    status=0
    err=$(PATH="$work/bin:$PATH" bash "$work/scripts/setup" 2>&1 >/dev/null) || status=$?
    npm_runs=0
    if [[ -f "$work/npm.log" ]]; then npm_runs=$(wc -l <"$work/npm.log"); fi
}

for refused in "echo 18.20.4" "echo 20.18.3" "echo 8.9.4" "echo garbage" "exit 127"; do
    run_with "$refused"
    [[ $status -eq 1 ]] || fail "node '$refused': status $status, expected 1"
    [[ $(printf '%s\n' "$err" | wc -l) -eq 1 ]] || fail "node '$refused': expected one line, got: $err"
    [[ "$err" == *"needs Node 20.19 or newer"* && "$err" == *"install Node 20.19+"* ]] ||
        fail "node '$refused': the line does not say what is needed: $err"
    [[ $npm_runs -eq 0 ]] || fail "node '$refused': npm ran $npm_runs times"
done

for accepted in "echo 20.19.0" "echo 22.3.1" "echo 100.0.0"; do
    run_with "$accepted"
    [[ $status -eq 0 ]] || fail "node '$accepted': status $status: $err"
    [[ $npm_runs -eq 2 ]] || fail "node '$accepted': npm ran $npm_runs times, expected the two installs"
done

# A missing package is installed through apt-get, alone, and the rest goes on.
echo "xdotool" >"$work/missing"
run_with "echo 20.19.0"
[[ $status -eq 0 ]] || fail "one missing package: status $status: $err"
grep -qx "apt-get install -y -q --no-install-recommends xdotool" "$work/apt.log" ||
    fail "one missing package: apt-get was asked: $(cat "$work/apt.log" 2>/dev/null)"
rm "$work/missing"
run_with "echo 20.19.0"
[[ ! -f "$work/apt.log" ]] || fail "nothing missing, yet apt-get was asked: $(cat "$work/apt.log")"

((failures == 0)) || exit 1
echo "setup checks: all cases as expected"
