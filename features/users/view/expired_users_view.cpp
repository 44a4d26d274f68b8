#include "features/users/view/expired_users_view.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/users/model/auto_delete_labels.h"
#include "features/users/widgets/expired_users_kit.h"
#include "features/users/widgets/users_view_kit.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "features/vouchers/api/voucher_widgets.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace expired_users_narrow_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }
// The questions' dialogs: the deletes are narrower.
constexpr int kAskWidth = 340;
constexpr int kDeleteWidth = 320;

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

AutoDeleteIntervalSheet::AutoDeleteIntervalSheet(AutoDeleteInterval interval, QWidget* parent)
    : AutoDeleteKeepDialog(parent) {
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
    fields_ = makeAutoDeleteKeepFields(
        interval,
        {QStringLiteral("expiredSheetAmount"), QStringLiteral("expiredSheetUnit"), QStringLiteral("expiredSheetError")},
        this);
    fields_.amount->setInputMethodHints(Qt::ImhDigitsOnly);
    auto* row = new QHBoxLayout;
    row->addWidget(fields_.amount);
    row->addWidget(fields_.unit);
    col->addLayout(row);
    col->addWidget(fields_.error);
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
        chosen_ = fields_.typed();
        accept();
    };
    connect(save_, &QPushButton::clicked, this, saveNow);
    connect(fields_.amount, &QLineEdit::returnPressed, this, saveNow);
    buttons->addWidget(save_);
    col->addLayout(buttons);
    connect(fields_.amount, &QLineEdit::textChanged, this, &AutoDeleteIntervalSheet::check);
    connect(fields_.unit, &QComboBox::currentIndexChanged, this, &AutoDeleteIntervalSheet::check);
    check();
}

void AutoDeleteIntervalSheet::check() {
    const std::optional<AutoDeleteInterval> typed = fields_.check();
    save_->setEnabled(typed.has_value());
    for (int i = 0; i < presets_.size(); ++i)
        setButtonLook(presets_[i],
                      typed == AutoDeleteInterval::kPresets[i] ? ButtonLook::filled : ButtonLook::outlined);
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
    connect(customChip_, &QPushButton::clicked, this, [this] { detach(custom(), ExpiredUsersScreen::kTag); });
    chips->addWidget(customChip_);
    col->addLayout(chips);
    pickCustom = [this](AutoDeleteInterval interval) { return choiceIn(new AutoDeleteIntervalSheet(interval, this)); };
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

ExpiredUsersView::ExpiredUsersView(ExpiredUsersViewModel& model, QWidget* parent) : ExpiredUsersScreen(model, parent) {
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
    auto* autoDeleteMark = new QLabel(card);
    autoDeleteMark->setObjectName(QStringLiteral("expiredNarrowAutoDeleteMark"));
    AppIcons::show(autoDeleteMark, QStringLiteral("auto_delete"), 20, DesktopTheme::secondaryText);
    switchRow->addWidget(autoDeleteMark);
    switchRow->addWidget(voucherLabel(usersText("expiredAutoDelete"), card), 1);
    switch_ = new SwitchBox(card);
    switch_->setObjectName(QStringLiteral("expiredNarrowSwitch"));
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) { detach(toggleFlow(on), kTag); });
    switchRow->addWidget(switch_);
    switchBusy_ = new ProgressRing(16, card);
    switchBusy_->setObjectName(QStringLiteral("expiredNarrowSwitchBusy"));
    switchRow->addWidget(switchBusy_);
    cardCol->addLayout(switchRow);
    auto* methodLine = new QHBoxLayout;
    methodRow_ = methodButton(voucherButton(QString(), ButtonLook::text, card), QStringLiteral("expiredNarrowMethod"));
    methodLine->addWidget(methodRow_, 1);
    methodBusy_ = new ProgressRing(16, card);
    methodBusy_->setObjectName(QStringLiteral("expiredNarrowMethodBusy"));
    methodLine->addWidget(methodBusy_);
    cardCol->addLayout(methodLine);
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
    deleteAll_->setIcon(AppIcons::icon(QStringLiteral("delete"), DesktopTheme::onAccent));
    deleteAll_->setObjectName(QStringLiteral("expiredNarrowDeleteAll"));
    connect(deleteAll_, &QPushButton::clicked, this, [this] { detach(deleteAllFlow(), kTag); });
    col->addWidget(deleteAll_, 0, Qt::AlignRight);
    follow(expired_users_narrow_detail::kAskWidth, expired_users_narrow_detail::kDeleteWidth,
           [this](AutoDeleteMode mode, AutoDeleteInterval keep) {
               return choiceIn(new AutoDeleteMethodSheet(keep, mode, this));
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
    methodRow_->setIcon(
        AppIcons::icon(model_.isForced() ? QStringLiteral("bolt") : QStringLiteral("schedule"), DesktopTheme::accent));
    methodRow_->setText(autoDeleteMethodLabel(l10n(), model_.mode().value_or(AutoDeleteMode::forced), model_.keep()) +
                        (busy ? QString() : QStringLiteral("  \u203A")));
    methodBusy_->setVisible(model_.isAutoDeleteEnabled() && busy);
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
        auto* people = new QLabel(list_);
        people->setObjectName(QStringLiteral("expiredNarrowEmptyMark"));
        AppIcons::show(people, QStringLiteral("people"), 40, DesktopTheme::hint);
        listCol_->addWidget(people, 0, Qt::AlignHCenter);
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

void ExpiredUsersView::showSwitched(bool on, bool saved) {
    if (!saved)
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

void ExpiredUsersView::showMethod(const ExpiredUsersViewModel::MethodOutcome& outcome) {
    snack(outcome.message, outcome.ok);
}

AutoDeleteQuestion ExpiredUsersView::deleteAllQuestion() const {
    return {QStringLiteral("expiredNarrowDeleteAll"), usersText("expiredConfirmDelete"), usersText("expiredSureAll"),
            usersText("expiredCancel"), usersText("expiredDelete")};
}

void ExpiredUsersView::showDeleted(const std::optional<ExpiredUser>& one, bool deleted) {
    if (!one)
        snack(usersText(deleted ? "expiredAllDeleted" : "expiredDeletionFailed"), deleted, 700);
    else if (!deleted)
        snack(usersText("expiredCouldNotDelete"), false, 700);
}

void registerExpiredUsersPage(
    const std::function<void(QString, std::function<QWidget*(const QVariantMap&)>)>& registerPage,
    std::function<ExpiredUsersViewModel*()> model) {
    registerPage(QStringLiteral("/expired-users"), [model](const QVariantMap&) -> QWidget* {
        return new DesktopPhoneFrame(new ExpiredUsersView(*model()));
    });
}

} // namespace qm
