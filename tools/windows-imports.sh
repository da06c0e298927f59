#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that come with every
# Windows, so that it runs from its folder alone and no DLL is shipped
# beside it, and none of the desktop's (user32, gdi32, shell32): a console
# program that loads one of those is no longer told of the end of the
# session and the shut-down, which must roll back the map in work. Prints
# the DLLs it imports.
#
#   tools/windows-imports.sh OBJDUMP PROGRAM.exe
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: windows-imports.sh OBJDUMP PROGRAM.exe" >&2; exit 2; }
objdump=$1
program=$2

dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "$program imports no DLL: not a Windows program?" >&2; exit 1; }
bad=0
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | advapi32.dll | ntdll.dll) ;;
    user32.dll | gdi32.dll | shell32.dll)
      echo "$program loads $dll: the end of the session would not reach it"; bad=1 ;;
    *) echo "$program needs $dll, which Windows does not have of its own"; bad=1 ;;
  esac
done
echo "$program imports:" $dlls
exit "$bad"
