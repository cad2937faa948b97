# bash completion for dendrix-cli: its commands, each command's options, the
# export formats, device keys and graph names from "dendrix-cli list" (of the
# --root given on the line, else the default backup root), and file names for
# the options that take a file or folder.

# A word as typed, without its quotes and backslashes (words that would
# expand or run anything are taken as they are).
_dendrix_cli_dequote()
{
    local word=$1
    if [[ $word != *[\$\`\(\)\;\&\|\<\>]* ]]; then
        eval "word=$word" 2>/dev/null || word=$1
    fi
    printf '%s' "${word/#\~/$HOME}"
}

# The value of an option earlier on the line ("--root DIR", "--root=DIR",
# which bash splits at "="), dequoted, or nothing.
_dendrix_cli_value()
{
    local i value=""
    for ((i = 2; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == "$1" ]] || continue
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then
            value=${COMP_WORDS[i + 2]}
        else
            value=${COMP_WORDS[i + 1]}
        fi
    done
    _dendrix_cli_dequote "$value"
}

_dendrix_cli_list()
{
    # The listing of the root named on the line; a slow or failing one gives
    # nothing rather than holding the prompt.
    local root
    root=$(_dendrix_cli_value --root)
    if [[ -n $root ]]; then
        timeout 10 "${COMP_WORDS[0]}" list --root "$root" 2>/dev/null
    else
        timeout 10 "${COMP_WORDS[0]}" list 2>/dev/null
    fi
}

# Words of the listing as completions, each quoted as the shell reads it back.
_dendrix_cli_reply()
{
    local cur word line
    cur=$(_dendrix_cli_dequote "$1")
    COMPREPLY=()
    while IFS= read -r line; do
        printf -v word '%b' "$line" # the listing's \\, \t, \n, \xHH
        [[ $word == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$word")")
    done
}

_dendrix_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local formats="bmp emf eps gif gv jpeg pdf png ps svg tiff vdx vml emfplus"
    local command=${COMP_WORDS[1]}
    # "--format=pdf" reaches here as "--format", "=", "pdf".
    if [[ $prev == = ]] && ((COMP_CWORD >= 3)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    fi

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "list export export-all help --help --version" -- "$cur")
        return
    fi

    case $prev in
    --root)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    -o | --output)
        compopt -o filenames 2>/dev/null
        if [[ $command == export-all ]]; then
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
        ;;
    --password-file)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --format)
        mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur")
        return
        ;;
    --device)
        _dendrix_cli_reply "$cur" < <(_dendrix_cli_list | awk -F '\t' '$1 == "device" { print $2 }')
        return
        ;;
    --graph)
        local device
        device=$(_dendrix_cli_value --device)
        _dendrix_cli_reply "$cur" < <(_dendrix_cli_list | awk -F '\t' -v device="$device" '
            function base(path) { sub(/\/+$/, "", path); sub(/.*\//, "", path); return path }
            $1 == "graph" && (device == "" || $2 == device || base($2) == device) { print $3 }')
        return
        ;;
    -j | --jobs | --timeout)
        return
        ;;
    esac

    local options
    case $command in
    list) options="--root --json --password-file" ;;
    export) options="--device --graph --format --output -o --root --timeout --password-file" ;;
    export-all) options="--format --output -o --jobs -j --root --timeout --password-file" ;;
    *) options="" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$options --help" -- "$cur")
}

complete -F _dendrix_cli dendrix-cli
