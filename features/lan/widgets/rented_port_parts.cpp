#include "features/lan/widgets/rented_port_parts.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "core/scripts/auto_delete_script.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/lan/widgets/rent_limit_fields.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>

namespace qm {

namespace {

// Starts the screen's first work when it is first shown.
class RentedFirstShow : public QObject {
public:
    RentedFirstShow(QWidget* screen, std::function<QCoro::Task<>()> start)
        : QObject(screen), screen_(screen), start_(std::move(start)) {
        screen->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == screen_ && event->type() == QEvent::Show)
            startOnFirstShow(screen_, started_, start_, QStringLiteral("rentedPorts"));
        return false;
    }

private:
    QWidget* screen_;
    std::function<QCoro::Task<>()> start_;
    bool started_ = false;
};

} // namespace

std::function<QCoro::Task<std::optional<RentedPortAnswer>>(RentedPortAsk)>
rentedConfirm(QWidget* screen, int priceWidth, RentedAskDialog show) {
    QPointer<QWidget> alive(screen);
    return
        [alive, priceWidth, show = std::move(show)](RentedPortAsk ask) -> QCoro::Task<std::optional<RentedPortAnswer>> {
            if (!alive) co_return std::nullopt;
            auto price = std::make_shared<std::optional<std::int64_t>>();
            QWidget* field = nullptr;
            if (ask.askPrice)
                field = new RentPriceField([price](std::optional<std::int64_t> p) { *price = p; },
                                           QStringLiteral("rpRenewPrice"), priceWidth);
            const bool yes = co_await show(std::move(ask), field);
            if (!alive || !yes) co_return std::nullopt;
            co_return RentedPortAnswer{*price};
        };
}

void followRentedPorts(QWidget* screen, RentedPortsViewModel& vm, const std::function<void()>& rebuild,
                       std::function<QCoro::Task<>()> start) {
    QObject::connect(&vm, &RentedPortsViewModel::changed, screen, rebuild);
    rebuild();
    new RentedFirstShow(screen, std::move(start));
}

QWidget* rentedCardBox(const QString& port, bool highlighted, int radius) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("rpCard-") + port);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setProperty("highlighted", highlighted);
    DesktopTheme::apply(box, DesktopTheme::Role::card,
                        {.name = QStringLiteral("rpCard-") + port,
                         .scope = DesktopTheme::Scope::widget,
                         .second = highlighted ? DesktopTheme::accent : DesktopTheme::outline,
                         .size = radius,
                         .width = highlighted ? 2 : 1});
    return box;
}

namespace {

class CardTap : public QObject {
public:
    CardTap(QWidget* card, std::function<void()> tap) : QObject(card), tap_(std::move(tap)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* card = static_cast<QWidget*>(parent());
        if (watched == card && e->type() == QEvent::MouseButtonPress) {
            pressed_ = static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
            return pressed_;
        }
        if (watched == card && e->type() == QEvent::MouseButtonRelease && pressed_) {
            pressed_ = false;
            if (card->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint()) && tap_) tap_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> tap_;
    bool pressed_ = false;
};

class ListPull : public QObject {
public:
    ListPull(QScrollArea* scroll, std::function<void()> pull)
        : QObject(scroll), scroll_(scroll), pull_(std::move(pull)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const auto y = [e] { return static_cast<QMouseEvent*>(e)->position().toPoint().y(); };
        if (e->type() == QEvent::MouseButtonPress) {
            if (scroll_->verticalScrollBar()->value() == scroll_->verticalScrollBar()->minimum()) pressedAt_ = y();
        } else if (e->type() == QEvent::MouseButtonRelease && pressedAt_) {
            const bool far = y() - *pressedAt_ >= 64;
            pressedAt_.reset();
            if (far && pull_) pull_();
        }
        return false;
    }

private:
    QScrollArea* scroll_;
    std::function<void()> pull_;
    std::optional<int> pressedAt_;
};

} // namespace

void onRentedCardTap(QWidget* card, std::function<void()> tap) {
    card->installEventFilter(new CardTap(card, std::move(tap)));
}

void onRentedListPull(QScrollArea* scroll, std::function<void()> pull) {
    scroll->viewport()->installEventFilter(new ListPull(scroll, std::move(pull)));
}

void scrollToRentedCard(QScrollArea* scroll, QWidget* card) {
    QScrollBar* v = scroll->verticalScrollBar();
    const int top = card->mapTo(scroll->widget(), QPoint(0, 0)).y();
    auto* anim = new QPropertyAnimation(v, "value", v);
    anim->setDuration(250);
    anim->setEndValue(std::clamp(top - scroll->viewport()->height() / 10, v->minimum(), v->maximum()));
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget* rentedNotice(const QString& text, bool error, const QString& key) {
    auto* box = new QWidget;
    box->setObjectName(key);
    box->setProperty("error", error);
    box->setAttribute(Qt::WA_StyledBackground);
    const QColor tone = error ? DesktopTheme::error : DesktopTheme::warning;
    DesktopTheme::apply(box, DesktopTheme::Role::card,
                        {.name = key, .scope = DesktopTheme::Scope::widget, .second = tone});
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("info"), 18, tone);
    auto* label = new WrappingLabel(text);
    label->setObjectName(key + QStringLiteral("Text"));
    label->setTextFormat(Qt::PlainText);
    DesktopTheme::style(label, DesktopTheme::Type::body,
                        error ? DesktopTheme::Tone::error : DesktopTheme::Tone::warning);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    return box;
}

QWidget* rentedEmptyState(const QString& key) {
    const AppLocalizations& l = AppLocalizations::current();
    auto* box = new QWidget;
    box->setObjectName(key);
    box->setMaximumWidth(440);
    auto* col = new QVBoxLayout(box);
    col->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("settings_ethernet"), 48, DesktopTheme::neutral);
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(l.text("rpEmptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    DesktopTheme::style(title, DesktopTheme::Type::subtitle);
    auto* text = new WrappingLabel(l.text("rpEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    DesktopTheme::style(text, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
    col->addWidget(icon);
    col->addWidget(title);
    col->addWidget(text);
    return box;
}

QString rentedPortActionLabel(const AppLocalizations& l10n, RentedPortAction action) {
    switch (action) {
    case RentedPortAction::repair: return l10n.text("rpRepair");
    case RentedPortAction::edit: return l10n.text("rpEdit");
    case RentedPortAction::renew: return l10n.text("rpRenew");
    case RentedPortAction::block: return l10n.text("rpBlock");
    case RentedPortAction::unblock: return l10n.text("rpUnblock");
    case RentedPortAction::stop: return l10n.text("rpStop");
    }
    return {};
}

QString rentedPortActionIcon(RentedPortAction action) {
    switch (action) {
    case RentedPortAction::repair: return QStringLiteral("build");
    case RentedPortAction::edit: return QStringLiteral("tune");
    case RentedPortAction::renew: return QStringLiteral("autorenew");
    case RentedPortAction::block: return QStringLiteral("block");
    case RentedPortAction::unblock: return QStringLiteral("lock_open");
    case RentedPortAction::stop: return QStringLiteral("link_off");
    }
    return {};
}

QString rentedPortActionKey(RentedPortAction action) {
    switch (action) {
    case RentedPortAction::repair: return QStringLiteral("rpRepair");
    case RentedPortAction::edit: return QStringLiteral("rpEdit");
    case RentedPortAction::renew: return QStringLiteral("rpRenew");
    case RentedPortAction::block: return QStringLiteral("rpBlock");
    case RentedPortAction::unblock: return QStringLiteral("rpUnblock");
    case RentedPortAction::stop: return QStringLiteral("rpStop");
    }
    return {};
}

QString rentedDataLine(const AppLocalizations& l10n, const RentedPortCard& card) {
    if (!card.limit) return l10n.text("rpNoDataLimit");
    const QString used = formatLimitBytes(card.usedBytes().value_or(0));
    if (card.limit->stamp.limBytes <= 0)
        return l10n.format("rpUsed", {used}) + QStringLiteral(" · ") + l10n.text("rpNoDataLimit");
    return l10n.format("rentUsedOf", {used, formatLimitBytes(card.limit->stamp.limBytes)});
}

QString rentedTimeLine(const AppLocalizations& l10n, const RentedPortCard& card) {
    if (!card.limit || card.limit->stamp.untilNum <= 0) return l10n.text("rpNoTimeLimit");
    const QString ends = l10n.format("rentEndsAt", {formatLimitEnd(card.limit->stamp.untilNum)});
    if (card.timePaused()) return ends + QStringLiteral(" · ") + l10n.text("rentLimitPaused");
    return l10n.format("rentTimeLeft", {formatLimitLeft(card.secondsLeft().value_or(0))}) + QStringLiteral(" · ") +
           ends;
}

QString rentedSpeedLine(const AppLocalizations& l10n, const RentedPortCard& card) {
    return portLimitSpeedText(card.speed()).value_or(l10n.text("rpNoSpeedLimit"));
}

QString rentedVlanLine(const AppLocalizations& l10n, const RentedPortCard& card) {
    QString out = l10n.format("rpVlan", {QString::number(card.vlanId)});
    if (card.leases) out += QStringLiteral(" · ") + l10n.plural("deviceCount", *card.leases);
    return out;
}

QString rentLimitLine(const AppLocalizations& l10n, const RentLimitInput& input) {
    if (!input.data && !input.time && !input.speed) return l10n.text("rpNoLimit");
    QStringList parts;
    if (input.data && !input.dataAmount.trimmed().isEmpty())
        parts << input.dataAmount.trimmed() + (input.dataInMb ? QStringLiteral(" MB") : QStringLiteral(" GB"));
    if (input.time) {
        if (input.timeMode == PortLimitTimeMode::endAt) {
            if (input.endAt) parts << l10n.format("rentEndsAt", {formatLimitEnd(autoDeleteNowNum(*input.endAt))});
        } else {
            const std::int64_t s = portLimitDurationSeconds(input.days, input.hours, input.minutes).value_or(0);
            if (s > 0) parts << formatLimitLeft(s);
        }
    }
    if (input.speed)
        if (const std::optional<QString> speed = portLimitSpeedText(input.toForm().rate)) parts << *speed;
    return parts.join(QStringLiteral(" · "));
}

RentLimitInput rentInputOfForm(const PortLimitForm& form, const std::optional<PortLimit>& limit) {
    RentLimitInput in;
    const QString gb = form.dataGb.trimmed();
    if (limit && limit->stamp.limBytes > 0 && gb == PortLimitForm::of(*limit).dataGb.trimmed()) {
        const RentLimitInput shown = RentLimitInput::of(limit);
        in.data = shown.data;
        in.dataAmount = shown.dataAmount;
        in.dataInMb = shown.dataInMb;
    } else {
        in.data = portLimitGbToBytes(gb).value_or(0) > 0;
        in.dataAmount = gb;
        in.dataInMb = false;
    }
    in.time = form.timeMode != PortLimitTimeMode::none;
    in.timeMode = form.timeMode == PortLimitTimeMode::none ? PortLimitTimeMode::duration : form.timeMode;
    in.days = form.spanDays;
    in.hours = form.spanHours;
    in.minutes = form.spanMinutes;
    in.endAt = form.endTime;
    const auto mbps = [](const std::optional<SpeedValue>& v) {
        const std::optional<double> m = rentMbpsOf(v);
        if (!m) return QString();
        QString text = QString::number(*m, 'f', 6);
        text.remove(QRegularExpression(QStringLiteral("\\.?0+$")));
        return text;
    };
    in.speed = form.rate.download || form.rate.upload;
    in.downMbps = mbps(form.rate.download);
    in.upMbps = mbps(form.rate.upload);
    if (in.speed) in.rate = form.rate;
    return in;
}

} // namespace qm
