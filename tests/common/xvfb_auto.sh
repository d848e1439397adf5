#!/usr/bin/env bash
# Runs a command in an X server (Xvfb) of its own, on a display number the
# server chooses and reports once it answers. Window tests run side by side:
# `xvfb-run -a` picks a number by looking for a free lock file, which two
# runs started together can both take, leaving one test a display that does
# not answer.
# Usage: xvfb_auto.sh [-s 'SERVER ARGUMENTS'] COMMAND [ARGUMENT...]
set -u
server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = -s ]; then
  server_args=$2
  shift 2
fi
number_file=$(mktemp)
# shellcheck disable=SC2086  # the server arguments are words
Xvfb -displayfd 3 -nolisten tcp $server_args 3> "$number_file" > /dev/null 2>&1 &
server=$!
trap 'kill $server 2> /dev/null; rm -f "$number_file"' EXIT
for _ in $(seq 600); do
  [ -s "$number_file" ] && break
  kill -0 $server 2> /dev/null || break
  sleep 0.1
done
number=$(head -n 1 "$number_file")
if [ -z "$number" ]; then
  echo "xvfb_auto.sh: the X server did not start" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
