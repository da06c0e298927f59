#!/bin/sh
# The manual page of vorbelconv-cli, and so its bash completion made from
# it, lists exactly the options of the program's own help.
#
#   options_test.sh VORBELCONV_CLI COMPLETION
set -eu
cli=$1
completion=$2

# The help's option lines begin with two spaces and the option's names,
# separated by commas ("  -n,--dry-run Excludes: --list"), under a heading
# such as "Options:" (a group of options has a heading of its own).
"$cli" --help | awk '
  /^[^ ]/ { in_options = ($0 ~ /:$/ && $0 != "Positionals:"); next }
  in_options && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }
' | sort > help.options
sed -n 's/^ *local options="\(.*\)"$/\1/p' "$completion" | tr ' ' '\n' | sed '/^$/d' |
  sort > page.options

if [ ! -s help.options ]; then
  echo "no options found in the output of $cli --help" >&2
  exit 1
fi
if ! diff help.options page.options > options.diff; then
  echo "The options of --help (<) and of the manual page vorbelconv-cli.1.scd (>) differ:" >&2
  cat options.diff >&2
  exit 1
fi
echo "$(wc -l < help.options) options, the same in --help and in the manual page"
