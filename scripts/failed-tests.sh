#!/usr/bin/env bash
# Prints the tests that failed in a build folder's last ctest run and the end of each one's
# output, so the cause shows at the end of a long log (a CI page that keeps only its tail).
#
#   scripts/failed-tests.sh BUILD_DIR [LINES]    (LINES of output per test, default 25)
set -uo pipefail
build=$1
lines=${2:-25}
failed=$build/Testing/Temporary/LastTestsFailed.log
log=$build/Testing/Temporary/LastTest.log
[ -s "$failed" ] || exit 0

echo "failed tests in $build:"
while IFS=: read -r number name; do
    echo "  #$number $name"
done < "$failed"
[ -f "$log" ] || exit 0
while IFS=: read -r number name; do
    echo "---- end of the output of $name"
    # A test's section starts at "N/M Testing: name"; its output lies between "Output:" and
    # "<end of output>".
    awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Testing: / { found = (substr($0, index($0, "Testing: ") + 9) == name); next }
        found && $0 == "Output:" { out = 1; next }
        out && $0 == "<end of output>" { exit }
        out && !/^-+$/ { print }' "$log" | grep -v '^[[:space:]]*$' | tail -n "$lines"
done < "$failed"
