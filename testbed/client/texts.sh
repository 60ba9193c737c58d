# shellcheck shell=bash
# The Linux `nordvpn` client's texts as it prints them to a pipe, read from
# texts.tsv beside this file (one row per text and release), and what the
# client does before it answers. Sourced by the client simulator
# (testbed/client/nordvpn). client_say KEY prints one text; the text_
# functions below put a few together.
#
# Which release speaks is set by client_profile (below): client_version is the
# release as a number, major * 10000 + minor * 100 + patch (50300 for 5.3.0),
# and client_short is 1 for the simulator's own short form of 5.3: the status
# stops after "Current technology" and has no pause time, as the demo and the
# older tests show it. A release for which a text is not known makes
# text_unknown end the script with status 3, so a test never meets an
# invented text.

client_texts_file=${BASH_SOURCE[0]%/*}/texts.tsv
declare -A client_texts=()

# client_load_texts VERSION: client_texts[KEY] becomes the TEXT of KEY's row
# with the highest FROM at or below VERSION (a key's rows stand in the order
# of their FROM, so the last such row is the one).
client_load_texts() {
  local key from text
  client_texts=()
  while IFS=$'\t' read -r key from text; do
    [[ -n "$key" && "$key" != \#* ]] && ((from <= $1)) && client_texts[$key]=$text
  done <"$client_texts_file"
}

# client_say KEY [NAME=VALUE...]: prints KEY's text of this release, each
# {NAME} filled in with its VALUE.
client_say() {
  local text=${client_texts[$1]-- ${1//_/ }} item end=$'\n'
  shift
  if [[ "$text" == - || "$text" == "- "* ]]; then
    text_unknown "${text#- }"
  fi
  [[ -n "$text" ]] || return 0
  if [[ "$text" == *'\c' ]]; then
    text=${text%'\c'}
    end=
  fi
  text=${text//$'\\\\'/$'\1'}
  text=${text//'\n'/$'\n'}
  text=${text//'\r'/$'\r'}
  text=${text//$'\1'/\\}
  for item; do
    text=${text//"{${item%%=*}}"/"${item#*=}"}
  done
  printf '%s%s' "$text" "$end"
}

client_version=50300 client_short=1 client_release=5.3

# client_profile NAME: "" or "default" (the short form of 5.3), or a release
# "X.Y" or "X.Y.Z" from 3.16.0 on ("5.3", "3.17"). Returns 1 for anything else.
client_profile() {
  local major minor patch rest
  client_short=0
  case "$1" in
    "" | default)
      client_version=50300 client_short=1 client_release=5.3
      client_load_texts "$client_version"
      return 0
      ;;
  esac
  IFS=. read -r major minor patch rest <<<"$1"
  [[ -z "$rest" && "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ && "${patch:-0}" =~ ^[0-9]+$ ]] || return 1
  ((minor < 100 && ${patch:-0} < 100)) || return 1
  client_version=$((10#$major * 10000 + 10#$minor * 100 + 10#${patch:-0}))
  client_release=$1
  ((client_version >= 31600)) || return 1
  client_load_texts "$client_version"
}

from() { ((client_version >= $1)); }  # from 3.18.0: from 31800

text_unknown() {
  printf 'nordvpn simulator: no known text of release %s for %s\n' "$client_release" "$1" >&2
  exit 3
}

# Whether this release stops, before anything else, for a home directory it
# does not know (its text: home_missing, on standard error).
client_home_missing() {
  if from 31700 && ! from 31800; then
    [[ -z "${XDG_CONFIG_HOME:-}" && -z "${HOME:-}" ]]
  else
    [[ -z "${HOME:-}" ]]
  fi
}

# client_config_dir STAMP ARG...: what the client does first with its own
# files, once it knows its home: makes $HOME/.config/nordvpn (mode 0700,
# parents as needed) and appends a line to its log cli.log there (the
# simulator's own: "STAMP nordvpn ARG..."), a failed write passed over. Returns 1 after the fatal line (time stamp STAMP)
# on standard error when HOME names nothing or the folder cannot be made.
# Known of release 5.3 on; older ones make nothing here.
client_config_dir() {
  from 50300 || return 0
  local home=${HOME%"${HOME##*[!/]}"}
  if [[ ! -e "${home:-/}" ]]; then
    client_say no_home stamp="$1" >&2
    return 1
  fi
  local folder=$home/.config/nordvpn
  if ! client_make_folder "$folder"; then
    client_say config_dir_failed stamp="$1" reason="$REPLY" >&2
    return 1
  fi
  local IFS=' ' line
  printf -v line '%s nordvpn %s\n' "$1" "${*:2}"
  if [[ -n "${client_log_limit:-}" ]]; then client_rotate_log "$folder" "${#line}" || return 0; fi
  { printf '%s' "$line" >>"$folder/cli.log"; } 2>/dev/null || true
}

# client_rotate_log FOLDER LENGTH: the log's rotation, when a line of LENGTH
# bytes would take cli.log past client_log_limit bytes (the real client's
# limit is 100 MB): the log becomes the backup cli-STAMP.log, a new cli.log
# gets the owner of the old (a chown: no capability needed for the file's
# own owner), and the backup is gzipped, the compressed file given the same
# owner, the backup removed. A failed chown of the new log loses the line
# (returns 1); of the compressed file, leaves the backup uncompressed. What
# happened is appended to the file client_log_record names.
client_rotate_log() {
  local folder=$1 log=$1/cli.log size owner backup
  size=$(stat -c %s -- "$log" 2>/dev/null) || return 0
  ((size + $2 > client_log_limit)) || return 0
  owner=$(stat -c %u:%g -- "$log")
  printf -v backup '%s/cli-%(%Y-%m-%dT%H-%M-%S)T.log' "$folder" -1
  mv -- "$log" "$backup" || return 0
  : >"$log"
  if ! chown -- "$owner" "$log" 2>>"${client_log_record:-/dev/null}"; then
    echo "rotated; the new log kept no owner: a line lost" >>"${client_log_record:-/dev/null}"
    return 1
  fi
  gzip -c -- "$backup" >"$backup.gz" || return 0
  if ! chown -- "$owner" "$backup.gz" 2>>"${client_log_record:-/dev/null}"; then
    rm -f -- "$backup.gz"
    echo "rotated; the backup left uncompressed" >>"${client_log_record:-/dev/null}"
    return 0
  fi
  rm -f -- "$backup"
  echo "rotated; the backup compressed" >>"${client_log_record:-/dev/null}"
}

# client_make_folder PATH: PATH and its missing parents made, each mode 0700,
# from the top down; when one cannot be, REPLY is the client's words for it:
# "mkdir PATH: REASON" with the first folder that failed and the system's
# reason in lower case ("mkdir /root/.config: read-only file system").
client_make_folder() {
  local path=$1 error
  [[ -d "$path" ]] && return 0
  if [[ -e "$path" ]]; then
    REPLY="mkdir $path: not a directory"
    return 1
  fi
  local parent=${path%/*}
  if [[ -n "$parent" && "$parent" != "$path" ]]; then
    client_make_folder "$parent" || return 1
  fi
  error=$(LC_ALL=C mkdir -m 0700 -- "$path" 2>&1) && return 0
  [[ -d "$path" ]] && return 0
  error=${error##*: }
  REPLY="mkdir $path: ${error,}"
  return 1
}

# The daemon's socket file is missing (a stopped service).
text_daemon_missing() {
  client_say daemon_missing
  client_say service_advice
}

# text_status STATE [COUNTRY NUMBER HOSTNAME IP CITY]: the status; the server
# lines only when STATE is Connected.
text_status() {
  client_say "status_$1"
  if [[ "$1" == Paused && "$client_short" == 0 ]]; then
    client_say status_pause_left
  fi
  [[ "$1" == Connected ]] || return 0
  client_say status_server country="$2" number="$3"
  client_say status_details host="$4" ip="$5" country="$2" city="$6"
  [[ "$client_short" == 0 ]] || return 0
  client_say status_tail
}

# text_killswitch_set enabled|disabled [old]: "old" forces the wording of the
# releases before 4.3.0.
text_killswitch_set() {
  if [[ "${2:-}" == old ]] && from 40300; then
    local -A client_texts=()
    client_load_texts 40299
  fi
  client_say killswitch_set setting="$1"
}
