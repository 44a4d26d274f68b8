#include "features/lan/view/vlan_migration_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/bars/narrow_title_bar.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"
#include "features/lan/widgets/vlan_migration_parts.h"
#include "l10n/app_localizations.h"

#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

VlanMigrationView::VlanMigrationView(VlanMigrationViewModel& viewModel, UplinkOverlapConfirm overlap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("vlanMigrationNarrow"));
    const AppLocalizations& l = AppLocalizations::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->setSpacing(DesktopTheme::spaceNone);
    const NarrowTitleBar top = narrowTitleBar(l.text("vlanTitle"), {.refreshTip = l.text("lanRefresh")});
    top.bar->setObjectName(QStringLiteral("vlanTopBar"));
    top.refresh->setObjectName(QStringLiteral("vlanRefresh"));
    outer->addWidget(top.bar);
    body_ = new VlanMigrationBody(
        viewModel, VlanMigrationLook::narrow, std::move(overlap), [this, &viewModel](VlanMigrationEnd end) {
            const bool ok = end == VlanMigrationEnd::verified;
            SnackBarOptions options;
            options.duration = ok ? std::chrono::seconds(4) : std::chrono::seconds(12);
            if (!ok) options.backgroundColor = DesktopTheme::error;
            showFloatingSnackBar(this,
                                 ok ? QStringLiteral("Migration verified. This router is now on the VLAN layout.")
                                    : viewModel.error().value_or(QStringLiteral("Migration failed.")),
                                 options);
        });
    body_->attachRefresh(top.refresh);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body_);
    outer->addWidget(scroll, 1);
}

VlanMigrationView::~VlanMigrationView() = default;

QCoro::Task<> VlanMigrationView::startMigration() { return body_->startMigration(); }

} // namespace qm
