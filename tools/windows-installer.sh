#!/usr/bin/env bash
# Checks the Windows installer (packaging/windows): its tables, and under
# Wine an install, an upgrade and a removal, as a user or an administrator
# would run them (msiexec /i, /x, without questions).
#
#   tools/windows-installer.sh tables MSI
#       the tables that make the install: files, the window's Start menu
#       entry, the type of map files, the upgrade code, for every user
#   tools/windows-installer.sh install MSI NEXT_MSI STAGE PREFIX
#       MSI installed into the Wine prefix PREFIX puts the files of STAGE
#       (the folder that the packages are made of) into Program Files, the
#       Start menu entry, the type of map files and the entry of the
#       installed programs; NEXT_MSI (a later version) replaces it, and its
#       removal leaves nothing. A ".vbl" type of another program stays.
#   tools/windows-installer.sh explorer MSI PREFIX SCREEN SHELL_OPEN
#       a map opened as Explorer opens it (SHELL_OPEN, the program of
#       tests/support/shell_open.cpp) after the install starts the
#       installed window with the map, on the screen of tools/wine-window.sh
#       noted in SCREEN, with the map selected (and so named to a screen
#       reader in another program); its button converts it, as
#       its log, its log file and the map's backup show; the removal leaves
#       nothing
#
# The window's parts are checked when STAGE (or the MSI) holds the window.
set -euo pipefail
usage() {
  echo "usage: windows-installer.sh tables MSI | install MSI NEXT_MSI STAGE PREFIX" \
       "| explorer MSI PREFIX SCREEN SHELL_OPEN" >&2
  exit 2
}
[ "$#" -ge 2 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
command=$1
msi=$(realpath "$2")
bad=0
fail() { echo "FAIL: $*"; bad=1; }

# The value of a property of the MSI's Property table.
property() { msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }

# The rows of a table of the MSI, without its three lines of heading.
rows() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }

has_window() { rows "$msi" File | cut -f3 | grep -qx vorbelconv.exe; }

case "$command" in
tables)
  [ "$#" -eq 2 ] || usage
  [ "$(property ALLUSERS)" = 1 ] || fail "not for every user: ALLUSERS is '$(property ALLUSERS)'"
  template=$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')
  [ "$template" = "x64;1033" ] || fail "platform and language '$template', not x64;1033"
  [ "$(property UpgradeCode)" = "{3CB5E14A-AB62-44A6-A392-6CF9EB696D02}" ] ||
    fail "upgrade code $(property UpgradeCode), which every version must share"
  # Every version that is older than this one is removed by it.
  rows "$msi" Upgrade | awk -F'\t' '$3 != "" && $5 == 1' | grep -q . ||
    fail "no Upgrade row removes an earlier version"
  files=$(rows "$msi" File | cut -f3 | sort | tr '\n' ' ')
  want="LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt vorbelconv-cli.exe "
  if has_window; then want="${want}vorbelconv.exe "; fi
  [ "$files" = "$want" ] || fail "files: $files, not $want"
  rows "$msi" Directory | awk -F'\t' '$1 == "INSTALLDIR" && $2 == "ProgramFiles64Folder"' |
    grep -q . || fail "the programs are not in Program Files"
  if has_window; then
    rows "$msi" Shortcut | awk -F'\t' '$2 == "ProgramMenuFolder" && $5 == "[INSTALLDIR]vorbelconv.exe"' |
      grep -q . || fail "no Start menu entry for the window"
    registry=$(rows "$msi" Registry | cut -f2-5)
    for row in $'0\tVorbelConverter.Map\tFriendlyTypeName\tVorbel map' \
               $'0\tVorbelConverter.Map\\DefaultIcon\t\t"[INSTALLDIR]vorbelconv.exe",-2' \
               $'0\tVorbelConverter.Map\\shell\\open\\command\t\t"[INSTALLDIR]vorbelconv.exe" "%1"' \
               $'0\t.vbl\\OpenWithProgids\tVorbelConverter.Map\t' \
               $'0\tApplications\\vorbelconv.exe\\SupportedTypes\t.vbl\t' \
               $'0\t.vbl\t\tVorbelConverter.Map'; do
      grep -qxF "$row" <<<"$registry" || fail "no registry row $(tr '\t' ' ' <<<"$row")"
    done
    # The type of ".vbl" goes only where no other program set one.
    rows "$msi" Component | awk -F'\t' '$1 == "MapExtension" { print $5 }' |
      grep -qxF 'NOT VBLTYPE OR VBLTYPE = "VorbelConverter.Map"' ||
      fail "the .vbl type would replace another program's"
  fi
  [ "$bad" = 0 ] || exit 1
  echo "the tables of $(basename "$msi") hold what an install needs"
  exit 0
  ;;
install)
  [ "$#" -eq 5 ] || usage
  next=$(realpath "$3")
  stage=$(realpath "$4")
  prefix=$5
  screen=
  ;;
explorer)
  [ "$#" -eq 5 ] || usage
  next=$msi
  prefix=$3
  screen=$(realpath "$4")
  shell_open=$(realpath "$5")
  ;;
*)
  usage
  ;;
esac

mkdir -p "$prefix"
prefix=$(realpath "$prefix")
wine() {
  if [ -n "$screen" ]; then
    "$here/wine-window.sh" run "$screen" "$prefix" "$@" </dev/null
  else
    "$here/wine-run.sh" "$prefix" "$@" </dev/null
  fi
}
windows_path() { echo "Z:$1" | tr / '\\'; }
code=$(property ProductCode)
next_code=$(msi=$next property ProductCode)
version=$(property ProductVersion)
next_version=$(msi=$next property ProductVersion)
classes='HKLM\Software\Classes'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
installed="$prefix/drive_c/Program Files/Vorbel Converter"
window=no
if has_window; then window=yes; fi

# The keys that the installer writes, each with its values, as lines
# "KEY<tab>NAME<tab>DATA" (NAME empty for a key's default value, "-" for a
# key without values), read in one run of Wine: each start costs a fifth
# of a second.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys=("$uninstall\\$code" "$uninstall\\$next_code" "$classes\\VorbelConverter.Map"
      "$classes\\Applications\\vorbelconv.exe" "$classes\\.vbl" 'HKLM\Software\Vorbel Converter')
{
  printf '@echo off\r\n'
  for key in "${keys[@]}"; do printf 'reg query "%s" /s\r\n' "$key"; done
} >"$work/query.cmd"
snapshot() {
  { wine cmd /c "$(windows_path "$work/query.cmd")" 2>/dev/null || true; } | tr -d '\r' | awk '
    /^HKEY_/ { key = $0; sub(/^HKEY_LOCAL_MACHINE/, "HKLM", key); print key "\t-"; next }
    /^    / {
      line = substr($0, 5)
      if (match(line, /    REG_[A-Z_]+(    |$)/)) {
        name = substr(line, 1, RSTART - 1); data = substr(line, RSTART + RLENGTH)
        if (name == "(Default)") name = ""
        print key "\t" name "\t" data
      }
    }' >"$work/registry"
}
key_exists() { cut -f1 "$work/registry" | grep -qixF "$1"; }
expect_value() {  # KEY NAME DATA
  local got
  # (Through the environment: awk -v would read the backslashes as escapes.)
  got=$(K=${1,,} N=$2 awk -F'\t' 'tolower($1) == ENVIRON["K"] && NF == 3 && $2 == ENVIRON["N"] {
                                     print $3; f = 1 } END { exit !f }' "$work/registry") ||
    { fail "no value ${2:-(default)} in $1"; return; }
  [ "$got" = "$3" ] || fail "$1 ${2:-(default)} is '$got', not '$3'"
}
msiexec() {
  local status=0
  wine msiexec "$@" /qn || status=$?
  [ "$status" = 0 ] || fail "msiexec $* ended with $status"
}
start_menu_entry() {
  find "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu" \
       "$prefix"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu" \
       -name 'Vorbel Converter.lnk' 2>/dev/null
}

# Nothing is left of the installer (nor of an earlier run that was cut off).
nothing_left() {
  snapshot
  [ ! -e "$installed" ] || fail "$installed is still there: $(ls "$installed" | tr '\n' ' ')"
  [ -z "$(start_menu_entry)" ] || fail "the Start menu entry is still there"
  for key in "$uninstall\\$code" "$uninstall\\$next_code" "$classes\\VorbelConverter.Map" \
             "$classes\\Applications\\vorbelconv.exe" "$classes\\.vbl\\OpenWithProgids" \
             'HKLM\Software\Vorbel Converter'; do
    if key_exists "$key"; then fail "$key is still there"; fi
  done
}
snapshot
for c in "$code" "$next_code"; do
  if key_exists "$uninstall\\$c"; then wine msiexec /x "$c" /qn >/dev/null 2>&1 || true; fi
done
snapshot
if key_exists "$classes\\.vbl"; then echo "$prefix has a .vbl type of its own"; exit 1; fi
nothing_left
[ "$bad" = 0 ] || exit 1

# The installed window given a map as Explorer gives it (a double click):
# the shell finds the map's type and runs the installed window with the
# map's whole path, in a folder whose name has a space and an umlaut. The
# window shows the map's folder with the map selected, and its button
# converts it.
if [ "$command" = explorer ]; then
  msiexec /i "$(windows_path "$msi")"
  maps="$work/maps of K$(printf '\xc3\xbc')ste"
  "$here/sample-maps.sh" "$maps"
  map="$maps/desert island.vbl"
  cp "$map" "$work/original"
  # The file list shows the folder's maps (its filter is *.vbl), sorted.
  listed=$(cd "$maps" && ls -1 -- *.vbl | LC_ALL=C sort -f)
  row=$(grep -nxF "desert island.vbl" <<<"$listed" | cut -d: -f1)
  # Standard error is Wine's (a note on the drives that the window looks
  # at, for one), not the window's: it is shown only on a failure.
  out=$(wine "$shell_open" "$(windows_path "$map")" 2>"$work/shell_open.err") ||
    fail "shell_open: $out $(cat "$work/shell_open.err")"
  want="window
command line \"C:\\Program Files\\Vorbel Converter\\vorbelconv.exe\" \"$(windows_path "$map")\"
selected 1 of $(wc -l <<<"$listed"): $((row - 1)) desert island.vbl
log:
 Opening desert island.vbl
 desert island.vbl converted.
exit status 0"
  [ "$out" = "$want" ] || fail "opened as Explorer opens it, the window gave
$out
and not
$want
(standard error: $(cat "$work/shell_open.err"))"
  # The map is converted in place, its original kept as its backup, and
  # the batch's lines are in the log file too.
  [ "$(head -c 4 "$map")" = KVX1 ] || fail "the map is not converted"
  cmp -s "$work/original" "$maps/desert island.bak" || fail "the backup is not the original"
  for other in "$maps"/*.vbl; do
    [ "$other" = "$map" ] || [ ! -e "${other%.vbl}.bak" ] || fail "$(basename "$other") has a backup"
  done
  log_file=$(ls "$prefix"/drive_c/users/*/AppData/Local/vorbelconv/log 2>/dev/null | head -n 1)
  [ -n "$log_file" ] && [ "$(tail -n 2 "$log_file" | tr -d '\r')" = " Opening desert island.vbl
 desert island.vbl converted." ] ||
    fail "the log file ${log_file:-(none)} does not end with the batch's lines"
  msiexec /x "$(windows_path "$msi")"
  nothing_left
  [ "$bad" = 0 ] || exit 1
  echo "a map opened as Explorer opens it starts the installed window with it selected, and" \
       "its button converts it"
  exit 0
fi

# The install.
started=$(date +%s%N)
msiexec /i "$(windows_path "$msi")"
for f in "$stage"/*; do
  cmp -s "$f" "$installed/$(basename "$f")" || fail "$(basename "$f") is not installed as made"
done
[ "$(ls "$installed" | wc -l)" = "$(ls "$stage" | wc -l)" ] || fail "more files installed than made"
snapshot
expect_value "$uninstall\\$code" DisplayName "Vorbel Converter"
expect_value "$uninstall\\$code" DisplayVersion "$version"
expect_value "$uninstall\\$code" Publisher "Vorbel Converter developers"
got=$(wine "C:\\Program Files\\Vorbel Converter\\vorbelconv-cli.exe" --version 2>&1) || true
[ "$got" = "Vorbel Converter ${version%.0}" ] || fail "the installed command line says '$got'"
program='"C:\Program Files\Vorbel Converter\vorbelconv.exe"'
if [ "$window" = yes ]; then
  [ -n "$(start_menu_entry)" ] || fail "no Start menu entry"
  expect_value "$classes\\.vbl" "" VorbelConverter.Map
  expect_value "$classes\\.vbl\\OpenWithProgids" VorbelConverter.Map ""
  expect_value "$classes\\VorbelConverter.Map" "" "Vorbel map"
  expect_value "$classes\\VorbelConverter.Map\\DefaultIcon" "" "$program,-2"
  expect_value "$classes\\VorbelConverter.Map\\shell\\open\\command" "" "$program \"%1\""
  expect_value "$classes\\Applications\\vorbelconv.exe\\SupportedTypes" .vbl ""
  expect_value "$classes\\Applications\\vorbelconv.exe\\shell\\open\\command" "" "$program \"%1\""
fi

# A later version takes its place: one entry, the same files.
msiexec /i "$(windows_path "$next")"
snapshot
if key_exists "$uninstall\\$code"; then fail "$version is still listed after the upgrade"; fi
expect_value "$uninstall\\$next_code" DisplayVersion "$next_version"
for f in "$stage"/*; do
  cmp -s "$f" "$installed/$(basename "$f")" || fail "$(basename "$f") is missing after the upgrade"
done
if [ "$window" = yes ]; then expect_value "$classes\\.vbl" "" VorbelConverter.Map; fi

# And its removal leaves nothing.
msiexec /x "$(windows_path "$next")"
nothing_left
took=$((($(date +%s%N) - started) / 1000000))

# Where another program (the map editor) gave ".vbl" its type, it keeps
# it, also after the removal; the window is offered under "Open with".
if [ "$window" = yes ]; then
  wine reg add "$classes\\.vbl" /ve /d Editor.Map /f >/dev/null
  msiexec /i "$(windows_path "$msi")"
  snapshot
  expect_value "$classes\\.vbl" "" Editor.Map
  expect_value "$classes\\.vbl\\OpenWithProgids" VorbelConverter.Map ""
  msiexec /x "$(windows_path "$msi")"
  nothing_left
  expect_value "$classes\\.vbl" "" Editor.Map
  wine reg delete "$classes\\.vbl" /f >/dev/null
fi

[ "$bad" = 0 ] || exit 1
echo "installed, upgraded to $next_version and removed again, nothing left: $took ms"
