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

# The core layers do not reach up: utils is the bottom, routeros over utils only.
hits=$(grep -rnE '#include "(core/(routeros|scripts|services|widgets|desktop)|platform|l10n|app)/' core/utils --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "core/utils includes a higher layer" "$hits"
hits=$(grep -rnE '#include "(core/(scripts|services|widgets|desktop)|platform|l10n|app)/' core/routeros --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "core/routeros includes a higher layer" "$hits"

hits=$(grep -rnE '#include "(core/(services|widgets|desktop)|platform|app)/' core/vouchers --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "core/vouchers includes a higher layer" "$hits"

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
