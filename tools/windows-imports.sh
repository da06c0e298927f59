#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that come with every
# Windows, so that it runs from its folder alone and no DLL is shipped
# beside it. Prints the DLLs it imports.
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
    kernel32.dll | msvcrt.dll | shell32.dll | advapi32.dll | user32.dll | ntdll.dll) ;;
    *) echo "$program needs $dll, which Windows does not have of its own"; bad=1 ;;
  esac
done
echo "$program imports:" $dlls
exit "$bad"
