# SPDX-License-Identifier: MIT
# bash completion for blobloader-cli. What a command takes is read from the
# program's own help, so that a new option or command completes without a
# change here:
# - the commands from the "or:  blobloader-cli COMMAND ..." lines of --help;
# - a command's options (and which take a value, "--name=VALUE") from the
#   option lines of "blobloader-cli help COMMAND";
# - its operands from its usage line, each completed by its name: SOURCE
#   files and folders; DATABASE databases (*.sqlite3, *.db, *.sqlite) and
#   folders, or any file and folder where no database is; DEST, DIR and MOUNTPOINT folders; PATTERN the
#   names stored in the DATABASE before it (at most 5000 rows are read);
#   COMMAND the commands; anything else files and folders.
# A first word that is no command is the import's bare form (SOURCE
# DATABASE). Installed as bash-completion/completions/blobloader-cli, which
# bash-completion loads the first time blobloader-cli is completed.

# Prints the text of "PROGRAM help COMMAND" (or of --help without COMMAND).
_blobloader_cli_help()
{
    if [[ -n ${2-} ]]; then
        LC_ALL=C "$1" help "$2" 2>/dev/null
    else
        LC_ALL=C "$1" --help 2>/dev/null
    fi
}

# The option lines of a help text as "--name" or "--name=VALUE", one a line
# (the short names too, as "-x").
_blobloader_cli_options()
{
    awk '/^  +-/ {
        sub(/^ +/, "")
        n = split($0, parts, /  +/)
        count = split(parts[1], names, /, */)
        for (i = 1; i <= count; i++) print names[i]
    }'
}

# Names stored in DATABASE ($2) that start with $3, up to their next "/"
# (a folder once, ending in "/"), as PROGRAM ($1) list shows them.
_blobloader_cli_names()
{
    local below=""
    [[ $3 == */* ]] && below=${3%/*}
    [[ -n $below ]] || [[ $3 == /* ]] && below=${below:-/}
    timeout 2 "$1" list --quiet "$2" ${below:+"$below"} 2>/dev/null | head -n 5000 |
        awk -v prefix="$3" 'index($0, prefix) == 1 {
            rest = substr($0, length(prefix) + 1)
            cut = index(rest, "/")
            if (cut > 0) rest = substr(rest, 1, cut)
            name = prefix rest
            if (!(name in seen)) { seen[name] = 1; print name }
        }'
}

_blobloader_cli()
{
    local cur prev words cword split
    _init_completion -s || return
    local program=${words[0]}

    local overview commands
    overview=$(_blobloader_cli_help "$program")
    commands=$(awk '$1 == "or:" { print $3 }' <<<"$overview")
    [[ -n $commands ]] || commands="import update list extract verify help"

    # The command is the first word that is not an option; without one the
    # words are the bare form's.
    local i command="" first=0
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            first=$((i + 1))
            break
        fi
    done
    local help
    if [[ -z $command ]] || ! grep -qxF -- "$command" <<<"$commands"; then
        if [[ -z $command && $cur != -* ]]; then
            # A command word, or the bare form's SOURCE.
            _filedir
            COMPREPLY+=($(compgen -W "$commands" -- "$cur"))
            return
        fi
        help=$overview
        first=1
        command=""
    else
        help=$(_blobloader_cli_help "$program" "$command")
    fi

    local options
    options=$(_blobloader_cli_options <<<"$help")

    # The value of an option: FILE a file name, anything else typed by hand.
    local takes
    takes=$(grep -- "^${prev}=" <<<"$options")
    if [[ $prev == -* && -n $takes ]]; then
        [[ ${takes#*=} == FILE ]] && _filedir
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(sed 's/=.*//' <<<"$options")" -- "$cur"))
        return
    fi

    # Which operand is being typed: count the words after the command that
    # are neither options nor the value of one.
    local operands=() position=0 word
    for ((i = first; i < cword; i++)); do
        word=${words[i]}
        if [[ $word == -* ]]; then
            [[ $word != *=* ]] && grep -q -- "^${word}=" <<<"$options" && i=$((i + 1))
        elif [[ $word != "=" ]]; then
            operands+=("$word")
            position=$((position + 1))
        fi
    done
    # The operands of the usage line: "Usage: blobloader-cli list [options]
    # DATABASE [PATTERN...]" gives DATABASE PATTERN...
    local usage names=()
    usage=$(head -n 1 <<<"$help")
    [[ -z $command ]] && usage="Usage: blobloader-cli [options] SOURCE DATABASE"
    for word in ${usage#*blobloader-cli}; do
        word=${word//[\[\]]/}
        [[ $word == "$command" || $word == options || -z $word ]] && continue
        names+=("$word")
    done
    [[ ${#names[@]} -gt 0 ]] || return
    local name
    if ((position < ${#names[@]})); then
        name=${names[position]}
    else
        name=${names[${#names[@]} - 1]}
        [[ $name == *... ]] || return
    fi
    case ${name%...} in
        DATABASE)
            # Databases and folders; any file when no database is there.
            _filedir '@(sqlite3|db|sqlite)'
            local found=""
            for word in "${COMPREPLY[@]}"; do
                [[ -d $word ]] || found=1
            done
            if [[ -z $found ]]; then
                COMPREPLY=()
                _filedir
            fi
            ;;
        DEST | DIR | MOUNTPOINT) _filedir -d ;;
        COMMAND) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        PATTERN)
            local database="" k
            for ((k = 0; k < ${#names[@]} && k < ${#operands[@]}; k++)); do
                [[ ${names[k]} == DATABASE ]] && database=${operands[k]}
            done
            [[ -n $database && -f $database ]] || return
            # The word as typed, without its quoting (a shown name holds no
            # "\": list shows each as "/"); the names go back quoted.
            local prefix=${cur//\\/} stored
            prefix=${prefix#[\'\"]}
            local IFS=$'\n'
            for stored in $(_blobloader_cli_names "$program" "$database" "$prefix"); do
                COMPREPLY+=("$(printf '%q' "$stored")")
            done
            [[ ${COMPREPLY[*]} == */ ]] && compopt -o nospace 2>/dev/null
            ;;
        *) _filedir ;;
    esac
} &&
    complete -F _blobloader_cli blobloader-cli

# ex: filetype=sh
