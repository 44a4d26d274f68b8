#include "features/lan/view_desktop/vlan_migration_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"
#include "features/lan/widgets/vlan_migration_parts.h"
#include "l10n/app_localizations.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

VlanMigrationDesktopView::VlanMigrationDesktopView(VlanMigrationViewModel& viewModel, UplinkOverlapConfirm overlap,
                                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("vlanMigrationDesktop"));
    const AppLocalizations& l = AppLocalizations::current();
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("vlanRefresh"));
    refresh->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh->setToolTip(l.text("lanRefresh"));
    body_ = new VlanMigrationBody(
        viewModel, VlanMigrationLook::desktop, std::move(overlap), [this, &viewModel](VlanMigrationEnd end) {
            const AppLocalizations& t = AppLocalizations::current();
            showAppToast(this, end == VlanMigrationEnd::verified ? t.text("vlanMigrated")
                                                                 : viewModel.error().value_or(t.text("vlanFailed")));
        });
    body_->attachRefresh(refresh);
    auto* page = new DesktopPage(body_, 900);
    auto* scaffold = new DesktopScaffold(l.text("vlanTitle"), page, {refresh});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
}

VlanMigrationDesktopView::~VlanMigrationDesktopView() = default;

QCoro::Task<> VlanMigrationDesktopView::startMigration() { return body_->startMigration(); }

} // namespace qm
