#include "features/users/view/expired_users_view.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/toast/app_toast.h"
#include "features/users/model/auto_delete_labels.h"
#include "features/users/widgets/users_view_kit.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "features/vouchers/widgets/voucher_widgets.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace expired_users_narrow_detail {
namespace {

const QString kTag = QStringLiteral("ExpiredUsers");
const AppLocalizations& l10n() { return AppLocalizations::current(); }

AutoDeleteUnit unitAt(int index) {
    return index == 0 ? AutoDeleteUnit::minutes : index == 1 ? AutoDeleteUnit::hours : AutoDeleteUnit::days;
}

QCoro::Task<std::optional<AutoDeleteInterval>> openIntervalSheet(QWidget* parent, AutoDeleteInterval interval) {
    auto* sheet = new AutoDeleteIntervalSheet(interval, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<AutoDeleteInterval> out;
    QObject::connect(sheet, &QDialog::accepted, sheet, [&out, sheet] { out = sheet->chosen(); });
    co_await openDialogAndWait(sheet);
    co_return out;
}

QVBoxLayout* sheetColumn(QDialog* d, const QString& heading) {
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(DesktopTheme::spaceLPlus, DesktopTheme::spaceM, DesktopTheme::spaceLPlus,
                            DesktopTheme::spaceL);
    auto* handle = voucherLabel(QStringLiteral("\u2500\u2500\u2500"), d);
    setTextColour(handle, DesktopTheme::hint);
    col->addWidget(handle, 0, Qt::AlignHCenter);
    auto* title = voucherLabel(heading, d);
    setPixelSize(title, 17, true);
    col->addWidget(title);
    return col;
}

} // namespace
} // namespace expired_users_narrow_detail

AutoDeleteIntervalSheet::AutoDeleteIntervalSheet(AutoDeleteInterval interval, QWidget* parent) : QDialog(parent) {
    using namespace expired_users_narrow_detail;
    setObjectName(QStringLiteral("expiredIntervalSheet"));
    setModal(true);
    auto* col = sheetColumn(this, usersText("expiredDeleteAfter"));
    auto* chips = new QHBoxLayout;
    for (const AutoDeleteInterval& p : AutoDeleteInterval::kPresets) {
        auto* chip = voucherButton(autoDeleteIntervalLabel(l10n(), p), ButtonLook::outlined, this);
        chip->setObjectName(QStringLiteral("expiredSheetPreset:") + QString::number(p.seconds()));
        connect(chip, &QPushButton::clicked, this, [this, p] {
            chosen_ = p;
            accept();
        });
        presets_ << chip;
        chips->addWidget(chip);
    }
    col->addLayout(chips);
    auto* row = new QHBoxLayout;
    amount_ = new QLineEdit(QString::number(interval.amount()), this);
    amount_->setObjectName(QStringLiteral("expiredSheetAmount"));
    amount_->setPlaceholderText(usersText("expiredAmount"));
    amount_->setMaxLength(5);
    amount_->setInputMethodHints(Qt::ImhDigitsOnly);
    amount_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), amount_));
    row->addWidget(amount_);
    unit_ = new QComboBox(this);
    unit_->setObjectName(QStringLiteral("expiredSheetUnit"));
    unit_->addItems({usersText("expiredMinutes"), usersText("expiredHours"), usersText("expiredDays")});
    unit_->setCurrentIndex(int(interval.unit()));
    row->addWidget(unit_);
    col->addLayout(row);
    error_ = voucherLabel(QString(), this);
    error_->setObjectName(QStringLiteral("expiredSheetError"));
    setTextColour(error_, DesktopTheme::error);
    col->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = voucherButton(usersText("expiredCancel"), ButtonLook::text, this);
    cancel->setObjectName(QStringLiteral("expiredSheetCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    save_ = voucherButton(usersText("expiredSave"), ButtonLook::filled, this);
    save_->setObjectName(QStringLiteral("expiredSheetSave"));
    auto saveNow = [this] {
        if (!save_->isEnabled()) return;
        chosen_ = AutoDeleteInterval::of(amount_->text().trimmed().toLongLong(), unitAt(unit_->currentIndex()));
        accept();
    };
    connect(save_, &QPushButton::clicked, this, saveNow);
    connect(amount_, &QLineEdit::returnPressed, this, saveNow);
    buttons->addWidget(save_);
    col->addLayout(buttons);
    connect(amount_, &QLineEdit::textChanged, this, &AutoDeleteIntervalSheet::check);
    connect(unit_, &QComboBox::currentIndexChanged, this, &AutoDeleteIntervalSheet::check);
    check();
}

void AutoDeleteIntervalSheet::check() {
    const AutoDeleteUnit unit = expired_users_narrow_detail::unitAt(unit_->currentIndex());
    const QString typed = amount_->text().trimmed();
    error_->setText(keepAmountError(AppLocalizations::current(), typed, unit));
    const bool valid = !AutoDeleteInterval::errorFor(typed, unit);
    save_->setEnabled(valid);
    for (int i = 0; i < presets_.size(); ++i)
        setButtonLook(presets_[i],
                      valid && AutoDeleteInterval::of(typed.toLongLong(), unit) == AutoDeleteInterval::kPresets[i]
                          ? ButtonLook::filled
                          : ButtonLook::outlined);
}

AutoDeleteMethodSheet::AutoDeleteMethodSheet(AutoDeleteInterval keep, AutoDeleteMode mode, QWidget* parent)
    : QDialog(parent), keep_(keep), mode_(mode) {
    using namespace expired_users_narrow_detail;
    setObjectName(QStringLiteral("expiredMethodSheet"));
    setModal(true);
    auto* col = sheetColumn(this, usersText("expiredMethodTitle"));
    const bool keepMode = mode == AutoDeleteMode::keep;
    auto* forced = voucherButton((keepMode ? QStringLiteral("\u25CB ") : QStringLiteral("\u25C9 ")) +
                                     usersText("expiredForced") + QStringLiteral("\n") + usersText("expiredForcedSub"),
                                 ButtonLook::text, this);
    forced->setObjectName(QStringLiteral("expiredSheetForced"));
    connect(forced, &QPushButton::clicked, this, [this] {
        chosen_ = AutoDeleteChoice{AutoDeleteMode::forced, std::nullopt};
        accept();
    });
    col->addWidget(forced);
    auto* keepOption = voucherButton((keepMode ? QStringLiteral("\u25C9 ") : QStringLiteral("\u25CB ")) +
                                         usersText("expiredDeleteAfter"),
                                     ButtonLook::text, this);
    keepOption->setObjectName(QStringLiteral("expiredSheetKeep"));
    connect(keepOption, &QPushButton::clicked, this, [this] {
        chosen_ = AutoDeleteChoice{AutoDeleteMode::keep, keep_};
        accept();
    });
    col->addWidget(keepOption);
    auto* chips = new QHBoxLayout;
    for (const AutoDeleteInterval& p : AutoDeleteInterval::kPresets) {
        const bool selected = keepMode && p == keep;
        auto* chip = voucherButton(autoDeleteIntervalLabel(l10n(), p),
                                   selected ? ButtonLook::filled : ButtonLook::outlined, this);
        chip->setObjectName(QStringLiteral("expiredSheetPreset:") + QString::number(p.seconds()));
        connect(chip, &QPushButton::clicked, this, [this, p] {
            chosen_ = AutoDeleteChoice{AutoDeleteMode::keep, p};
            accept();
        });
        chips->addWidget(chip);
    }
    customChip_ = voucherButton(QStringLiteral("\u270E ") + customLabel(),
                                keepMode && !keep.isPreset() ? ButtonLook::filled : ButtonLook::outlined, this);
    customChip_->setObjectName(QStringLiteral("expiredSheetCustom"));
    connect(customChip_, &QPushButton::clicked, this, [this] { detach(custom(), kTag); });
    chips->addWidget(customChip_);
    col->addLayout(chips);
    pickCustom = [this](AutoDeleteInterval interval) { return openIntervalSheet(this, interval); };
}

QString AutoDeleteMethodSheet::customLabel() const {
    if (mode_ == AutoDeleteMode::forced || keep_.isPreset()) return usersText("expiredCustom");
    return autoDeleteIntervalLabel(expired_users_narrow_detail::l10n(), keep_);
}

QCoro::Task<> AutoDeleteMethodSheet::custom() {
    QPointer<AutoDeleteMethodSheet> self(this);
    const auto picked = co_await pickCustom(keep_);
    if (!self || !picked || !isVisible()) co_return;
    chosen_ = AutoDeleteChoice{AutoDeleteMode::keep, *picked};
    accept();
}

ExpiredUsersView::ExpiredUsersView(ExpiredUsersViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    using namespace expired_users_narrow_detail;
    setObjectName(QStringLiteral("expiredUsersNarrow"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceM);
    auto* top = new QHBoxLayout;
    top->addStretch();
    auto* title = voucherLabel(usersText("expiredTitle"), this);
    setPixelSize(title, 18, true);
    top->addWidget(title);
    top->addStretch();
    auto* refresh = usersToolButton(QStringLiteral("expiredNarrowRefresh"), QStringLiteral("refresh"),
                                    usersText("expiredRefresh"), this);
    connect(refresh, &QToolButton::clicked, this, [this] { detach(model_.fetchUsers(), kTag); });
    top->addWidget(refresh);
    col->addLayout(top);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("expiredNarrowCard"));
    auto* cardCol = new QVBoxLayout(card);
    auto* switchRow = new QHBoxLayout;
    switch_ = new QCheckBox(usersText("expiredAutoDelete"), card);
    switch_->setObjectName(QStringLiteral("expiredNarrowSwitch"));
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) { detach(toggleFlow(on), kTag); });
    switchRow->addWidget(switch_, 1);
    switchBusy_ = voucherLabel(QStringLiteral("\u231B"), card);
    switchRow->addWidget(switchBusy_);
    cardCol->addLayout(switchRow);
    methodRow_ = voucherButton(QString(), ButtonLook::text, card);
    methodRow_->setObjectName(QStringLiteral("expiredNarrowMethod"));
    connect(methodRow_, &QPushButton::clicked, this, [this] { detach(methodFlow(), kTag); });
    cardCol->addWidget(methodRow_);
    col->addWidget(card);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll);
    list_->setObjectName(QStringLiteral("expiredNarrowList"));
    listCol_ = new QVBoxLayout(list_);
    listCol_->setAlignment(Qt::AlignTop);
    scroll->setWidget(list_);
    col->addWidget(scroll, 1);
    deleteAll_ = voucherButton(usersText("expiredDeleteAllFab"), ButtonLook::dangerFilled, this);
    deleteAll_->setObjectName(QStringLiteral("expiredNarrowDeleteAll"));
    connect(deleteAll_, &QPushButton::clicked, this, [this] { detach(deleteAllFlow(), kTag); });
    col->addWidget(deleteAll_, 0, Qt::AlignRight);
    model_.startScreen();
    for (auto signal : {&ExpiredUsersViewModel::rowsChanged, &ExpiredUsersViewModel::busyChanged,
                        &ExpiredUsersViewModel::errorChanged, &ExpiredUsersViewModel::autoDeleteChanged})
        connect(&model_, signal, this, &ExpiredUsersView::rebuild);
    rebuild();
}

void ExpiredUsersView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    QPointer<ExpiredUsersView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) detach(self->model_.initialize(), expired_users_narrow_detail::kTag);
    });
}

void ExpiredUsersView::rebuild() {
    using namespace expired_users_narrow_detail;
    const bool forcedOn = model_.isForcedOn();
    const bool busy = model_.isTogglingAutoDelete() || model_.isSavingKeep();
    switchBusy_->setVisible(model_.isTogglingAutoDelete());
    switch_->setVisible(!model_.isTogglingAutoDelete());
    switch_->setChecked(model_.isAutoDeleteEnabled());
    switch_->setEnabled(!model_.isSavingKeep() && model_.canChangeAutoDelete());
    methodRow_->setVisible(model_.isAutoDeleteEnabled());
    methodRow_->setText((model_.isForced() ? QStringLiteral("\u26A1 ") : QStringLiteral("\u23F2 ")) +
                        autoDeleteMethodLabel(l10n(), model_.mode().value_or(AutoDeleteMode::forced), model_.keep()) +
                        (busy ? QStringLiteral("  \u231B") : QStringLiteral("  \u203A")));
    methodRow_->setEnabled(!busy && model_.canChangeAutoDelete());
    deleteAll_->setVisible(!model_.isLoading() && !model_.users().isEmpty() &&
                           model_.scope() == VoucherScope::everything && !forcedOn && model_.canDelete());

    while (QLayoutItem* item = listCol_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (forcedOn) return;
    if (model_.isLoading() && model_.users().isEmpty()) {
        listCol_->addWidget(new ProgressRing(32, list_), 0, Qt::AlignHCenter);
        return;
    }
    if (model_.scopeFailed()) {
        auto* text = voucherLabel(usersText("expiredNotYours"), list_);
        text->setObjectName(QStringLiteral("expiredNarrowNotYours"));
        setTextColour(text, DesktopTheme::error);
        listCol_->addWidget(text, 0, Qt::AlignHCenter);
        auto* again = voucherButton(usersText("expiredTryAgain"), ButtonLook::outlined, list_);
        again->setEnabled(!model_.isLoading());
        connect(again, &QPushButton::clicked, this, [this] { detach(model_.fetchUsers(), kTag); });
        listCol_->addWidget(again, 0, Qt::AlignHCenter);
        return;
    }
    if (model_.users().isEmpty()) {
        auto* text = voucherLabel(model_.scope() == VoucherScope::mine ? usersText("expiredNoneYours")
                                                                       : usersText("expiredNoneNarrow"),
                                  list_);
        text->setObjectName(QStringLiteral("expiredNarrowEmpty"));
        setTextColour(text, DesktopTheme::secondaryText);
        listCol_->addWidget(text, 0, Qt::AlignHCenter);
        return;
    }
    const bool showAfter = model_.isAutoDeleteEnabled() && !model_.isForced();
    for (const ExpiredUser& u : model_.users()) {
        auto* card = new QWidget(list_);
        card->setObjectName(QStringLiteral("expiredCard:") + u.name);
        auto* row = new QHBoxLayout(card);
        auto* texts = new QVBoxLayout;
        auto* name = voucherLabel(u.name, card);
        setPixelSize(name, 15, true);
        texts->addWidget(name);
        if (const auto at = u.deleteAfter(model_.keep()); showAfter && at) {
            auto* sub = voucherLabel(
                usersText("expiredDeletedAfterLine", {at->toString(QStringLiteral("yyyy-MM-dd HH:mm"))}), card);
            sub->setObjectName(QStringLiteral("expiredCardAfter"));
            setTextColour(sub, DesktopTheme::secondaryText);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        if (model_.canDelete()) {
            auto* del = voucherButton(usersText("expiredDelete"), ButtonLook::danger, card);
            del->setObjectName(QStringLiteral("expiredCardDelete"));
            connect(del, &QPushButton::clicked, this, [this, u] { detach(deleteOneFlow(u), kTag); });
            row->addWidget(del);
        }
        listCol_->addWidget(card);
    }
}

void ExpiredUsersView::snack(const QString& text, bool good, int ms) {
    SnackBarOptions o;
    o.backgroundColor = good ? DesktopTheme::success : DesktopTheme::error;
    o.duration = std::chrono::milliseconds(ms);
    showFloatingSnackBar(this, text, o);
}

AutoDeleteAsk ExpiredUsersView::ask() {
    QPointer<ExpiredUsersView> self(this);
    return [self](AutoDeleteQuestion q) -> QCoro::Task<bool> {
        if (!self) co_return false;
        // A named value: g++ 12 mishandles a braced temporary inside co_await.
        const DestructiveConfirm spec{q.name, q.title, q.body, q.cancel, q.confirm, 340};
        const bool yes = co_await askDestructive(self, spec);
        co_return yes && !self.isNull();
    };
}

QCoro::Task<> ExpiredUsersView::toggleFlow(bool on) {
    QPointer<ExpiredUsersView> self(this);
    const std::optional<bool> saved = co_await model_.switchAutoDelete(on, ask());
    if (!self) co_return;
    if (!saved) {
        rebuild();
        co_return;
    }
    const bool ok = *saved;
    if (!ok)
        snack(usersText("expiredSaveFailed"), false);
    else if (on)
        snack(usersText("expiredEnabledNarrow"), true);
    else {
        SnackBarOptions o;
        o.backgroundColor = DesktopTheme::warning;
        o.duration = std::chrono::milliseconds(1000);
        showFloatingSnackBar(this, usersText("expiredDisabledNarrow"), o);
    }
}

QCoro::Task<> ExpiredUsersView::methodFlow() {
    using namespace expired_users_narrow_detail;
    QPointer<ExpiredUsersView> self(this);
    const AutoDeleteMode mode = model_.mode().value_or(AutoDeleteMode::forced);
    const AutoDeleteInterval keep = model_.keep();
    auto* sheet = new AutoDeleteMethodSheet(keep, mode, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<AutoDeleteChoice> choice;
    connect(sheet, &QDialog::accepted, this, [&choice, sheet] { choice = sheet->chosen(); });
    co_await openDialogAndWait(sheet);
    if (!self || !choice) co_return;
    const auto outcome = co_await model_.chooseMethod(*choice, mode, keep, ask());
    if (!self || !outcome) co_return;
    snack(outcome->message, outcome->ok);
}

QCoro::Task<> ExpiredUsersView::deleteAllFlow() {
    QPointer<ExpiredUsersView> self(this);
    const DestructiveConfirm ask3{QStringLiteral("expiredNarrowDeleteAll"),
                                  usersText("expiredConfirmDelete"),
                                  usersText("expiredSureAll"),
                                  usersText("expiredCancel"),
                                  usersText("expiredDelete"),
                                  320};
    const bool yes = co_await askDestructive(this, ask3);
    if (!yes || !self) co_return;
    bool failed = false;
    try {
        co_await model_.deleteAllUsers();
    } catch (...) {
        // Any failure is shown as the fixed snack text below.
        failed = true;
    }
    if (!self) co_return;
    failed = failed || model_.errorMessage().has_value();
    snack(usersText(failed ? "expiredDeletionFailed" : "expiredAllDeleted"), !failed, 700);
}

QCoro::Task<> ExpiredUsersView::deleteOneFlow(ExpiredUser user) {
    QPointer<ExpiredUsersView> self(this);
    const DestructiveConfirm ask4{QStringLiteral("expiredDeleteOne"),
                                  usersText("expiredDeleteOneTitle"),
                                  usersText("expiredDeleteOneBody", {user.name}),
                                  usersText("expiredCancel"),
                                  usersText("expiredDelete"),
                                  320};
    const bool yes = co_await askDestructive(this, ask4);
    if (!yes || !self) co_return;
    bool failed = false;
    try {
        co_await model_.removeUser(user.id);
    } catch (...) {
        // Any failure is shown as the fixed snack text below.
        failed = true;
    }
    if (self && (failed || model_.errorMessage())) snack(usersText("expiredCouldNotDelete"), false, 700);
}

void registerExpiredUsersPage(
    const std::function<void(QString, std::function<QWidget*(const QVariantMap&)>)>& registerPage,
    std::function<ExpiredUsersViewModel*()> model) {
    registerPage(QStringLiteral("/expired-users"), [model](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new ExpiredUsersView(*model()));
    });
}

} // namespace qm
