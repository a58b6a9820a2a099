# Bash completion for quorvel-count: its options, the values of --alpha, and file names.
_quorvel_count() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --alpha)
            COMPREPLY=($(compgen -W "ignore skip-transparent rgba" -- "$cur"))
            return ;;
        --files-from)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --colour | --top | --max-colours | --max-colors | --memory | -j | --include | --exclude | --timeout)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--colour --top --json --csv --max-colours --max-colors --summary --alpha --memory -r
            --include --exclude --files-from -0 -j --timeout -h --help --version" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _quorvel_count quorvel-count
