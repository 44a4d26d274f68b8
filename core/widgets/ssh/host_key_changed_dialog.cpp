#include "core/widgets/ssh/host_key_changed_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace {

QLabel* fingerprint(const QString& name, const QString& text, QWidget* parent) {
    auto* l = new WrappingLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return l;
}

} // namespace

QCoro::Task<bool> askTrustNewHostKey(QWidget* context, QString routerName, SshHostKeyChange change, bool mayTrust) {
    const auto& l10n = AppLocalizations::current();
    auto* d = new QDialog(context ? context->window() : nullptr);
    d->setObjectName(QStringLiteral("hostKeyChangedDialog"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(l10n.text("hostKeyChangedTitle"));
    auto* column = new QVBoxLayout(d);
    column->setSpacing(DesktopTheme::spaceM);
    auto* body = new WrappingLabel(l10n.format("hostKeyChangedBody", {routerName}), d);
    body->setObjectName(QStringLiteral("hostKeyChangedBody"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* keys = new QFormLayout;
    keys->addRow(l10n.text("hostKeyKeptLabel"), fingerprint(QStringLiteral("hostKeyKept"), change.kept, d));
    keys->addRow(l10n.text("hostKeyNewLabel"), fingerprint(QStringLiteral("hostKeyNew"), change.seen, d));
    column->addLayout(keys);
    if (!mayTrust) {
        auto* ask = new WrappingLabel(l10n.text("hostKeyAskAdmin"), d);
        ask->setObjectName(QStringLiteral("hostKeyAskAdmin"));
        ask->setTextFormat(Qt::PlainText);
        ask->setWordWrap(true);
        column->addWidget(ask);
    }
    auto* buttons = new QDialogButtonBox(d);
    auto* close = buttons->addButton(l10n.text(mayTrust ? "cancel" : "close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("hostKeyClose"));
    if (mayTrust) {
        auto* trust = buttons->addButton(l10n.text("hostKeyTrust"), QDialogButtonBox::AcceptRole);
        trust->setObjectName(QStringLiteral("hostKeyTrust"));
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    column->addWidget(buttons);
    d->resize(560, d->sizeHint().height());
    const int result = co_await openDialogAndWait(d);
    co_return mayTrust&& result == QDialog::Accepted;
}

} // namespace qm
