#include "features/lan/view_desktop/rented_ports_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/scripts/port_labels.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/dialog_barrier.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/model/port_limit_texts.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/lan/api/layout_reset.h"
#include "features/lan/widgets/rent_limit_fields.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace rented_desktop_detail {
namespace {

const AppLocalizations& rdvL10n() { return AppLocalizations::current(); }

QProgressBar* rdvBar(int height, const QString& key) {
    auto* b = new QProgressBar;
    b->setObjectName(key);
    b->setTextVisible(false);
    b->setFixedHeight(height);
    return b;
}

void rdvTint(QProgressBar* b, const QColor& fill, const QColor& track) {
    DesktopTheme::apply(b, DesktopTheme::Role::meterBar, {.colour = track, .second = fill, .size = 2});
}

// A rdvFact: the small grey label, the first line dark, further lines grey, an optional note.
QWidget* rdvFact(const QString& label, const QStringList& lines, const QString& note, const QString& key,
                 QWidget* above = nullptr) {
    auto* box = new QWidget;
    if (!key.isEmpty()) box->setObjectName(key);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    auto* l = plainLabel(label, QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::style(l, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    col->addWidget(l);
    if (above) col->addWidget(above);
    for (int i = 0; i < lines.size(); ++i) {
        auto* line =
            plainLabel(lines.at(i), key.isEmpty() ? QString() : key + QStringLiteral("Line") + QString::number(i),
                       PlainLabelLook{.wrap = true});
        if (i == 0)
            DesktopTheme::style(line, DesktopTheme::Type::label);
        else
            DesktopTheme::style(line, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
        col->addWidget(line);
    }
    if (!note.isEmpty()) {
        auto* n = plainLabel(note, QString(), PlainLabelLook{.wrap = true});
        DesktopTheme::style(n, DesktopTheme::Type::tiny, DesktopTheme::Tone::muted);
        col->addWidget(n);
    }
    col->addStretch(1);
    return box;
}

QWidget* rdvStatusChip(RentedPortStatus status, const QString& port) {
    const QString label = rentedStatusLabel(rdvL10n(), status);
    auto* chip = plainLabel(label, QStringLiteral("rpStatus-") + port);
    chip->setMaximumWidth(240);
    chip->setToolTip(label);
    const QColor tone = rentedStatusColor(status) ? QColor(*rentedStatusColor(status)) : DesktopTheme::neutral;
    QColor light = tone;
    light.setAlpha(30);
    DesktopTheme::apply(chip, DesktopTheme::Role::statusChip, {.colour = light, .second = tone});
    return chip;
}

} // namespace
} // namespace rented_desktop_detail

using namespace rented_desktop_detail;

// ---- the edit-limit dialog ----

namespace {

class RdvEditLimitDialog : public QDialog {
public:
    RdvEditLimitDialog(RentedPortsViewModel* vm, QString port, QWidget* parent)
        : QDialog(parent), vm_(vm), port_(std::move(port)), shown_(vm->listRouter()) {
        setObjectName(QStringLiteral("rpEditDialog"));
        setModal(true);
        const QString title = rdvL10n().text("rpEdit") + QStringLiteral(" · ") + port_;
        setWindowTitle(title);
        setMinimumWidth(560);
        input_ = vm->limitInputOf(port_);
        now_ = vm->limitNow();
        const std::optional<RentedPortCard> card = vm->cardOf(port_);
        if (card && card->limit && card->limit->stamp.untilNum > 0) keepEnd_ = card->limit->stamp.untilNum;
        auto* col = new QVBoxLayout(this);
        auto* heading = plainLabel(title, QString(), PlainLabelLook{.wrap = true});
        DesktopTheme::style(heading, DesktopTheme::Type::dialogTitle);
        col->addWidget(heading);
        fields_ = new RentLimitFields(
            input_, now_,
            [this](const RentLimitInput& next) {
                input_ = next;
                refresh();
            },
            QStringLiteral("rp"), true, false);
        col->addWidget(fields_);
        failure_ = plainLabel(QString(), QStringLiteral("rpEditFailed"), PlainLabelLook{.wrap = true});
        DesktopTheme::style(failure_, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::error);
        failure_->hide();
        col->addWidget(failure_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        cancel_ = new QPushButton(rdvL10n().text("rpCancel"));
        cancel_->setObjectName(QStringLiteral("rpEditCancel"));
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        save_ = new QPushButton(rdvL10n().text("rentSave"));
        save_->setObjectName(QStringLiteral("rpEditSave"));
        save_->setDefault(true);
        connect(save_, &QPushButton::clicked, this, [this] { detach(save(), QStringLiteral("rentedPorts")); });
        buttons->addWidget(cancel_);
        buttons->addWidget(save_);
        col->addLayout(buttons);
        refresh();
    }

protected:
    void reject() override {
        if (!saving_) QDialog::reject();
    }

private:
    void refresh() {
        const std::optional<PortLimitProblem> problem = rentLimitProblem(input_, now_, keepEnd_);
        fields_->setState(input_, !saving_, input_.endAt && problem == PortLimitProblem::endAt);
        cancel_->setEnabled(!saving_);
        save_->setEnabled(!saving_ && !problem);
        save_->setText(saving_ ? QStringLiteral("…") : rdvL10n().text("rentSave"));
    }
    QCoro::Task<> save() {
        QPointer<RdvEditLimitDialog> self(this);
        saving_ = true;
        failure_->hide();
        refresh();
        const std::optional<QString> out = co_await vm_->editLimit(port_, input_, shown_);
        if (!self) co_return;
        saving_ = false;
        if (!out) {
            accept();
            co_return;
        }
        failure_->setText(*out);
        failure_->show();
        refresh();
    }

    RentedPortsViewModel* vm_;
    QString port_;
    // The router the card was read from: the limit goes there only.
    std::optional<BoundRouter> shown_;
    RentLimitInput input_;
    std::int64_t now_ = 0;
    std::optional<std::int64_t> keepEnd_;
    bool saving_ = false;
    RentLimitFields* fields_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace

QCoro::Task<bool> showRentLimitDesktopDialog(QWidget* context, RentedPortsViewModel* viewModel, QString port) {
    QPointer<QDialog> dialog = new RdvEditLimitDialog(viewModel, port, context);
    const int answer = co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

// ---- the panel ----

RentedPortsDesktopView::RentedPortsDesktopView(RentedPortsViewModel& viewModel, QWidget* parent)
    : QWidget(parent), vm_(viewModel) {
    setObjectName(QStringLiteral("rpDesktop"));
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("rpRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text));
    refresh_->setToolTip(rdvL10n().text("rpRefresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(vm_.load(), QStringLiteral("rentedPorts")); });
    rentButton_ =
        new QPushButton(AppIcons::icon(QStringLiteral("add"), DesktopTheme::onAccent), rdvL10n().text("rpRentPort"));
    rentButton_->setObjectName(QStringLiteral("rpRentButton"));
    connect(rentButton_, &QPushButton::clicked, this,
            [this] { detach(rent(std::nullopt), QStringLiteral("rentedPorts")); });
    auto* body = new QWidget;
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(DesktopTheme::noMargins);
    content_->setSpacing(DesktopTheme::spaceNone);
    // In the header, not floating: the shell hides a floating button, and this one shows only to an admin.
    auto* scaffold = new DesktopScaffold(rdvL10n().text("rpTitle"), body, {refresh_, rentButton_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
    followRentedPorts(
        this, vm_, [this] { rebuild(); }, [this] { return open(); });
}

void RentedPortsDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if ((width() >= 900 ? 2 : 1) != columns_) rebuild();
}

QCoro::Task<> RentedPortsDesktopView::open() {
    QPointer<RentedPortsDesktopView> self(this);
    const std::optional<QString> request = vm_.takeRentRequest();
    co_await vm_.load();
    if (!self || !request) co_return;
    co_await rent(request->isEmpty() ? std::nullopt : request);
}

QCoro::Task<> RentedPortsDesktopView::rent(std::optional<QString> port) {
    co_await showRentPortDesktopFlow(this, &vm_, port);
}

void RentedPortsDesktopView::rebuild() {
    const KeptFocus focus(this);
    // The list's scroll area stays for the panel's life: a refresh keeps the
    // reader's place and a scroll to a card that is still running.
    if (scroll_) {
        content_->removeWidget(scroll_);
        scroll_->hide();
    }
    // Without a list to show, its old cards go now; a list shown again replaces them.
    const auto dropList = [this] {
        if (QWidget* old = scroll_ ? scroll_->takeWidget() : nullptr) {
            old->hide();
            old->deleteLater();
        }
    };
    emptyLayout(content_);
    cards_.clear();
    const bool idle = !vm_.busyPort();
    refresh_->setEnabled(!vm_.loading() && idle);
    rentButton_->setVisible(vm_.canAdmin() && vm_.loaded());
    rentButton_->setEnabled(idle);
    columns_ = width() >= 900 ? 2 : 1;
    if (!vm_.loaded()) {
        content_->addWidget(Spinner::centred(QStringLiteral("rpLoading")), 1);
        dropList();
        focus.restore(this);
        return;
    }
    if (vm_.loading()) {
        auto* line = rdvBar(2, QStringLiteral("rpReading"));
        line->setRange(0, 0);
        content_->addWidget(line);
    }
    if (vm_.cards().isEmpty() && !vm_.readError()) {
        auto* holder = new QWidget;
        auto* col = new QVBoxLayout(holder);
        col->addStretch(1);
        col->addWidget(rentedEmptyState(QStringLiteral("rpEmpty")), 0, Qt::AlignHCenter);
        col->addStretch(1);
        content_->addWidget(holder, 1);
        dropList();
        followFocus();
        focus.restore(this);
        return;
    }
    if (!scroll_) {
        scroll_ = new QScrollArea;
        scroll_->setObjectName(QStringLiteral("rpScroll"));
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
    }
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl);
    col->setSpacing(DesktopTheme::spaceL);
    if (vm_.readError()) col->addWidget(rentedNotice(*vm_.readError(), true, QStringLiteral("rpReadError")));
    if (vm_.limitsUnread())
        col->addWidget(rentedNotice(rdvL10n().text("rpLimitsUnread"), false, QStringLiteral("rpLimitsUnread")));
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("rpGrid"));
    grid->setHorizontalSpacing(DesktopTheme::spaceL);
    grid->setVerticalSpacing(DesktopTheme::spaceL);
    int i = 0;
    for (const RentedPortCard& c : vm_.cards()) {
        QWidget* w = card(c);
        cards_.insert(c.port, w);
        grid->addWidget(w, i / columns_, i % columns_);
        ++i;
    }
    for (int c = 0; c < columns_; ++c) grid->setColumnStretch(c, 1);
    col->addLayout(grid);
    col->addStretch(1);
    content_->addWidget(scroll_, 1);
    scroll_->show();
    replaceScrolledContent(scroll_, inner);
    followFocus();
    focus.restore(this);
}

QWidget* RentedPortsDesktopView::card(const RentedPortCard& c) {
    const QString& p = c.port;
    auto* box = rentedCardBox(p, highlighted_ == p, DesktopTheme::radiusL);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceM);
    if (vm_.busyPort() == p) {
        auto* busy = rdvBar(3, QStringLiteral("rpBusy-") + p);
        busy->setRange(0, 0);
        col->addWidget(busy);
    } else {
        col->addSpacing(3);
    }
    // Header.
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("settings_ethernet"), 24,
                   c.linkUp ? DesktopTheme::secondary : DesktopTheme::neutral);
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    auto* name = plainLabel(p, QStringLiteral("rpPort-") + p, PlainLabelLook{.wrap = true});
    DesktopTheme::style(name, DesktopTheme::Type::subtitle);
    names->addWidget(name);
    if (c.comment && !c.comment->trimmed().isEmpty()) {
        auto* given = plainLabel(c.comment->trimmed());
        DesktopTheme::style(given, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
        names->addWidget(given);
    }
    head->addLayout(names, 1);
    auto* link = plainLabel(QStringLiteral("● ") + rdvL10n().text(c.linkUp ? "lanLinkUp" : "lanNoLink"),
                            QStringLiteral("rpLink-") + p);
    link->setMaximumWidth(120);
    DesktopTheme::style(link, DesktopTheme::Type::caption,
                        c.linkUp ? DesktopTheme::Tone::success : DesktopTheme::Tone::muted);
    head->addWidget(link, 0, Qt::AlignTop);
    head->addWidget(rdvStatusChip(c.status, p), 0, Qt::AlignTop);
    col->addLayout(head);
    // Data and time.
    const bool unread = vm_.limitsUnread();
    auto* row1 = new QHBoxLayout;
    QWidget* data = nullptr;
    if (unread) {
        data = rdvFact(rdvL10n().text("rpDataUsed"), {QStringLiteral("—")}, {}, QStringLiteral("rpData-") + p);
    } else if (!c.limit || c.limit->stamp.limBytes <= 0) {
        QStringList lines{rdvL10n().text("rpNoDataLimit")};
        if (c.limit) lines << rdvL10n().format("rpUsed", {formatLimitBytes(c.usedBytes().value_or(0))});
        data = rdvFact(rdvL10n().text("rpDataUsed"), lines, c.limit ? rdvL10n().text("rpUpdated") : QString(),
                       QStringLiteral("rpData-") + p);
    } else {
        const double f = c.usedFraction().value_or(0);
        auto* usage = rdvBar(6, QStringLiteral("rpDataBar-") + p);
        usage->setRange(0, 1000);
        usage->setValue(static_cast<int>(f * 1000));
        const char* tone = f >= 1.0 ? "error" : f >= 0.9 ? "warning" : "accent";
        usage->setProperty("tone", QString::fromLatin1(tone));
        const QColor fill = f >= 1.0 ? DesktopTheme::error : f >= 0.9 ? DesktopTheme::warning : DesktopTheme::secondary;
        QColor track = fill;
        track.setAlpha(40);
        rdvTint(usage, fill, track);
        data = rdvFact(rdvL10n().text("rpDataUsed"),
                       {rdvL10n().format("rentUsedOf", {formatLimitBytes(c.usedBytes().value_or(0)),
                                                        formatLimitBytes(c.limit->stamp.limBytes)})},
                       rdvL10n().text("rpUpdated"), QStringLiteral("rpData-") + p, usage);
    }
    QWidget* time = nullptr;
    if (unread) {
        time = rdvFact(rdvL10n().text("rpTimeLeft"), {QStringLiteral("—")}, {}, QStringLiteral("rpTime-") + p);
    } else if (!c.limit || c.limit->stamp.untilNum <= 0) {
        time =
            rdvFact(rdvL10n().text("rpTimeLeft"), {rdvL10n().text("rpNoTimeLimit")}, {}, QStringLiteral("rpTime-") + p);
    } else {
        const QString first = c.timePaused()
                                  ? rdvL10n().text("rentLimitPaused")
                                  : rdvL10n().format("rentTimeLeft", {formatLimitLeft(c.secondsLeft().value_or(0))});
        time = rdvFact(rdvL10n().text("rpTimeLeft"),
                       {first, rdvL10n().format("rentEndsAt", {formatLimitEnd(c.limit->stamp.untilNum)})}, {},
                       QStringLiteral("rpTime-") + p);
    }
    row1->addWidget(data, 1);
    row1->addWidget(time, 1);
    col->addLayout(row1);
    // Speed and network.
    auto* row2 = new QHBoxLayout;
    row2->addWidget(rdvFact(rdvL10n().text("rpSpeed"), {unread ? QStringLiteral("—") : rentedSpeedLine(rdvL10n(), c)},
                            {}, QStringLiteral("rpSpeed-") + p),
                    1);
    row2->addWidget(rdvFact(rdvL10n().text("rpNetwork"),
                            {c.subnet ? c.subnet->cidr() : QStringLiteral("—"), rentedVlanLine(rdvL10n(), c)}, {},
                            QStringLiteral("rpNetwork-") + p),
                    1);
    col->addLayout(row2);
    if (c.status == RentedPortStatus::needsRepair && !c.problems.isEmpty()) {
        auto* problems = plainLabel(c.problems.join(QStringLiteral(", ")), QStringLiteral("rpProblems-") + p,
                                    PlainLabelLook{.wrap = true});
        DesktopTheme::style(problems, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::warning);
        col->addWidget(problems);
    }
    if (vm_.canAdmin()) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(DesktopTheme::spaceXs);
        QPointer<RentedPortsDesktopView> self(this);
        for (const RentedPortAction a : rentedPortActionsOf(c)) {
            const QColor tone = a == RentedPortAction::repair ? DesktopTheme::warning
                                : a == RentedPortAction::stop ? DesktopTheme::error
                                                              : DesktopTheme::secondary;
            auto* b =
                new QPushButton(AppIcons::icon(rentedPortActionIcon(a), tone), rentedPortActionLabel(rdvL10n(), a));
            b->setObjectName(rentedPortActionKey(a) + QLatin1Char('-') + p);
            b->setFlat(true);
            b->setProperty("kind", QStringLiteral("text"));
            DesktopTheme::setTextColour(b, tone);
            b->setEnabled(!vm_.busyPort());
            connect(b, &QPushButton::clicked, this, [self, p, a] {
                if (self) detach(self->run(p, a), QStringLiteral("rentedPorts"));
            });
            actions->addWidget(b);
        }
        actions->addStretch(1);
        col->addLayout(actions);
    }
    return box;
}

void RentedPortsDesktopView::followFocus() {
    const std::optional<QString> focus = vm_.focusPort();
    if (!focus || followPending_) return;
    const bool present = cards_.contains(*focus);
    if (!present && (vm_.loading() || !vm_.loaded())) return;
    followPending_ = true;
    QPointer<RentedPortsDesktopView> self(this);
    const QString port = *focus;
    QTimer::singleShot(0, this, [self, port, present] {
        if (!self) return;
        self->followPending_ = false;
        QPointer<QWidget> w = self->cards_.value(port);
        if (present && w && self->scroll_ && self->scroll_->isVisibleTo(self)) {
            self->highlighted_ = port;
            scrollToRentedCard(self->scroll_, w);
        }
        self->vm_.clearFocus();
        // The outline follows the highlight.
        if (present) self->rebuild();
    });
}

QCoro::Task<bool> RentedPortsDesktopView::confirm(QString title, QString key, QStringList lines, QString label,
                                                  bool danger, QWidget* extra) {
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(key);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(title, QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::style(heading, DesktopTheme::Type::dialogTitle);
    col->addWidget(heading);
    auto* body = new QWidget;
    body->setFixedWidth(440);
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(DesktopTheme::noMargins);
    bodyCol->setSpacing(DesktopTheme::spaceS);
    for (int i = 0; i < lines.size(); ++i)
        bodyCol->addWidget(
            plainLabel(lines.at(i), key + QStringLiteral("Line") + QString::number(i), PlainLabelLook{.wrap = true}));
    if (extra) bodyCol->addWidget(extra);
    col->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(rdvL10n().text("rpCancel"));
    cancel->setObjectName(QStringLiteral("rpConfirmCancel"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* go = new QPushButton(label);
    go->setObjectName(QStringLiteral("rpConfirmGo"));
    go->setDefault(true);
    go->setProperty("destructive", danger);
    DesktopTheme::apply(go, DesktopTheme::Role::actionButton,
                        {.colour = danger ? DesktopTheme::error : DesktopTheme::accent});
    connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    col->addLayout(buttons);
    // A click beside the question closes it as a no.
    const int answer = co_await openDialogDismissible(dialog, this);
    if (dialog) dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

QCoro::Task<> RentedPortsDesktopView::run(QString port, RentedPortAction action) {
    QPointer<RentedPortsDesktopView> self(this);
    RentedPortsViewModel* vm = &vm_;
    RentedPortAsks asks;
    asks.confirm = rentedConfirm(this, 220, [self](RentedPortAsk ask, QWidget* price) -> QCoro::Task<bool> {
        const QString key = rentedPortActionKey(ask.action) + QStringLiteral("Confirm");
        co_return co_await self->confirm(ask.title, key, ask.lines, ask.confirmLabel, ask.danger, price);
    });
    asks.editLimit = [self, vm](RentedPortCard card) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await showRentLimitDesktopDialog(self, vm, card.port);
    };
    const RentedPortEnd end = co_await vm->runAction(port, action, std::move(asks));
    if (self && end.kind != RentedPortEnd::Kind::notRun) showAppToast(this, end.text);
}

} // namespace qm
