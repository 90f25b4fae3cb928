#!/bin/sh
# Catches an include against the layers: platform/ at the bottom, run/ above
# it, diagnostics/ and update/ above that, then app/ and batch/; these are the
# core library's folders, and none of them includes the window folder gui/ or
# a Qt GUI or Widgets header. gui/ sits on the core, the simulated recorder
# (tools/) on platform/, and each program's folder on its libraries. A test of
# Q_OS_WIN outside platform/ is caught too.
# Usage: check_layers.sh SOURCE_DIR QT_GUI_HEADER_DIR...
src=$1
shift
status=0

# FOLDER ALLOWED...: every project include of FOLDER's files names one of ALLOWED.
layer() {
    folder=$1
    shift
    for file in "$src/$folder"/*; do
        allowed="$*"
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
    for folder in $coreFolders; do
        for file in "$src/$folder"/*; do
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
    for folder in $coreFolders gui tools programs; do
        [ "$folder" = platform ] && continue
        grep -rlE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*Q_OS_WIN' "$src/$folder" | while read -r file; do
            echo "FAIL ${file#"$src"/} tests Q_OS_WIN outside platform/"
        done
    done
}

coreFolders="platform run diagnostics update app batch"

# A folder of sources that no rule above names belongs to no known library.
unlisted() {
    for dir in "$src"/*/ "$src"/programs/*/; do
        folder=${dir#"$src"/}
        folder=${folder%/}
        case " $coreFolders gui tools programs tests bench fuzz " in *" $folder "*) continue ;; esac
        case "$folder" in programs/zentar | programs/zentar-batch | programs/zentar-icons | \
            programs/zentar-screenshots | programs/zentar-simrecorder) continue ;; esac
        ls "$dir" | grep -q '\.\(cpp\|h\)$' && echo "FAIL $folder/ holds sources of no known library"
    done
}
failures=$(
    layer platform platform
    layer run platform run
    layer diagnostics platform run diagnostics
    layer update platform run update
    layer app platform run diagnostics update app
    layer batch platform run diagnostics update app batch
    layer gui $coreFolders gui
    layer tools platform tools
    layer programs/zentar app gui
    layer programs/zentar-batch platform app batch
    layer programs/zentar-icons gui
    layer programs/zentar-screenshots platform run app gui
    layer programs/zentar-simrecorder tools
    qtGui "$@"
    unlisted
    windowsOnlyInPlatform
)
if [ -n "$failures" ]; then
    echo "$failures"
    exit 1
fi
echo "PASS every include keeps to its layer"
