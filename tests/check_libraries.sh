#!/bin/sh
# Catches a program of the zentar-batch package that needs a display library:
# a headless server runs it with Qt Core and Network alone.
# Usage: check_libraries.sh PROGRAM...
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    # An unreadable program lists nothing, which must not pass for clean.
    case "$needed" in
    *libQt6Core.so*) ;;
    *) echo "FAIL $program: libQt6Core is not among its needed libraries: $needed"; status=1; continue ;;
    esac
    if ! loaded=$(ldd "$program"); then
        echo "FAIL $program: ldd failed"
        status=1
        continue
    fi
    display=$(printf '%s\n%s\n' "$needed" "$loaded" \
        | grep -E 'libQt6(Gui|Widgets|OpenGL)|libGL|libEGL|libOpenGL|libX11|libxcb|libwayland' \
        | sed 's/^[[:space:]]*//; s/ .*//' | sort -u | tr '\n' ' ')
    if [ -n "$display" ]; then
        echo "FAIL $program needs $display"
        status=1
    else
        echo "PASS $program needs" $needed
    fi
done
exit $status
