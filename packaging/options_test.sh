#!/bin/sh
# The manual page of a program, and so its bash completion made from it,
# lists exactly the options of the program's own help.
#
#   options_test.sh PROGRAM COMPLETION
set -eu
cli=$1
completion=$2
name=$(basename "$cli")

# The help's option lines begin with two spaces and the option's names,
# separated by commas ("  -n,--dry-run Excludes: --list"), under a heading
# such as "Options:" (a group of options has a heading of its own).
"$cli" --help | awk '
  /^[^ ]/ { in_options = ($0 ~ /:$/ && $0 != "Positionals:"); next }
  in_options && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }
' | sort > "$name.help.options"
sed -n 's/^ *local options="\(.*\)"$/\1/p' "$completion" | tr ' ' '\n' | sed '/^$/d' |
  sort > "$name.page.options"

if [ ! -s "$name.help.options" ]; then
  echo "no options found in the output of $cli --help" >&2
  exit 1
fi
if ! diff "$name.help.options" "$name.page.options" > "$name.options.diff"; then
  echo "The options of --help (<) and of the manual page $name.1.scd (>) differ:" >&2
  cat "$name.options.diff" >&2
  exit 1
fi
echo "$(wc -l < "$name.help.options") options, the same in --help and in the manual page"
