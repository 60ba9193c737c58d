#!/bin/bash
# readme_test.sh CHECK SOURCE_DIR BUILD_DIR
#
# What the README (and the manual page) say that can be checked by a
# program:
#   presets       the configure and workflow presets the README lists are
#                 exactly those of CMakePresets.json, and every preset a
#                 command in the README names exists
#   make_targets  every make target the README names is in the Makefile
#   environment   every environment variable the tool's sources read is in
#                 the manual page's ENVIRONMENT and in the README's table
#   sample_run    the sample run is what the demo's first world prints
#                 (all but the system line, which depends on the machine)
#   install_line  the line that scripts/ensure-deps.sh prints for a user who
#                 is not root installs, run as root, exactly what its root
#                 path installs, and needs no sudo
#   port_lines    the lines the README quotes for a localhost that does not
#                 resolve and for a run that waits for the port's lock and
#                 gives up are what the scripts print, for the default port,
#                 lock folder and wait
set -euo pipefail

check=$1 source=$2 build=$3
readme="$source/README.md"
page="$source/docs/morvik.1"

fail() { echo "FAIL: $*"; exit 1; }

# same_lists WHAT WANT GOT: two sorted lists, one item a line, are equal.
same_lists() {
  if [[ "$2" != "$3" ]]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  /' || true
    exit 1
  fi
}

# bullet TEXT: the README's bullet that begins "- TEXT", joined into one line.
bullet() {
  awk -v head="- $1" '
    index($0, head) == 1 { on = 1; print; next }
    on && /^  / { print; next }
    on { exit }
  ' "$readme" | tr '\n' ' '
}

# names: the backticked single lower-case words on standard input.
# shellcheck disable=SC2016  # the backticks are the README's, not the shell's
names() { grep -oE '`[a-z]+`' | tr -d '`' | sort -u; }

presets_of() { (cd "$source" && cmake "$@") | sed -n 's/^ *"\([^"]*\)".*/\1/p' | sort -u; }

case "$check" in
presets)
  configure=$(presets_of --list-presets=configure)
  workflow=$(presets_of --workflow --list-presets)
  build_presets=$(presets_of --list-presets=build)
  listed=$(bullet "Configure presets" | names)
  [[ -n "$listed" ]] || fail "no \"- Configure presets\" bullet in the README"
  same_lists "configure presets: README (left) against CMakePresets.json (right)" "$listed" "$configure"
  listed=$(bullet "Workflow presets" | names)
  [[ -n "$listed" ]] || fail "no \"- Workflow presets\" bullet in the README"
  same_lists "workflow presets: README (left) against CMakePresets.json (right)" "$listed" "$workflow"
  # Every command in the README that names a preset.
  while read -r kind name; do
    case "$kind" in
      workflow) list=$workflow ;;
      build) list=$build_presets ;;
      *) list=$configure ;;
    esac
    grep -qxF "$name" <<<"$list" || fail "the README runs a $kind preset \"$name\" that does not exist"
  done < <(grep -oE 'cmake (--workflow |--build )?--preset [a-z]+' "$readme" |
             sed -E 's/^cmake --(workflow|build) --preset /\1 /; s/^cmake --preset /configure /' | sort -u)
  echo "PASS: presets: configure $(tr '\n' ' ' <<<"$configure")| workflow $(tr '\n' ' ' <<<"$workflow")"
  ;;

make_targets)
  targets=$(grep -E '^[a-z][a-z -]*:([^=]|$)' "$source/Makefile" | cut -d: -f1 | tr ' ' '\n' | grep . | sort -u)
  named=$(grep -oE '(^|`)make( [a-z][a-z-]*)?' "$readme" | sed -E 's/^`//; s/^make ?//' | sort -u)
  [[ -n "$named" ]] || fail "the README names no make target"
  while read -r target; do
    [[ -n "$target" ]] || continue  # plain make: the first target
    grep -qxF "$target" <<<"$targets" || fail "the README names \"make $target\", which the Makefile does not have"
  done <<<"$named"
  echo "PASS: make targets named: $(tr '\n' ' ' <<<"$named")"
  ;;

environment)
  # env("NAME") and getenv("NAME") in the console, lookUp(env, "NAME") in
  # the runner, and OpenSSL's two names for the trust store.
  read_names=$(
    {
      grep -rhoE '\b(get)?env\("[A-Z][A-Z0-9_]*"\)' "$source/src" | grep -oE '"[A-Z0-9_]+"' || true
      grep -rhoE '\blookUp\([^)]*"[A-Z][A-Z0-9_]*"\)' "$source/src" | grep -oE '"[A-Z0-9_]+"' || true
      if grep -rq 'X509_get_default_cert_file_env' "$source/src"; then echo '"SSL_CERT_FILE"'; fi
      if grep -rq 'X509_get_default_cert_dir_env' "$source/src"; then echo '"SSL_CERT_DIR"'; fi
    } | tr -d '"' | sort -u)
  for known in NO_COLOR TERM PATH; do
    grep -qxF "$known" <<<"$read_names" || fail "the scan of src/ did not find $known: its patterns no longer match the sources"
  done
  in_page=$(awk '/^\.SH /{ on = ($0 == ".SH ENVIRONMENT") } on' "$page" |
              sed -n 's/^\.B \([A-Z][A-Z0-9_]*\)$/\1/p' | sort -u)
  missing=$(comm -23 <(printf '%s\n' "$read_names") <(printf '%s\n' "$in_page"))
  [[ -z "$missing" ]] || fail "read by the tool but not in the manual page's ENVIRONMENT: $(tr '\n' ' ' <<<"$missing")"
  # shellcheck disable=SC2016  # the backticks are the README's
  in_readme=$(awk '/^### /{ on = ($0 == "### Environment") } on' "$readme" | grep -oE '`[A-Z][A-Z0-9_]*`' | tr -d '`' | sort -u)
  missing=$(comm -23 <(printf '%s\n' "$read_names") <(printf '%s\n' "$in_readme"))
  [[ -z "$missing" ]] || fail "read by the tool but not in the README's Environment: $(tr '\n' ' ' <<<"$missing")"
  echo "PASS: the tool reads $(tr '\n' ' ' <<<"$read_names")"
  ;;

sample_run)
  command -v openssl >/dev/null || { echo "SKIP: the openssl command is not installed (package openssl)"; exit 77; }
  sample=$(awk '
    index($0, "Sample run without colour") == 1 { seen = 1; next }
    seen && /^```/ { if (on) exit; on = 1; next }
    on { print }
  ' "$readme")
  [[ -n "$sample" ]] || fail "no sample run in the README"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  rc=0
  NO_COLOR=1 bash "$source/scripts/demo.sh" "$build" >"$tmp/demo.out" 2>&1 </dev/null || rc=$?
  [[ $rc -eq 0 ]] || { cat "$tmp/demo.out"; fail "the demo failed with status $rc"; }
  # World 1: from the line after the title's blank line up to the blank
  # line before "(exit status 0)".
  world=$(awk '
    /^World 1: / { getline; on = 1; next }
    on && /^\(exit status / { exit }
    on { print }
  ' "$tmp/demo.out" | sed '$ { /^$/d }')
  [[ -n "$world" ]] || { cat "$tmp/demo.out"; fail "no first world in the demo's output"; }
  without_system_line() { sed '2 s/.*/(system line)/'; }
  want=$(without_system_line <<<"$world")
  got=$(without_system_line <<<"$sample")
  if [[ "$want" != "$got" ]]; then
    echo "FAIL: the README's sample run (+) differs from the demo's first world (-)"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/  /' || true
    exit 1
  fi
  echo "PASS: the sample run is the demo's first world"
  ;;

install_line)
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # A machine that lacks every package: dpkg-query knows none, apt-get only
  # writes down how it was called, id says who we are.
  mkdir "$tmp/bin"
  # The fake programs expand their variables, not this script.
  printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
  # shellcheck disable=SC2016  # expanded by the fake program
  printf '#!/bin/sh\necho "apt-get $*" >>"$APT_LOG"\n' >"$tmp/bin/apt-get"
  # shellcheck disable=SC2016  # expanded by the fake program
  printf '#!/bin/sh\necho "$MORVIK_FAKE_UID"\n' >"$tmp/bin/id"
  chmod +x "$tmp/bin/"*
  run() {
    env PATH="$tmp/bin:$PATH" APT_LOG="$tmp/$1.log" MORVIK_FAKE_UID="$2" \
      bash "$source/scripts/ensure-deps.sh" test
  }
  rc=0
  out=$(run user 1000) || rc=$?
  [[ $rc -eq 1 ]] || fail "as a user, ensure-deps.sh ended with $rc, not 1: $out"
  [[ ! -e "$tmp/user.log" ]] || fail "as a user, ensure-deps.sh ran apt-get"
  [[ "$out" != *sudo* ]] || fail "the printed install line uses sudo: $out"
  grep -q 'as root' <<<"$out" || fail "the message does not say to run it as root: $out"
  line=$(sed -n 's/^  \(apt-get .*\)$/\1/p' <<<"$out")
  [[ -n "$line" ]] || fail "no indented apt-get line in: $out"
  [[ "$line" == "apt-get update && apt-get install -y --no-install-recommends "* ]] \
    || fail "the line does not update first and install without recommends: $line"
  # Run exactly as printed, by a root shell.
  env PATH="$tmp/bin:$PATH" APT_LOG="$tmp/printed.log" sh -c "$line"
  run root 0 >/dev/null
  same_lists "apt-get calls: the printed line (left) against the root path (right)" \
    "$(cat "$tmp/printed.log")" "$(cat "$tmp/root.log")"
  echo "PASS: $line"
  ;;

port_lines)
  # block_after TEXT: the README's code block that follows the line holding TEXT.
  block_after() {
    awk -v text="$1" '
      index($0, text) > 0 { seen = 1; next }
      seen && /^```/ { if (on) exit; on = 1; next }
      on { print }
    ' "$readme"
  }
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # A system where localhost resolves to nothing.
  mkdir "$tmp/bin"
  printf '#!/bin/sh\nexit 2\n' >"$tmp/bin/getent"
  chmod +x "$tmp/bin/getent"
  want=$(block_after "stop at once with")
  [[ -n "$want" ]] || fail "no block after \"stop at once with\" in the README"
  rc=0
  got=$(PATH="$tmp/bin:$PATH" sh "$source/scripts/check-localhost.sh") || rc=$?
  [[ $rc -eq 1 && "$got" == "$want" ]] || fail "check-localhost.sh printed \"$got\" (status $rc), the README says \"$want\""
  # The default port, held by another run, with a wait of 1 s, then told as
  # with the default folder and wait.
  port=47631
  grep -q "^set(MORVIK_LOOPBACK_PORT $port CACHE" "$source/cmake/services.cmake" \
    || fail "the default port is no longer $port"
  # shellcheck disable=SC2016  # the script's text, not an expansion
  wait=$(sed -n 's/.*wait=\${MORVIK_PORT_WAIT:-\([0-9]*\)}.*/\1/p' "$source/testbed/service/demo-services.sh")
  [[ -n "$wait" ]] || fail "no default of MORVIK_PORT_WAIT in testbed/service/demo-services.sh"
  want=$(block_after "then gives up:")
  [[ -n "$want" ]] || fail "no block after \"then gives up:\" in the README"
  # The other run holds the lock until a line reaches its FIFO; opened
  # read-write, the FIFO takes the line at once, also when the holder is gone.
  mkfifo "$tmp/release"
  release() { { echo go 1<>"$tmp/release"; } 2>/dev/null || true; }
  trap 'release; rm -rf "$tmp"' EXIT
  # shellcheck disable=SC2016  # expanded by the holder's shell
  flock "$tmp/morvik-port-$port.lock" sh -c 'echo held; read -r line <"$1"' hold "$tmp/release" >"$tmp/held" &
  holder=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s "$tmp/held" ]] && break
    sleep 0.1
  done
  rc=0
  # shellcheck disable=SC2016  # expanded by the inner shell
  got=$(MORVIK_LOCK_DIR=$tmp MORVIK_PORT_WAIT=1 bash -c '. "$1/testbed/service/demo-services.sh"; DEMO_PORT=$2; demo_lock_port' \
          lines "$source" "$port") || rc=$?
  release
  wait "$holder" || true
  got=${got//"$tmp/"/"/tmp/"}
  got=${got//" 1 s"/" $wait s"}
  [[ $rc -eq 1 ]] || fail "demo_lock_port ended with $rc, not 1: $got"
  same_lists "the lines of a run that waits: the README (left) against the scripts (right)" "$want" "$got"
  echo "PASS: the README's lines for localhost and the port's lock are the scripts'"
  ;;

*)
  fail "unknown check $check"
  ;;
esac
