#!/usr/bin/env bash
# Compiles every file of the window (src/gui) for Windows, as far as the
# compiler's check of the code goes: Debian has no Qt for Windows, so Qt's
# headers are the build machine's, whose Q_OS_WIN branches the Windows
# compiler takes. It catches a call of POSIX's outside a branch that has a
# Qt fallback, where mingw-w64 lacks it (it has a few of them, such as
# opendir, that Windows' own compiler has not); it links nothing. Exit
# status 77 (a skip) without Qt's headers.
#
#   tools/windows-gui-check.sh CXX SOURCE_DIR CORE_BUILD_DIR
set -euo pipefail
[ "$#" -eq 3 ] || { echo "usage: windows-gui-check.sh CXX SOURCE_DIR CORE_BUILD_DIR" >&2; exit 2; }
cxx=$1
src=$2
core_build=$3
qt=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null ||
  ls -d /usr/include/*/qt6 2>/dev/null | head -n 1 || true)
[ -n "$qt" ] && [ -e "$qt/QtWidgets/QWidget" ] || { echo "Qt 6's headers are missing"; exit 77; }

failed=0
for file in "$src"/src/gui/*.cpp; do
  if "$cxx" -fsyntax-only -std=c++20 -Wall -Wextra -fPIC -isystem "$qt" -isystem "$qt/QtCore" \
    -isystem "$qt/QtGui" -isystem "$qt/QtWidgets" -I"$src/src/core" -I"$core_build" -I"$src/src/window" -I"$src/src/gui" "$file"; then
    echo "${file#"$src/"}: compiles for Windows"
  else
    failed=1
  fi
done
exit "$failed"
