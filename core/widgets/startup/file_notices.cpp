#include "core/widgets/startup/file_notices.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

namespace qm {

namespace file_notices_detail {
namespace {

constexpr int kWidth = 620;

// Closed only by one of its buttons: Escape gives no answer.
class NoticeDialog : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override {}
};

struct Button {
    const char* text;
    const char* name;
    int result;
    bool primary;
};

const AppLocalizations& l10n() { return AppLocalizations::current(); }

// What a notice says: what happened, the system's own words for it (small),
// lines that follow (the counts read back), then the file.
struct NoticeText {
    QStringList body;
    QString reason;
    QStringList lines;
    QString fileLead;
    QString file;
};

// A framed notice before the first screen: the title, the text, and the
// buttons (each ends the dialog with its result).
QDialog* notice(QWidget* owner, const QString& name, const QString& title, const NoticeText& text,
                const std::vector<Button>& buttons) {
    // Before the first screen the application has not taken the theme yet.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app && app->styleSheet().isEmpty())
        DesktopTheme::apply(*app);
    auto* d = new NoticeDialog(owner ? owner->window() : nullptr);
    d->setObjectName(name);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setModal(true);
    d->setWindowTitle(title);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);
    const auto add = [d, col, &name](const QString& line, const char* part, DesktopTheme::Type type,
                                     DesktopTheme::Tone tone) {
        QLabel* label =
            plainLabel(line, part ? name + QLatin1String(part) : QString(), styledLook(type, tone, d, true));
        col->addWidget(label);
        return label;
    };
    add(title, "Title", DesktopTheme::Type::dialogTitle, DesktopTheme::Tone::normal);
    add(text.body.join(QStringLiteral("\n\n")), "Body", DesktopTheme::Type::body, DesktopTheme::Tone::normal);
    if (!text.reason.isEmpty())
        add(text.reason, "Reason", DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted)
            ->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!text.lines.isEmpty())
        add(text.lines.join(QLatin1Char('\n')), "More", DesktopTheme::Type::body, DesktopTheme::Tone::normal);
    if (!text.file.isEmpty()) {
        add(text.fileLead, nullptr, DesktopTheme::Type::label, DesktopTheme::Tone::normal);
        add(text.file, "Path", DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted)
            ->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    col->addSpacing(DesktopTheme::spaceS);
    auto* row = new QHBoxLayout;
    row->setSpacing(DesktopTheme::spaceS);
    row->addStretch();
    for (const Button& b : buttons) {
        auto* button = new QPushButton(l10n().text(b.text).replace(QLatin1Char('&'), QStringLiteral("&&")), d);
        button->setObjectName(QString::fromLatin1(b.name));
        if (!b.primary) button->setProperty("kind", QStringLiteral("secondary"));
        button->setAutoDefault(b.primary);
        button->setDefault(b.primary);
        const int result = b.result;
        QObject::connect(button, &QPushButton::clicked, d, [d, result] { d->done(result); });
        row->addWidget(button);
    }
    col->addLayout(row);
    frameDialog(d);
    d->setFixedWidth(kWidth + 2 * dialogShadowMargin());
    d->adjustSize();
    if (owner) centreDialogOn(d, owner->window());
    return d;
}

} // namespace
} // namespace file_notices_detail

namespace fnd = file_notices_detail;

// Each notice is built in a plain function (the lambdas below): g++ 12 mishandles
// the braced temporaries of a call made in a coroutine's own body.

QCoro::Task<DamagedStoreAnswer> askDamagedStore(QWidget* owner, QString file, QString aside, QString reason) {
    const auto& l = fnd::l10n();
    QDialog* d = [&] { return fnd::notice(owner, QStringLiteral("damagedStoreDialog"), l.text("damagedStoreTitle"),
                             {{l.format("damagedStoreBody", {file}), l.text("damagedStoreChoice")},
                              l.format("startupFileReason", {reason}),
                              {},
                              l.text("damagedStoreKeptAs"),
                              aside},
                             {{"startupQuit", "damagedStoreQuit", 3, false},
                              {"damagedStoreStartEmpty", "damagedStoreStartEmpty", 2, false},
                              {"damagedStoreRecover", "damagedStoreRecover", 1, true}}); }();
    const int answer = co_await openDialogAndWait(d);
    co_return answer == 1 ? DamagedStoreAnswer::recover
    : answer == 2         ? DamagedStoreAnswer::startEmpty
                          : DamagedStoreAnswer::quit;
}

QCoro::Task<> tellStoreRecovered(QWidget* owner, QString aside, std::map<QString, qint64> counts, bool readable) {
    const auto& l = fnd::l10n();
    qint64 total = 0;
    for (const auto& [kind, n] : counts) total += n;
    QStringList lines;
    // The kinds a shop asks after first, also when none was read; the rest when there are some.
    static const std::vector<std::pair<const char*, const char*>> kKinds = {
        {"sales", "recoveredSales"},
        {"shops", "recoveredShops"},
        {"routers", "recoveredRouters"},
        {"members", "recoveredMembers"},
        {"accounts", "recoveredAccounts"},
        {"voucher_usage", "recoveredVoucherUses"},
        {"pppoe_subscribers", "recoveredPppoeSubscribers"},
        {"pppoe_sales", "recoveredPppoeSales"},
        {"other", "recoveredOther"},
    };
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        const auto it = counts.find(QString::fromLatin1(kKinds[i].first));
        const qint64 n = it == counts.end() ? 0 : it->second;
        if (n == 0 && i >= 5) continue;
        lines << QStringLiteral("•  ") + localizedDigits(l, l.plural(kKinds[i].second, n));
    }
    const QString body = !readable || total == 0 ? l.text("storeRecoveredNothing") : l.text("storeRecoveredBody");
    if (total > 0) lines.prepend(l.text("storeRecoveredCounted"));
    QDialog* d = [&] { return fnd::notice(owner, QStringLiteral("storeRecoveredDialog"), l.text("storeRecoveredTitle"),
                             {{body}, {}, total > 0 ? lines : QStringList(), l.text("damagedFileKeptAs"), aside},
                             {{"startupContinue", "storeRecoveredContinue", 1, true}}); }();
    co_await openDialogAndWait(d);
}

QCoro::Task<bool> askStoreUnavailable(QWidget* owner, QString file, QString reason) {
    const auto& l = fnd::l10n();
    QDialog* d = [&] { return fnd::notice(
        owner, QStringLiteral("storeUnavailableDialog"), l.text("storeUnavailableTitle"),
        {{l.text("storeUnavailableBody"), l.text("storeUnavailableHint")},
         l.format("startupFileReason", {reason}),
         {},
         l.text("startupFileIs"),
         file},
        {{"startupQuit", "storeUnavailableQuit", 2, false}, {"startupTryAgain", "storeUnavailableRetry", 1, true}}); }();
    co_return co_await openDialogAndWait(d) == 1;
}

QCoro::Task<> tellDamagedSettings(QWidget* owner, QString file, QString aside, int recovered) {
    const auto& l = fnd::l10n();
    QDialog* d = [&] { return fnd::notice(
        owner, QStringLiteral("damagedSettingsDialog"), l.text("damagedSettingsTitle"),
        {{l.format("damagedSettingsBody", {file}), localizedDigits(l, l.plural("damagedSettingsRecovered", recovered))},
         {},
         {},
         l.text("damagedFileKeptAs"),
         aside},
        {{"startupContinue", "damagedSettingsContinue", 1, true}}); }();
    co_await openDialogAndWait(d);
}

QCoro::Task<UnreadableSettingsAnswer> askUnreadableSettings(QWidget* owner, QString file, QString reason) {
    const auto& l = fnd::l10n();
    QDialog* d = [&] { return fnd::notice(owner, QStringLiteral("unreadableSettingsDialog"), l.text("unreadableSettingsTitle"),
                             {{l.text("unreadableSettingsBody")},
                              l.format("startupFileReason", {reason}),
                              {},
                              l.text("startupFileIs"),
                              file},
                             {{"startupQuit", "unreadableSettingsQuit", 3, false},
                              {"unreadableSettingsGoOn", "unreadableSettingsGoOn", 2, false},
                              {"startupTryAgain", "unreadableSettingsRetry", 1, true}}); }();
    const int answer = co_await openDialogAndWait(d);
    co_return answer == 1 ? UnreadableSettingsAnswer::retry
    : answer == 2         ? UnreadableSettingsAnswer::goOn
                          : UnreadableSettingsAnswer::quit;
}

} // namespace qm
