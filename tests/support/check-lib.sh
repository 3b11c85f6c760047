# The pass/fail tally the test scripts share, sourced by each: every check
# counted, a failed one shown with its message, and at the end the line
# "N passed, M failed" and the exit status. Then what more than one of them
# does: wait for a condition, look at a PNG's signature and at the processes
# a run left.
passed=0
failures=0

# pass [MESSAGE]: a check met, shown as "ok   MESSAGE" when there is one.
pass() {
  passed=$((passed + 1))
  [ $# -eq 0 ] || echo "ok   $*"
}

# fail MESSAGE: a check not met, shown as "FAIL MESSAGE". Its status is 0, so
# `CONDITION && fail MESSAGE || pass` counts one check, not two.
fail() {
  failures=$((failures + 1))
  echo "FAIL $*"
}

# check CONDITION-STATUS MESSAGE: met when the status is 0, else fails with
# the message.
check() {
  if [ "$1" -eq 0 ]; then pass; else fail "$2"; fi
}

# count_verdicts FILE...: the verdicts that cases run in the background
# wrote, one a file ("ok   ..." or "FAIL ..." with what follows), shown and
# counted.
count_verdicts() {
  local verdict
  for verdict in "$@"; do
    cat "$verdict"
    if grep -q '^ok' "$verdict"; then passed=$((passed + 1)); else failures=$((failures + 1)); fi
  done
}

# finish_checks: the tally, then the exit, 1 if any check failed or none was
# made.
finish_checks() {
  [ $((passed + failures)) -gt 0 ] || fail "no check was made"
  echo "$passed passed, $failures failed"
  [ "$failures" -eq 0 ]
  exit $?
}

# until_true SECONDS COMMAND...: runs the command every 0.1 s until it
# succeeds; status 1 if it has not within SECONDS.
until_true() {
  local deadline=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

# is_png FILE: whether FILE begins with PNG's signature.
is_png() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e47 ]; }

# leftovers PATTERN: the ids of the processes whose command line holds
# PATTERN, after up to 30 s for Wine to finish ending them (looked for every
# 0.1 s, so none left returns at once); nothing if none.
leftovers() {
  local pids
  for _ in $(seq 300); do
    pids=$(pgrep -f -- "$1" || true)
    [ -z "$pids" ] && return 0
    sleep 0.1
  done
  echo "$pids"
}

# A script run in parts, each a test of its own: known_part PART NAME...
# fails, naming the parts, unless PART is one of them; run_part PART runs
# its function part_NAME (dashes as underscores).
known_part() {
  local part=$1 name
  shift
  for name in "$@"; do
    [ "$name" = "$part" ] && return 0
  done
  echo "FAIL: no such part: $part ($(printf '%s, ' "$@" | sed 's/, $//'))"
  exit 1
}
run_part() { "part_${1//-/_}"; }
