# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the scripts, with their arguments: -h or --help prints the
# script's header comment (its usage) and exits 0; an option the script does
# not take ("-" and more, other than those listed in $script_options; "*"
# lets every option through to the program behind the script) prints the
# usage lines and exits 2.
script_usage() {
  sed -n '2,/^[^#]/{/^# SPDX/d;/^#/s/^# \{0,1\}//p}' "$0"
}
for arg in "$@"; do
  case $arg in
    -h | --help)
      script_usage
      exit 0
      ;;
    -*)
      case " ${script_options:-} " in
        " * " | *" ${arg%%=*} "*) ;;
        *)
          echo "$0: unknown option '$arg'" >&2
          script_usage | grep '^ *scripts/' >&2
          exit 2
          ;;
      esac
      ;;
  esac
done

# option_value OPTION [VALUE...]: prints the value given after OPTION, or
# names the option and exits 2 when the command line ends there (as in
# x=$(option_value "$@"), which set -e then ends).
option_value() {
  [ $# -gt 1 ] || {
    echo "$0: $1 takes a value" >&2
    exit 2
  }
  printf '%s\n' "$2"
}
# positive_number OPTION VALUE: exits 2 naming OPTION unless VALUE is a whole
# number above 0.
positive_number() {
  case $2 in
    '' | *[!0-9]* | 0)
      echo "$0: $1 takes a positive number" >&2
      exit 2
      ;;
  esac
}
