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
