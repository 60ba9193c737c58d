# shellcheck shell=bash
# The cgroups of a test container (sourced by boot_test.sh, two of which
# parallel_test.sh runs at once).
#
# systemd-nspawn started outside any unit and told to keep it (--keep-unit
# --register=no) puts the container below its own cgroup CG: CG/payload for
# the container, CG/supervisor for itself. Two containers started from one
# cgroup share one payload tree, and each one's systemd then kills (or fails
# to kill) the other's services. So each container gets a fresh cgroup of
# its own in every hierarchy systemd uses: cgroups_make makes them,
# cgroups_enter_script gives the code that moves nspawn there before it
# starts, cgroups_remove removes them once the container has ended. CGROUPS
# holds the folders that cgroups_make made.

CGROUPS=()

# cgroup_hierarchies: prints, one a line, the folder of this shell's cgroup
# in each hierarchy systemd uses: the cgroup2 one, and cgroup's name=systemd
# one (a hybrid or legacy machine). Fails when there is none.
cgroup_hierarchies() {
  local fields i fstype super id controllers own found=1
  local v2='' v2_root='' v1='' v1_root=''
  while read -r -a fields; do
    for ((i = 6; i < ${#fields[@]}; i++)); do
      [[ "${fields[i]}" == - ]] && break
    done
    fstype=${fields[i + 1]:-} super=${fields[i + 3]:-}
    if [[ "$fstype" == cgroup2 && -z "$v2" ]]; then
      v2=${fields[4]} v2_root=${fields[3]}
    elif [[ "$fstype" == cgroup && ",$super," == *,name=systemd,* && -z "$v1" ]]; then
      v1=${fields[4]} v1_root=${fields[3]}
    fi
  done </proc/self/mountinfo
  while IFS=: read -r id controllers own; do
    if [[ -n "$v2" && "$id" == 0 && -z "$controllers" ]]; then
      cgroup_folder "$v2" "$v2_root" "$own" && found=0
    elif [[ -n "$v1" && "$controllers" == name=systemd ]]; then
      cgroup_folder "$v1" "$v1_root" "$own" && found=0
    fi
  done </proc/self/cgroup
  return "$found"
}

# cgroup_folder MOUNT ROOT OWN: prints the folder of the cgroup OWN (as
# /proc/self/cgroup names it) in the hierarchy mounted at MOUNT, whose
# mount shows the cgroup ROOT.
cgroup_folder() {
  local mount=$1 root=$2 own=$3
  if [[ "$root" != / && "$own/" == "$root/"* ]]; then own=${own#"$root"}; fi
  own=${own%/}
  [[ -d "$mount$own" ]] || return 1
  printf '%s\n' "$mount$own"
}

# cgroups_make NAME: a cgroup NAME below this shell's in each hierarchy,
# into CGROUPS. Fails (with the ones made removed) when one cannot be made.
cgroups_make() {
  local base
  while read -r base; do
    if ! mkdir "$base/$1"; then
      cgroups_remove
      return 1
    fi
    CGROUPS+=("$base/$1")
  done < <(cgroup_hierarchies)
  ((${#CGROUPS[@]} > 0))
}

# cgroups_enter_script: prints the shell code that, run as bash -c CODE NAME
# N FOLDER... COMMAND..., moves itself into the N cgroup FOLDERs and then
# becomes COMMAND: what it starts is in them from its first instruction.
# "0" is the writer.
cgroups_enter_script() {
  # shellcheck disable=SC2016  # expanded by that shell
  printf '%s\n' 'n=$1; shift
for ((i = 0; i < n; i++)); do echo 0 >"$1/cgroup.procs" || exit 125; shift; done
exec "$@"'
}

# cgroups_remove: removes the cgroups of CGROUPS, their children first, once
# nothing runs in them. Waits at most 10 s; what still runs there after 2 s
# is the container's and is killed. Fails naming what could not be removed.
cgroups_remove() {
  local dir tries left=
  for dir in "${CGROUPS[@]}"; do
    for ((tries = 0; tries < 100; tries++)); do
      find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [[ -d "$dir" ]] || break
      if ((tries == 20)); then
        find "$dir" -name cgroup.procs -exec cat {} + 2>/dev/null | while read -r pid; do
          kill -KILL "$pid" 2>/dev/null || true
        done
      fi
      sleep 0.1
    done
    [[ -d "$dir" ]] && left+=" $dir"
  done
  CGROUPS=()
  if [[ -n "$left" ]]; then
    echo "FAIL: cgroups left:$left"
    return 1
  fi
}
