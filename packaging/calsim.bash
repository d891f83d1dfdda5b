# bash completion for calsim (the simulated calibrator)        -*- shell-script -*-
# SPDX-License-Identifier: GPL-3.0-or-later

_calsim() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --model)
            COMPREPLY=($(compgen -W "k615 e367" -- "$cur"))
            return ;;
        --function)
            COMPREPLY=($(compgen -W "ac ac3 acx dc osclevel oscref ohmsyn power 2w 4w
                farad henry thermo" -- "$cur"))
            return ;;
        --link|--state|--save|--log)
            _filedir
            return ;;
        --firmware|--frequency|--slot|--fault)
            return ;;
    esac

    COMPREPLY=($(compgen -W "--link --model --firmware --frequency --slot --function
        --state --save --log --fault --help --version" -- "$cur"))
} &&
    complete -F _calsim calsim
