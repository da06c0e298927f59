#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that come with every
# Windows, so that it runs from its folder alone and no DLL is shipped
# beside it. The command line loads none of the desktop's (user32, gdi32,
# shell32, ...): a console program that loads one of those is no longer
# told of the end of the session and the shut-down, which must roll back
# the map in work. The window (KIND "window") needs them: what a window,
# its common controls, its drops, its dialogs and what screen readers
# ask of it (oleacc, oleaut32) take. Prints the DLLs it imports.
#
#   tools/windows-imports.sh OBJDUMP PROGRAM.exe [console|window]
set -euo pipefail
[ "$#" -eq 2 ] || [ "$#" -eq 3 ] ||
  { echo "usage: windows-imports.sh OBJDUMP PROGRAM.exe [console|window]" >&2; exit 2; }
objdump=$1
program=$2
kind=${3:-console}
case "$kind" in console | window) ;; *) echo "windows-imports.sh: no kind $kind" >&2; exit 2 ;; esac

dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "$program imports no DLL: not a Windows program?" >&2; exit 1; }
bad=0
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | advapi32.dll | ntdll.dll) ;;
    user32.dll | gdi32.dll | comctl32.dll | shell32.dll | ole32.dll | comdlg32.dll | oleacc.dll | \
      oleaut32.dll)
      if [ "$kind" = console ]; then
        echo "$program loads $dll: the end of the session would not reach it"; bad=1
      fi ;;
    *) echo "$program needs $dll, which Windows does not have of its own"; bad=1 ;;
  esac
done
echo "$program imports:" $dlls
exit "$bad"
