#!/bin/sh
# Runs the command given and passes only if it dies from an illegal
# instruction (SIGILL), not from any other failure. No core file is left.
ulimit -c 0
"$@"
status=$?

if [ "$status" -eq 132 ]; then
  exit 0
fi

echo "expected death by SIGILL (status 132), got status $status" >&2
exit 1
