#!/usr/bin/env bash
# Whole-process benchmarks of vorbelconv-cli beside cp, in the same run.
#
#   bench/run.sh [BUILD_DIR]        (default: build-bench beside this script's parent)
#
# 1. big maps, each converted beside cp of the same file and beside
#    bin/io_floor, which only writes as many bytes as the new file has (the
#    write floor) or also renames and reads the old file (the read/write
#    floor), and, for comparison, dd, a copy through its own memory:
#    a map of 2048 x 2048 cells with 7 properties (about 67 MB); the same
#    size with 31 definitions, 24 of which have no value slot (their planes
#    of zeros are left as holes); a map of 4096 x 4096 cells (about 268 MB);
#    and the first map with its cells at 16 offsets modulo 4096 in the file
#    (the slowest against the fastest);
# 2. a batch of 10,000 maps of 8 x 8 cells in one vorbelconv-cli call
#    against cp -r of the folder; and, to show what of it is the file
#    system's, bin/batch_floor (the same file-system calls without the
#    conversion) against cp -r, and the conversion against batch_floor;
# 3. the peak memory of converting each big map;
# 4. the system calls of converting one small map, beside those of a copy,
#    and what a conversion reads of its files (strace -y): of the old map,
#    at most 1.05 times its size, and nothing of the new file, for the
#    small map, a map of 300 x 300 cells (two pieces) and the map of run 1;
# 5. and 6. where the window is built (bin/gui_bench): listing a folder of
#    100,000 files, and a batch of 5,000 maps in the window against the
#    same batch on the command line;
# 7. whole archives: -r over 100 folders of 100 small maps with -j 4
#    against -j 1, the 10,000 maps of run 2 in one folder with -j 4 against
#    -j 1, 8 maps of 1024 x 1024 with -j 4 against -j 1, --verify of the map
#    of run 1 against its conversion, and -r over the 100 folders against
#    one call naming the same files;
# 8. where the window is built: the longest time the window cannot repaint
#    while it converts the map of run 1, on this disk and on a slow one;
# 9. the picture of a map (bin/vorbelconv-thumbnailer at 256 pixels) beside
#    the conversion of the same map: the map of 4096 x 4096 cells of run 1
#    (of 2048 x 2048 with HUGE_SIDE=0), the same map converted, and a map of
#    64 x 64 cells; and the peak memory of the first.
#
# The commands of a benchmark run in the same rounds, the order rotating
# from one round to the next; each works on a fresh copy of the input,
# made (and synced) outside the timing. The figure is the median of RUNS
# rounds. Environment: RUNS (default 5, at least 5), WORK_DIR (default
# BUILD_DIR/bench-work, on the same disk as the build), SHM=1 to repeat runs
# 1 and 2 in /dev/shm, BIG_SIDE (2048), BIG_PROPS (7), HUGE_SIDE (4096, 0 to
# leave it out), OFFSETS (the 16 cell offsets), SMALL_COUNT (10000),
# SMALL_SIDE (8), GUI_FILES (100000), GUI_MAPS (5000), NO_GUI=1 to skip 5,
# 6 and 8, TREE_FOLDERS (100) and TREE_MAPS (100) for run 7, NO_ARCHIVE=1 to
# skip it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
build=$(cd "$build" && pwd)
cli=$build/bin/vorbelconv-cli
genmap=$build/bin/genmap
floor=$build/bin/batch_floor
io_floor=$build/bin/io_floor
thumbnailer=$build/bin/vorbelconv-thumbnailer
for exe in "$cli" "$genmap" "$floor" "$io_floor" "$thumbnailer"; do
  [ -x "$exe" ] || { echo "run.sh: $exe is missing; build it first (make bench)" >&2; exit 2; }
done

runs=${RUNS:-5}
[ "$runs" -ge 5 ] || runs=5
work=${WORK_DIR:-$build/bench-work}
big_side=${BIG_SIDE:-2048}
big_props=${BIG_PROPS:-7}
huge_side=${HUGE_SIDE:-4096}
read -r -a offsets <<<"${OFFSETS:-0 1 8 15 16 17 31 32 64 256 1024 2048 3072 4064 4080 4095}"
small_count=${SMALL_COUNT:-10000}
small_side=${SMALL_SIDE:-8}

# Puts the microseconds since the epoch in the variable named $1, without
# starting a process or a subshell.
now_us() { local t=$EPOCHREALTIME; printf -v "$1" '%d' $((10#${t/[.,]/})); }

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ms() { awk -v us="$1" 'BEGIN {printf "%.1f", us / 1000}'; }

list_ms() { local x out=(); for x; do out+=("$(ms "$x")"); done; echo "${out[*]}"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

verdict() { awk -v v="$1" -v goal="$2" 'BEGIN {print (v <= goal) ? "met" : "MISSED"}'; }

rows=()
add_row() { rows+=("$(printf '%-44s %12s %12s %8s %8s  %s' "$@")"); }

# Times "$@" in the current shell and puts the microseconds it took in
# $took; stops the script when the command fails. Neither the timing nor
# the command runs in a subshell: the fork of one, and the copying of its
# pages that follows, would be timed with the command, and slow it.
took=0
timed() {
  local t0 t1
  now_us t0
  "$@"
  now_us t1
  took=$((t1 - t0))
}

# The commands of the big-map runs work on $1/big.vbl, a fresh copy of
# their map. No subshell here, so that each starts one process.
convert_big() { "$cli" "$1/big.vbl" >"$1/log.txt"; }
copy_big() { cp "$1/big.vbl" "$1/big.copy"; }
# A copy that, like the conversion, passes every byte through the program's
# memory: cp hands the copy to the kernel (copy_file_range), which a
# program that changes the bytes cannot.
dd_big() { dd if="$1/big.vbl" of="$1/big.copy" bs=256K status=none; }
# The write floor: a new file of as many bytes as the conversion's
# ($new_bytes); of its data only, the bytes that the conversion writes
# ($new_data), extended over the holes to the same size. The read/write
# floor also renames the old file and reads it.
write_floor() { "$io_floor" write "$1/big.new" "$new_bytes"; }
write_floor_data() { "$io_floor" write "$1/big.new" "$new_data" "$new_bytes"; }
rw_floor() { "$io_floor" copy "$1/big.vbl" "$new_bytes"; }
convert_batch() {
  local dir=$1/small
  (cd "$dir" && "$cli" "${batch_names[@]}" >../log.txt)
}
copy_batch() { cp -r "$1/small" "$1/small.copy"; }
floor_batch() {
  local dir=$1/small
  (cd "$dir" && "$floor" "${batch_names[@]}" >../log.txt)
}

# Run 7: a tree of folders, the same maps named one by one, eight mid-sized
# maps, and a converted map with its backup to verify.
tree_r() { (cd "$1" && "$cli" -r "${@:2}" tree >log.txt); }
tree_j1() { tree_r "$1" -j 1; }
tree_j4() { tree_r "$1" -j 4; }
tree_named() { (cd "$1" && "$cli" "${tree_names[@]}" >log.txt); }
batch_j1() { (cd "$1/small" && "$cli" -j 1 "${batch_names[@]}" >../log.txt); }
batch_j4() { (cd "$1/small" && "$cli" -j 4 "${batch_names[@]}" >../log.txt); }
mid_j1() { (cd "$1/mid" && "$cli" -j 1 ./*.vbl >../log.txt); }
mid_j4() { (cd "$1/mid" && "$cli" -j 4 ./*.vbl >../log.txt); }
verify_big() { "$cli" --verify "$1/done.vbl" >"$1/log.txt"; }
# Run 9: the picture of DIR/big.vbl, as a file manager asks for it.
picture_big() { "$thumbnailer" -s 256 "$1/big.vbl" "$1/big.png"; }

fresh_tree() { rm -rf "$1" && mkdir -p "$1" && cp -r "$input/tree" "$1/tree" && sync; }
fresh_mid() { rm -rf "$1" && mkdir -p "$1" && cp -r "$input/mid" "$1/mid" && sync; }
# The map of run 1 to convert, and its conversion with its backup to verify.
fresh_verify() {
  rm -rf "$1" && mkdir -p "$1" && cp "$input/big.vbl" "$1/big.vbl" &&
    cp "$input/done.vbl" "$input/done.bak" "$1/" && sync
}
fresh_batch() { rm -rf "$1" && mkdir -p "$1" && cp -r "$input/small" "$1/small" && sync; }
fresh_map() { rm -rf "$2" && mkdir -p "$2" && cp "$1" "$2/big.vbl" && sync; }

# Runs each command given as "NAME|MAP|FUNCTION" once per round, for RUNS
# rounds, the order rotating from one round to the next; each runs as
# FUNCTION DIR on a fresh, synced copy DIR/big.vbl of MAP. The microseconds
# of each run go to took_by[NAME].
declare -A took_by
run_rounds() {
  local base=$1
  shift
  local specs=("$@") n=$# r j name map fn
  for ((j = 0; j < n; j++)); do
    IFS='|' read -r name map fn <<<"${specs[j]}"
    took_by[$name]=""
  done
  for ((r = 0; r < runs; r++)); do
    for ((j = 0; j < n; j++)); do
      IFS='|' read -r name map fn <<<"${specs[(j + r) % n]}"
      fresh_map "$map" "$base/x"
      timed "$fn" "$base/x"
      took_by[$name]+="$took "
    done
  done
  rm -rf "$base/x"
}

# Adds a row for the medians of the runs named ours and theirs, against a
# goal for their ratio (- for none).
row() {
  local title=$1 ours=$2 theirs=$3 theirs_name=$4 goal=$5
  local ma mb r goal_text="<= ${goal}x" result
  # shellcheck disable=SC2086
  ma=$(median ${took_by[$ours]})
  # shellcheck disable=SC2086
  mb=$(median ${took_by[$theirs]})
  r=$(ratio "$ma" "$mb")
  result=$(verdict "$r" "$goal")
  if [ "$goal" = - ]; then goal_text="-" result="for comparison"; fi
  # shellcheck disable=SC2086
  add_row "$title" "$(ms "$ma") ms" "$(ms "$mb") ms" "${r}x" "$goal_text" \
    "$result (vs $theirs_name; each run, ms: $(list_ms ${took_by[$ours]}) | $(list_ms ${took_by[$theirs]}))"
}

# Sets new_bytes and new_data to the size of the new file of a map and
# the bytes it takes on the disk, from a conversion that must succeed.
measure_new() {
  local check=$work/check
  fresh_map "$1" "$check"
  convert_big "$check"
  grep -q ' converted\.$' "$check/log.txt" || { echo "run.sh: $1 was not converted" >&2; exit 1; }
  new_bytes=$(stat -c %s "$check/big.vbl")
  new_data=$(($(stat -c %b "$check/big.vbl") * 512))
  ((new_data <= new_bytes)) || new_data=$new_bytes
  rm -rf "$check"
}

# Runs the two commands of one benchmark alternately, runs rounds, and adds a
# table row with both medians and their ratio against a goal.
compare() {
  local title=$1 goal=$2 fresh=$3 ours=$4 theirs=$5 theirs_name=$6 base=$7
  local a=() b=() i
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      $fresh "$base/cp"; timed $theirs "$base/cp"; b+=("$took")
      $fresh "$base/conv"; timed $ours "$base/conv"; a+=("$took")
    else
      $fresh "$base/conv"; timed $ours "$base/conv"; a+=("$took")
      $fresh "$base/cp"; timed $theirs "$base/cp"; b+=("$took")
    fi
  done
  local ma mb r
  ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
  r=$(ratio "$ma" "$mb")
  local goal_text="<= ${goal}x" result
  result=$(verdict "$r" "$goal")
  if [ "$goal" = - ]; then goal_text="-" result="for comparison"; fi
  add_row "$title" "$(ms "$ma") ms" "$(ms "$mb") ms" "${r}x" "$goal_text" \
    "$result (vs $theirs_name; each run, ms: $(list_ms "${a[@]}") | $(list_ms "${b[@]}"))"
  rm -rf "$base/cp" "$base/conv"
}

echo "Preparing the inputs in $work ..."
rm -rf "$work"
mkdir -p "$work"
input=$work/input
mkdir -p "$input"
"$genmap" --props "$big_props" map "$big_side" "$big_side" "$input/big.vbl"
# 31 kept definitions, of which the last 24 take no value slot of the cells.
"$genmap" --props 31 --dropped 0 map "$big_side" "$big_side" "$input/slotless.vbl"
if ((huge_side > 0)); then
  "$genmap" --props "$big_props" map "$huge_side" "$huge_side" "$input/huge.vbl"
fi
for k in "${offsets[@]}"; do
  "$genmap" --props "$big_props" --cell-offset "$k" map "$big_side" "$big_side" "$input/off$k.vbl"
done
"$genmap" --props 7 folder "$small_count" "$small_side" "$small_side" "$input/small"
"$genmap" --props 7 map "$small_side" "$small_side" "$input/one.vbl"
batch_names=()
while IFS= read -r name; do batch_names+=("$name"); done < <(ls "$input/small")
mb_of() { echo "$(($(stat -c %s "$1") / 1000000)) MB"; }

places=("$work")
if [ "${SHM:-0}" = 1 ] && [ -d /dev/shm ]; then places+=("/dev/shm/vorbel-bench-$$"); fi

for place in "${places[@]}"; do
  mkdir -p "$place"
  fs=$(df -T "$place" 2>/dev/null | awk 'NR == 2 {print $2}' || true)
  side="${big_side}x${big_side}"

  echo "Run 1 in $place ($fs): the big maps, $runs rounds each ..."
  map=$input/big.vbl
  measure_new "$map"
  run_rounds "$place/r1" "conv|$map|convert_big" "cp|$map|copy_big" "write|$map|write_floor" \
    "rw|$map|rw_floor" "dd|$map|dd_big"
  row "1. map $side, $big_props props ($(mb_of "$map")), $fs" conv cp cp 1.15
  row "1b. the same against the write floor" conv write "io_floor write" 1.2
  row "1c. the same against the read/write floor" conv rw "io_floor copy" -
  row "1d. the same against dd bs=256K" conv dd "dd bs=256K" -

  map=$input/slotless.vbl
  measure_new "$map"
  run_rounds "$place/r1" "conv|$map|convert_big" "cp|$map|copy_big" "write|$map|write_floor" \
    "data|$map|write_floor_data"
  row "1e. map $side, 31 defs, 24 without a slot" conv cp cp 1.5
  row "1f. the same against the write floor" conv write "io_floor write, $((new_bytes / 1000000)) MB" -
  row "1g. the same against writing its data only" conv data \
    "io_floor write, $((new_data / 1000000)) of $((new_bytes / 1000000)) MB" -

  if ((huge_side > 0)); then
    map=$input/huge.vbl
    measure_new "$map"
    run_rounds "$place/r1" "conv|$map|convert_big" "cp|$map|copy_big" "write|$map|write_floor"
    row "1h. map ${huge_side}x${huge_side}, $big_props props ($(mb_of "$map"))" conv cp cp 1.0
    row "1i. the same against the write floor" conv write "io_floor write" -
  fi

  # The maps of the offsets differ only in an unrelated object in front of
  # the map, so their new files are the same.
  measure_new "$input/off${offsets[0]}.vbl"
  specs=("cp|$input/off${offsets[0]}.vbl|copy_big" "write|$input/off${offsets[0]}.vbl|write_floor")
  for k in "${offsets[@]}"; do specs+=("off$k|$input/off$k.vbl|convert_big"); done
  run_rounds "$place/r1" "${specs[@]}"
  slowest="" fastest="" each=() max=0 min=0
  for k in "${offsets[@]}"; do
    # shellcheck disable=SC2086
    m=$(median ${took_by[off$k]})
    each+=("$k: $(ms "$m")")
    if [ -z "$slowest" ] || ((m > max)); then slowest=off$k max=$m; fi
    if [ -z "$fastest" ] || ((m < min)); then fastest=off$k min=$m; fi
  done
  row "1j. map $side, cells at ${#offsets[@]} offsets: slowest" "$slowest" "$fastest" \
    "the fastest, ${fastest#off}; medians by offset: $(IFS=,; echo "${each[*]}")" 1.1
  row "1k. the slowest offset against cp" "$slowest" cp cp -
  row "1l. the fastest offset against cp" "$fastest" cp cp -

  echo "Run 2 in $place ($fs): $runs rounds ..."
  compare "2. batch of $small_count maps ${small_side}x${small_side}, $fs" \
    2 fresh_batch convert_batch copy_batch "cp -r" "$place/r2"
  compare "2b. its file-system calls alone, $fs" \
    - fresh_batch floor_batch copy_batch "cp -r" "$place/r2"
  compare "2c. the batch against its calls alone, $fs" \
    - fresh_batch convert_batch floor_batch "batch_floor" "$place/r2"
  if [ "$place" != "$work" ]; then rm -rf "$place"; fi
done

# 3. Peak memory of converting each big map, which is held two pieces at a
# time whatever its size.
echo "Run 3: peak memory ..."
mem=$work/mem
peak_of() {
  fresh_map "$1" "$mem"
  /usr/bin/time -f %M -o "$work/rss.txt" "$cli" "$mem/big.vbl" >/dev/null
  echo $(($(tail -1 "$work/rss.txt") * 1024))
}
memory_row() {
  local title=$1 rss=$2 limit=$((16 * 1048576))
  local result=MISSED
  ((rss < limit)) && result=met
  add_row "$title" "$(awk -v b="$rss" 'BEGIN {printf "%.1f MiB", b / 1048576}')" "16 MiB" \
    "$(ratio "$rss" "$limit")" "< 1.00" "$result"
}
memory_row "3. peak memory (max RSS), map $side" "$(peak_of "$input/big.vbl")"
memory_row "3b. the same, 31 defs, 24 without a slot" "$(peak_of "$input/slotless.vbl")"
if ((huge_side > 0)); then
  memory_row "3c. the same, map ${huge_side}x${huge_side}" "$(peak_of "$input/huge.vbl")"
fi
largest=0
for k in "${offsets[@]}"; do
  rss=$(peak_of "$input/off$k.vbl")
  ((rss > largest)) && largest=$rss
done
memory_row "3d. the same, the largest of the ${#offsets[@]} offsets" "$largest"
rm -rf "$mem"

# 9. The picture of a map beside its conversion: the time of each (the
# map's copy is fresh, and so in the system's cache, as a map that a file
# manager has just listed), against a goal for the picture alone.
echo "Run 9: the picture of a map, $runs rounds ..."
pic_side=$huge_side pic_map=$input/huge.vbl
if ((huge_side == 0)); then pic_side=$big_side pic_map=$input/big.vbl; fi
"$genmap" --props 7 map 64 64 "$input/small64.vbl" >/dev/null
cp "$pic_map" "$input/picnew.vbl"
"$cli" "$input/picnew.vbl" >/dev/null
rm -f "$input/picnew.bak"
time_row() {
  # time_row TITLE NAME GOAL_MS [AGAINST]: the median of the runs NAME
  # against an absolute goal, and beside it the runs AGAINST.
  local title=$1 name=$2 goal=$3 against=${4:-} m ma="" result
  # shellcheck disable=SC2086
  m=$(median ${took_by[$name]})
  result=$(awk -v m="$m" -v g="$goal" 'BEGIN {print (m < g * 1000) ? "met" : "MISSED"}')
  if [ -n "$against" ]; then
    # shellcheck disable=SC2086
    ma=$(median ${took_by[$against]})
    # shellcheck disable=SC2086
    add_row "$title" "$(ms "$m") ms" "$(ms "$ma") ms" "$(ratio "$m" "$ma")x" "< $goal ms" \
      "$result (vs its conversion; each run, ms: $(list_ms ${took_by[$name]}) | $(list_ms ${took_by[$against]}))"
  else
    # shellcheck disable=SC2086
    add_row "$title" "$(ms "$m") ms" "-" "-" "< $goal ms" \
      "$result (each run, ms: $(list_ms ${took_by[$name]}))"
  fi
}
run_rounds "$work/r9" "pic|$pic_map|picture_big" "conv|$pic_map|convert_big"
time_row "9. picture at 256 px, map ${pic_side}x${pic_side}" pic 300 conv
run_rounds "$work/r9" "picnew|$input/picnew.vbl|picture_big"
time_row "9b. the same map converted (version 1)" picnew 300
run_rounds "$work/r9" "pic64|$input/small64.vbl|picture_big" "conv64|$input/small64.vbl|convert_big"
time_row "9c. picture at 256 px, map 64x64" pic64 20 conv64
fresh_map "$pic_map" "$work/r9"
/usr/bin/time -f %M -o "$work/rss.txt" "$thumbnailer" -s 256 "$work/r9/big.vbl" "$work/r9/big.png"
rss=$(($(tail -1 "$work/rss.txt") * 1024))
add_row "9d. peak memory (max RSS) of picture 9" \
  "$(awk -v b="$rss" 'BEGIN {printf "%.1f MiB", b / 1048576}')" "32 MiB" \
  "$(ratio "$rss" $((32 * 1048576)))" "< 1.00" "$( ((rss < 32 * 1048576)) && echo met || echo MISSED)"
rm -rf "$work/r9" "$input/picnew.vbl"

# 4. System calls for one small map. strace -c gives the whole process,
# start-up of the program and its libraries included; the file work is
# counted from the first call that names the file (the conversion's first
# log line, or cp's first look at it) to the end, without the exit and cp's
# closing of the standard streams.
echo "Run 4: system calls ..."
sys=$work/sys
rm -rf "$sys" && mkdir -p "$sys"
cp "$input/one.vbl" "$sys/one.vbl"
cp "$input/one.vbl" "$sys/two.vbl"
(cd "$sys" && strace -f -qq -o conv.trace "$cli" one.vbl >/dev/null)
(cd "$sys" && strace -c -f -qq -o conv.count "$cli" two.vbl >/dev/null)
cp "$input/one.vbl" "$sys/three.vbl"
(cd "$sys" && strace -f -qq -o cp.trace cp three.vbl three.copy)
(cd "$sys" && strace -c -f -qq -o cp.count cp three.vbl four.copy)
file_calls() {
  awk -v name="$2" '
    !started && !/execve/ && index($0, name) { started = 1 }
    started && !/exit_group|\+\+\+/ && !/lseek\(0,|close\([012]\)/ { n++ }
    END { print n + 0 }' "$1"
}
total_calls() { awk '$NF == "total" {print $4 + 0}' "$1"; }
conv_calls=$(file_calls "$sys/conv.trace" one.vbl)
cp_calls=$(file_calls "$sys/cp.trace" three.vbl)
add_row "4. system calls, one ${small_side}x${small_side} map" "$conv_calls" "$cp_calls" \
  "-" "<= 25" \
  "$(verdict "$conv_calls" 25) (whole process: $(total_calls "$sys/conv.count") vs $(total_calls "$sys/cp.count") for cp)"

# What the conversion of NAME.vbl in $sys reads: "OLD PROBE NEW NEW_CALLS",
# the bytes of the backup, of the file under its name before the new file
# is made there (the look at its first bytes), and the bytes and calls of
# the new file. A read that another thread interrupts shows as two lines,
# "<unfinished ...>" and "<... resumed>", the file in the first. The new
# file is made without a name (O_TMPFILE, shown as FOLDER/#INODE until it
# is linked under the map's name), or where the system cannot, under a
# hidden name with O_CREAT: either open is the moment it is made.
reads_of() {
  local name=$1
  (cd "$sys" && strace -f -qq -y -e trace=openat,read,pread64,readv,preadv -o "$name.reads" \
    "$cli" "$name.vbl" >/dev/null)
  awk -v map="$name.vbl" -v bak="$name.bak" '
    function ends(s, t) { return length(s) >= length(t) && substr(s, length(s) - length(t) + 1) == t }
    function result(l) { sub(/.*= /, "", l); return l + 0 }
    function add(path, n) {
      if (ends(path, "/" bak)) old += n
      else if (unnamed != "" && path == unnamed) { fresh += n; calls++ }
      else if (ends(path, "/" map)) { if (created) { fresh += n; calls++ } else probe += n }
    }
    {
      pid = $1; line = $0; sub(/^[0-9]+ +/, "", line)
      if (line ~ /^openat\(/ && line ~ /O_CREAT/ && index(line, map "\"")) { created = 1; next }
      if (line ~ /^openat\(/ && line ~ /O_TMPFILE/ && line ~ /= [0-9]+</) {
        created = 1; unnamed = line; sub(/.*= [0-9]+</, "", unnamed); sub(/>.*/, "", unnamed); next
      }
      if (line ~ /^(read|pread64|readv|preadv)\([0-9]+</) {
        path = line; sub(/^[^<]*</, "", path); sub(/>.*/, "", path)
        if (line ~ /<unfinished/) pending[pid] = path; else add(path, result(line))
      } else if (line ~ /^<\.\.\. (read|pread64|readv|preadv) resumed>/ && (pid in pending)) {
        add(pending[pid], result(line)); delete pending[pid]
      }
    }
    END { print old + 0, probe + 0, fresh + 0, calls + 0 }' "$sys/$name.reads"
}
"$genmap" --props 7 map 300 300 "$sys/mid.vbl" >/dev/null
cp "$input/one.vbl" "$sys/small.vbl"
cp "$input/big.vbl" "$sys/big.vbl"
for m in "small|${small_side}x${small_side}" "mid|300x300" "big|$side"; do
  IFS='|' read -r name what <<<"$m"
  size=$(stat -c %s "$sys/$name.vbl")
  read -r old probe fresh calls < <(reads_of "$name")
  read_ratio=$(ratio "$((old + probe))" "$size")
  add_row "4b. old file read, map $what" "$((old + probe)) B" "$size B" "${read_ratio}x" \
    "<= 1.05x" "$(verdict "$read_ratio" 1.05) (the backup $old B, the first look $probe B)"
  add_row "4c. new file read, map $what" "$fresh B" "0 B" "-" "0" \
    "$(verdict "$calls" 0) ($calls reads)"
done
rm -rf "$sys"

# 7. Whole archives.
if [ "${NO_ARCHIVE:-0}" != 1 ]; then
  tree_folders=${TREE_FOLDERS:-100}
  tree_maps=${TREE_MAPS:-100}
  echo "Run 7: preparing a tree of $tree_folders folders of $tree_maps maps and 8 maps of 1024x1024 ..."
  tree_names=()
  for ((f = 0; f < tree_folders; f++)); do
    printf -v folder 'd%03d' "$f"
    "$genmap" --props 7 --seed "$((f + 100))" folder "$tree_maps" "$small_side" "$small_side" \
      "$input/tree/$folder" >/dev/null
  done
  while IFS= read -r name; do tree_names+=("$name"); done < <(cd "$input" && find tree -name '*.vbl' | LC_ALL=C sort)
  mkdir -p "$input/mid"
  for ((m = 0; m < 8; m++)); do
    "$genmap" --props 7 --seed "$((m + 200))" map 1024 1024 "$input/mid/m$m.vbl" >/dev/null
  done
  cp "$input/big.vbl" "$input/done.vbl"
  "$cli" "$input/done.vbl" >/dev/null
  tree_count=${#tree_names[@]}
  echo "Run 7: $runs rounds of each ..."
  compare "7a. -r over $tree_folders x $tree_maps maps, -j 4" 0.5 fresh_tree tree_j4 tree_j1 "-j 1" "$work/r7"
  compare "7b. $small_count maps in one folder, -j 4" 1.0 fresh_batch batch_j4 batch_j1 "-j 1" "$work/r7"
  compare "7c. 8 maps of 1024x1024, -j 4" 0.67 fresh_mid mid_j4 mid_j1 "-j 1" "$work/r7"
  compare "7d. --verify of the map of run 1" 0.7 fresh_verify verify_big convert_big "its conversion" "$work/r7"
  compare "7e. -r over the $tree_count maps of 7a" 1.1 fresh_tree tree_j1 tree_named "one call naming them" "$work/r7"
fi

# 5, 6 and 8, the window, on the offscreen platform.
if [ -x "$build/bin/gui_bench" ] && [ "${NO_GUI:-0}" != 1 ]; then
  echo "Runs 5, 6 and 8: the window ..."
  gui_out=$work/gui.txt
  if "$build/bin/gui_bench" --files "${GUI_FILES:-100000}" --maps "${GUI_MAPS:-5000}" \
    --side "${BIG_SIDE:-2048}" --rounds "$runs" --dir "$work/gui" >"$gui_out" 2>&1; then
    # Its rows: the lines after its header (anything the toolkit said
    # comes before).
    while IFS= read -r line; do rows+=("$line"); done < <(awk 'rows; /^benchmark/ {rows = 1}' "$gui_out")
  else
    echo "run.sh: gui_bench failed:" >&2
    cat "$gui_out" >&2
  fi
fi

echo
echo "Machine: $(nproc) CPUs, $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)," \
  "work dir $work on $(df -T "$work" | awk 'NR == 2 {print $2 " (" $1 ")"}')"
printf '%-44s %12s %12s %8s %8s  %s\n' "benchmark" "vorbelconv" "cp / goal" "ratio" "goal" "result"
printf '%s\n' "${rows[@]}"
rm -rf "$work"
