#!/usr/bin/env bash
# plot_track.sh TABLE OUT.png
#
# Draws the shots of a veskaron table as a ground track: longitude (long_East)
# across, latitude (lat_North) up, each shot a dot coloured by its topography;
# beside it, the topography along the track on the same latitude axis.
# The table may be fixed-width, CSV or TSV (--format=fixed, csv or tsv); it
# must start with its column-name line (line 1 of VESKARON.PRM set to T) and
# hold column group 1 (long_East, lat_North, topography).
#
# Needs gnuplot, from the Debian package gnuplot-nox:
#   apt-get install gnuplot-nox
#
# A first line with a tab is a TSV table's, one with a comma a CSV table's
# (no column name holds either); the columns are found by their names. In a
# fixed table the names long_East, lat_North and topography end where their
# right-aligned fields end, so a column's field runs from just after the
# previous name to the end of its own name. Rows whose fields do not hold a
# number (a field of asterisks, for a value too wide for it; an empty field)
# are left out and counted. A track that crosses longitude 0 is drawn with
# longitudes from -180 to 180 so that it stays in one piece.
set -euo pipefail

usage() {
  echo "usage: $(basename "$0") TABLE OUT.png   (a fixed, CSV or TSV table with its column names)" >&2
  exit 2
}
fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

[ $# -eq 2 ] || usage
table=$1
out=$2

command -v gnuplot >/dev/null 2>&1 ||
  fail "gnuplot is not installed; install it with: apt-get install gnuplot-nox"
[ -f "$table" ] || fail "$table: no such file"
[ -r "$table" ] || fail "$table: cannot be read"
out_dir=$(dirname "$out")
[ -d "$out_dir" ] || fail "$out_dir: no such folder for the picture"
[ -w "$out_dir" ] || fail "$out_dir: the picture cannot be written there"
[ ! -d "$out" ] || fail "$out is a folder, not a picture file name"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Field positions of the three columns from the column-name line, then the
# shots as "longitude latitude topography" lines; the summary goes to
# $work/summary as shell assignments.
awk -v summary="$work/summary" '
  function number(s) {
    gsub(/ /, "", s)
    return s ~ /^-?([0-9]+\.?[0-9]*|\.[0-9]+)$/
  }
  NR == 1 {
    sub(/\r$/, "")
    if ($0 == "") { bad = "its first line is empty, not a column-name line"; exit }
    sep = index($0, "\t") ? "\t" : index($0, ",") ? "," : ""
    if (sep != "") {
      # CSV or TSV: each name its field number.
      count = split($0, header, sep)
      for (k = 1; k <= count; ++k) if (!(header[k] in first)) first[header[k]] = k
    }
    # Fixed: each name its end position; its field starts after the previous end.
    prev_end = 0; rest = sep == "" ? $0 : ""; offset = 0
    while (match(rest, /[^ ]+/)) {
      name = substr(rest, RSTART, RLENGTH)
      end = offset + RSTART + RLENGTH - 1
      if (!(name in first)) { first[name] = prev_end + 1; last[name] = end }
      prev_end = end
      offset += RSTART + RLENGTH - 1
      rest = substr(rest, RSTART + RLENGTH)
    }
    known = 0
    split("long_East lat_North topography TESKrange planet_rad c A SC_long SC_lat " \
          "SC_radius offndr EphemerisTime areod_lat areoid_rad shot pkt orbit hx hrlcl " \
          "s_phas s_inc emissn Rcorr PWT Sigopt Elaser PulseE Ref*T% bkgrd th_mV Wct " \
          "Ect R_wnd R_dly", names, " ")
    for (k in names) if (names[k] in first) ++known
    if (known == 0) {
      bad = "its first line is not a column-name line (write the table with line 1 of VESKARON.PRM set to T)"
      exit
    }
    missing = ""
    split("long_East lat_North topography", want, " ")
    for (k = 1; k <= 3; ++k)
      if (!(want[k] in first)) missing = missing " " want[k]
    if (missing != "") { bad = "the column-name line lacks the column(s)" missing; exit }
    next
  }
  NR == 2 && sep == "" { sub(/\r$/, ""); if ($0 ~ /^[- .]*$/) next }
  {
    sub(/\r$/, "")
    if (sep != "") {
      split($0, field, sep)
      lon = field[first["long_East"]]; lat = field[first["lat_North"]]; top = field[first["topography"]]
    } else {
      lon = substr($0, first["long_East"], last["long_East"] - first["long_East"] + 1)
      lat = substr($0, first["lat_North"], last["lat_North"] - first["lat_North"] + 1)
      top = substr($0, first["topography"], last["topography"] - first["topography"] + 1)
    }
    if (!number(lon) || !number(lat) || !number(top)) { ++skipped; next }
    lon += 0; lat += 0; top += 0
    ++n
    if (n == 1 || lon < lon_lo) lon_lo = lon
    if (n == 1 || lon > lon_hi) lon_hi = lon
    if (lon > 180) ++east_half
    print lon, lat, top
  }
  END {
    if (bad != "") { print "bad=\"" bad "\"" > summary; exit }
    if (NR == 0) { print "bad=\"it is empty\"" > summary; exit }
    printf "shots=%d\nskipped=%d\n", n, skipped > summary
    # Both sides of longitude 0 in use: draw -180..180 instead of 0..360.
    printf "wrap=%d\n", (n > 0 && lon_lo < 90 && lon_hi > 270) ? 1 : 0 > summary
  }
' "$table" >"$work/shots"

bad=""
shots=0
skipped=0
wrap=0
# shellcheck disable=SC1091
. "$work/summary"
[ -z "$bad" ] || fail "$table: $bad"
[ "$shots" -gt 0 ] || fail "$table: no shot rows to draw"

if [ "$wrap" -eq 1 ]; then
  awk '{ if ($1 > 180) $1 -= 360; print }' "$work/shots" >"$work/shots.wrapped"
  mv "$work/shots.wrapped" "$work/shots"
  lon_label="longitude (degrees East, -180 to 180)"
else
  lon_label="longitude (degrees East)"
fi

name=$(basename "$table")
plural() { if [ "$1" -eq 1 ]; then echo "$1 $2"; else echo "$1 $2s"; fi; }
subtitle=$(plural "$shots" shot)
[ "$skipped" -eq 0 ] || subtitle="$subtitle, $(plural "$skipped" row) without numbers left out"

rm -f "$out"
# (Standard output goes nowhere: gnuplot writes the picture there when it
# cannot open $out.)
gnuplot >/dev/null <<EOF || fail "gnuplot could not draw $out"
set terminal pngcairo size 1200,1000 font "DejaVu Sans,12" background "#ffffff"
set output "$out"
set datafile separator whitespace
set encoding utf8
# Low ground dark blue, through green and ochre, to pale summits.
set palette defined (0 "#1d2f6f", 0.22 "#2e86ab", 0.42 "#5aa469", 0.62 "#d8b04c", 0.82 "#a0522d", 1 "#efe6dc")
set autoscale fix
set autoscale cbfix
set offsets graph 0.05, graph 0.05, graph 0.02, graph 0.02
set grid xtics ytics lc rgb "#b4b4b4" lw 1 dt 2
set border 3 lc rgb "#404040"
set tics nomirror out
set key off
set multiplot title "${name//\"/\\\"}: ${subtitle}" noenhanced

# Left: the ground track, coloured by topography.
set lmargin at screen 0.09
set rmargin at screen 0.50
set tmargin at screen 0.92
set bmargin at screen 0.09
set title "ground track" noenhanced
set xlabel "$lon_label" noenhanced
set ylabel "latitude (degrees North, areocentric)" noenhanced
set format x "%.2f"
set format y "%.1f"
set xtics norotate
unset colorbox
plot "$work/shots" using 1:2:3 with points pt 7 ps 0.4 lc palette

# Right: the topography along the track, on the same latitude axis.
set lmargin at screen 0.56
set rmargin at screen 0.84
set title "topography along the track" noenhanced
set xlabel "topography (m)" noenhanced
set ylabel ""
set format x "%.0f"
set format y ""
set colorbox vertical user origin 0.88,0.25 size 0.025,0.5
set cblabel "topography (m)" noenhanced
plot "$work/shots" using 3:2:3 with points pt 7 ps 0.3 lc palette
unset multiplot
EOF
[ -s "$out" ] || fail "gnuplot wrote no picture to $out"
echo "$out: $subtitle"
