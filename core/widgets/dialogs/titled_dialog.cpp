#include "core/widgets/dialogs/titled_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/text/plain_label.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace qm {

QDialog* titledDialog(QWidget* owner, const TitledDialogSpec& spec) {
    auto* d = new QDialog(owner ? owner->window() : nullptr);
    d->setObjectName(spec.name);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setModal(true);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceL);
    auto* heading =
        plainLabel(spec.title, QString(),
                   styledLook(DesktopTheme::Type::dialogTitle, DesktopTheme::Tone::normal, d, spec.wrapTitle));
    heading->setObjectName(spec.titleName);
    col->addWidget(heading);
    frameDialog(d, spec.dismissOutside);
    return d;
}

} // namespace qm
