#include "features/plans/api/plan_limit_pickers.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/plans/api/plan_limit_summaries.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace qm {

namespace plan_pickers_detail {
namespace {

constexpr qint64 kMaxBits = 100'000'000'000;
constexpr qint64 kMaxDataMb = 16'777'216;

const std::vector<SpeedUnit>& speedUnits() {
    static const std::vector<SpeedUnit> units{SpeedUnit::kbps, SpeedUnit::mbps, SpeedUnit::mBps, SpeedUnit::gbps};
    return units;
}

const std::vector<DurationUnit>& durationUnits() {
    static const std::vector<DurationUnit> units{DurationUnit::minutes, DurationUnit::hours, DurationUnit::days,
                                                 DurationUnit::months};
    return units;
}

QStringList speedLabels() {
    QStringList out;
    for (const SpeedUnit u : speedUnits()) out << speedUnitLabel(u);
    return out;
}

QStringList durationLabels(const AppLocalizations& l10n) {
    QStringList out;
    for (const DurationUnit u : durationUnits()) out << durationUnitLabel(l10n, u);
    return out;
}

int indexOfSpeed(SpeedUnit unit) {
    for (size_t i = 0; i < speedUnits().size(); ++i)
        if (speedUnits()[i] == unit) return static_cast<int>(i);
    return 1;
}

int indexOfDuration(DurationUnit unit) {
    for (size_t i = 0; i < durationUnits().size(); ++i)
        if (durationUnits()[i] == unit) return static_cast<int>(i);
    return 2;
}

// A typed amount: trimmed, read as a real number.
std::optional<double> amountOf(const QString& text) {
    bool ok = false;
    const double x = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(x)) return std::nullopt;
    return x;
}

} // namespace
} // namespace plan_pickers_detail

// ---------------------------------------------------------------- frame and rows

PlanLimitDialogShell::PlanLimitDialogShell(const QString& title, const QString& primaryId, const QString& primaryLabel,
                                           QWidget* parent)
    : QDialog(parent) {
    setModal(true);
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    const int edge = 3 * planW;
    const int gap = 2 * planW;
    outer->setContentsMargins(edge, edge, edge, gap);
    outer->setSpacing(gap);
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    DesktopTheme::apply(heading, DesktopTheme::Role::heading);
    outer->addWidget(heading);
    scroll_ = downScroll(this);
    body_ = new QWidget(scroll_);
    body_->setMaximumWidth(360);
    content_ = new QVBoxLayout(body_);
    content_->setContentsMargins(DesktopTheme::spaceNone, planW, DesktopTheme::spaceNone, DesktopTheme::spaceNone);
    content_->setSpacing(planW);
    scroll_->setWidget(body_);
    scroll_->setMinimumWidth(360);
    // Rows shown or hidden later (a mode, an error line) size the area again.
    body_->installEventFilter(this);
    outer->addWidget(scroll_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(AppLocalizations::current().text("plansCancel"), this);
    cancel_->setObjectName(QStringLiteral("limitCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    primary_ = new QPushButton(primaryLabel, this);
    primary_->setObjectName(primaryId);
    primary_->setDefault(true);
    primary_->setEnabled(false);
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (action_) action_();
    });
    buttons->addWidget(primary_);
    outer->addLayout(buttons);
}

void PlanLimitDialogShell::fitContent() {
    content_->activate();
    const QScreen* screen = this->screen();
    const int room = screen ? screen->availableGeometry().height() - 200 : 600;
    // Wrapped lines are measured at the width they get; a scroll bar, when
    // one is needed, takes its own room beside the content.
    const int width = body_->maximumWidth();
    const int tall = body_->hasHeightForWidth() ? std::max(body_->heightForWidth(width), body_->sizeHint().height())
                                                : body_->sizeHint().height();
    const int shown = std::min(tall, std::max(room, 200));
    scroll_->setMinimumHeight(shown);
    scroll_->setMinimumWidth(width + (shown < tall ? scroll_->verticalScrollBar()->sizeHint().width() : 0));
    adjustSize();
}

bool PlanLimitDialogShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_ && event->type() == QEvent::LayoutRequest && !refitting_) {
        refitting_ = true;
        QTimer::singleShot(0, this, [this] {
            fitContent();
            refitting_ = false;
        });
    }
    return QDialog::eventFilter(watched, event);
}

void PlanLimitDialogShell::closeOnOutsideClick() {
    frameDialog(this, true);
    // The frame's card shows through the scrolling content.
    scroll_->viewport()->setAutoFillBackground(false);
    body_->setAutoFillBackground(false);
}

void PlanLimitDialogShell::setBusy(bool busy) { cancel_->setEnabled(!busy); }

void PlanLimitDialogShell::setPrimaryAction(std::function<void()> action) {
    action_ = std::move(action);
    primary_->setEnabled(static_cast<bool>(action_));
}

PlanUnitRow::PlanUnitRow(const QString& id, const QString& label, const QString& hint, const QStringList& units,
                         const QString& unitId, QWidget* parent)
    : QFrame(parent) {
    setObjectName(id);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(planW + DesktopTheme::spaceXs, DesktopTheme::spaceXs, DesktopTheme::spaceXs,
                            DesktopTheme::spaceXs);
    col->setSpacing(DesktopTheme::spaceNone);
    auto* caption = new QLabel(label, this);
    caption->setTextFormat(Qt::PlainText);
    DesktopTheme::apply(caption, DesktopTheme::Role::boxCaption);
    col->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(planW);
    field_ = new QLineEdit(this);
    field_->setObjectName(id + QStringLiteral("Field"));
    field_->setPlaceholderText(hint);
    field_->setFrame(false);
    field_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    DesktopTheme::setTextColour(divider, DesktopTheme::outline);
    row->addWidget(divider);
    unit_ = new QComboBox(this);
    unit_->setObjectName(unitId);
    unit_->addItems(units);
    row->addWidget(unit_);
    col->addLayout(row);
    setDecimals(true);
    restyle();
}

void PlanUnitRow::setDecimals(bool allowed) {
    static const QRegularExpression decimals(QStringLiteral("[0-9.]*"));
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    field_->setValidator(new QRegularExpressionValidator(allowed ? decimals : digits, field_));
}

bool PlanUnitRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) restyle();
    return QFrame::eventFilter(watched, event);
}

void PlanUnitRow::restyle() {
    const bool focused = field_->hasFocus();
    DesktopTheme::apply(this, DesktopTheme::Role::focusFrame, {.name = objectName(), .on = focused});
}

QLabel* planProblemLine(QWidget* parent) {
    auto* label = new WrappingLabel(QString(), parent);
    label->setObjectName(QStringLiteral("limitProblem"));
    label->setTextFormat(Qt::PlainText);
    DesktopTheme::apply(label, DesktopTheme::Role::errorText);
    label->hide();
    return label;
}

QLabel* planNoteLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("limitNote"));
    label->setTextFormat(Qt::PlainText);
    DesktopTheme::apply(label, DesktopTheme::Role::caption);
    label->hide();
    return label;
}

namespace plan_pickers_detail {
namespace {

void showLine(QLabel* line, const std::optional<QString>& text) {
    line->setText(text.value_or(QString()));
    line->setVisible(text.has_value());
}

} // namespace
} // namespace plan_pickers_detail

// ---------------------------------------------------------------- speed

RateLimitDialog::RateLimitDialog(RateLimit current, QWidget* parent)
    : PlanLimitDialogShell(AppLocalizations::current().text("plansSpeedLimit"), QStringLiteral("speedDone"),
                           AppLocalizations::current().text("pickDone"), parent),
      current_(std::move(current)) {
    setObjectName(QStringLiteral("speedDialog"));
    closeOnOutsideClick();
    const auto& l10n = AppLocalizations::current();
    down_ = new PlanUnitRow(QStringLiteral("speedDownload"), l10n.text("pickDownload"), l10n.text("pickUnlimited"),
                            plan_pickers_detail::speedLabels(), QStringLiteral("speedDownloadUnit"), this);
    downProblem_ = planProblemLine(this);
    up_ = new PlanUnitRow(QStringLiteral("speedUpload"), l10n.text("pickUpload"), l10n.text("pickUnlimited"),
                          plan_pickers_detail::speedLabels(), QStringLiteral("speedUploadUnit"), this);
    upProblem_ = planProblemLine(this);
    content()->addWidget(down_);
    content()->addWidget(downProblem_);
    content()->addWidget(up_);
    content()->addWidget(upProblem_);
    const auto fill = [](PlanUnitRow* row, const std::optional<SpeedValue>& side) {
        row->field()->setText(side ? formatAmount(side->amount) : QString());
        row->unitBox()->setCurrentIndex(plan_pickers_detail::indexOfSpeed(side ? side->unit : SpeedUnit::mbps));
    };
    fill(down_, current_.download);
    fill(up_, current_.upload);
    for (PlanUnitRow* row : {down_, up_}) {
        connect(row->field(), &QLineEdit::textChanged, this, [this] { refresh(); });
        connect(row->unitBox(), &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    }
    down_->field()->setFocus();
    refresh();
}

RateLimitDialog::Side RateLimitDialog::read(const PlanUnitRow* row) const {
    const QString text = row->field()->text().trimmed();
    if (text.isEmpty()) return {true, std::nullopt};
    const std::optional<double> amount = plan_pickers_detail::amountOf(text);
    if (!amount || *amount < 0) return {false, std::nullopt};
    const SpeedValue v{
        *amount, plan_pickers_detail::speedUnits()[static_cast<size_t>(std::max(0, row->unitBox()->currentIndex()))]};
    // Compared before it is made a whole number, which a huge entry would overflow.
    if (std::round(v.amount * static_cast<double>(speedUnitBits(v.unit))) >
        static_cast<double>(plan_pickers_detail::kMaxBits))
        return {false, std::nullopt};
    return {true, v};
}

bool RateLimitDialog::valid() const { return read(down_).valid && read(up_).valid; }

RateLimit RateLimitDialog::value() const {
    RateLimit out;
    out.rest = current_.rest;
    if (const auto d = read(down_).value) out.download = d->normalised();
    if (const auto u = read(up_).value) out.upload = u->normalised();
    return out;
}

void RateLimitDialog::refresh() {
    const QString problem =
        AppLocalizations::current().format("pickSpeedError", {formatSpeed(plan_pickers_detail::kMaxBits)});
    plan_pickers_detail::showLine(downProblem_, read(down_).valid ? std::nullopt : std::optional<QString>(problem));
    plan_pickers_detail::showLine(upProblem_, read(up_).valid ? std::nullopt : std::optional<QString>(problem));
    setPrimaryAction(valid() ? std::function<void()>([this] { accept(); }) : std::function<void()>());
    fitContent();
}

// ---------------------------------------------------------------- data

DataLimitDialog::DataLimitDialog(DataLimit current, QWidget* parent)
    : PlanLimitDialogShell(AppLocalizations::current().text("plansDataLimit"), QStringLiteral("dataDone"),
                           AppLocalizations::current().text("pickDone"), parent) {
    setObjectName(QStringLiteral("dataDialog"));
    closeOnOutsideClick();
    const auto& l10n = AppLocalizations::current();
    amount_ =
        new PlanUnitRow(QStringLiteral("dataAmount"), l10n.text("plansDataLimit"), l10n.text("pickNoLimit"),
                        {dataUnitLabel(DataUnit::gb), dataUnitLabel(DataUnit::mb)}, QStringLiteral("dataUnit"), this);
    problem_ = planProblemLine(this);
    content()->addWidget(amount_);
    content()->addWidget(problem_);
    const bool inMb = current.mb > 0 && (current.mb < 1024 || current.mb % 256 != 0);
    amount_->unitBox()->setCurrentIndex(inMb ? 1 : 0);
    amount_->setDecimals(!inMb);
    if (current.mb > 0)
        amount_->field()->setText(
            formatAmount(static_cast<double>(current.mb) / static_cast<double>(dataUnitMb(unit()))));
    connect(amount_->field(), &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(amount_->unitBox(), &QComboBox::currentIndexChanged, this, [this] {
        amount_->setDecimals(unit() == DataUnit::gb);
        refresh();
    });
    amount_->field()->setFocus();
    refresh();
}

DataUnit DataLimitDialog::unit() const { return amount_->unitBox()->currentIndex() == 1 ? DataUnit::mb : DataUnit::gb; }

DataLimitDialog::Entry DataLimitDialog::read() const {
    const auto& l10n = AppLocalizations::current();
    const QString text = amount_->field()->text().trimmed();
    if (text.isEmpty()) return {std::nullopt, {}};
    const std::optional<double> amount = plan_pickers_detail::amountOf(text);
    if (!amount || *amount < 0) return {l10n.text("pickDataError"), {}};
    if (unit() == DataUnit::mb && *amount != std::floor(*amount)) return {l10n.text("plansErrDataNotWhole"), {}};
    // Compared before it is made a whole number, which a huge entry would overflow.
    if (std::round(*amount * static_cast<double>(dataUnitMb(unit()))) >
        static_cast<double>(plan_pickers_detail::kMaxDataMb))
        return {l10n.text("pickDataError"), {}};
    return {std::nullopt, DataLimit::of(unit(), *amount)};
}

bool DataLimitDialog::valid() const { return !read().problem; }

DataLimit DataLimitDialog::value() const { return read().limit; }

void DataLimitDialog::refresh() {
    plan_pickers_detail::showLine(problem_, read().problem);
    setPrimaryAction(valid() ? std::function<void()>([this] { accept(); }) : std::function<void()>());
    fitContent();
}

// ---------------------------------------------------------------- duration

DurationDialog::DurationDialog(PlanDuration current, bool lengthOnly, QWidget* parent)
    : PlanLimitDialogShell(AppLocalizations::current().text("pickDuration"), QStringLiteral("durationDone"),
                           AppLocalizations::current().text("pickDone"), parent),
      current_(current), lengthOnly_(lengthOnly) {
    setObjectName(QStringLiteral("durationDialog"));
    closeOnOutsideClick();
    const auto& l10n = AppLocalizations::current();
    if (!lengthOnly_) {
        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("durationModeRow"));
        DesktopTheme::apply(box, DesktopTheme::Role::outlineBox,
                            {.name = QStringLiteral("durationModeRow"), .colour = DesktopTheme::selection, .size = 10});
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(planW + DesktopTheme::spaceXs, DesktopTheme::spaceXs, DesktopTheme::spaceXs,
                                DesktopTheme::spaceXs);
        auto* caption = new QLabel(l10n.text("pickDuration"), box);
        caption->setTextFormat(Qt::PlainText);
        DesktopTheme::apply(caption, DesktopTheme::Role::boxCaption);
        col->addWidget(caption);
        modeBox_ = new QComboBox(box);
        modeBox_->setObjectName(QStringLiteral("durationMode"));
        modeBox_->addItems({l10n.text("plansTimeLimit"), l10n.text("plansUptimeLimit"), l10n.text("plansNoTimeLimit")});
        modeBox_->setCurrentIndex(current_.mode == DurationMode::time     ? 0
                                  : current_.mode == DurationMode::uptime ? 1
                                                                          : 2);
        col->addWidget(modeBox_);
        content()->addWidget(box);
        connect(modeBox_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    }
    span_ = new PlanUnitRow(QStringLiteral("durationSpan"), l10n.text("pickValidFor"), l10n.text("plansNoTimeLimit"),
                            plan_pickers_detail::durationLabels(l10n), QStringLiteral("durationSpanUnit"), this);
    spanNote_ = planNoteLine(this);
    expiry_ = new PlanUnitRow(QStringLiteral("durationExpiry"), l10n.text("pickExpiresIn"), l10n.text("pickNever"),
                              plan_pickers_detail::durationLabels(l10n), QStringLiteral("durationExpiryUnit"), this);
    expiryNote_ = planNoteLine(this);
    content()->addWidget(span_);
    content()->addWidget(spanNote_);
    content()->addWidget(expiry_);
    content()->addWidget(expiryNote_);
    const auto fill = [](PlanUnitRow* row, const DurationSpan& span) {
        row->unitBox()->setCurrentIndex(plan_pickers_detail::indexOfDuration(span.unit()));
        row->field()->setText(span.isZero() ? QString() : formatAmount(span.amount()));
    };
    fill(span_, current_.span);
    fill(expiry_, current_.expiry);
    for (PlanUnitRow* row : {span_, expiry_}) {
        connect(row->field(), &QLineEdit::textChanged, this, [this] { refresh(); });
        connect(row->unitBox(), &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    }
    setPrimaryAction([this] { accept(); });
    span_->field()->setFocus();
    refresh();
}

DurationMode DurationDialog::mode() const {
    if (!modeBox_) return current_.mode;
    switch (modeBox_->currentIndex()) {
    case 0: return DurationMode::time;
    case 1: return DurationMode::uptime;
    default: return DurationMode::none;
    }
}

std::optional<double> DurationDialog::entry(const PlanUnitRow* row) const {
    const std::optional<double> x = plan_pickers_detail::amountOf(row->field()->text());
    if (!x || *x <= 0) return std::nullopt;
    return x;
}

DurationUnit DurationDialog::unitOf(const PlanUnitRow* row) const {
    return plan_pickers_detail::durationUnits()[static_cast<size_t>(std::max(0, row->unitBox()->currentIndex()))];
}

DurationSpan DurationDialog::spanOf(const PlanUnitRow* row, const DurationSpan& passed) const {
    const std::optional<double> x = entry(row);
    if (!x) return {};
    if (passed.sameAs(unitOf(row), *x)) return passed;
    return DurationSpan::of(unitOf(row), *x);
}

PlanDuration DurationDialog::value() const {
    const DurationMode m = mode();
    if (m == DurationMode::none) return PlanDuration::noLimit();
    PlanDuration out;
    out.mode = m;
    out.span = spanOf(span_, current_.span);
    if (out.span.isZero()) return PlanDuration::noLimit();
    if (m == DurationMode::uptime) out.expiry = spanOf(expiry_, current_.expiry);
    return out;
}

void DurationDialog::refresh() {
    const auto& l10n = AppLocalizations::current();
    const DurationMode m = mode();
    span_->setVisible(m != DurationMode::none);
    expiry_->setVisible(m == DurationMode::uptime);
    span_->findChild<QLabel*>()->setText(m == DurationMode::uptime ? l10n.text("pickOnlineTime")
                                                                   : l10n.text("pickValidFor"));
    const auto note = [&](const PlanUnitRow* row) -> std::optional<QString> {
        const std::optional<double> x = entry(row);
        if (!x || *x == std::floor(*x)) return std::nullopt;
        const DurationSpan s = DurationSpan::of(unitOf(row), *x);
        if (s.isZero()) return std::nullopt;
        return spanBreakdown(s);
    };
    plan_pickers_detail::showLine(spanNote_, m != DurationMode::none ? note(span_) : std::nullopt);
    plan_pickers_detail::showLine(expiryNote_, m == DurationMode::uptime ? note(expiry_) : std::nullopt);
    fitContent();
}

// ---------------------------------------------------------------- openers

QCoro::Task<std::optional<RateLimit>> showRateLimitPicker(QWidget* context, RateLimit current) {
    QPointer<RateLimitDialog> dialog = new RateLimitDialog(std::move(current), context);
    return acceptedValue<RateLimit>(dialog, [](const RateLimitDialog& d) { return d.value(); });
}

QCoro::Task<std::optional<DataLimit>> showDataLimitPicker(QWidget* context, DataLimit current) {
    QPointer<DataLimitDialog> dialog = new DataLimitDialog(current, context);
    return acceptedValue<DataLimit>(dialog, [](const DataLimitDialog& d) { return d.value(); });
}

QCoro::Task<std::optional<PlanDuration>> showDurationPicker(QWidget* context, PlanDuration current, bool lengthOnly) {
    QPointer<DurationDialog> dialog = new DurationDialog(current, lengthOnly, context);
    return acceptedValue<PlanDuration>(dialog, [](const DurationDialog& d) { return d.value(); });
}

void PlanLimitsForm::showLimitSummaries() const {
    const auto& l10n = AppLocalizations::current();
    const auto summary = [](QPushButton* tile) {
        return tile->findChild<QLabel*>(tile->objectName() + QStringLiteral("Summary"));
    };
    summary(speedTile_)->setText(rateLimitSummary(l10n, speed_));
    summary(dataTile_)->setText(dataLimitSummary(l10n, data_));
    summary(durationTile_)->setText(durationSummary(l10n, duration_));
}

void PlanLimitsForm::setSpeed(const RateLimit& speed) {
    speed_ = speed;
    limitsChanged(true);
}

void PlanLimitsForm::setData(const DataLimit& data) {
    data_ = data;
    limitsChanged(false);
}

void PlanLimitsForm::setDuration(const PlanDuration& duration) {
    duration_ = duration;
    limitsChanged(false);
}

} // namespace qm
