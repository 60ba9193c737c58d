# shellcheck shell=bash
# tables.sh: the readers of the packaging tables (sourced, after
# scripts/lib.sh). Each prints; none sets a variable.
#
#   target_arches                the Debian architectures of the release
#                                targets (packaging/targets.tsv), one a line,
#                                in the table's order
#   target_row ARCH              ARCH's row as it stands, or fails
#   target_field ARCH COLUMN     one field of ARCH's row, empty for "-";
#                                fails for an unknown architecture or column
#   package_field NAME [FLAVOUR] one field of packaging/control: NAME-FLAVOUR
#                                when the file has it, else NAME; Description
#                                prints the body, its "." lines empty
#   package_files FLAVOUR KIND [PREFIX]
#                                the files of one package (packaging/files.tsv):
#                                FLAVOUR system (make package) or release,
#                                KIND deb, rpm or tar; each as PREFIX/PATH
#                                (PREFIX /usr unless given), sorted, with its
#                                mode and rpm mark: "PATH MODE MARK FROM"
#                                separated by tabs (cut -f1 for the paths)
#
# The source tree is MORVIK_SOURCE_DIR (scripts/lib.sh sets it).

tables_dir() { printf '%s/packaging\n' "$MORVIK_SOURCE_DIR"; }

target_arches() {
  awk -F'\t' '!/^#/ && NF && !header { header = 1; next } !/^#/ && NF { print $1 }' "$(tables_dir)/targets.tsv"
}

target_row() {
  awk -F'\t' -v arch="$1" '!/^#/ && $1 == arch { print; found = 1 } END { exit !found }' "$(tables_dir)/targets.tsv"
}

target_field() {
  awk -F'\t' -v arch="$1" -v column="$2" '
    /^#/ || !NF { next }
    !header { header = 1; for (i = 1; i <= NF; i++) if ($i == column) c = i; if (!c) exit 2; next }
    $1 == arch { found = 1; if ($c != "-") print $c; exit }
    END { if (!c) exit 2; if (!found) exit 1 }' "$(tables_dir)/targets.tsv" || {
    echo "no field $2 of the architecture $1 in packaging/targets.tsv" >&2
    return 1
  }
}

package_field() {
  awk -v want="$1" -v flavour="${2:-}" '
    /^#/ { next }
    /^[^ \t]/ { name = $0; sub(/:.*/, "", name); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                if (name == want "-" flavour) { special = value; sname = name } else if (name == want) plain = value
                if (want == "Description" && name == want) body = 1; else body = 0; next }
    body { line = substr($0, 2); if (line == ".") line = ""; text = text line "\n" }
    END { if (want == "Description") printf "%s", text
          else if (sname != "") print special; else if (plain != "") print plain; else exit 1 }' \
    "$(tables_dir)/control" || { echo "no field $1 in packaging/control" >&2; return 1; }
}

package_files() {
  local flavour=$1 kind=$2 prefix=${3-/usr}
  awk -F'\t' -v in_="$flavour.$kind" -v prefix="$prefix" -v src="$MORVIK_SOURCE_DIR" '
    /^#/ || !NF { next }
    !header { header = 1; next }
    $5 ~ /^file[?]:/ && system("test -e \"" src "/" substr($5, 7) "\"") != 0 { next }
    $4 == "all" || (" " $4 " ") ~ (" " in_ " ") { print prefix "/" $1 "\t" $2 "\t" $3 "\t" $5 }' \
    "$(tables_dir)/files.tsv" | LC_ALL=C sort
}
