# Draws the scaling series of run.sh. Called as: gnuplot -e "data='DIR'; img='DIR'" plots.gp
set terminal pngcairo size 1500,470 font "DejaVu Sans,11" noenhanced
set datafile separator ","
set key top left box opaque
set grid
set pointsize 1.3
set offsets 0, 0, graph 0.06, 0

# --- one configuration file of growing size --------------------------------------------------
set output img."/scaling-file.png"
set multiplot layout 1,3 title "tunrig validate, one hub file of N MiB (peer sections of ~105 bytes)"

set title "time (median)"
set xlabel "file size (MiB)"
set ylabel "seconds"
set xrange [0:*]
set yrange [0:*]
plot data."/scaling-file.csv" every ::1 using 1:5 with linespoints lw 2 pt 7 title "tunrig validate", \
     "" every ::1 using 1:7 with linespoints lw 2 pt 5 dt 2 title "write floor (same writes)"

set title "cost per input byte (flat = linear)"
set key bottom left
set ylabel "ns per byte"
plot data."/scaling-file.csv" every ::1 using 1:8 with linespoints lw 2 pt 7 title "tunrig validate", \
     "" every ::1 using 1:($7 * 1e9 / $2) with linespoints lw 2 pt 5 dt 2 title "write floor"

set title "peak RSS above the file size"
set key top left
set ylabel "MiB"
set yrange [0:10]
plot data."/scaling-file.csv" every ::1 using 1:($10/1024) with linespoints lw 2 pt 7 title "tunrig validate", \
     8 with lines lw 1 dt 2 lc rgb "red" title "goal: 8 MiB"
set yrange [0:*]
unset multiplot

# --- a tree of growing number of files --------------------------------------------------------
set output img."/scaling-tree.png"
set multiplot layout 1,3 title "tunrig validate, a tree of N node files (~265 bytes each, 100 per directory)"

set logscale x 10
set xrange [50:200000]
set format x "10^{%L}"
set format x "%.0s%c"

set title "time (median), log-log"
set xlabel "files"
set ylabel "seconds"
set logscale y 10
set yrange [*:*]
plot data."/scaling-tree.csv" every ::1 using 1:4 with linespoints lw 2 pt 7 title "tunrig validate", \
     "" every ::1 using 1:6 with linespoints lw 2 pt 5 dt 2 title "find -iname '*.conf' -exec cat"

set title "cost per file (flat = linear)"
set key bottom left
set ylabel "µs per file"
unset logscale y
set yrange [0:*]
plot data."/scaling-tree.csv" every ::1 using 1:7 with linespoints lw 2 pt 7 title "tunrig validate", \
     "" every ::1 using 1:($6 * 1e6 / $1) with linespoints lw 2 pt 5 dt 2 title "find + cat"

set title "peak RSS"
set key top left
set ylabel "MiB"
plot data."/scaling-tree.csv" every ::1 using 1:($8/1024) with linespoints lw 2 pt 7 title "tunrig validate"
unset multiplot

# --- a network of growing number of nodes -----------------------------------------------------
set output img."/scaling-network.png"
set multiplot layout 1,3 title "tunrig audit, a network of N nodes (node file and two key files each, 100 per directory)"

set logscale x 10
set xrange [150:200000]
set format x "%.0s%c"

set title "time (median), log-log"
set xlabel "nodes"
set ylabel "seconds"
set logscale y 10
set yrange [*:*]
plot data."/scaling-network.csv" every ::1 using 1:3 with linespoints lw 2 pt 7 title "tunrig audit", \
     "" every ::1 using 1:5 with linespoints lw 2 pt 5 dt 2 title "read + derive (C, one thread)"

set title "cost per node (flat = linear)"
set key bottom left
set ylabel "µs per node"
unset logscale y
set yrange [0:*]
plot data."/scaling-network.csv" every ::1 using 1:6 with linespoints lw 2 pt 7 title "tunrig audit", \
     "" every ::1 using 1:($5 * 1e6 / $1) with linespoints lw 2 pt 5 dt 2 title "read + derive"

set title "peak RSS"
set key top left
set ylabel "MiB"
plot data."/scaling-network.csv" every ::1 using 1:($7/1024) with linespoints lw 2 pt 7 title "tunrig audit"
unset multiplot
