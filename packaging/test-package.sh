#!/usr/bin/env bash
# Checks a Debian package of Vorbel Converter as the desktop and Debian's
# own checkers see it, then (as root) installs it, uses what it installed
# and purges it again, so that the machine is left as it was.
#
#   packaging/test-package.sh PACKAGE.deb BUILD_DIR
#
# BUILD_DIR is the build the package was made from: its genmap makes the
# maps, and its vorbelconv-cli gives the bytes the installed one must write.
set -uo pipefail

deb=$(realpath "$1")
build=$(realpath "$2")
map_type=application/x-vorbel-map
work=$(mktemp -d)
passed=0
failed=0

# check NAME COMMAND...: runs COMMAND, counts it, and shows its output when
# it fails.
check() {
  local name=$1
  shift
  if "$@" > "$work/check.out" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    sed 's/^/      /' "$work/check.out"
  fi
}

# Prints the summary and ends the script, which fails when a check failed.
finish() {
  echo "$passed passed, $failed failed"
  rm -rf "$work"
  [ "$failed" -eq 0 ]
  exit
}

# same EXPECTED COMMAND...: the output of COMMAND is EXPECTED.
same() {
  local expected=$1 actual
  shift
  actual=$("$@") || { echo "$* failed: $actual"; return 1; }
  [ "$actual" = "$expected" ] && return 0
  printf 'expected: %s\nactual:   %s\n' "$expected" "$actual"
  return 1
}

# ---- The package's files, as checkers see them --------------------------

root="$work/root"
dpkg-deb -x "$deb" "$root"

lintian --fail-on error,warning --display-info "$deb" > "$work/lintian.out" 2>&1
lintian_status=$?
check "lintian reports no error or warning" \
  sh -c 'cat "$1"; exit "$2"' - "$work/lintian.out" "$lintian_status"
# All of Debian's hardening, immediate binding included. (The check of the
# C library's fortified functions is left out: lintian wants some call of
# a program to be one whose size the compiler knows, and the window's and
# the thumbnailer's reads and link lookups go to buffers sized at run time.)
check "lintian finds every hardening of the programs in place" \
  sh -c '! grep -E "hardening-no-(relro|bindnow|pie)" "$1"' - "$work/lintian.out"
desktop="$root/usr/share/applications/vorbelconv.desktop"
check "desktop-file-validate accepts the desktop file" \
  sh -c '! desktop-file-validate "$1" 2>&1 | grep .' - "$desktop"
check "appstreamcli accepts the metainfo with the desktop file and icons" \
  appstreamcli validate-tree --no-net "$root"

mime_xml="$root/usr/share/mime/packages/vorbelconv.xml"
# xpath QUERY: what QUERY finds in the MIME type's file.
xpath() { xmllint --xpath "$1" "$mime_xml" | tr -d '\n' | sed 's/> *</></g'; }
mime_type_fields() {
  same "$map_type" xpath 'string(//*[local-name()="mime-type"]/@type)' &&
    same '*.vbl' xpath 'string(//*[local-name()="glob"]/@pattern)' &&
    same '<match type="string" offset="0" value="KVX0"/><match type="string" offset="0" value="KVX1"/>' \
      xpath '//*[local-name()="match"]' &&
    same 'Vorbel map' xpath 'string(//*[local-name()="comment"])' &&
    same 'application-x-vorbel-map' xpath 'string(//*[local-name()="icon"]/@name)'
}
desktop_fields() {
  same 'Exec=vorbelconv %F' grep '^Exec=' "$desktop" &&
    same "MimeType=$map_type;" grep '^MimeType=' "$desktop"
}
check "xmllint accepts the MIME type's file" xmllint --noout "$mime_xml"
check "the MIME type has the glob, the magic, a comment and an icon" mime_type_fields
check "the desktop file opens the window with the files and names the map's type" desktop_fields
check "the icon and the map file's icon come in every size and as SVG" bash -c '
  for icon in apps/vorbelconv mimetypes/application-x-vorbel-map; do
    for s in 16 22 24 32 48 64 128 256; do
      file "$1/${s}x${s}/$icon.png" | grep -q "PNG image data, $s x $s" ||
        { echo "no $s x $s $icon"; exit 1; }
    done
    file "$1/scalable/$icon.svg" | grep -q SVG || { echo "no SVG $icon"; exit 1; }
  done' - "$root/usr/share/icons/hicolor"

# The entry through which file managers find the thumbnailer.
# desktop-file-validate does not know its format: its one group and its
# three keys, and nothing else.
thumbnailer="$root/usr/share/thumbnailers/vorbelconv.thumbnailer"
thumbnailer_entry() {
  same '[Thumbnailer Entry]' sed -n 1p "$thumbnailer" &&
    same 'TryExec=vorbelconv-thumbnailer' grep '^TryExec=' "$thumbnailer" &&
    same 'Exec=vorbelconv-thumbnailer -s %s %i %o' grep '^Exec=' "$thumbnailer" &&
    same "MimeType=$map_type;" grep '^MimeType=' "$thumbnailer" &&
    ! grep -v -e '^\[Thumbnailer Entry\]$' -e '^TryExec=' -e '^Exec=' -e '^MimeType=' \
      "$thumbnailer" &&
    [ -x "$root/usr/bin/vorbelconv-thumbnailer" ]
}
check "the thumbnailer's entry has its keys, for the map's type" thumbnailer_entry

# The same sources give the same package: every file and folder of it
# bears the time of the release, whenever it was built.
release_epoch=$(sed -n 's/.*SOURCE_DATE_EPOCH} "\([0-9]*\)".*/\1/p' \
  "$build/packaging/cpack-options.cmake")
release_times() {
  local want
  [ -n "$release_epoch" ] || { echo "no release time in $build/packaging"; return 1; }
  want=$(TZ=UTC date -d "@$release_epoch" '+%Y-%m-%d %H:%M:%S')
  { dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time &&
    dpkg-deb --ctrl-tarfile "$deb" | TZ=UTC tar -tv --full-time; } |
    awk -v want="$want" '$4 " " $5 != want { print; bad = 1 } END { exit bad }'
}
check "every file of the package bears the release's time" release_times
check "the users' README is in the package's documentation" \
  grep -q '^Vorbel Converter$' "$root/usr/share/doc/vorbelconv/README"

# ---- Installed on this machine ------------------------------------------

if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: the install, the use and the purge of the package are skipped" \
    "(run as root to check them)."
  finish
fi
if dpkg-query -W -f='${Status}' vorbelconv 2>/dev/null | grep -q 'installed'; then
  echo "FAIL  vorbelconv is installed on this machine already; the check would" \
    "replace and then purge it. Remove it first (dpkg --purge vorbelconv)."
  failed=$((failed + 1))
  finish
fi

# What the package changes besides its own files: the desktop's caches,
# which the triggers of their tools make again on install and purge.
caches=(/usr/share/mime/mime.cache /usr/share/applications/mimeinfo.cache
  /usr/share/icons/hicolor/icon-theme.cache)
checksums() {
  local f
  for f in "${caches[@]}"; do
    if [ -e "$f" ]; then
      sha256sum "$f"
    elif [ "$f" = /usr/share/applications/mimeinfo.cache ]; then
      # Where none was made yet, the purge leaves one without entries.
      printf '[MIME Cache]\n' | sha256sum | sed "s|-\$|$f|"
    else
      echo "absent $f"
    fi
  done
}
checksums > "$work/caches.before"
# The package's files, and its folders that this machine does not have yet.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||; s|/$||; /^$/d' > "$work/paths"
while read -r path; do
  [ -d "$path" ] || [ -e "$path" ] || echo "$path"
done < "$work/paths" > "$work/new-paths"
taken=$(while read -r path; do [ -d "$path" ] || [ ! -e "$path" ] || echo "$path"; done \
  < "$work/paths")
if [ -n "$taken" ]; then
  echo "FAIL  files of the package are on this machine already (from an install" \
    "by hand?); the check would replace and then remove them:"
  echo "$taken" | sed 's/^/      /'
  failed=$((failed + 1))
  finish
fi

purge() {
  dpkg-query -W vorbelconv > /dev/null 2>&1 && dpkg --purge vorbelconv > /dev/null
}
trap 'purge; rm -rf "$work"' EXIT

install_package() {
  dpkg -i "$deb" && return 0
  # Missing dependencies: apt brings them and finishes the install.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -f
}
check "dpkg -i installs the package" install_package
check "every file of the package is in place" dpkg -V vorbelconv

# A version-0 map made by the build, converted by the installed program; the
# build's own program converts a copy.
maps="$work/maps"
mkdir -p "$maps/own"
"$build/bin/genmap" map 64 48 "$maps/a.vbl" > /dev/null
cp "$maps/a.vbl" "$maps/original.vbl"
cp "$maps/a.vbl" "$maps/own/a.vbl"
"$build/bin/vorbelconv-cli" "$maps/own/a.vbl" > /dev/null
convert_installed() (
  cd "$maps" &&
    same $' Opening a.vbl\n a.vbl converted.' /usr/bin/vorbelconv-cli a.vbl &&
    cmp original.vbl a.bak && cmp own/a.vbl a.vbl
)
check "the installed vorbelconv-cli converts a map" convert_installed

# The window on the offscreen platform, in a home of its own: it must still
# run after two seconds (it started and waits for input), and end on the
# signal that asks it to, not on a crash of its own.
start_window() {
  mkdir -p "$work/home"
  (cd "$work/home" && exec env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_RUNTIME_DIR="$work/home" QT_QPA_PLATFORM=offscreen /usr/bin/vorbelconv) \
    > "$work/window.log" 2>&1 &
  local pid=$! status
  sleep 2
  if ! kill -0 "$pid" 2> /dev/null; then
    wait "$pid"
    echo "the window ended by itself with status $?:"
    cat "$work/window.log"
    return 1
  fi
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 143 ] && return 0
  echo "the window ended with status $status on SIGTERM:"
  cat "$work/window.log"
  return 1
}
check "the installed window starts and ends when asked" start_window

# The type of map files, as file managers ask for it: by name, and by the
# first bytes where the name says nothing.
mkdir -p "$maps/types"
cp "$maps/original.vbl" "$maps/types/old.vbl"
cp "$maps/a.vbl" "$maps/types/new.vbl"
cp "$maps/original.vbl" "$maps/types/old-map-without-extension"
cp "$maps/a.vbl" "$maps/types/new-map-without-extension"
echo "A note, not a map." > "$maps/types/note.txt"
file_types() {
  local f
  for f in old.vbl new.vbl old-map-without-extension new-map-without-extension note.txt; do
    echo "$f $(xdg-mime query filetype "$maps/types/$f")"
  done
}
expected_types="old.vbl $map_type
new.vbl $map_type
old-map-without-extension $map_type
new-map-without-extension $map_type
note.txt text/plain"
check "xdg-mime gives maps of both versions the map's type" same "$expected_types" file_types
check "the window is offered for maps" same vorbelconv.desktop xdg-mime query default "$map_type"

# The thumbnailer as a file manager runs it: the command of the installed
# entry with its fields filled in, with nothing of this shell's environment.
png_keys() {
  # png_keys FILE: the keys of the PNG's text chunks, one "KEY=VALUE" a line.
  perl -e 'local $/; open(my $f, "<:raw", $ARGV[0]) or die "$ARGV[0]: $!";
    my $d = <$f>; my $p = 8;
    while ($p + 12 <= length $d) {
      my ($n, $t) = unpack("N a4", substr($d, $p, 8));
      if ($t eq "tEXt") { my ($k, $v) = split(/\0/, substr($d, $p + 8, $n), 2); print "$k=$v\n"; }
      $p += 12 + $n;
    }' "$1"
}
thumb_keys() { png_keys "$1" | grep '^Thumb::' | sort; }
run_thumbnailer() {
  # run_thumbnailer SIZE INPUT OUTPUT: the entry's Exec, as file managers fill it.
  local command
  command=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/vorbelconv.thumbnailer)
  command=${command//%s/$1}
  command=${command//%i/$2}
  command=${command//%u/file:\/\/$2}
  command=${command//%o/$3}
  # shellcheck disable=SC2086
  env -i PATH=/usr/bin:/bin $command
}
mkdir -p "$maps/pictures"
cp "$maps/original.vbl" "$maps/pictures/old.vbl"
cp "$maps/a.vbl" "$maps/pictures/new.vbl"
cp "$maps/types/note.txt" "$maps/pictures/note.txt"
thumbnails() {
  local f size dims out
  for f in old new; do
    for size in 256 128; do
      dims="$size x $((size * 3 / 4))"  # the maps are 64 x 48 cells
      out="$maps/pictures/$f-$size.png"
      run_thumbnailer "$size" "$maps/pictures/$f.vbl" "$out" || return 1
      file "$out" | grep -q "PNG image data, $dims, 8-bit/color RGBA" ||
        { file "$out"; return 1; }
      same "Thumb::MTime=$(stat -c %Y "$maps/pictures/$f.vbl")
Thumb::URI=file://$maps/pictures/$f.vbl" thumb_keys "$out" || return 1
    done
  done
  if run_thumbnailer 256 "$maps/pictures/note.txt" "$maps/pictures/note.png"; then
    echo "note.txt was drawn"
    return 1
  fi
  [ ! -e "$maps/pictures/note.png" ] || { echo "a picture was written for note.txt"; return 1; }
}
check "the thumbnailer draws maps of both versions as a file manager asks, and no other file" \
  thumbnails

# The completions of the installed programs, loaded as bash loads them on
# the first Tab.
mkdir -p "$maps/complete/sub"
touch "$maps/complete/"{a.vbl,B.VBL,c.txt,-dash.vbl,pic.png}
complete_words() {
  # complete_words PROGRAM WORD...: what Tab offers for the last WORD, sorted.
  cd "$maps/complete" && bash -c '
    program=$1
    shift
    source /usr/share/bash-completion/bash_completion
    __load_completion "$program" || exit 1
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    "_${program//-/_}" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " " | sed "s/ $//"' - "$@"
}
help_options() {
  # help_options PROGRAM PREFIX: the options that the installed program's
  # --help lists and that begin with PREFIX, sorted, on one line.
  "$1" --help | sed -n '/^Options:/,/^$/p' | grep -E '^  -' | awk '{print $1}' |
    tr ',' '\n' | grep -e "^$2" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}
completion_cases() {
  local ok=0 program before word expected
  # Each row: the program, the words before the one completed, the word
  # completed, and what Tab must offer for it: every option of --help for
  # "--" and "-".
  while IFS='|' read -r program before word expected; do
    # shellcheck disable=SC2086
    same "$expected" complete_words "$program" $before "$word" ||
      { echo "  for: $program $before $word<Tab>"; ok=1; }
  done << EOF
vorbelconv-cli||--d|--dry-run
vorbelconv-cli||--|$(help_options vorbelconv-cli --)
vorbelconv-cli||-|$(help_options vorbelconv-cli -)
vorbelconv-cli|-n||-dash.vbl B.VBL a.vbl sub
vorbelconv-cli|-n|a|a.vbl
vorbelconv-cli|--|-|-dash.vbl
vorbelconv-thumbnailer||-|$(help_options vorbelconv-thumbnailer -)
vorbelconv-thumbnailer|-s||
vorbelconv-thumbnailer|-s 256||-dash.vbl B.VBL a.vbl sub
vorbelconv-thumbnailer|-s 256 a.vbl||pic.png sub
EOF
  return $ok
}
check "bash completes the options and the files of both programs" completion_cases

check "dpkg --purge removes the package" dpkg --purge vorbelconv
paths_left() {
  local path left=0
  while read -r path; do
    if [ -e "$path" ]; then
      echo "left: $path"
      left=1
    fi
  done < "$work/new-paths"
  return $left
}
check "no file or folder of the package is left" paths_left
check "the desktop's caches are as they were" diff "$work/caches.before" <(checksums)
map_type_gone() {
  local type
  type=$(xdg-mime query filetype "$maps/types/old.vbl")
  [ "$type" != "$map_type" ] || { echo "old.vbl is still $type"; return 1; }
}
check "maps have no type of their own any more" map_type_gone

finish
