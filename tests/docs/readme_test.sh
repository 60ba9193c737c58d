#!/usr/bin/env bash
# readme_test.sh CHECK SOURCE_DIR BUILD_DIR
#
# The facts that the README, the files of docs/ and the manual page state
# and that can drift from the tree, each checked against its one source.
# The checks read facts (names, texts, numbers, paths), never the sentences
# around them:
#   presets       the presets of docs/development.md's Presets table are
#                 those of CMakePresets.json, and every preset a command in
#                 the documents names exists
#   make_targets  every make target the documents name is in the Makefile,
#                 and every target of the Makefile is named in them
#   environment   the variables of the manual page's ENVIRONMENT are exactly
#                 those src/ reads
#   messages      the fixed lines of the manual page's Messages are texts
#                 that src/ prints
#   statuses      the exit statuses of the manual page's EXIT STATUS are
#                 exactly those the tool exits with
#   commands      the README's commands to try it are make targets that CI
#                 (.ci/run) runs, the test command among them
#   links         every relative link of the README and of docs/*.md
#                 resolves (file and heading), every docs/ path the README
#                 names exists, and the README links every docs/*.md
#   trust_places  the trust places that the manual page names are exactly,
#                 and in order, those of the code's table; the OpenSSL
#                 configuration places likewise; the README and docs/*.md
#                 name no other place; every quoted "no trusted certificates found"
#                 text lists the places as the code does
#   file_list     the package's files that the README, docs/development.md
#                 and the manual page name are what cmake --install
#                 installs, and docs/development.md names each of them
#   package_names the package files the README names are those that make
#                 package (build/package/) and make release (build/release/)
#                 make, and the two never share a name
#   sample_run    the README's sample run is what the demo's first world
#                 prints (all but the system line, which depends on the
#                 machine)
#   install_line  the line that scripts/ensure-deps.sh prints for a user who
#                 is not root installs, run as root, exactly what its root
#                 path installs, needs no sudo, and is the one the README
#                 quotes
#   port_lines    the lines that the scripts print for a localhost that does
#                 not resolve and for a run that waits for the port's lock
#                 and gives up are quoted, as printed for the default port,
#                 lock folder and wait, in the README or in docs/
# Each check is a function, check_CHECK, run as the script's one case.
# shellcheck disable=SC2317  # the checks run through test_expect_success
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
export LC_ALL=C.UTF-8

check=$1 source=$2 build=$3
readme="$source/README.md"
page="$source/docs/morvik.1"
docs=("$source"/docs/*.md)

# same_sets WHAT DOC CODE DOC_LIST CODE_LIST: two lists, one item a line,
# hold the same items; a failure names each item only one of them has.
same_sets() {
  local only_doc only_code
  only_doc=$(comm -23 <(sort -u <<<"$4") <(sort -u <<<"$5") | grep . | tr '\n' ' ' || true)
  only_code=$(comm -13 <(sort -u <<<"$4") <(sort -u <<<"$5") | grep . | tr '\n' ' ' || true)
  [[ -z "$only_doc$only_code" ]] && return 0
  echo "FAIL: $1"
  [[ -z "$only_doc" ]] || echo "  in $2 only: $only_doc"
  [[ -z "$only_code" ]] || echo "  in $3 only: $only_code"
  exit 1
}

# section FILE HEADING: the lines of the Markdown section under HEADING
# (the whole heading line, "## Presets"), up to the next heading of its level
# or above.
section() {
  awk -v head="$2" '
    BEGIN { level = index(head, " ") - 1 }
    $0 == head { on = 1; next }
    on && /^#+ / { n = index($0, " ") - 1; if (n <= level) exit }
    on { print }
  ' "$1"
}

# page_section NAME: the lines of the manual page's .SH (or .SS) NAME.
page_section() {
  awk -v name="$1" '
    /^\.S[HS] / { t = $0; sub(/^\.S[HS] /, "", t); gsub(/"/, "", t)
                  if (on && (substr($0, 1, 3) == ".SH" || kind == ".SS")) exit
                  if (t == name) { on = 1; kind = substr($0, 1, 3); next } }
    on { print }
  ' "$page"
}

# first_cells: the first backticked text of the first cell of each row of
# the Markdown table on standard input.
# shellcheck disable=SC2016  # the backticks are Markdown's
first_cells() {
  awk -F'|' '
    /^\|/ && $2 !~ /^ *-+ *$/ && match($2, /`[^`]+`/) { print substr($2, RSTART + 1, RLENGTH - 2) }'
}

# literals: every string literal of src/, one a line, without its quotes.
literals() {
  grep -rhoE '"([^"\\]|\\.)*"' "$source/src" --include='*.cpp' --include='*.h' --include='*.in' |
    sed 's/^"//; s/"$//' | sort -u
}

check_presets() {
  presets_of() { (cd "$source" && cmake "$@") | sed -n 's/^ *"\([^"]*\)".*/\1/p' | sort -u; }
  configure=$(presets_of --list-presets=configure)
  workflow=$(presets_of --workflow --list-presets)
  build_presets=$(presets_of --list-presets=build)
  table=$(section "$source/docs/development.md" "## Presets")
  listed=$(first_cells <<<"$table")
  [[ -n "$listed" ]] || fail "docs/development.md has no Presets table"
  same_sets "configure presets" "docs/development.md's Presets table" CMakePresets.json "$listed" "$configure"
  listed=$(awk -F'|' '/^\|/ && $3 ~ /^ *yes *$/' <<<"$table" | first_cells)
  same_sets "workflow presets (Workflow: yes)" "docs/development.md's Presets table" CMakePresets.json "$listed" "$workflow"
  # Every command in the documents that names a preset.
  while read -r file kind name; do
    case "$kind" in
      workflow) list=$workflow ;;
      build) list=$build_presets ;;
      *) list=$configure ;;
    esac
    grep -qxF "$name" <<<"$list" || fail "${file#"$source"/} runs a $kind preset \"$name\" that CMakePresets.json does not have"
  done < <(grep -oE 'cmake (--workflow |--build )?--preset [a-z]+' "$readme" "${docs[@]}" |
             sed -E 's/:cmake --(workflow|build) --preset / \1 /; s/:cmake --preset / configure /' | sort -u)
}

check_make_targets() {
  targets=$(grep -E '^[a-z][a-z -]*:([^=]|$)' "$source/Makefile" | cut -d: -f1 | tr ' ' '\n' | grep . | sort -u)
  # `make TARGET` in the text, and lines of code blocks that run make.
  # shellcheck disable=SC2016  # the backticks are Markdown's
  named=$(
    for file in "$readme" "${docs[@]}"; do
      grep -oE '`make( [a-z][a-z-]*)?`' "$file" | tr -d '`' || true
      awk '/^```/ { on = !on; next } on && /^make( |$)/ { print $1 " " $2 }' "$file"
    done | sed -E 's/^make ?//; s/ +$//' | sort -u)
  [[ -n "$named" ]] || fail "the documents name no make target"
  while read -r target; do
    [[ -n "$target" ]] || continue  # plain make: the first target
    grep -qxF "$target" <<<"$targets" \
      || fail "\"make $target\" is named in $(grep -lE "(\`|^)make $target( |\`|\$)" "$readme" "${docs[@]}" | sed "s|^$source/||" | tr '\n' ' ')but the Makefile has no target $target"
  done <<<"$named"
  # Every target but the default ones, which plain make runs.
  while read -r target; do
    case "$target" in all | build) continue ;; esac
    grep -qxF "$target" <<<"$named" || fail "the Makefile's target $target is named in neither the README nor docs/*.md"
  done <<<"$targets"
}

check_environment() {
  # env("NAME") and (secure_)getenv("NAME") in the console and the TLS
  # client, lookUp(env, "NAME") in the runner, and OpenSSL's two names for
  # the trust store.
  read_names=$(
    {
      grep -rhoE '\b((secure_)?get)?env\("[A-Z][A-Z0-9_]*"\)' "$source/src" | grep -oE '"[A-Z0-9_]+"' || true
      grep -rhoE '\blookUp\([^)]*"[A-Z][A-Z0-9_]*"\)' "$source/src" | grep -oE '"[A-Z0-9_]+"' || true
      if grep -rq 'X509_get_default_cert_file_env' "$source/src"; then echo '"SSL_CERT_FILE"'; fi
      if grep -rq 'X509_get_default_cert_dir_env' "$source/src"; then echo '"SSL_CERT_DIR"'; fi
    } | tr -d '"' | sort -u)
  for known in NO_COLOR TERM PATH SSL_CERT_FILE OPENSSL_MODULES; do
    grep -qxF "$known" <<<"$read_names" || fail "the scan of src/ did not find $known: its patterns no longer match the sources"
  done
  # The variables the page describes: the tags (.TP, .TQ) of its ENVIRONMENT.
  in_page=$(page_section ENVIRONMENT | awk '/^\.T[PQ]/ { tag = 1; next } tag && /^\.B / { print $2 } { tag = 0 }')
  same_sets "environment variables" "the manual page's ENVIRONMENT" "the variables src/ reads" "$in_page" "$read_names"
}

check_messages() {
  all=$(literals)
  # printed TEXT: src/ holds TEXT as a literal, or as two literals that
  # join at a blank ("stopped by " and "SIGTERM").
  printed() {
    local text=$1 head rest i
    grep -qxF -- "$text" <<<"$all" && return 0
    for ((i = 1; i < ${#text}; i++)); do
      [[ "${text:i-1:1}" == " " ]] || continue
      head=${text:0:i} rest=${text:i}
      grep -qxF -- "$head" <<<"$all" && grep -qxF -- "$rest" <<<"$all" && return 0
    done
    return 1
  }
  # The page's Messages: the tags, .B TEXT or the first argument of .BR.
  in_page=$(page_section Messages | awk '/^\.TP/ { tag = 1; next } tag && /^\.BR? / { print } { tag = 0 }' |
              sed -E 's/^\.BR? //; s/^"([^"]*)".*/\1/')
  [[ -n "$in_page" ]] || fail "the manual page has no Messages"
  while IFS= read -r text; do
    printed "$text" || fail "the manual page's Messages name \"$text\", which src/ does not print"
  done <<<"$in_page"
}

check_statuses() {
  # _exit(N) and _exit(kName) with constexpr int kName = N, anywhere in src/.
  code=$(
    grep -rhoE '\b_exit\([0-9]+\)' "$source/src" | grep -oE '[0-9]+' || true
    while read -r name; do
      grep -rhoE "constexpr int $name = [0-9]+;" "$source/src" | grep -oE '[0-9]+' \
        || fail "no constexpr int $name in src/ for _exit($name)"
    done < <(grep -rhoE '\b_exit\(k[A-Za-z0-9]+\)' "$source/src" | sed -E 's/.*\((.*)\)/\1/' | sort -u)
  )
  [[ -n "$code" ]] || fail "no _exit call found in src/: the scan no longer matches the sources"
  in_page=$(page_section "EXIT STATUS" | awk '/^\.TP/ { tag = 1; next } tag && /^\.B [0-9]+$/ { print $2 } { tag = 0 }')
  same_sets "exit statuses" "the manual page's EXIT STATUS" "src/'s _exit calls" "$in_page" "$code"
}

check_commands() {
  # The README's code blocks made of make commands only (and their
  # comments): the commands to try it.
  commands=$(awk '
    /^```/ { if (on) { if (ok && n) printf "%s", block; on = 0 } else { on = 1; ok = 1; n = 0; block = "" } next }
    on && /^ *#/ { next }
    on && /^make / { sub(/ *#.*/, ""); block = block $0 "\n"; n++; next }
    on && NF { ok = 0 }
  ' "$readme")
  [[ -n "$commands" ]] || fail "the README has no block of make commands to try it"
  grep -qxF "make test" <<<"$commands" || fail "the README's commands to try it do not include the test command, make test: $(tr '\n' ',' <<<"$commands")"
  while IFS= read -r command; do
    grep -qxF "$command" "$source/.ci/run" || fail "the README's command \"$command\" is not run by CI (.ci/run)"
  done <<<"$commands"
}

check_links() {
  # slugs FILE: the anchors of its headings, as GitHub makes them.
  slugs() {
    grep -E '^#+ ' "$1" | sed -E 's/^#+ +//' | tr '[:upper:]' '[:lower:]' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
  }
  count=0
  for file in "$readme" "${docs[@]}"; do
    where=${file#"$source"/}
    while IFS= read -r link; do
      [[ -n "$link" ]] || continue
      case "$link" in http://* | https://* | mailto:*) continue ;; esac
      target=${link%%#*} anchor=
      [[ "$link" == *"#"* ]] && anchor=${link#*#}
      if [[ -z "$target" ]]; then target=$file; else target=$(dirname "$file")/$target; fi
      [[ -e "$target" ]] || fail "$where links to $link, which does not exist"
      if [[ -n "$anchor" ]]; then
        slugs "$target" | grep -qxF "$anchor" || fail "$where links to $link: ${target#"$source"/} has no heading #$anchor"
      fi
      count=$((count + 1))
    done < <(grep -oE '\]\([^) ]+\)' "$file" | sed -E 's/^\]\(//; s/\)$//')
  done
  # shellcheck disable=SC2016  # the backticks are Markdown's
  while IFS= read -r path; do
    [[ -e "$source/$path" ]] || fail "the README names $path, which does not exist"
  done < <(grep -oE '`docs/[^`]+`' "$readme" | tr -d '`' | sort -u)
  for file in "${docs[@]}"; do
    name=${file#"$source"/}
    grep -qF "]($name" "$readme" || fail "the README does not link $name"
  done
}

check_trust_places() {
  # The code's trust places: the literals of the trust-places table, a
  # header of its own where there is one, else the function of the trust
  # store that lists /etc/ssl/certs.
  mapfile -t tables < <(find "$source/src" -name trust_places.h | sort)
  if [[ ${#tables[@]} -gt 0 ]]; then
    from=${tables[0]#"$source"/}
    code=$(grep -ohE '"/etc/[^"]*"' "${tables[@]}" || true)
  else
    mapfile -t files < <(grep -rlF '"/etc/ssl/certs"' "$source/src" --include='*.cpp' | sort)
    [[ ${#files[@]} -gt 0 ]] || fail "no trust_places.h in src/ and no source file naming \"/etc/ssl/certs\""
    from="the function listing /etc/ssl/certs in ${files[*]#"$source"/}"
    code=$(awk '
      /^[^ \t}#\/].*\{$/ { body = ""; on = 1 }
      on { body = body $0 "\n" }
      on && /^\}/ { if (body ~ /"\/etc\/ssl\/certs"/) printf "%s", body; on = 0 }
    ' "${files[@]}" | grep -oE '"/etc/[^"]*"' || true)
  fi
  config=$(grep -rhoE '"/etc/[^"]*openssl\.cnf"' "$source/src" --include='*.cpp' --include='*.h' | tr -d '"' | awk '!seen[$0]++')
  code=$(tr -d '"' <<<"$code" | grep -v '\.cnf$' | awk '!seen[$0]++' || true)
  [[ -n "$code" ]] || fail "no trust place found in $from"
  [[ -n "$config" ]] || fail "no OpenSSL configuration place (\"/etc/...openssl.cnf\") found in src/"

  # places FILE...: the /etc/ssl and /etc/pki paths named, in order of first
  # mention (roff's \- read as -, a closing punctuation mark dropped).
  places() {
    sed 's/\\-/-/g' "$@" | grep -oE '/etc/(ssl|pki)(/[A-Za-z0-9._-]*[A-Za-z0-9_-])*' | awk '!seen[$0]++'
  }
  doc=docs/morvik.1
  named=$(places "$source/$doc")
  trust=$(grep -v '\.cnf$' <<<"$named" || true)
  conf=$(grep '\.cnf$' <<<"$named" || true)
  same_sets "trust places" "$doc" "$from" "$trust" "$code"
  expect_text "$code" "$trust" "the order of the trust places in $doc (expected: the code's)" || exit 1
  same_sets "OpenSSL configuration places" "$doc" src/ "$conf" "$config"
  expect_text "$config" "$conf" "the order of the OpenSSL configuration places in $doc (expected: the code's)" || exit 1
  for doc in "$readme" "${docs[@]}"; do
    while IFS= read -r place; do
      [[ -n "$place" ]] || continue
      grep -qxF "$place" <<<"$code"$'\n'"$config" \
        || fail "${doc#"$source"/} names $place, which is neither a trust place of $from nor an OpenSSL configuration place"
    done < <(places "$doc")
  done
  # The text of a store that holds nothing lists the places in this order.
  want=$(paste -sd, <<<"$code" | sed 's/,/, /g')
  while IFS= read -r quoted; do
    [[ "$quoted" == "$want" ]] \
      || fail "a document quotes \"no trusted certificates found in $quoted\"; the code's places give \"$want\""
  done < <(cat "$readme" "${docs[@]}" "$page" | sed 's/\\-/-/g' | tr '\n' ' ' |
             grep -oE 'no trusted certificates found in /etc[^;]*;' | sed -E 's/^no trusted certificates found in //; s/;$//; s/ +/ /g')
}

check_file_list() {
  tmp=
  temp_dir tmp docs-files
  # Installed as the packages install it, under /usr, into a scratch root;
  # cmake --install writes only its install_manifest.txt into the build.
  if ! DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    fail "cmake --install $build failed (build the target morvik first)"
  fi
  installed=$(cd "$tmp/root" && find . ! -type d | sed 's|^\.||' | sort)
  [[ -n "$installed" ]] || fail "cmake --install installed nothing"
  for doc in README.md docs/development.md docs/morvik.1; do
    while IFS= read -r path; do
      [[ -n "$path" ]] || continue
      if [[ "$path" == */ ]]; then
        [[ -d "$tmp/root$path" ]] || fail "$doc names the folder $path, which the packages do not have"
      else
        grep -qxF "$path" <<<"$installed" || fail "$doc names $path, which the packages do not install"
      fi
    done < <(sed 's/\\-/-/g' "$source/$doc" | grep -oE '/usr/(bin|lib|share)/[A-Za-z0-9._/-]*morvik[A-Za-z0-9._/-]*' | sed -E 's/[.]$//' | sort -u)
  done
  while IFS= read -r path; do
    grep -qF -e "\`$path\`" -e "\`${path##*/}\`" "$source/docs/development.md" \
      || fail "the packages install $path, which docs/development.md does not name"
  done <<<"$installed"
}

check_package_names() {
  # shellcheck source=scripts/release/tables.sh
  . "$source/scripts/release/tables.sh"
  # shellcheck source=scripts/release/pack.sh
  . "$source/scripts/release/pack.sh"
  system_names=''
  release_names=''
  for arch in $(target_arches) ARCH; do
    rpm_arch=RPMARCH
    [[ $arch == ARCH ]] || rpm_arch=$(target_field "$arch" rpm_arch)
    system_names+="$(pack_name system deb "$arch")"$'\n'"$(pack_name system rpm "$rpm_arch")"$'\n'
    release_names+="$(pack_name release deb "$arch")"$'\n'"$(pack_name release rpm "$rpm_arch")"$'\n'
    release_names+="$(pack_name release tar "$arch")"$'\n'
  done
  both=$(comm -12 <(sort -u <<<"$system_names") <(sort -u <<<"$release_names") | grep . || true)
  [[ -z "$both" ]] || fail "make package and make release both name a package $both"
  named=$(grep -oE 'morvik[A-Za-z0-9._-]*[.](deb|rpm|tar[.]gz)' "$source/README.md" | sort -u)
  [[ -n "$named" ]] || fail "the README names no package file"
  while IFS= read -r name; do
    grep -qxF "$name" <<<"$system_names$release_names" \
      || fail "the README names the package $name, which neither make package nor make release makes"
  done <<<"$named"
  while IFS= read -r path; do
    case $path in
      build/package/*) grep -qxF "${path#build/package/}" <<<"$system_names" ;;
      build/release/*) grep -qxF "${path#build/release/}" <<<"$release_names" ;;
    esac || fail "the README puts $path where its packager does not"
  done < <(grep -oE 'build/(package|release)/morvik[A-Za-z0-9._-]*' "$source/README.md" | sort -u)
}

check_sample_run() {
  need_command openssl openssl
  tmp=
  temp_dir tmp docs-sample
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
  # The README's code block that begins with the run's first line, the banner.
  banner=$(head -n 1 <<<"$world")
  sample=$(awk -v first="$banner" '
    /^```/ { if (on) exit; block = 1; started = 0; next }
    block && !started { started = 1; if ($0 == first) on = 1; else block = 0 }
    on { print }
  ' "$readme")
  [[ -n "$sample" ]] || fail "no code block in the README begins with the banner \"$banner\""
  without_system_line() { sed '2 s/.*/(system line)/'; }
  expect_text "$(without_system_line <<<"$world")" "$(without_system_line <<<"$sample")" \
    "the README's sample run (actual) against the demo's first world (expected)" || exit 1
}

check_install_line() {
  tmp=
  temp_dir tmp docs-install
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
  head="apt-get update && apt-get install -y --no-install-recommends "
  [[ "$line" == "$head"* ]] || fail "the line does not update first and install without recommends: $line"
  grep -qxF "${head}PACKAGE..." "$readme" \
    || fail "the README does not quote the printed line as \"${head}PACKAGE...\" (printed: $line)"
  # Run exactly as printed, by a root shell.
  env PATH="$tmp/bin:$PATH" APT_LOG="$tmp/printed.log" sh -c "$line"
  run root 0 >/dev/null
  expect_text "$(cat "$tmp/root.log")" "$(cat "$tmp/printed.log")" \
    "the apt-get calls of the printed line (actual) against the root path's (expected)" || exit 1
}

check_port_lines() {
  # quoted LINE WHAT: LINE stands as a line of its own in the README or in
  # docs/*.md, and no line there that begins with its first three words
  # differs from it (a stale copy).
  quoted() {
    local lead alike
    lead=$(cut -d' ' -f1-3 <<<"$1")
    alike=$(awk -v lead="$lead" -v line="$1" 'index($0, lead) == 1 && $0 != line { print FILENAME ":" FNR ": " $0 }' \
              "$readme" "${docs[@]}")
    if ! grep -qxF -- "$1" "$readme" "${docs[@]}"; then
      echo "FAIL: neither the README nor docs/*.md quotes what $2 prints:"
    elif [[ -n "$alike" ]]; then
      echo "FAIL: a document quotes an older form of what $2 prints:"
    else
      return 0
    fi
    echo "  printed: $1"
    [[ -z "$alike" ]] || printf '%s\n' "${alike//"$source/"/"  quoted:  "}"
    exit 1
  }
  tmp=
  temp_dir tmp docs-port
  # A system where localhost resolves to nothing.
  mkdir "$tmp/bin"
  printf '#!/bin/sh\nexit 2\n' >"$tmp/bin/getent"
  chmod +x "$tmp/bin/getent"
  rc=0
  got=$(PATH="$tmp/bin:$PATH" sh "$source/scripts/check-localhost.sh") || rc=$?
  [[ $rc -eq 1 ]] || fail "check-localhost.sh ended with $rc, not 1, where localhost does not resolve: $got"
  while IFS= read -r line; do quoted "$line" scripts/check-localhost.sh; done <<<"$got"
  # The default port, held by another run, with a wait of 1 s, then told as
  # with the default folder and wait.
  port=47631
  grep -q "^set(MORVIK_LOOPBACK_PORT $port CACHE" "$source/cmake/services.cmake" \
    || fail "the default port is no longer $port"
  # shellcheck disable=SC2016  # the script's text, not an expansion
  wait=$(sed -n 's/.*wait=\${MORVIK_PORT_WAIT:-\([0-9]*\)}.*/\1/p' "$source/testbed/service/demo-services.sh")
  [[ -n "$wait" ]] || fail "no default of MORVIK_PORT_WAIT in testbed/service/demo-services.sh"
  # The other run holds the lock until a line reaches its FIFO; opened
  # read-write, the FIFO takes the line at once, also when the holder is gone.
  mkfifo "$tmp/release"
  release() { { echo go 1<>"$tmp/release"; } 2>/dev/null || true; }
  at_exit release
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
  while IFS= read -r line; do quoted "$line" "a run that waits for the port's lock"; done <<<"$got"
}

declare -F "check_$check" >/dev/null || fail "unknown check $check"
test_expect_success "$check" "check_$check"
test_done
