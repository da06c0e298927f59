#!/usr/bin/env bash
# Runs the Linux and the Windows vorbelconv-cli (the latter under Wine) on
# copies of the same folder of maps and checks that both leave the same
# files, byte for byte, and give the same standard output, standard error
# and exit status. The maps come from the Linux genmap: big ones (written
# in pieces), many properties, a batch, and the files a user also has:
# junk, a version-1 file, a taken backup name, names beyond ASCII and with
# '%', a read-only map (which stays read-only on both) and a damaged map
# (which converts with its warning line). Two things differ by design and
# are compared so: the reason at the end of an error message (the system's
# own words), and the part of --help that names the system's stop signals.
#
#   tools/compare-windows.sh LINUX_BIN_DIR WINDOWS_BIN_DIR WINE_PREFIX
#
# Exit status 0 when every run matches.
set -euo pipefail
[ "$#" -eq 3 ] || { echo "usage: compare-windows.sh LINUX_BIN_DIR WINDOWS_BIN_DIR WINE_PREFIX" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
absolute() { (cd "$1" && pwd); }
linux_cli=$(absolute "$1")/vorbelconv-cli
genmap=$(absolute "$1")/genmap
windows_cli=$(absolute "$2")/vorbelconv-cli.exe
mkdir -p "$3"
prefix=$(absolute "$3")
for f in "$linux_cli" "$genmap" "$windows_cli"; do
  [ -x "$f" ] || { echo "compare-windows.sh: $f is missing" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps=$work/maps
mkdir -p "$maps/sub"
"$genmap" map 400 350 "$maps/big.vbl"
"$genmap" --props 31 --dropped 5 --seed 3 map 200 100 "$maps/props.vbl"
"$genmap" --extra 40 --seed 9 map 1 1 "$maps/tiny.vbl"
"$genmap" --props 0 --dropped 0 --extra 0 map 0 0 "$maps/empty.vbl"
"$genmap" --seed 5 folder 4 16 16 "$maps/sub"
"$genmap" --seed 6 map 8 8 "$maps/K"$'\xc3\xbc'"ste 100%s.vbl"
"$genmap" --seed 7 map 8 8 "$maps/kept.vbl"
printf 'an older backup' > "$maps/kept.bak"
printf 'not a map' > "$maps/junk.vbl"
printf 'KVX1' > "$maps/new.vbl"
head -c 300 "$maps/tiny.vbl" > "$maps/cut.vbl"
"$genmap" --seed 4 map 8 8 "$work/whole.vbl"
head -c 1000 "$work/whole.vbl" > "$maps/damaged.vbl"  # 30 of its 64 cells
"$genmap" --seed 8 map 8 8 "$maps/read-only.vbl"
chmod 0444 "$maps/read-only.vbl"

failures=0
# The text of a run's output as it is compared: as it is, or (for the
# messages) without the reason after the last ": " of each line, or (for
# --help) without the paragraphs from the one on the file names on.
compared() {
  case "$2" in
    exact) cat "$1" ;;
    reason) sed 's/\(: Cannot [^:]*: \).*$/\1(reason)/' "$1" ;;
    help) sed '/^Each FILE/,$d' "$1" ;;
  esac
}

# run [--reason|--help] NAME ARG...: one run of both programs on fresh
# copies of the maps.
run() {
  local how=exact
  case "$1" in --reason) how=reason; shift ;; --help) how=help; shift ;; esac
  local name=$1
  shift
  rm -rf "$work/linux" "$work/windows"
  cp -a "$maps" "$work/linux"
  cp -a "$maps" "$work/windows"
  local ls=0 ws=0
  (cd "$work/linux" && "$linux_cli" "$@" >"$work/linux.out" 2>"$work/linux.err") || ls=$?
  (cd "$work/windows" && "$here/wine-run.sh" "$prefix" "$windows_cli" "$@" \
    >"$work/windows.out" 2>"$work/windows.err") || ws=$?
  local ok=1
  [ "$ls" = "$ws" ] || { echo "$name: exit status $ls on Linux, $ws on Windows"; ok=0; }
  local out_how=exact err_how=$how
  [ "$how" = help ] && out_how=help && err_how=exact
  cmp -s <(compared "$work/linux.out" $out_how) <(compared "$work/windows.out" $out_how) || {
    echo "$name: standard output differs"; diff "$work/linux.out" "$work/windows.out" | head || true; ok=0; }
  cmp -s <(compared "$work/linux.err" $err_how) <(compared "$work/windows.err" $err_how) || {
    echo "$name: standard error differs"; diff "$work/linux.err" "$work/windows.err" | head || true; ok=0; }
  if [ "$how" = reason ] && grep -q ': (reason)$' <(compared "$work/windows.err" reason); then
    grep -q ': Cannot [^:]*: .' "$work/windows.err" || { echo "$name: no reason on Windows"; ok=0; }
  fi
  diff -r "$work/linux" "$work/windows" >/dev/null || {
    echo "$name: the files differ"; diff -rq "$work/linux" "$work/windows" | head || true; ok=0; }
  # A read-only map's new file has no write bit on either system.
  local f
  for f in "$work/linux/read-only.vbl" "$work/windows/read-only.vbl"; do
    if [ -e "$f" ] && [ $((0$(stat -c %a "$f") & 0222)) -ne 0 ]; then
      echo "$name: ${f#"$work/"} is writable ($(stat -c %a "$f"))"; ok=0
    fi
  done
  if [ "$ok" = 1 ]; then
    echo "$name: the same (exit status $ls, $(wc -l <"$work/linux.out") lines of output)"
  else
    failures=$((failures + 1))
  fi
}

all=(big.vbl props.vbl tiny.vbl empty.vbl sub/map00000.vbl sub/map00001.vbl sub/map00002.vbl
  sub/map00003.vbl "K"$'\xc3\xbc'"ste 100%s.vbl" kept.vbl junk.vbl new.vbl cut.vbl damaged.vbl
  read-only.vbl)
run "convert" "${all[@]}"
run "dry run" -n "${all[@]}"
run "list" --list big.vbl new.vbl cut.vbl damaged.vbl "K"$'\xc3\xbc'"ste 100%s.vbl" kept.bak
run --reason "missing file" tiny.vbl missing.vbl props.vbl
run "wrong usage" --bogus tiny.vbl
run --help "help" --help
run "version" --version

[ "$failures" -eq 0 ] || { echo "$failures runs differ"; exit 1; }
echo "every run is the same on Linux and on Windows"
