#include "features/users/widgets/expired_users_kit.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/lifecycle/first_show.h"
#include "features/users/model/auto_delete_labels.h"
#include "features/users/widgets/users_view_kit.h"
#include "features/vouchers/api/voucher_widgets.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace qm {

AutoDeleteUnit autoDeleteUnitAt(int index) {
    return index == 0 ? AutoDeleteUnit::minutes : index == 1 ? AutoDeleteUnit::hours : AutoDeleteUnit::days;
}

AutoDeleteInterval AutoDeleteKeepFields::typed() const {
    return AutoDeleteInterval::of(amount->text().trimmed().toLongLong(), autoDeleteUnitAt(unit->currentIndex()));
}

std::optional<AutoDeleteInterval> AutoDeleteKeepFields::check() const {
    const AutoDeleteUnit u = autoDeleteUnitAt(unit->currentIndex());
    const QString text = amount->text().trimmed();
    error->setText(keepAmountError(AppLocalizations::current(), text, u));
    if (AutoDeleteInterval::errorFor(text, u)) return std::nullopt;
    return AutoDeleteInterval::of(text.toLongLong(), u);
}

AutoDeleteKeepFields makeAutoDeleteKeepFields(AutoDeleteInterval interval, const AutoDeleteKeepNames& names,
                                              QWidget* parent) {
    AutoDeleteKeepFields f;
    f.amount = new QLineEdit(QString::number(interval.amount()), parent);
    f.amount->setObjectName(names.amount);
    f.amount->setPlaceholderText(usersText("expiredAmount"));
    f.amount->setMaxLength(5);
    f.amount->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), f.amount));
    f.unit = new QComboBox(parent);
    f.unit->setObjectName(names.unit);
    f.unit->addItems({usersText("expiredMinutes"), usersText("expiredHours"), usersText("expiredDays")});
    f.unit->setCurrentIndex(int(interval.unit()));
    f.error = voucherLabel(QString(), parent);
    f.error->setObjectName(names.error);
    setTextColour(f.error, DesktopTheme::error);
    return f;
}

ExpiredUsersScreen::ExpiredUsersScreen(ExpiredUsersViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {}

void ExpiredUsersScreen::follow(int askWidth, int deleteWidth, AutoDeletePick pick) {
    ask_ = askOver(this, askWidth);
    askDelete_ = askOver(this, deleteWidth);
    pick_ = std::move(pick);
    model_.startScreen();
    for (auto signal : {&ExpiredUsersViewModel::rowsChanged, &ExpiredUsersViewModel::busyChanged,
                        &ExpiredUsersViewModel::errorChanged, &ExpiredUsersViewModel::autoDeleteChanged})
        connect(&model_, signal, this, [this] { rebuild(); });
    rebuild();
}

void ExpiredUsersScreen::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    startOnFirstShow(
        this, started_, [this] { return model_.initialize(); }, kTag);
}

QPushButton* ExpiredUsersScreen::methodButton(QPushButton* button, const QString& name) {
    button->setObjectName(name);
    connect(button, &QPushButton::clicked, this, [this] { detach(methodFlow(), kTag); });
    return button;
}

QCoro::Task<> ExpiredUsersScreen::toggleFlow(bool on) {
    QPointer<ExpiredUsersScreen> self(this);
    const std::optional<bool> saved = co_await model_.switchAutoDelete(on, ask_);
    if (!self) co_return;
    if (saved)
        showSwitched(on, *saved);
    else
        rebuild(); // said no: the switch goes back
}

QCoro::Task<> ExpiredUsersScreen::methodFlow() {
    QPointer<ExpiredUsersScreen> self(this);
    const auto outcome = co_await model_.pickMethod(pick_, ask_);
    if (self && outcome) showMethod(*outcome);
}

QCoro::Task<> ExpiredUsersScreen::deleteAllFlow() {
    QPointer<ExpiredUsersScreen> self(this);
    const std::optional<bool> deleted = co_await model_.confirmDeleteAll(deleteAllQuestion(), askDelete_);
    if (self && deleted) showDeleted(std::nullopt, *deleted);
}

QCoro::Task<> ExpiredUsersScreen::deleteOneFlow(ExpiredUser user) {
    QPointer<ExpiredUsersScreen> self(this);
    const bool deleted = co_await model_.deleteOne(user);
    if (self) showDeleted(user, deleted);
}

AutoDeleteAsk askOver(QWidget* view, int width) {
    QPointer<QWidget> self(view);
    return [self, width](AutoDeleteQuestion q) -> QCoro::Task<bool> {
        if (!self) co_return false;
        // A named value: g++ 12 mishandles a braced temporary inside co_await.
        const DestructiveConfirm spec{q.name, q.title, q.body, q.cancel, q.confirm, width};
        const bool yes = co_await askDestructive(self, spec);
        co_return yes && !self.isNull();
    };
}

} // namespace qm
