#!/bin/bash
# unit_test.sh verify|debian13|exec BUILD_DIR SOURCE_DIR VERSION TOOLCHAIN_TOKEN
#
# Installs the build with cmake --install into a scratch prefix (the unit's
# ExecStart then names the binary there) and checks the installed unit:
#   verify  systemd-analyze verify finds nothing to say about it, and
#           systemd-analyze security rates its sandbox at most 2.5;
#   debian13
#           the same rating by Debian 13's systemd (257), in a cached
#           Debian 13 root with systemd (testbed/roots), under an overlay
#           mount that goes with its mount namespace;
#   exec    its settings make it a gate (a oneshot that stays active, run as
#           root, ordered but not bound to the network and the client's
#           daemon, enabled by nothing), and its ExecStart line, run under
#           env -i with only what systemd gives the service (its default
#           PATH stood in for by a scratch folder, what User= brings, the
#           unit's Environment=), exits with 255, which systemd counts as a
#           failure, and writes no colour sequence. Its nordvpn is the client
#           simulator, which like the real client stops at once without
#           HOME, answering as a client whose daemon is not running.
# Nothing is installed on the system; cmake --install writes only its
# install_manifest.txt into the build tree.
set -euo pipefail

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
mode=$1 build=$2 source=$3 version=$4 token=$5

[[ "$mode" != verify ]] || need_command systemd-analyze systemd

tmp=
temp_dir tmp unit

prefix="$tmp/usr"
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  fail "cmake --install failed"
fi
unit="$prefix/lib/systemd/system/morvik.service"
[[ -f "$unit" ]] || fail "cmake --install put no unit at ${unit#"$tmp"/}"

if [[ "$mode" == verify ]]; then
  # verify also checks that the Documentation= page exists, with man.
  opts=()
  if command -v man >/dev/null; then
    export MANPATH="$prefix/share/man"
  else
    not_run "the manual page of Documentation= (man is not installed: package man-db)"
    opts+=(--man=no)
  fi
  rc=0
  out=$(systemd-analyze verify "${opts[@]}" "$unit" 2>&1) || rc=$?
  if [[ $rc -ne 0 || -n "$out" ]]; then
    printf '%s\n' "$out"
    fail "systemd-analyze verify (status $rc)"
  fi
  echo "PASS: systemd-analyze verify: nothing to report"
  # The sandbox's rating, read from the file alone (systemd 250 on); the
  # booted container's systemd rates the installed unit too (boot_test.sh).
  if systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
    out=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) || true
    score=$(sed -n 's/^.*Overall exposure level for morvik.service: \([0-9.]*\) .*$/\1/p' <<<"$out")
    [[ -n "$score" ]] || { printf '%s\n' "$out"; fail "systemd-analyze security gave no exposure level"; }
    awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' || { printf '%s\n' "$out"; fail "exposure $score is above 2.5"; }
    echo "PASS: systemd-analyze security: exposure $score (at most 2.5)"
  else
    not_run "the exposure rating (this systemd-analyze rates no unit file by itself: --offline, systemd 250)"
  fi
  end_checks
fi

if [[ "$mode" == debian13 ]]; then
  # shellcheck source=testbed/roots/roots.sh
  . "$source/testbed/roots/roots.sh"
  missing=$(roots_missing)
  if [[ -z "$missing" ]] && ! grep -qw overlay /proc/filesystems; then
    missing="the kernel has no overlay file system"
  fi
  if [[ -z "$missing" ]] && ! command -v unshare >/dev/null; then
    missing="unshare is not installed (package util-linux)"
  fi
  [[ -z "$missing" ]] || skip "cannot make a Debian 13 root here: $missing"
  roots_path trixie amd64 systemd || fail "could not make the Debian 13 root"
  mkdir "$tmp/upper" "$tmp/work" "$tmp/root"
  cp "$unit" "$tmp/morvik.service"
  # shellcheck disable=SC2016  # expanded by the inner shell
  out=$(unshare --mount --propagation private bash -c '
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/root" || exit 1
    cp "$2/morvik.service" "$2/root/tmp/morvik.service"
    chroot "$2/root" systemd-analyze --version | head -n 1
    chroot "$2/root" systemd-analyze security --offline=yes --no-pager /tmp/morvik.service 2>&1
  ' rate "$ROOTS_PATH" "$tmp") || true
  score=$(sed -n 's/^.*Overall exposure level for morvik.service: \([0-9.]*\) .*$/\1/p' <<<"$out")
  [[ -n "$score" ]] || { printf '%s\n' "$out"; fail "Debian 13's systemd-analyze security gave no exposure level"; }
  awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' || { printf '%s\n' "$out"; fail "exposure $score is above 2.5"; }
  echo "PASS: $(head -n 1 <<<"$out"): systemd-analyze security: exposure $score (at most 2.5)"
  exit 0
fi

# values SECTION KEY: every value of KEY in SECTION, one a line; a line
# that ends in a backslash goes on on the next, the backslash read as a
# blank (as systemd reads it).
values() {
  awk -v section="[$1]" -v key="$2" '
    /^[ \t]*[#;]/ && held == "" { next }
    /\\$/ { held = held substr($0, 1, length($0) - 1) " "; next }
    { line = held $0; held = "" }
    line ~ /^[ \t]*$/ { next }
    line ~ /^\[/ { in_section = (line == section); next }
    in_section && index(line, key "=") == 1 { print substr(line, length(key) + 2) }
  ' "$unit"
}

expect_text oneshot "$(values Service Type)" "Type"
expect_text yes "$(values Service RemainAfterExit)" "RemainAfterExit"
expect_text "" "$(values Service SuccessExitStatus)" "SuccessExitStatus"
expect_text root "$(values Service User)" "User"
after=" $(values Unit After | tr '\n' ' ') "
for want in network-online.target nordvpnd.service snap.nordvpn.nordvpnd.service; do
  [[ "$after" == *" $want "* ]] || fail "After= lacks $want:$after"
done
for key in Requires Requisite BindsTo PartOf Upholds; do
  expect_text "" "$(values Unit "$key")" "$key (ordering only)"
done
if grep -q '^\[Install\]' "$unit"; then fail "the unit has an [Install] section"; fi

# One command: a shell line that writes to the journal (and waits), then
# becomes the tool, its $0, by exec.
exec_start=$(values Service ExecStart)
[[ "$(wc -l <<<"$exec_start")" == 1 ]] || fail "more than one ExecStart=: $exec_start"
[[ "$exec_start" == "/bin/sh -c '"*"' "* ]] || fail "ExecStart= is not a /bin/sh -c line: $exec_start"
tool=${exec_start##*"' "}
expect_text "$prefix/bin/morvik" "$tool" "ExecStart's \$0, the tool"
script=${exec_start#"/bin/sh -c '"}
script=${script%"' $tool"}
# The shell's script as systemd hands it over: "$$" is its escape of "$".
script=${script//\$\$/\$}

# What systemd gives a service of User=root: root's home and shell from
# the user database; a unit without User= gets none of it. The home is a
# folder of the test's own here: the client makes its folder in it.
environment=()
if [[ "$(values Service User)" == root ]]; then
  IFS=: read -r _ _ _ _ _ _ root_shell < <(getent passwd root)
  mkdir "$tmp/root"
  environment+=(HOME="$tmp/root" USER=root LOGNAME=root SHELL="${root_shell:-/bin/sh}")
fi
while read -r line; do
  [[ -n "$line" ]] || continue
  [[ "$line" != *[\"\'\\]* ]] || fail "Environment= with quotes is not read here: $line"
  read -r -a words <<<"$line"
  environment+=("${words[@]}")
done < <(values Service Environment)

# The client: the simulator, whose daemon socket is missing.
mkdir "$tmp/bin" "$tmp/sim"
ln -s "$source/testbed/client/nordvpn" "$tmp/bin/nordvpn"
ln -s "$(command -v uname)" "$tmp/bin/uname"
for program in readlink sleep; do ln -s "$(command -v "$program")" "$tmp/bin/$program"; done
daemon_missing="Couldn't find /run/nordvpn/nordvpnd.sock. To fix the issue, you may need to reinstall the app.
The NordVPN background service isn't running. Execute the \"systemctl enable --now nordvpnd\" command with root privileges to start the background service. If you're using NordVPN in an environment without systemd (a container, for example), use the \"/etc/init.d/nordvpn start\" command."
printf '%s\n' "$daemon_missing" >"$tmp/sim/status.out"
echo 1 >"$tmp/sim/status.exit"

# The client's answer (exit status 1) in the error style with a line end of
# its own, then the failure.
want="morvik $version
$token $(uname -a)
$daemon_missing

nordvpn plz
status 255"

# What the service's environment may hold besides: nothing, or everything
# that asks for colour (a manager's DefaultEnvironment=, say). The unit's
# Environment= comes last, as systemd applies it. NORDVPN_SIM_DIR is the
# simulator's own.
cases=(
  "bare|"
  "colour asked for|TERM=xterm-256color COLORTERM=truecolor FORCE_COLOR=1 TERM_PROGRAM=iTerm.app"
)
for case in "${cases[@]}"; do
  name=${case%%|*}
  read -r -a inherited <<<"${case#*|}"
  set +e
  got=$(cd "$tmp" && env -i PATH="$tmp/bin" NORDVPN_SIM_DIR="$tmp/sim" "${inherited[@]}" \
          "${environment[@]}" /bin/sh -c "$script" "$tool" </dev/null; echo "status $?")
  set -e
  expect_text "$want" "$got" "ExecStart output ($name)"
  if [[ "$got" == *$'\e'* ]]; then fail "colour sequence in the output ($name)"; fi
done

echo "PASS: as root with its HOME, a failed check exits with 255, which marks the unit failed; no colour"

# A snap's nordvpn, a link to the snap program (what /snap/bin/nordvpn
# is): one line says so before the check, which then fails as the client
# fails in the sandbox.
mkdir "$tmp/snap"
printf '#!/bin/sh\necho "cannot read mount namespace identifier of pid 1: Permission denied" >&2\nexit 1\n' \
  >"$tmp/snap/snap"
chmod +x "$tmp/snap/snap"
ln -s snap "$tmp/snap/nordvpn"
snap_line="nordvpn is the snap client ($tmp/snap/nordvpn), which cannot run in the sandbox of morvik.service: \
the check fails; run morvik by hand or from a service of your own, or install the .deb or .rpm of the client \
(man morvik)"
# The shell's part alone: the tool stood in for by true.
got=$(cd "$tmp" && env -i PATH="$tmp/snap:$tmp/bin" "${environment[@]}" /bin/sh -c "$script" /bin/true \
        </dev/null 2>&1; echo "shell status $?")$'\n'
expect_text "$snap_line"$'\n'"shell status 0"$'\n' "$got" "the shell with a snap client"
echo "PASS: a snap client: one line says so before the check"

# The client's daemon still connecting (its auto-connect, done 2 s from
# now): the shell waits, says so once, asks at most once a second, and
# goes on to the tool (true here) once the client says it is connected.
mkdir "$tmp/sim-connecting"
echo $((EPOCHSECONDS + 2)) >"$tmp/sim-connecting/autoconnect"
wait_line="nordvpn status says Status: Connecting: waiting for the daemon to finish connecting before the check, \
asking once a second, at most until the start time-out of morvik.service"
started=$SECONDS
got=$(cd "$tmp" && env -i PATH="$tmp/bin" NORDVPN_SIM_DIR="$tmp/sim-connecting" "${environment[@]}" \
        /bin/sh -c "$script" /bin/true </dev/null 2>&1; echo "shell status $?")$'\n'
expect_text "$wait_line"$'\n'"shell status 0"$'\n' "$got" "the shell while the daemon connects"
calls=$(sort -u "$tmp/sim-connecting/calls")
expect_text status "$calls" "the client's calls while the daemon connects"
n=$(wc -l <"$tmp/sim-connecting/calls")
((n >= 2 && n <= SECONDS - started + 1)) || fail "$n status calls in $((SECONDS - started)) s"
echo "PASS: while the daemon connects: one line, $n status calls in $((SECONDS - started)) s, then the check"
