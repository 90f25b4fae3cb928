#!/bin/sh
# Catches an include against the layers: platform/ at the bottom (gui/ is its
# widget side), run/ above it, diagnostics/ and update/ above that, shell/ on
# top; a Qt GUI or Widgets header in a core folder (the editor window
# update/Unit2 aside); and a test of Q_OS_WIN outside platform/.
# Usage: check_layers.sh SOURCE_DIR QT_GUI_HEADER_DIR...
src=$1
shift
status=0

# FOLDER ALLOWED...: every project include of FOLDER's files names one of ALLOWED.
layer() {
    folder=$1
    shift
    for file in "$src/$folder"/*; do
        case "$file" in */update/Unit2.*) allowed="$* gui" ;; *) allowed="$*" ;; esac
        grep -o '^#include "[^"/]*/' "$file" | sed 's/#include "//; s/\/$//' | sort -u | while read -r used; do
            case " $allowed " in
            *" $used "*) ;;
            *) echo "FAIL ${file#"$src"/} includes from $used/" ;;
            esac
        done
    done
}

# Qt headers of the core folders: none of the modules whose folders are given.
qtGui() {
    for folder in platform run diagnostics update; do
        for file in "$src/$folder"/*; do
            case "$file" in */update/Unit2.*) continue ;; esac
            grep -o '^#include <Q[^>]*>' "$file" | sed 's/#include <//; s/>$//' | while read -r header; do
                for dir in "$@"; do
                    module=$(basename "$dir")
                    case "$header" in
                    "$module" | "$module"/*) echo "FAIL ${file#"$src"/} includes <$header>" ;;
                    */*) ;;
                    *) [ -e "$dir/$header" ] && echo "FAIL ${file#"$src"/} includes <$header>" ;;
                    esac
                done
            done
        done
    done
}

# What differs on Windows is decided in platform/ alone: no other folder tests Q_OS_WIN.
windowsOnlyInPlatform() {
    for folder in gui run diagnostics update shell tools; do
        grep -rlE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*Q_OS_WIN' "$src/$folder" | while read -r file; do
            echo "FAIL ${file#"$src"/} tests Q_OS_WIN outside platform/"
        done
    done
}

failures=$(
    layer platform platform
    layer gui platform gui
    layer run platform run
    layer diagnostics platform run diagnostics
    layer update platform run update
    layer tools platform tools
    qtGui "$@"
    windowsOnlyInPlatform
)
if [ -n "$failures" ]; then
    echo "$failures"
    exit 1
fi
echo "PASS every include keeps to its layer"
