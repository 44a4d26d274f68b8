#!/usr/bin/env bash
# Fails when a source file crosses a layer the architecture forbids, or when the
# shipped module carries a test double or exports more than its entry point. Usage: layers_check.sh <source> [<module>]
set -uo pipefail
src="$1"; module="${2:-}"
cd "$src" || exit 2
fail=0

report() { echo "layer violation: $1"; shift; printf '  %s\n' "$@"; fail=1; }

# core and platform never include a feature.
hits=$(grep -rnE '#include "features/' core platform --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "core/ or platform/ includes features/" "$hits"

# Layers below the screens include no widget header.
widgets='#include <(QtWidgets/)?(Q[A-Za-z]*Widget|QLabel|QDialog|QPushButton|QLineEdit|QApplication|QLayout|QHBoxLayout|QVBoxLayout|QGridLayout|QMessageBox|QMenu|QAction|QToolButton|QStyle|QFrame|QScrollArea|QTableView|QAbstractButton|QCheckBox|QComboBox)>'
hits=$(grep -rnE "$widgets" core/services core/routeros core/scripts core/vouchers core/utils platform --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "a widget header below the screens" "$hits"

# Every model/ folder is free of widgets too.
hits=$(find features -type d -name model -print0 | xargs -0 -r grep -rnE "$widgets" --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "a widget header in a feature model" "$hits"

# The core layers do not reach up: utils is the ground floor, routeros and
# platform stand on utils alone.
layer_include='#include "(core|platform|l10n|app|host|tools)/'
hits=$(grep -rnE "$layer_include" core/utils --include='*.h' --include='*.cpp' |
    grep -v '#include "core/utils/' || true)
[ -n "$hits" ] && report "core/utils includes a higher layer" "$hits"
hits=$(grep -rnE "$layer_include" core/routeros --include='*.h' --include='*.cpp' |
    grep -vE '#include "core/(utils|routeros)/' || true)
[ -n "$hits" ] && report "core/routeros includes a higher layer" "$hits"
hits=$(grep -rnE "$layer_include" platform --include='*.h' --include='*.cpp' |
    grep -vE '#include "(core/utils|platform)/' || true)
[ -n "$hits" ] && report "platform includes a layer other than core/utils" "$hits"

hits=$(grep -rnE '#include "(core/(services|widgets|desktop)|platform|app)/' core/vouchers --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "core/vouchers includes a higher layer" "$hits"

# Views and view models name no RouterOS menu: they go through core/routeros/menus.
# Files still to move onto the menu classes (shrink this list, never grow it):
menu_path_allowed='
'
menu_path='"/(ip|ipv6|system|interface|ppp|queue|file|tool|routing|certificate|radius|caps-man)[/"]'
hits=$(find features -type d \( -name viewmodel -o -name 'view' -o -name 'view_*' \) -print0 |
    xargs -0 -r grep -rnE "$menu_path" --include='*.h' --include='*.cpp' |
    while IFS= read -r line; do
        grep -qxF "${line%%:*}" <<<"$menu_path_allowed" || printf '%s\n' "$line"
    done)
[ -n "$hits" ] && report "a RouterOS menu path in a view or view model" "$hits"

# Views and view models reach a router only through services: no command
# channel and no RouterOS API word (ids, property lists, counts, queries).
# Files still to move into services (shrink this list, never grow it):
router_work_allowed='
'
router_work='#include "core/routeros/command_executor(_service)?\.h"|"(=\.id=|=\.proplist=|=count-only=|=numbers=|\?[a-z.-]+=)'
hits=$(find features -type d \( -name viewmodel -o -name 'view' -o -name 'view_*' \) -print0 |
    xargs -0 -r grep -rnE "$router_work" --include='*.h' --include='*.cpp' |
    while IFS= read -r line; do
        grep -qxF "${line%%:*}" <<<"$router_work_allowed" || printf '%s\n' "$line"
    done)
[ -n "$hits" ] && report "router work in a view or view model" "$hits"

# A feature includes no view header (view/, view_*/) of another feature: shared
# widgets live in core/widgets or in a linked feature's widgets/.
hits=""
for dir in features/*/; do
    name=$(basename "$dir")
    found=$(grep -rnE '#include "features/[a-z_]+/view(_[a-z]+)?/' "$dir" --include='*.h' --include='*.cpp' |
        grep -vE "#include \"features/$name/" || true)
    [ -n "$found" ] && hits+="$found"$'\n'
done
hits=${hits%$'\n'}
[ -n "$hits" ] && report "a feature includes another feature's view header" "$hits"

# A feature reaches another only through its public face: its <name>_feature.h
# and its api/ folder. View models, views, widgets, models and services stay inside.
# Files that still reach past it (shrink this list, never grow it):
face_allowed='
'
hits=""
for dir in features/*/; do
    name=$(basename "$dir")
    found=$(grep -rnE '#include "features/[a-z_]+/' "$dir" --include='*.h' --include='*.cpp' |
        grep -vE "#include \"features/$name/" |
        grep -vE '#include "features/([a-z_]+)/(api/[^"]+|\1_feature\.h)"' |
        while IFS= read -r line; do
            grep -qxF "${line%%:*}" <<<"$face_allowed" || printf '%s\n' "$line"
        done)
    [ -n "$found" ] && hits+="$found"$'\n'
done
hits=${hits%$'\n'}
[ -n "$hits" ] && report "a feature reaches another past its public face (<name>_feature.h, api/)" "$hits"

# A narrow screen (view/) includes no desktop screen (view_desktop/), of its own
# feature either: what both kinds show goes in the feature's widgets/ or viewmodel/.
hits=$(find features -type d -name view -print0 |
    xargs -0 -r grep -rnE '#include "features/[a-z_]+/view_desktop/' --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "a narrow screen includes a desktop screen" "$hits"

# A feature links (features/CMakeLists.txt) exactly the features it includes.
# Links that no include needs yet (shrink this list):
link_allowed='
create links admin
'
if [ -f features/CMakeLists.txt ]; then
    links=$(awk '
        /qm_area_library\(qm_feature_/ { inlib = 1; buf = "" }
        inlib {
            buf = buf " " $0
            if ($0 ~ /\)/) {
                inlib = 0; name = ""; out = ""
                n = split(buf, w, /[ \t()]+/)
                for (i = 1; i <= n; i++) if (w[i] ~ /^qm_feature_/) {
                    if (name == "") name = substr(w[i], 12); else out = out " " substr(w[i], 12)
                }
                print name ":" out
            }
        }' features/CMakeLists.txt)
    hits=""
    for dir in features/*/; do
        name=$(basename "$dir")
        linked=$(grep -E "^$name:" <<<"$links" | cut -d: -f2 | tr ' ' '\n' | grep -v '^$' | sort -u)
        included=$(grep -rhoE '#include "features/[a-z_]+/' "$dir" --include='*.h' --include='*.cpp' |
            sed -E 's|#include "features/([a-z_]+)/|\1|' | grep -vx "$name" | sort -u || true)
        for f in $included; do
            grep -qx "$f" <<<"$linked" || hits+="$name includes $f but does not link it"$'\n'
        done
        for f in $linked; do
            grep -qx "$f" <<<"$included" && continue
            grep -qxF "$name links $f" <<<"$link_allowed" && continue
            hits+="$name links $f but includes nothing of it"$'\n'
        done
    done
    hits=${hits%$'\n'}
    [ -n "$hits" ] && report "a feature's includes and links differ" "$hits"
fi

# Every feature registers itself from its <name>_feature.cpp.
hits=""
for dir in features/*/; do
    name=$(basename "$dir")
    [ -f "$dir${name}_feature.cpp" ] || hits+="features/$name has no ${name}_feature.cpp"$'\n'
done
hits=${hits%$'\n'}
[ -n "$hits" ] && report "a feature without its registration" "$hits"

# Features reach the cloud and the device preferences through what they are
# handed (FeatureContext's AppServices, constructors, deps), not the app's own.
hits=$(grep -rnE 'Cloud::instance\(|SharedPrefsService::' features --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "a feature reaches the app's cloud or preferences itself" "$hits"

# Test doubles stay out of shipped code and of the module.
hits=$(grep -rnE '#include "tests/' core platform features app host l10n --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "shipped code includes test support" "$hits"
if [ -n "$module" ]; then
    hits=$(nm -C "$module" 2>/dev/null | grep -E 'InMemoryCloud|FakeClock' | head -5 || true)
    [ -n "$hits" ] && report "the module holds a test double" "$hits"
    # The host finds the module's entry point and nothing else.
    hits=$(nm -D --defined-only "$module" 2>/dev/null | awk '$2 ~ /^([A-TV-Z]|u)$/ && $3 != "qm_engine_main" {print $3}' | head -5 || true)
    [ -n "$hits" ] && report "the module exports more than its entry point" "$hits"
fi

[ "$fail" -eq 0 ] && echo "layers ok"
exit "$fail"
