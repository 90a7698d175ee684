#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# A package counts as missing only when what it gives is not there (a
# command, a pkg-config module, a file), never by the package database
# alone: a package waiting for a trigger (man-db's) is installed all the same.
set -euo pipefail

# package, then how to tell it is there
needed=(
    "cmake           command cmake"
    "ninja-build     command ninja"
    "g++             command g++"
    "pkg-config      command pkg-config"
    "libgtest-dev    file /usr/lib/*/cmake/GTest/GTestConfig.cmake"
    "libvterm-dev    module vterm"
    "libasound2-dev  module alsa"
    "util-linux      command unshare"
    "man-db          command man"
    "groff-base      command groff"
    "dpkg-dev        command dpkg-shlibdeps"
    "debhelper       command dh"
    "file            command file"
    "valgrind        command valgrind"
    "clang-format    command clang-format"
    "bash-completion file /usr/share/bash-completion/bash_completion"
)
# The install test checks the package with lintian when it is there; the
# terminal tests that need a terminal which reflows its lines, a shell with
# job control, or a terminal that cannot place its cursor run in tmux when
# it is there; scripts/bench-drive.sh times the drive against fd; the
# completions for zsh and fish are loaded in those shells when they are there;
# the log's tests stop a run at an unlink with strace and put a log on ext4; the tests
# of --trash read the trash back with trash-cli's trash-list and
# trash-restore, as a user would.
wanted=(
    "lintian         command lintian"
    "tmux            command tmux"
    "fd-find         command fdfind"
    "zsh             command zsh"
    "fish            command fish"
    "strace          command strace"
    "e2fsprogs       command mkfs.ext4"
    "trash-cli       command trash-list"
)

present() {
    local kind=$1 what=$2
    case $kind in
    command) command -v "$what" >/dev/null ;;
    module) command -v pkg-config >/dev/null && pkg-config --exists "$what" ;;
    file) compgen -G "$what" >/dev/null ;;
    esac
}

missing() {
    local entry package kind what
    for entry in "$@"; do
        read -r package kind what <<<"$entry"
        present "$kind" "$what" || echo "$package"
    done
}

mapfile -t missing_needed < <(missing "${needed[@]}")
mapfile -t missing_wanted < <(missing "${wanted[@]}")
[ ${#missing_needed[@]} -eq 0 ] && [ ${#missing_wanted[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    if [ ${#missing_wanted[@]} -ne 0 ]; then
        echo "not installed, its checks are skipped: ${missing_wanted[*]}" \
            "(sudo apt-get install ${missing_wanted[*]})" >&2
    fi
    [ ${#missing_needed[@]} -eq 0 ] && exit 0
    echo "missing Debian packages: ${missing_needed[*]}" >&2
    echo "install them with: sudo apt-get install ${missing_needed[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing_needed[@]}" "${missing_wanted[@]}" >/dev/null
