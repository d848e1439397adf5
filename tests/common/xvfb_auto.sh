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
# Two servers started together can still both pick one number: the loser
# removes the winner's socket on its way out, and the display the winner
# reported then does not answer. A server whose display does not answer is
# ended and another started.
number_file=$(mktemp)
server=
trap 'kill $server 2> /dev/null; rm -f "$number_file"' EXIT
for _ in 1 2 3 4 5; do
  : > "$number_file"
  # shellcheck disable=SC2086  # the server arguments are words
  Xvfb -displayfd 3 -nolisten tcp $server_args 3> "$number_file" > /dev/null 2>&1 &
  server=$!
  for _ in $(seq 600); do
    [ -s "$number_file" ] && break
    kill -0 $server 2> /dev/null || break
    sleep 0.1
  done
  number=$(head -n 1 "$number_file")
  # The loser ends within moments of its start: the display must still
  # answer a little later, with the server that reported it running.
  if [ -n "$number" ] && DISPLAY=":$number" xdotool getdisplaygeometry > /dev/null 2>&1 &&
     sleep 0.5 && kill -0 $server 2> /dev/null &&
     DISPLAY=":$number" xdotool getdisplaygeometry > /dev/null 2>&1; then
    break
  fi
  kill $server 2> /dev/null
  wait $server 2> /dev/null
  number=
done
if [ -z "$number" ]; then
  echo "xvfb_auto.sh: the X server did not start" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
