# bash completion for blobloader-cli: the subcommands, each subcommand's
# options, and directories or files where the command line takes a path
# (SOURCE: a directory; DATABASE: a file; DEST: a directory).
# Installed as bash-completion/completions/blobloader-cli, which bash-completion
# loads the first time blobloader-cli is completed.

_blobloader_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local subcommands="import list extract cat verify help update"

    # The subcommand is the first word after the command that is not an option.
    local i subcommand="" first=0
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            subcommand=${words[i]}
            first=$((i + 1))
            break
        fi
    done
    if [[ -z $subcommand ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
        fi
        return
    fi

    local options
    case $subcommand in
        import) options="--track --exclude --exclude-from --links --index --metadata --verbose --quiet" ;;
        update) options="--exclude --exclude-from --links --checksum --index --metadata --verbose --quiet" ;;
        list) options="-l -0 --null --json --quiet" ;;
        extract) options="--strip-components --overwrite --no-metadata --no-same-owner --quiet" ;;
        cat) options="--quiet" ;;
        verify) options="--exclude --exclude-from --links --metadata --verbose --quiet" ;;
        help)
            COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
            return
            ;;
        *) return ;;
    esac

    # The options that take a value: a file name, or something to type.
    case $prev in
        --exclude-from)
            _filedir
            return
            ;;
        --links)
            COMPREPLY=($(compgen -W "follow inside skip" -- "$cur"))
            return
            ;;
        --exclude | --strip-components) return ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi

    # Which argument is being typed: count the words after the subcommand that
    # are neither options nor the value of one.
    local position=0
    for ((i = first; i < cword; i++)); do
        case ${words[i]} in
            --exclude | --exclude-from | --strip-components | --links) i=$((i + 1)) ;;
            -*) ;;
            *) position=$((position + 1)) ;;
        esac
    done
    case $subcommand:$position in
        import:0 | update:0) _filedir -d ;;          # SOURCE
        import:1 | update:1) _filedir ;;             # DATABASE
        list:0 | verify:0 | extract:0 | cat:0) _filedir ;;   # DATABASE
        extract:1) _filedir -d ;;                    # DEST
    esac
} &&
    complete -F _blobloader_cli blobloader-cli

# ex: filetype=sh
