#!/usr/bin/env bash
# Installs a build into a scratch prefix and completes its command lines in
# the shells themselves: bash through bash-completion's own loader, which
# finds the files where Debian's packages put them (below share/ of the
# prefix); zsh and fish, when installed, load theirs without an error. Every
# completion offers exactly the long options the program's --help lists, so
# that none can drift from the options table.
#   completion_test.sh BUILD_DIR CMAKE
set -euo pipefail
build=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C.UTF-8
prefix=$scratch/prefix
share=$prefix/share
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect() { # what, wanted, got
    [ "$2" = "$3" ] || fail "$1: wanted [$(tr '\n' ' ' <<<"$2")], got [$(tr '\n' ' ' <<<"$3")]"
}

# What a value completes among: two directories, a hidden one, two files.
work=$scratch/work
mkdir -p "$work/alpha" "$work/beta" "$work/.hidden"
: >"$work/afile"
: >"$work/REPORT.BAK"
directories=$'.hidden\nalpha\nbeta'
everything=$'.hidden\nREPORT.BAK\nafile\nalpha\nbeta'

# The long options of a program's --help, one a line, sorted.
help_options() { "$build/$1" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort; }

# ---- bash, with bash-completion ----

# The words bash-completion offers for a command line that ends at the
# cursor, sorted, its completion found by its loader alone.
bash_complete() {
    (cd "$work" && XDG_DATA_DIRS=$share BASH_COMPLETION_USER_DIR=$scratch/none \
        bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        line=$1
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
        __load_completion "${COMP_WORDS[0]}" || { echo "no completion for ${COMP_WORDS[0]}" >&2; exit 1; }
        registered=$(complete -p "${COMP_WORDS[0]}")
        function=${registered#*-F } function=${function%% *}
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sed "s|/$||" | sort' bash "$1")
}

for program in zaptree yesno; do
    file=$share/bash-completion/completions/$program
    if [ ! -f "$file" ]; then
        fail "share/bash-completion/completions/$program is not installed"
        continue
    fi
    errors=$(bash --norc --noprofile -c 'source /usr/share/bash-completion/bash_completion; source "$1"' bash "$file" 2>&1) ||
        fail "bash cannot load $program's completion: $errors"
    [ -z "$errors" ] || fail "bash warns on $program's completion: $errors"
    expect "bash: $program --" "$( (help_options $program && echo --) | sort)" "$(bash_complete "$program --")"
done
expect "bash: zaptree --dr" $'--drive\n--dry-run' "$(bash_complete "zaptree --dr")"
expect "bash: zaptree --drive" "$directories" "$(bash_complete "zaptree --drive ")"
expect "bash: zaptree --dri (shortened)" "$directories" "$(bash_complete "zaptree -n --dri ")"
expect "bash: zaptree --log" "$everything" "$(bash_complete "zaptree --log ")"
expect "bash: zaptree a pattern" "" "$(bash_complete "zaptree *.BAK ")"
expect "bash: zaptree after --" "" "$(bash_complete "zaptree -- -")"
expect "bash: yesno a text" "" "$(bash_complete "yesno Go ")"

# ---- zsh ----

if ! command -v zsh >/dev/null; then
    echo "completion_test: zsh is not installed, its completions are not loaded (apt-get install zsh)" >&2
else
    for program in zaptree yesno; do
        dir=$share/zsh/vendor-completions
        [ -f "$dir/_$program" ] || fail "share/zsh/vendor-completions/_$program is not installed"
        errors=$(HOME=$scratch zsh -f -c '
            fpath=("$1" $fpath)
            autoload -U compinit && compinit -u -D
            [[ $_comps[$2] == _$2 ]] || { print -u2 "compinit does not complete $2 with _$2"; exit 1 }
            autoload -Uz +X _$2' zsh "$dir" "$program" 2>&1) || fail "zsh cannot load _$program: $errors"
        [ -z "$errors" ] || fail "zsh warns on _$program: $errors"
        # Every long option of --help, and no other, in its specs.
        named=$(grep -oE -- "--[a-z-]+=?\[" "$dir/_$program" | tr -d '=[' | sort -u)
        expect "zsh: _$program" "$(help_options $program)" "$named"
    done
fi

# ---- fish ----

if ! command -v fish >/dev/null; then
    echo "completion_test: fish is not installed, its completions are not loaded (apt-get install fish)" >&2
else
    # fish finds the files where Debian's packages put them below each of
    # XDG_DATA_DIRS, for a command it finds on PATH.
    fish_complete() {
        (cd "$work" && HOME=$scratch XDG_DATA_DIRS=$share PATH=$prefix/bin:$PATH fish -c 'complete -C $argv[1]' "$1" |
            cut -f1 | sed 's|/$||' | sort)
    }
    for program in zaptree yesno; do
        [ -f "$share/fish/vendor_completions.d/$program.fish" ] ||
            fail "share/fish/vendor_completions.d/$program.fish is not installed"
        errors=$(HOME=$scratch fish "$share/fish/vendor_completions.d/$program.fish" 2>&1) ||
            fail "fish cannot load $program.fish: $errors"
        [ -z "$errors" ] || fail "fish warns on $program.fish: $errors"
        expect "fish: $program --" "$(help_options $program)" "$(fish_complete "$program --")"
    done
    expect "fish: zaptree --drive" $'alpha\nbeta' "$(fish_complete "zaptree --drive ")"
    expect "fish: zaptree --drive=" $'--drive=alpha\n--drive=beta' "$(fish_complete "zaptree --drive=")"
    expect "fish: zaptree a pattern" "" "$(fish_complete "zaptree *.BAK ")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "completions: bash$(command -v zsh >/dev/null && echo ", zsh")$(command -v fish >/dev/null && echo ", fish")"
