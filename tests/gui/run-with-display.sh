#!/bin/sh
# Runs a test program that opens windows on a private virtual X display of
# its own, so that it needs no desktop, never shows anything on one, and
# several such programs can run at once: the X server itself takes the first
# free display number (-displayfd), which leaves no window for two runs to
# pick the same one. Listing the tests (test discovery at build time) needs
# no display.

for argument in "$@"; do
    if [ "$argument" = "--gtest_list_tests" ]; then
        exec "$@"
    fi
done

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "run-with-display: Xvfb is needed (Debian package xvfb, see scripts/install-deps)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrolin-display.XXXXXX") || exit 1
server=

stop_server() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
        server=
    fi
    rm -rf "$work"
}

trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Test programs leave the machine's network namespace, where the X server's
# abstract socket lives, and reach it through its socket file alone. A
# server that ends closes its sockets before it removes that file, so a
# server starting in between can take the same number and lose its file to
# the one ending: a server whose file is gone is replaced by a new one.
start_server() {
    rm -f "$work/display"
    mkfifo "$work/display" || exit 1
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
    server=$!

    # The number arrives once the server accepts connections; end of file
    # means it did not start.
    number=
    read -r number <"$work/display" || true
    [ -n "$number" ] && [ -S "/tmp/.X11-unix/X$number" ]
}

attempt=1
until start_server; do
    if [ "$attempt" -ge 5 ]; then
        echo "run-with-display: the X server did not start:" >&2
        cat "$work/server.log" >&2
        exit 1
    fi
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=
    attempt=$((attempt + 1))
done

DISPLAY=":$number"
export DISPLAY
unset XAUTHORITY
"$@"
