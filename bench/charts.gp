# Draws one tree's chart of a bench run: a panel per group of commands
# (import, extract, verify, ...), one bar per command with its mean time in
# seconds, blobloader's bars in blue, its peers' in grey, the probes of the
# machine's limits in orange; each panel has its own scale.
# Called by bench/run.sh, which reads report.py's NAME.panels and sets:
#   datafile  report.py's NAME.dat (one block per panel: "COMMAND" SECONDS KIND)
#   outfile   the PNG to write
#   label     the tree's name, the chart's title
#   heading   the run's line under the title (commit, load average)
#   n         the number of panels; t1 ... tN their titles
set terminal pngcairo size 1500, (n > 3 ? 900 : 470) font "DejaVu Sans,11"
set output outfile
set linetype 1 lc rgb "#1f5fa8"
set linetype 2 lc rgb "#9a9a9a"
set linetype 3 lc rgb "#e08a1e"
set style fill solid 0.85 border -1
set boxwidth 0.7
set grid ytics lc rgb "#dddddd"
set xtics rotate by -30 nomirror font ",10"
set ytics nomirror
set key off
set ylabel "seconds"
set multiplot layout (n > 3 ? 2 : 1), (n < 3 ? n : 3) \
    title sprintf("%s: mean time of each command (blue: blobloader, grey: peers, orange: probes)\n%s", label, heading)
do for [i = 1:n] {
  # stats leaves out what lies outside the ranges set: the last panel's.
  set autoscale xy
  stats datafile index (i - 1) using 2 nooutput
  set yrange [0:STATS_max * 1.22]
  set title value(sprintf("t%d", i))
  plot datafile index (i - 1) using 0:2:($3 + 1):xtic(1) with boxes lc variable, \
       '' index (i - 1) using 0:2:(sprintf("%.3f", $2)) with labels offset 0, 0.8 font ",10"
}
unset multiplot
