#!/usr/bin/env bash
# screenshot.sh BUILD_DIR [OUT.png]: the picture of a coloured run for the
# README (default docs/morvik-run.png), made from the real output of the demo.
#
# The demo runs in a fixed-size tmux window on a private tmux server; its
# screen, colours included, is captured with capture-pane -e, turned into
# an HTML page by a small SGR-to-HTML converter below, and photographed by
# headless Chromium. Nothing is installed here; it needs the Debian packages
#   tmux chromium perl-base fonts-dejavu-core fonts-vlgothic
# (the last for the Japanese closing line). Like the demo, it builds nothing:
# build the targets morvik-loopback and morvik_test_service first.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [OUT.png]" >&2
  exit 2
fi
source_dir=$MORVIK_SOURCE_DIR
build=$(cd "$1" && pwd)
out=${2:-$source_dir/docs/morvik-run.png}

missing=()
for tool in tmux chromium perl; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ! fc-list 2>/dev/null | grep -qi 'VL Gothic'; then
  missing+=(fonts-vlgothic)
fi
[[ ${#missing[@]} -eq 0 ]] ||
  fail "missing: ${missing[*]}; install with: apt-get install tmux chromium fonts-vlgothic"

cols=120
rows=60
# At exit the private tmux server is ended, then its folder removed.
tmp=
temp_dir tmp shot
socket="$tmp/tmux"
stop_tmux() { tmux -S "$socket" kill-server 2>/dev/null || true; }
at_exit stop_tmux

# The pane's command signals the end, then waits so that the screen stays
# until it has been captured; kill-server ends it.
tmux -S "$socket" -f /dev/null new-session -d -x "$cols" -y "$rows" -s demo \
  "cd '$source_dir' && scripts/demo.sh '$build'; echo \$? >'$tmp/status'; tmux -S '$socket' wait-for -S demo-done; read -r _"
timeout 120 tmux -S "$socket" wait-for demo-done || fail "the demo did not finish within 120 s"
status=$(cat "$tmp/status")
if [[ "$status" != 0 ]]; then
  tmux -S "$socket" capture-pane -p -t demo -S - -E -
  fail "the demo failed (status $status); no picture made"
fi
tmux -S "$socket" capture-pane -p -e -J -t demo -S - -E - >"$tmp/screen.ansi"

# SGR to HTML: the codes tmux writes back (reset, bold, the 8 and 16 colours
# and their defaults, 256-colour indexes), everything else ignored.
perl -e '
  use strict; use warnings;
  my @pal = map { "#$_" } qw(2e3436 ef2929 8ae234 fce94f 729fcf ad7fa8 34e2e2 d3d7cf
                             555753 ff5555 a6f36a fff27a 8fb7ff d7a6d3 7ff0f0 ffffff);
  for my $r (0..5) { for my $g (0..5) { for my $b (0..5) {
    push @pal, sprintf("#%02x%02x%02x", map { $_ ? 55 + 40 * $_ : 0 } $r, $g, $b) } } }
  push @pal, sprintf("#%02x%02x%02x", (8 + 10 * $_) x 3) for 0..23;
  my ($fg, $bg, $bold) = (undef, undef, 0);
  my $open = 0;
  binmode STDIN, ":utf8"; binmode STDOUT, ":utf8";
  my @lines = <STDIN>;
  pop @lines while @lines && $lines[-1] =~ /^\s*$/;
  my ($html, $widest) = ("", 0);
  for my $line (@lines) {
    chomp $line;
    (my $bare = $line) =~ s/\e\[[0-9;]*m//g;
    # East Asian characters take two cells.
    my $cells = length($bare) + (() = $bare =~ /[\x{1100}-\x{11ff}\x{2e80}-\x{a4cf}\x{ac00}-\x{d7a3}\x{f900}-\x{faff}\x{ff00}-\x{ff60}]/g);
    $widest = $cells if $cells > $widest;
    for my $piece (split /(\e\[[0-9;]*m)/, $line) {
      if ($piece =~ /^\e\[([0-9;]*)m$/) {
        my @c = length $1 ? split(/;/, $1, -1) : (0);
        while (@c) {
          my $c = shift(@c); $c = 0 if $c eq "";
          if ($c == 0) { ($fg, $bg, $bold) = (undef, undef, 0) }
          elsif ($c == 1) { $bold = 1 }
          elsif ($c == 22) { $bold = 0 }
          elsif ($c >= 30 && $c <= 37) { $fg = $c - 30 }
          elsif ($c == 39) { $fg = undef }
          elsif ($c >= 40 && $c <= 47) { $bg = $c - 40 }
          elsif ($c == 49) { $bg = undef }
          elsif ($c >= 90 && $c <= 97) { $fg = $c - 90 + 8 }
          elsif ($c >= 100 && $c <= 107) { $bg = $c - 100 + 8 }
          elsif (($c == 38 || $c == 48) && @c >= 2 && $c[0] == 5) {
            shift @c; my $i = shift @c; if ($c == 38) { $fg = $i } else { $bg = $i } }
        }
        next;
      }
      next unless length $piece;
      $piece =~ s/&/&amp;/g; $piece =~ s/</&lt;/g; $piece =~ s/>/&gt;/g;
      my @style;
      if (defined $fg) {
        my $f = ($bold && $fg < 8) ? $fg + 8 : $fg;
        push @style, "color:$pal[$f]";
      }
      push @style, "background:$pal[$bg]" if defined $bg;
      push @style, "font-weight:bold" if $bold;
      $html .= @style ? "<span style=\"" . join(";", @style) . "\">$piece</span>" : $piece;
    }
    $html .= "\n";
  }
  print "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n",
    "html,body{margin:0;background:#1d1f21}\n",
    "pre{margin:0;padding:14px 18px;color:#d3d7cf;font:14px/18px \"DejaVu Sans Mono\",\"VL Gothic\",monospace}\n",
    "</style></head><body><pre>$html</pre></body></html>\n";
  open(my $count, ">", $ARGV[0]) or die "$ARGV[0]: $!"; print $count scalar(@lines), " $widest\n";
' "$tmp/lines" <"$tmp/screen.ansi" >"$tmp/page.html"
read -r lines widest <"$tmp/lines"

# 14 px DejaVu Sans Mono is 8.43 px a column; 18 px a line, plus padding.
width=$(( widest * 843 / 100 + 36 + 8 ))
height=$(( lines * 18 + 28 ))
# Headless windows much lower than this do not show the whole page.
(( height >= 300 )) || height=300
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
profile=$tmp/chromium
mkdir "$profile"
timeout 60 chromium --headless --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" "${sandbox[@]}" --hide-scrollbars \
  --force-device-scale-factor=1 --window-size="$width,$height" \
  --screenshot="$tmp/shot.png" "file://$tmp/page.html" >"$tmp/chromium.log" 2>&1 || {
  cat "$tmp/chromium.log"
  fail "chromium made no picture"
}
cp "$tmp/shot.png" "$out"
size=$(stat -c %s "$out")
echo "$out: ${width}x${height}, $size bytes"
if (( size > 200 * 1024 )); then
  echo "warning: larger than 200 KiB" >&2
fi
