# bash completion for ventaro-cli. Self-contained: it needs none of the
# bash-completion package's helpers, so it also works when sourced by hand.
# The values offered are those cli/arguments.cpp accepts.

_ventaro_cli_commands='get-records get-pgm get-ascii-pgm send-pgm operate exit-operate
    checksum version set-time erase-records ports monitor collect publish stations'
_ventaro_cli_file_commands=' get-records get-pgm get-ascii-pgm send-pgm '
_ventaro_cli_options='--port --baud --parity --bits --csv --yes --quiet --raw --timeout --wait-port
    --log --timestamps --duration --station --into --erase-after --publish --to --all
    --join-station --db-timeout --stale --format --metrics --mqtt --mqtt-password-file --mqtt-ca
    --mqtt-cert --mqtt-key --ha-discovery --help --version'

# The serial devices present under ROOT (the machine's root when empty).
_ventaro_cli_serial_devices() {
    local root=${1-} path
    for path in "$root"/dev/ttyS* "$root"/dev/ttyUSB* "$root"/dev/ttyACM* \
        "$root"/dev/serial/by-id/*; do
        [ -e "$path" ] && printf '%s\n' "$path"
    done
}

# Adds the words of "$1" that start with $cur to COMPREPLY.
_ventaro_cli_offer() {
    mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -W "$1" -- "$cur")
}

# Adds the file names that start with $cur, quoted as file names.
_ventaro_cli_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -f -- "$cur")
}

_ventaro_cli() {
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]} prev=''
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--baud=96": bash splits at the "=", leaving "--baud" "=" "96".
    if [ "$cur" = "=" ]; then
        cur=
    elif [ "$prev" = "=" ] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
    --port)
        local devices
        devices=$(_ventaro_cli_serial_devices "")
        # Port names are taken in any case; offer the case being typed.
        if [[ $cur == c* ]]; then
            _ventaro_cli_offer "com1 com2 com3 com4 com5 com6 com7 com8"
        else
            _ventaro_cli_offer "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8"
        fi
        _ventaro_cli_offer "$devices"
        # The parser takes any device path, a pseudo-terminal for one.
        if [ ${#COMPREPLY[@]} -eq 0 ] && [[ $cur == */* ]]; then
            _ventaro_cli_files
        fi
        return
        ;;
    --baud)
        _ventaro_cli_offer "1200 2400 4800 9600 38400 115200"
        return
        ;;
    --parity)
        # Taken in any case; offer the case being typed.
        if [[ $cur == [noe] ]]; then
            _ventaro_cli_offer "n o e"
        else
            _ventaro_cli_offer "N O E"
        fi
        return
        ;;
    --bits)
        _ventaro_cli_offer "8 7"
        return
        ;;
    --format)
        _ventaro_cli_offer "text json"
        return
        ;;
    --csv | --log | --metrics | --mqtt-password-file | --mqtt-ca | --mqtt-cert | --mqtt-key)
        _ventaro_cli_files
        return
        ;;
    --into)
        compopt -o filenames 2>/dev/null
        mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --timeout | --wait-port | --duration | --station | --stale | --publish | --to | --db-timeout | --mqtt)
        return  # a number of seconds, or a name or URL of the user's choice: nothing to offer
        ;;
    esac

    # What the words so far leave open: the command, then its FILE.
    local i word command='' have_file='' options_ended=''
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ -z "$options_ended" ]; then
            case $word in
            --) options_ended=1 && continue ;;
            --port | --baud | --parity | --bits | --csv | --timeout | --wait-port | --log | --duration | \
                --station | --into | --publish | --to | --db-timeout | --stale | --format | --metrics | \
                --mqtt | --mqtt-password-file | --mqtt-ca | --mqtt-cert | --mqtt-key)
                # The value is the next word, or the one after an "=".
                if [ "${COMP_WORDS[i + 1]-}" = "=" ]; then
                    ((i += 2))
                else
                    ((i += 1))
                fi
                continue
                ;;
            -*) continue ;;
            esac
        fi
        if [ -z "$command" ]; then
            command=$word
        elif [ -z "$have_file" ]; then
            have_file=1
        fi
    done

    if [ -z "$options_ended" ] && [[ $cur == -* ]]; then
        _ventaro_cli_offer "$_ventaro_cli_options"
    elif [ -z "$command" ]; then
        _ventaro_cli_offer "$_ventaro_cli_commands"
    elif [[ $_ventaro_cli_file_commands == *" $command "* && -z $have_file ]]; then
        _ventaro_cli_files
    fi
}

complete -F _ventaro_cli ventaro-cli
