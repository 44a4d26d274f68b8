#!/usr/bin/env bash
# Plants one fault at a time in a small tree and checks that layers_check.sh
# names it, and that the tree without faults passes.
# Usage: layers_check_test.sh <source>
set -uo pipefail
check="$1/tests/layers_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fresh() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/core/utils" "$work/tree/platform" "$work/tree/features/shop/viewmodel" \
        "$work/tree/features/shop/view" "$work/tree/features/till/view_desktop" "$work/tree/features/till/model"
    cat >"$work/tree/features/CMakeLists.txt" <<'CMAKE'
qm_area_library(qm_feature_till DIR ${CMAKE_CURRENT_SOURCE_DIR}/till LINKS ${_qm_feature_core})
qm_area_library(qm_feature_shop DIR ${CMAKE_CURRENT_SOURCE_DIR}/shop
  LINKS ${_qm_feature_core} qm_feature_till)
CMAKE
    mkdir -p "$work/tree/features/till/api"
    echo '#pragma once' >"$work/tree/features/till/model/sale.h"
    echo '#pragma once' >"$work/tree/features/till/api/till_sales.h"
    echo '#pragma once' >"$work/tree/features/till/till_feature.h"
    printf '#include "features/till/api/till_sales.h"\n#include "features/till/till_feature.h"\n' \
        >"$work/tree/features/shop/viewmodel/shop_view_model.cpp"
    printf '#include "features/till/model/sale.h"\n' >"$work/tree/features/till/api/till_sales.cpp"
    printf 'const char* k = "/shops/list";\n' >"$work/tree/features/shop/view/shop_view.cpp"
    echo 'void registerFeature();' >"$work/tree/features/shop/shop_feature.cpp"
    echo 'void registerFeature();' >"$work/tree/features/till/till_feature.cpp"
}

# expect <name> <rule text or "ok">
expect() {
    local out
    out=$(bash "$check" "$work/tree" 2>&1)
    local rc=$?
    if [ "$2" = ok ]; then
        [ "$rc" -eq 0 ] || { echo "FAIL $1: the clean tree fails"; echo "$out"; failed=1; }
    elif [ "$rc" -eq 0 ] || ! grep -qF "$2" <<<"$out"; then
        echo "FAIL $1: expected \"$2\""; echo "$out"; failed=1
    fi
}

fresh
expect "clean tree" ok

fresh
printf 'auto w = QStringList{QStringLiteral("/ip/hotspot/user/print")};\n' \
    >>"$work/tree/features/shop/viewmodel/shop_view_model.cpp"
expect "menu path in a view model" "a RouterOS menu path in a view or view model"

fresh
printf 'const QString kMenu = QStringLiteral("/system/scheduler");\n' >>"$work/tree/features/shop/view/shop_view.cpp"
expect "menu path in a view" "a RouterOS menu path in a view or view model"

fresh
printf '#include "core/routeros/command_executor_service.h"\n' \
    >>"$work/tree/features/shop/viewmodel/shop_view_model.cpp"
expect "command channel in a view model" "router work in a view or view model"

fresh
printf 'auto w = QStringList{QStringLiteral("=.id=*1")};\n' >>"$work/tree/features/shop/view/shop_view.cpp"
expect "API word in a view" "router work in a view or view model"

fresh
printf 'auto q = QStringLiteral("?vlan-ids=100");\n' >>"$work/tree/features/shop/viewmodel/shop_view_model.cpp"
expect "API query in a view model" "router work in a view or view model"

fresh
printf 'const char* k = "/ppp/secret/print";\n' >"$work/tree/features/till/view_desktop/till_panel.cpp"
expect "menu path in a desktop view" "a RouterOS menu path in a view or view model"

fresh
mkdir -p "$work/tree/features/till/view"
echo '#pragma once' >"$work/tree/features/till/view/till_screen.h"
printf '#include "features/till/view/till_screen.h"\n' >>"$work/tree/features/shop/viewmodel/shop_view_model.cpp"
expect "another feature's narrow view header" "a feature includes another feature's view header"

fresh
echo '#pragma once' >"$work/tree/features/till/view_desktop/till_panel.h"
printf '#include "features/till/view_desktop/till_panel.h"\n' >>"$work/tree/features/shop/view/shop_view.cpp"
expect "another feature's view header" "a feature includes another feature's view header"

fresh
mkdir -p "$work/tree/features/shop_front/view"
echo '#pragma once' >"$work/tree/features/shop_front/view/front.h"
printf '#include "features/shop_front/view/front.h"\n' >>"$work/tree/features/shop/view/shop_view.cpp"
expect "a view header of a feature whose name starts with ours" "a feature includes another feature's view header"

fresh
mkdir -p "$work/tree/features/till/view"
echo '#pragma once' >"$work/tree/features/till/view/till_screen.h"
printf '#include "features/till/view/till_screen.h"\n' >"$work/tree/features/till/view_desktop/till_panel.cpp"
expect "a feature's own view header" ok

fresh
mkdir -p "$work/tree/features/shop/view_desktop"
echo '#pragma once' >"$work/tree/features/shop/view_desktop/shop_panel.h"
printf '#include "features/shop/view_desktop/shop_panel.h"\n' >>"$work/tree/features/shop/view/shop_view.cpp"
expect "narrow screen includes its desktop screen" "a narrow screen includes a desktop screen"

# Another feature past its public face: its view models, models, services, widgets.
for inside in viewmodel/till_view_model.h model/sale.h service/till_service.h widgets/till_badge.h \
    till_seams.h; do
    fresh
    printf '#include "features/till/%s"\n' "$inside" >>"$work/tree/features/shop/view/shop_view.cpp"
    expect "another feature's $inside" "a feature reaches another past its public face"
done

fresh
mkdir -p "$work/tree/features/shop_front/api"
printf '#include "features/shop_front/shop_feature.h"\n' >>"$work/tree/features/shop/view/shop_view.cpp"
expect "another feature's header named like ours" "a feature reaches another past its public face"

fresh
printf '#include "features/shop/api/shop_faces.h"\n' >"$work/tree/features/till/model/sale_reader.cpp"
expect "include without a link" "till includes shop but does not link it"

fresh
rm "$work/tree/features/shop/viewmodel/shop_view_model.cpp"
expect "link without an include" "shop links till but includes nothing of it"

fresh
printf 'auto& docs = cloud::Cloud::instance().documents();\n' >>"$work/tree/features/shop/viewmodel/shop_view_model.cpp"
expect "the app's cloud in a feature" "a feature reaches the app's cloud or preferences itself"

fresh
printf 'const auto shop = SharedPrefsService::shopDocId();\n' >"$work/tree/features/till/model/sale_reader.cpp"
expect "the app's preferences in a feature" "a feature reaches the app's cloud or preferences itself"

fresh
printf '#include "core/vouchers/voucher_codes.h"\n' >"$work/tree/core/utils/clock.cpp"
expect "utils over the voucher model" "core/utils includes a higher layer"

fresh
mkdir -p "$work/tree/core/routeros"
printf '#include "core/utils/clock.h"\n#include "core/routeros/api_client.h"\n' >"$work/tree/core/routeros/executor.cpp"
expect "routeros over utils" ok

fresh
mkdir -p "$work/tree/core/routeros"
printf '#include "core/vouchers/voucher_codes.h"\n' >"$work/tree/core/routeros/executor.cpp"
expect "routeros over the voucher model" "core/routeros includes a higher layer"

fresh
printf '#include "core/utils/clock.h"\n#include "platform/cloud/cloud.h"\n' >"$work/tree/platform/store.cpp"
expect "platform over core/utils" ok

fresh
printf '#include "core/services/prefs/shared_prefs.h"\n' >"$work/tree/platform/store.cpp"
expect "platform over a service" "platform includes a layer other than core/utils"

fresh
printf '#include "l10n/app_localizations.h"\n' >"$work/tree/platform/store.cpp"
expect "platform over the texts" "platform includes a layer other than core/utils"

fresh
rm "$work/tree/features/till/till_feature.cpp"
expect "feature without its registration" "features/till has no till_feature.cpp"

[ "$failed" -eq 0 ] && echo "layer rules ok"
exit "$failed"
