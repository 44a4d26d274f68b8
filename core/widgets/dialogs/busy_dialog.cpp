#include "core/widgets/dialogs/busy_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_frame.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace qm {

BusyDialog::BusyDialog(const QString& text, QWidget* parent, const QString& objectName, const QString& textObjectName)
    : QDialog(parent) {
    setObjectName(objectName);
    setModal(true);
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceLPlus);
    row->setSpacing(DesktopTheme::spaceM);
    row->addWidget(new Spinner(22, this));
    text_ = new QLabel(text, this);
    text_->setObjectName(textObjectName);
    text_->setTextFormat(Qt::PlainText);
    DesktopTheme::style(text_, DesktopTheme::Type::body);
    row->addWidget(text_);
    frameDialog(this);
}

QString BusyDialog::text() const { return text_->text(); }

void BusyDialog::finish() {
    if (finishing_) return;
    finishing_ = true;
    done(QDialog::Accepted);
}

void BusyDialog::closeEvent(QCloseEvent* e) {
    if (finishing_) {
        QDialog::closeEvent(e);
        return;
    }
    e->ignore();
}

} // namespace qm
