#include "features/users/view_desktop/expired_users_desktop_view.h"

#include "core/desktop/kit/desktop_page_size.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_wait.h"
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
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace expired_users_view_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }
// The questions' dialogs.
constexpr int kAskWidth = 380;

} // namespace
} // namespace expired_users_view_detail

AutoDeleteMethodDialog::AutoDeleteMethodDialog(AutoDeleteMode mode, AutoDeleteInterval interval, QWidget* parent)
    : AutoDeleteKeepDialog(parent), mode_(mode), interval_(interval) {
    using namespace expired_users_view_detail;
    setObjectName(QStringLiteral("expiredMethodDialog"));
    setModal(true);
    setWindowTitle(usersText("expiredMethodTitle"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* title = voucherLabel(usersText("expiredMethodTitle"), this);
    setPixelSize(title, 17, true);
    col->addWidget(title);
    const bool keepMode = mode == AutoDeleteMode::keep;
    auto* forced =
        voucherButton((keepMode ? QStringLiteral("\u25CB ") : QStringLiteral("\u25C9 ")) + usersText("expiredForced") +
                          QStringLiteral(" \u2014 ") + usersText("expiredForcedSub"),
                      ButtonLook::text, this);
    forced->setObjectName(QStringLiteral("expiredMethodForced"));
    connect(forced, &QPushButton::clicked, this, [this] { choose({AutoDeleteMode::forced, std::nullopt}); });
    col->addWidget(forced);
    auto* keep = voucherButton((keepMode ? QStringLiteral("\u25C9 ") : QStringLiteral("\u25CB ")) +
                                   usersText("expiredDeleteAfter"),
                               ButtonLook::text, this);
    keep->setObjectName(QStringLiteral("expiredMethodKeep"));
    connect(keep, &QPushButton::clicked, this, [this] { choose({AutoDeleteMode::keep, interval_}); });
    col->addWidget(keep);

    auto* presets = new QHBoxLayout;
    for (const AutoDeleteInterval& p : AutoDeleteInterval::kPresets) {
        const bool chosen = keepMode && p == interval;
        auto* chip =
            voucherButton(autoDeleteIntervalLabel(l10n(), p), chosen ? ButtonLook::filled : ButtonLook::outlined, this);
        chip->setObjectName(QStringLiteral("expiredPreset:") + QString::number(p.seconds()));
        connect(chip, &QPushButton::clicked, this, [this, p] { choose({AutoDeleteMode::keep, p}); });
        presets->addWidget(chip);
    }
    presets->addStretch();
    col->addLayout(presets);

    fields_ = makeAutoDeleteKeepFields(
        interval,
        {QStringLiteral("expiredAmount"), QStringLiteral("expiredUnit"), QStringLiteral("expiredAmountError")}, this);
    save_ = voucherButton(usersText("expiredSave"), ButtonLook::filled, this);
    save_->setObjectName(QStringLiteral("expiredKeepSave"));
    connect(save_, &QPushButton::clicked, this, [this] { choose({AutoDeleteMode::keep, fields_.typed()}); });
    auto* row = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{fields_.amount, fields_.unit, save_}) row->addWidget(w);
    col->addLayout(row);
    col->addWidget(fields_.error);
    auto* cancel = voucherButton(usersText("expiredCancel"), ButtonLook::text, this);
    cancel->setObjectName(QStringLiteral("expiredMethodCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    col->addWidget(cancel, 0, Qt::AlignRight);
    connect(fields_.amount, &QLineEdit::textChanged, this, &AutoDeleteMethodDialog::check);
    connect(fields_.unit, &QComboBox::currentIndexChanged, this, &AutoDeleteMethodDialog::check);
    check();
}

void AutoDeleteMethodDialog::check() {
    const std::optional<AutoDeleteInterval> typed = fields_.check();
    const bool same = mode_ == AutoDeleteMode::keep && typed == interval_;
    save_->setEnabled(typed && !same);
}

void AutoDeleteMethodDialog::choose(AutoDeleteChoice choice) {
    choice_ = choice;
    accept();
}

ExpiredUsersDesktopView::ExpiredUsersDesktopView(ExpiredUsersViewModel& model, QWidget* parent)
    : ExpiredUsersScreen(model, parent) {
    setObjectName(QStringLiteral("expiredUsersPanel"));
    const int stored = DesktopPageSize::load();
    if (stored != pageSize_) pageSize_ = stored;
    buildUi();
    follow(expired_users_view_detail::kAskWidth, expired_users_view_detail::kAskWidth,
           [this](AutoDeleteMode mode, AutoDeleteInterval keep) {
               return choiceIn(new AutoDeleteMethodDialog(mode, keep, this));
           });
}

void ExpiredUsersDesktopView::buildUi() {
    using namespace expired_users_view_detail;
    refresh_ =
        usersToolButton(QStringLiteral("expiredRefresh"), QStringLiteral("refresh"), usersText("expiredRefresh"), this);
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(model_.fetchUsers(), kTag); });
    auto* body = new QWidget(this);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceS);
    auto* toolbar = new QHBoxLayout;
    switchBusy_ = voucherLabel(QStringLiteral("\u231B"), body);
    switchBusy_->setObjectName(QStringLiteral("expiredSwitchBusy"));
    toolbar->addWidget(switchBusy_);
    switch_ = new QCheckBox(usersText("expiredAutoDelete"), body);
    switch_->setObjectName(QStringLiteral("expiredSwitch"));
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) { detach(toggleFlow(on), kTag); });
    toolbar->addWidget(switch_);
    toolbar->addStretch();
    count_ = voucherLabel(QString(), body);
    count_->setObjectName(QStringLiteral("expiredCount"));
    setTextColour(count_, DesktopTheme::secondaryText);
    toolbar->addWidget(count_);
    deleteAll_ = voucherButton(usersText("expiredDeleteAll"), ButtonLook::danger, body);
    deleteAll_->setObjectName(QStringLiteral("expiredDeleteAll"));
    connect(deleteAll_, &QPushButton::clicked, this, [this] { detach(deleteAllFlow(), kTag); });
    toolbar->addWidget(deleteAll_);
    col->addLayout(toolbar);
    methodRow_ = methodButton(voucherButton(QString(), ButtonLook::outlined, body), QStringLiteral("expiredMethodRow"));
    col->addWidget(methodRow_);
    legacy_ = voucherLabel(usersText("expiredLegacy"), body, true);
    legacy_->setObjectName(QStringLiteral("expiredLegacy"));
    col->addWidget(legacy_);
    errorBar_ = usersBar(QStringLiteral("expiredError"), QString(), true, nullptr, QString(), body);
    errorText_ = errorBar_->findChild<QLabel*>(QStringLiteral("expiredErrorText"));
    col->addWidget(errorBar_);
    ownershipBar_ = usersBar(QStringLiteral("expiredOwnership"), usersText("expiredNotYours"), false, &tryAgain_,
                             usersText("expiredTryAgain"), body);
    connect(tryAgain_, &QPushButton::clicked, this, [this] { detach(model_.fetchUsers(), kTag); });
    col->addWidget(ownershipBar_);
    content_ = new QStackedWidget(body);
    auto* spinner = new QWidget(content_);
    auto* spinCol = new QVBoxLayout(spinner);
    spinCol->addWidget(new ProgressRing(36, spinner), 0, Qt::AlignCenter);
    content_->addWidget(spinner);
    table_ = new DesktopTable<ExpiredUser>(content_);
    table_->setObjectName(QStringLiteral("expiredTable"));
    // The row buttons follow their rows through sorting and paging.
    QPointer<ExpiredUsersDesktopView> self(this);
    const auto later = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->placeDeleteButtons();
        });
    };
    QAbstractItemModel* shown = table_->body()->model();
    connect(shown, &QAbstractItemModel::layoutChanged, this, later);
    connect(shown, &QAbstractItemModel::modelReset, this, later);
    connect(shown, &QAbstractItemModel::rowsInserted, this, later);
    connect(shown, &QAbstractItemModel::rowsRemoved, this, later);
    content_->addWidget(table_);
    content_->addWidget(new QWidget(content_)); // forced mode: nothing
    col->addWidget(content_, 1);
    auto* scaffold = new DesktopScaffold(usersText("expiredTitle"), body, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
}

void ExpiredUsersDesktopView::rebuild() {
    using namespace expired_users_view_detail;
    const bool forcedOn = model_.isForcedOn();
    const bool loading = model_.isLoading();
    const bool mayDelete = model_.canDelete();
    const bool mayChange = model_.canChangeAutoDelete();
    refresh_->setEnabled(!loading);
    switchBusy_->setVisible(model_.isTogglingAutoDelete());
    switch_->setVisible(!model_.isTogglingAutoDelete());
    switch_->setChecked(model_.isAutoDeleteEnabled());
    switch_->setEnabled(!model_.isSavingKeep() && mayChange);
    count_->setVisible(!forcedOn);
    count_->setText(usersText("expiredCount", {QString::number(model_.users().size())}));
    deleteAll_->setVisible(!forcedOn && mayDelete);
    deleteAll_->setEnabled(!model_.users().isEmpty() && !loading && model_.scope() == VoucherScope::everything);
    methodRow_->setVisible(model_.isAutoDeleteEnabled());
    const bool busy = model_.isTogglingAutoDelete() || model_.isSavingKeep();
    methodRow_->setText(autoDeleteMethodLabel(l10n(), model_.mode().value_or(AutoDeleteMode::forced), model_.keep()) +
                        (busy ? QStringLiteral("  \u231B") : QStringLiteral("  \u203A")));
    methodRow_->setEnabled(!busy && mayChange);
    legacy_->setVisible(model_.hasLegacyForcedScheduler());
    errorBar_->setVisible(model_.errorMessage().has_value());
    errorText_->setText(model_.errorMessage().value_or(QString()));
    ownershipBar_->setVisible(model_.scopeFailed() && !forcedOn);
    tryAgain_->setEnabled(!loading);
    if (forcedOn) {
        content_->setCurrentIndex(2);
        return;
    }
    content_->setCurrentIndex(loading && model_.users().isEmpty() ? 0 : 1);

    DesktopTableConfig<ExpiredUser> cfg;
    cfg.rows = std::vector<ExpiredUser>(model_.users().cbegin(), model_.users().cend());
    DesktopColumn<ExpiredUser> code;
    code.label = usersText("expiredCode");
    code.text = [](const ExpiredUser& u) { return u.name; };
    code.sortKey = [](const ExpiredUser& u) { return QVariant(u.name.toLower()); };
    cfg.columns.push_back(code);
    if (model_.isAutoDeleteEnabled() && model_.mode() == AutoDeleteMode::keep) {
        const AutoDeleteInterval keep = model_.keep();
        DesktopColumn<ExpiredUser> after;
        after.label = usersText("expiredDeletedAfter");
        after.width = 170;
        after.text = [keep](const ExpiredUser& u) {
            const auto at = u.deleteAfter(keep);
            return at ? at->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
        };
        after.sortKey = [after](const ExpiredUser& u) { return QVariant(after.text(u)); };
        cfg.columns.push_back(after);
    }
    QPointer<ExpiredUsersDesktopView> self(this);
    if (mayDelete) {
        // The column holds each row's "Delete" button (placeDeleteButtons).
        DesktopColumn<ExpiredUser> action;
        action.width = 90;
        cfg.columns.push_back(action);
        DesktopRowAction<ExpiredUser> del;
        del.label = usersText("expiredDelete");
        del.destructive = true;
        del.onSelected = [self](const ExpiredUser& u) {
            if (self) detach(self->deleteOneFlow(u), kTag);
        };
        cfg.actions = {del};
    }
    const QString emptyText = model_.scope() == VoucherScope::mine && !model_.scopeFailed()
                                  ? usersText("expiredNoneYours")
                                  : usersText("expiredNone");
    cfg.empty = [emptyText] {
        auto* label = voucherLabel(emptyText);
        label->setObjectName(QStringLiteral("expiredEmpty"));
        setTextColour(label, DesktopTheme::secondaryText);
        return label;
    };
    cfg.pageSize = pageSize_;
    cfg.onPageSizeChanged = [self](int size) {
        if (!self) return;
        self->pageSize_ = size;
        DesktopPageSize::save(size);
        self->rebuild();
    };
    table_->build(std::move(cfg));
    placeDeleteButtons();
}

void ExpiredUsersDesktopView::placeDeleteButtons() {
    QTableView* body = table_->body();
    QAbstractItemModel* shown = body->model();
    const int column = shown->columnCount() - 1;
    const bool mayDelete = model_.canDelete() && !model_.isForcedOn();
    const bool loading = model_.isLoading();
    QPointer<ExpiredUsersDesktopView> self(this);
    const std::vector<int>& items = table_->pageItems();
    for (int r = 0; r < shown->rowCount(); ++r) {
        const QModelIndex at = shown->index(r, column);
        if (!mayDelete || column < 1 || r >= static_cast<int>(items.size())) {
            body->setIndexWidget(at, nullptr);
            continue;
        }
        const ExpiredUser user = table_->item(items.at(static_cast<size_t>(r)));
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("expiredDeleteRow-") + user.name);
        button->setText(usersText("expiredDelete"));
        button->setAutoRaise(true);
        button->setEnabled(!loading);
        DesktopTheme::style(button, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::error);
        connect(button, &QToolButton::clicked, this, [self, user] {
            if (self && !self->model_.isLoading()) detach(self->deleteOneFlow(user), kTag);
        });
        auto* cell = new QWidget;
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(DesktopTheme::spaceXs, DesktopTheme::spaceNone, DesktopTheme::spaceXs,
                                DesktopTheme::spaceNone);
        row->addWidget(button, 0, Qt::AlignCenter);
        body->setIndexWidget(at, cell);
    }
}

void ExpiredUsersDesktopView::showSwitched(bool on, bool saved) {
    showAppToast(this, saved ? usersText(on ? "expiredEnabled" : "expiredDisabled") : usersText("expiredSaveFailed"));
}

void ExpiredUsersDesktopView::showMethod(const ExpiredUsersViewModel::MethodOutcome& outcome) {
    showAppToast(this, outcome.message);
}

AutoDeleteQuestion ExpiredUsersDesktopView::deleteAllQuestion() const {
    const QString n = QString::number(model_.users().size());
    return {QStringLiteral("expiredDeleteAll"), usersText("expiredDeleteAllTitle"),
            usersText("expiredDeleteAllBody", {n}), usersText("expiredCancel"), usersText("expiredDeleteAll")};
}

void ExpiredUsersDesktopView::showDeleted(const std::optional<ExpiredUser>& one, bool deleted) {
    // A failure stays on the error bar (and leaves the row as it is).
    if (deleted) showAppToast(this, one ? usersText("expiredDeletedOne", {one->name}) : usersText("expiredAllDeleted"));
}

} // namespace qm
