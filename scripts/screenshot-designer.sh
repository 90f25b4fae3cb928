#!/bin/sh
# Takes the picture of the main window's form as Qt Designer shows it, to set
# beside the program's own (docs/main-window.png, scripts/screenshot.sh): opens
# gui/Unit1.ui in Designer on a virtual screen, brings the form's window into
# full view and cuts it out of the screen.
#   scripts/screenshot-designer.sh [OUTPUT]   default docs/main-window-designer.png
# Needs Designer and a few X tools besides the build's:
#   scripts/install-deps.sh designer-qt6 xdotool x11-apps imagemagick
set -e
OUT=${1:-docs/main-window-designer.png}
DESIGNER=/usr/lib/qt6/bin/designer
for tool in xvfb-run xdotool xwd convert "$DESIGNER"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing: scripts/install-deps.sh designer-qt6 xdotool x11-apps imagemagick" >&2
    exit 1
  fi
done
form=$(cd "$(dirname "$0")/.." && pwd)/gui/Unit1.ui
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Designer's own settings go to the temporary folder, so every picture starts
# from the same window. It places the form's window partly left of its area;
# a drag by the title bar brings it into view.
cat > "$work/grab.sh" <<EOF
"$DESIGNER" -geometry 1990x1090+0+0 "$form" >"$work/designer.log" 2>&1 &
designer=\$!
sleep 8
xdotool mousemove 500 70 mousedown 1 mousemove 600 75 mousemove 800 80 mousemove 850 80 mouseup 1
xdotool mousemove 1500 980
sleep 1
xwd -root -silent | convert xwd:- "$work/screen.png"
kill \$designer
EOF
HOME="$work" XDG_RUNTIME_DIR="$work" xvfb-run -a -s "-screen 0 2000x1100x24" sh "$work/grab.sh"

# The form's window is what is not the grey of Designer's form area, in that area.
area=1150x600+263+59
box=$(convert "$work/screen.png" -crop $area +repage -fill black -opaque "rgb(159,159,159)" \
  -fill white +opaque black -trim -format "%w %h %X %Y" info:)
set -- $box
convert "$work/screen.png" -crop $area +repage -crop "$(($1 + 16))x$(($2 + 16))+$(($3 - 8))+$(($4 - 8))" +repage "$OUT"
echo "Saved $OUT"
