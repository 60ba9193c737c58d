# shellcheck shell=bash
# demo-services.sh: the simulated world of a run of the loopback build
# (sourced, not run): shared by scripts/demo.sh, the
# benchmarks (bench/whole_run, bench/hostile) and the tests that run the
# loopback build or hold its port (tests/release, tests/systemd, tests/e2e,
# tests/docs).
#
#   demo_find BUILD_DIR NAME    path of the built program NAME, or says on
#                               standard error how to build it and fails
#                               (built_program: scripts/lib.sh must be
#                               sourced first)
#   demo_answers DIR            writes the raw HTTP answers the local service
#                               sends: address.http (203.0.113.7, plain text),
#                               zurich.http and frankfurt.http (JSON places)
#   demo_world DIR              a nordvpn simulator state: connected to
#                               Germany with the kill switch on
#   demo_start_service SERVICE CERTS ROUTE...
#                               starts the local TLS service on the loopback
#                               build's port and waits until it listens;
#                               sets DEMO_SERVICE_PID
#   demo_stop_service           stops it again (safe to call twice)
#
#   demo_port BUILD_DIR         sets DEMO_PORT to the loopback build's port
#                               (the MORVIK_LOOPBACK_PORT cache variable)
#   demo_lock_port              takes the lock of DEMO_PORT, which the
#                               caller then holds until it ends (see below);
#                               fails with one line when it cannot
#
# One run at a time on the port, whoever runs it (a demo, a benchmark, the
# tests of any build tree, any user): a run that uses the port holds an
# exclusive flock on ${MORVIK_LOCK_DIR:-/tmp}/morvik-port-PORT.lock, on
# descriptor DEMO_LOCK_FD, until it ends; the kernel lets the lock go however
# it ends, and the children that inherit the descriptor keep it while they
# live. A run that finds it taken says once what it waits for and waits at
# most MORVIK_PORT_WAIT seconds (120 unless set). tests/support/port_lock.h
# takes the same lock for the end-to-end tests and prints the same lines.
#
# The loopback build asks https://localhost:PORT/ and .../json/.

DEMO_PORT=
DEMO_SERVICE_PID=
DEMO_FIFO=
DEMO_LOCK_FD=
DEMO_LOCKED_PORT=

demo_port() {
  DEMO_PORT=$(sed -n 's/^MORVIK_LOOPBACK_PORT:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)
  if [[ -z "$DEMO_PORT" ]]; then
    echo "$1 is not a configured build (no MORVIK_LOOPBACK_PORT in its CMakeCache.txt)" >&2
    return 1
  fi
}

demo_lock_port() {
  [[ "$DEMO_LOCKED_PORT" == "$DEMO_PORT" ]] && return 0
  local file="${MORVIK_LOCK_DIR:-/tmp}/morvik-port-$DEMO_PORT.lock" wait=${MORVIK_PORT_WAIT:-120}
  if [[ ! "$wait" =~ ^[0-9]+$ ]]; then
    echo "MORVIK_PORT_WAIT must be a whole number of seconds, not \"$wait\""
    return 1
  fi
  if ! command -v flock >/dev/null; then
    echo "flock is needed to take the lock of port $DEMO_PORT (package util-linux)"
    return 1
  fi
  if [[ -n "$DEMO_LOCK_FD" ]]; then
    exec {DEMO_LOCK_FD}<&-
    DEMO_LOCK_FD=
    DEMO_LOCKED_PORT=
  fi
  # Made without following or opening another user's file (noclobber: made
  # only when missing), readable by every user, and then only read: root and
  # a user lock the same file whoever made it.
  if [[ ! -e "$file" ]] && (set -C && : >"$file") 2>/dev/null; then
    chmod 644 "$file" 2>/dev/null || true
  fi
  local error
  if ! error=$( { exec 3<"$file"; } 2>&1 ); then
    echo "cannot open $file, the lock file of port $DEMO_PORT: ${error##*: }"
    return 1
  fi
  exec {DEMO_LOCK_FD}<"$file"
  if ! flock -n "$DEMO_LOCK_FD"; then
    echo "waiting for port $DEMO_PORT: another run of the demo, the tests or a benchmark holds $file (at most $wait s)"
    if ! flock -w "$wait" "$DEMO_LOCK_FD"; then
      exec {DEMO_LOCK_FD}<&-
      DEMO_LOCK_FD=
      echo "port $DEMO_PORT is still taken after $wait s: let the other run end, or give this build another port (cmake --preset default -DMORVIK_LOOPBACK_PORT=N)"
      return 1
    fi
  fi
  DEMO_LOCKED_PORT=$DEMO_PORT
}

demo_find() {
  local found
  found=$(built_program "$1" "$2") || { echo "$found" >&2; return 1; }
  printf '%s\n' "$found"
}

# demo_http_answer FILE TYPE BODY: a whole HTTP answer with status 200.
demo_http_answer() {
  local body=$3
  printf 'HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$2" "${#body}" "$body" >"$1"
}

demo_answers() {
  # Byte counts: keep the bodies ASCII so ${#body} is their length.
  local LC_ALL=C
  demo_http_answer "$1/address.http" "text/plain; charset=utf-8" $'203.0.113.7\n'
  demo_http_answer "$1/zurich.http" "application/json; charset=utf-8" \
    '{"ip":"185.0.2.1","country_code":"CH","country_name":"Switzerland","region_code":"ZH","region_name":"Zurich","continent_code":"EU","continent_name":"Europe","city_name":"Zurich"}'
  demo_http_answer "$1/frankfurt.http" "application/json; charset=utf-8" \
    '{"ip":"185.0.2.1","country_code":"DE","country_name":"Germany","region_code":"HE","region_name":"Hesse","continent_code":"EU","continent_name":"Europe","city_name":"Frankfurt"}'
}

demo_world() {
  mkdir -p "$1"
  printf 'Connected\n' >"$1/state"
  printf 'Germany\n' >"$1/country"
  printf 'enabled\n' >"$1/killswitch"
}

demo_start_service() {
  local service=$1 certs=$2
  shift 2
  # Named before it is made, so that demo_stop_service removes it when an
  # interrupt comes before the rm below.
  DEMO_FIFO=$(mktemp -u "${TMPDIR:-/tmp}/morvik-demo-fifo.XXXXXX")
  mkfifo -m 600 "$DEMO_FIFO"
  # Opened read-write, the fifo neither blocks here nor closes under the
  # service when the line has been read.
  exec {DEMO_SERVICE_FD}<>"$DEMO_FIFO"
  rm -f "$DEMO_FIFO"
  DEMO_FIFO=
  "$service" --certs "$certs" --port "$DEMO_PORT" "$@" >&"$DEMO_SERVICE_FD" &
  DEMO_SERVICE_PID=$!
  local line=
  if ! read -r -t 10 -u "$DEMO_SERVICE_FD" line || [[ "$line" != "listening $DEMO_PORT" ]]; then
    if [[ "$line" == "port $DEMO_PORT "* ]]; then
      echo "$line"  # the service's own line: another program holds the port
    else
      echo "the local TLS service did not start on port $DEMO_PORT${line:+: $line}" >&2
    fi
    demo_stop_service
    return 1
  fi
}

demo_stop_service() {
  if [[ -n "$DEMO_SERVICE_PID" ]]; then
    kill -TERM "$DEMO_SERVICE_PID" 2>/dev/null || true
    wait "$DEMO_SERVICE_PID" 2>/dev/null || true
    DEMO_SERVICE_PID=
  fi
  if [[ -n "${DEMO_SERVICE_FD:-}" ]]; then
    exec {DEMO_SERVICE_FD}>&-
    DEMO_SERVICE_FD=
  fi
  if [[ -n "$DEMO_FIFO" ]]; then
    rm -f "$DEMO_FIFO"
    DEMO_FIFO=
  fi
}
