#include "features/watchtower/widgets/watch_tower_board.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/utils/watch_clock.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/watchtower/model/watch_tower_bands.h"
#include "features/watchtower/model/watch_tower_labels.h"
#include "features/watchtower/viewmodel/watch_tower_view_model.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QEvent>
#include <QHBoxLayout>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace watch_tower_board_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

QString ruleName(WatchRule rule) {
    static const char* const names[] = {"hotspotOff",        "trafficThrough", "watchCounters",    "dnsHeavy",
                                        "walledGarden",      "ipv6Door",       "unmanagedAccount", "expiredNotCut",
                                        "possibleSharing",   "vvipDevices",    "lockedOut",        "freePlanSessions",
                                        "freeNetworkDevices"};
    return QString::fromLatin1(names[int(rule)]);
}

DesktopTheme::Tone toneOf(WatchSeverity s) {
    switch (s) {
    case WatchSeverity::clean: return DesktopTheme::Tone::success;
    case WatchSeverity::info: return DesktopTheme::Tone::accent;
    case WatchSeverity::warning: return DesktopTheme::Tone::warning;
    case WatchSeverity::serious: return DesktopTheme::Tone::error;
    case WatchSeverity::notChecked: return DesktopTheme::Tone::muted;
    }
    return DesktopTheme::Tone::normal;
}

// The severity's icon (its glyph where the icon font is missing).
QString iconOf(WatchSeverity s) {
    switch (s) {
    case WatchSeverity::clean: return QStringLiteral("check_circle");
    case WatchSeverity::info: return QStringLiteral("info");
    case WatchSeverity::warning: return QStringLiteral("warning");
    case WatchSeverity::serious: return QStringLiteral("error");
    case WatchSeverity::notChecked: return QStringLiteral("help");
    }
    return {};
}

QString markOf(WatchSeverity s) {
    switch (s) {
    case WatchSeverity::clean: return QStringLiteral("✓");
    case WatchSeverity::info: return QStringLiteral("ℹ");
    case WatchSeverity::warning: return QStringLiteral("⚠");
    case WatchSeverity::serious: return QStringLiteral("⛔");
    case WatchSeverity::notChecked: return QStringLiteral("?");
    }
    return {};
}

QLabel* label(const QString& text, DesktopTheme::Type type = DesktopTheme::Type::body,
              DesktopTheme::Tone tone = DesktopTheme::Tone::normal, const QString& name = QString()) {
    auto* l = new WrappingLabel(text);
    l->setTextFormat(Qt::PlainText);
    DesktopTheme::style(l, type, tone);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// The severity's icon beside the row's title, level with its first line.
QLabel* severityMark(WatchSeverity s, DesktopTheme::Tone tone) {
    if (!AppIcons::available()) return label(markOf(s), DesktopTheme::Type::subtitle, tone);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("wtSeverity"));
    AppIcons::show(mark, iconOf(s), 20, DesktopTheme::toneColor(tone));
    return mark;
}

QString cleanLineText(int clean) { return l10n().plural("wtCleanCount", clean); }

// The icon of each action's button.
QString actionIconOf(WatchAction action) {
    switch (action) {
    case WatchAction::turnOn: return QStringLiteral("power_settings_new");
    case WatchAction::removeEntry:
    case WatchAction::deleteAccount: return QStringLiteral("delete");
    case WatchAction::disableAddress:
    case WatchAction::disableVoucher: return QStringLiteral("toggle_off");
    case WatchAction::endSession: return QStringLiteral("logout");
    case WatchAction::removeVvip: return QStringLiteral("person_remove");
    case WatchAction::unlock: return QStringLiteral("lock_open");
    }
    return {};
}

QPushButton* actionButton(WatchAction action, const QString& text) {
    return new QPushButton(AppIcons::icon(actionIconOf(action), DesktopTheme::onAccent), text);
}

QFont monoFont(QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(DesktopTheme::font(DesktopTheme::Type::bodySmall).pixelSize());
    f.setWeight(weight);
    return f;
}

QLabel* selectable(QLabel* l) {
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setCursor(Qt::IBeamCursor);
    return l;
}

// A found table: a header on a light fill, then one line a row; the first
// column as wide as its text up to a share of the table, the detail taking
// the rest. Every text in it can be selected.
class FoundTable final : public QFrame {
public:
    explicit FoundTable(double firstShare) : firstShare_(firstShare) {
        setFrameShape(QFrame::StyledPanel);
        grid = new QGridLayout(this);
        grid->setContentsMargins(DesktopTheme::noMargins);
        grid->setHorizontalSpacing(DesktopTheme::spaceM);
        grid->setVerticalSpacing(DesktopTheme::spaceNone);
    }
    // Cells of the first column, kept within their share as the table resizes.
    void keepWithinShare(QWidget* cell) {
        firstCells_ << cell;
        cell->setMaximumWidth(cap());
    }
    QGridLayout* grid;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QFrame::resizeEvent(e);
        for (QWidget* w : firstCells_) w->setMaximumWidth(cap());
    }

private:
    int cap() const { return width() > 0 ? int(width() * firstShare_) : QWIDGETSIZE_MAX; }
    double firstShare_;
    QList<QWidget*> firstCells_;
};

// How far the list is dragged down from its top before letting go reads again.
constexpr int kPullDistance = 64;

} // namespace
} // namespace watch_tower_board_detail

WatchTowerBoard::WatchTowerBoard(WatchTowerViewModel& vm, WatchBoardLook look, QWidget* parent)
    : QWidget(parent), vm_(vm), look_(std::move(look)) {
    using namespace watch_tower_board_detail;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->setSpacing(DesktopTheme::spaceNone);
    topBar_ = new QProgressBar;
    topBar_->setObjectName(look_.keyPrefix + QStringLiteral("RefreshBar"));
    topBar_->setRange(0, 0);
    topBar_->setTextVisible(false);
    topBar_->setFixedHeight(DesktopTheme::spaceXxs);
    outer->addWidget(topBar_);
    // A pull's own indicator, in place of the top bar while the pulled pass runs.
    pullBar_ = new QProgressBar;
    pullBar_->setObjectName(look_.keyPrefix + QStringLiteral("PullIndicator"));
    pullBar_->setRange(0, 0);
    pullBar_->setTextVisible(false);
    pullBar_->setFixedHeight(DesktopTheme::spaceS);
    pullBar_->hide();
    outer->addWidget(pullBar_);
    stack_ = new QStackedWidget;
    outer->addWidget(stack_, 1);

    auto* waiting = new QWidget;
    auto* wcol = new QVBoxLayout(waiting);
    wcol->addStretch();
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(DesktopTheme::spaceXxl * 4);
    wcol->addWidget(spinner, 0, Qt::AlignHCenter);
    waitingStep_ = label(QString(), DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, look_.keyPrefix + "Step");
    waitingStep_->setAlignment(Qt::AlignHCenter);
    wcol->addWidget(waitingStep_);
    wcol->addStretch();
    stack_->addWidget(waiting);

    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceL, DesktopTheme::spaceXl,
                                DesktopTheme::spaceL);
    column_->setAlignment(Qt::AlignTop);
    scroll->setWidget(holder);
    stack_->addWidget(scroll);

    refresh_ = new QToolButton;
    refresh_->setObjectName(look_.keyPrefix + QStringLiteral("Refresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), look_.refreshColour, QStyle::SP_BrowserReload));
    refresh_->setAutoRaise(true);
    refresh_->setToolTip(l10n().text("wtRefresh"));
    refresh_->setAccessibleName(l10n().text("wtRefresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(vm_.refresh(), QStringLiteral("WatchTower")); });
    connect(&vm_, &WatchTowerViewModel::changed, this, &WatchTowerBoard::rebuild);
    qApp->installEventFilter(this);
    rebuild();
}

WatchTowerBoard::~WatchTowerBoard() {
    if (started_) vm_.stopWatching();
}

void WatchTowerBoard::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    // After the first frame: one read now, then the minute cycle.
    QPointer<WatchTowerBoard> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        detach(self->vm_.refresh(), QStringLiteral("WatchTower"));
        self->vm_.startWatching([self] { return self && self->onScreen(); });
    });
}

bool WatchTowerBoard::eventFilter(QObject* watched, QEvent* e) {
    if (look_.pullToRefresh && watched == scroll_->viewport()) {
        const auto y = [e] { return static_cast<QMouseEvent*>(e)->position().toPoint().y(); };
        if (e->type() == QEvent::MouseButtonPress) {
            if (scroll_->verticalScrollBar()->value() == 0) pressedAt_ = y();
        } else if (e->type() == QEvent::MouseButtonRelease && pressedAt_) {
            const bool far = y() - *pressedAt_ >= watch_tower_board_detail::kPullDistance;
            pressedAt_.reset();
            if (far && !pulling_) pull();
        }
    }
    if (watched == qApp && e->type() == QEvent::ApplicationStateChange) {
        const Qt::ApplicationState state = QGuiApplication::applicationState();
        if (state == Qt::ApplicationActive) {
            resumed_ = true;
            detach(vm_.refreshIfStale(), QStringLiteral("WatchTower"));
        } else if (state != Qt::ApplicationInactive) {
            resumed_ = false;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void WatchTowerBoard::pull() {
    pulling_ = true;
    rebuild();
    auto run = [](QPointer<WatchTowerBoard> board, WatchTowerViewModel* vm) -> QCoro::Task<> {
        co_await vm->refresh();
        if (!board) co_return;
        board->pulling_ = false;
        board->rebuild();
    };
    detach(run(QPointer<WatchTowerBoard>(this), &vm_), QStringLiteral("WatchTower"));
}

bool WatchTowerBoard::onScreen() const {
    if (!resumed_ || !isVisible()) return false;
    const QWidget* w = window();
    return !(w && w->isMinimized());
}

QString WatchTowerBoard::key(const QString& part, WatchRule rule) const {
    return look_.keyPrefix + part + QLatin1Char('-') + watch_tower_board_detail::ruleName(rule);
}

QList<WatchTarget> WatchTowerBoard::pickedOf(const WatchFinding& f) const {
    const QSet<WatchTarget> set = picked_.value(f.rule);
    QList<WatchTarget> out;
    for (const WatchTarget& t : f.targets)
        if (set.contains(t)) out << t;
    return out;
}

void WatchTowerBoard::pick(const WatchFinding& f, int i) {
    if (i < 0 || i >= f.targets.size()) return;
    QSet<WatchTarget>& set = picked_[f.rule];
    const WatchTarget& t = f.targets.at(i);
    if (set.contains(t))
        set.remove(t);
    else
        set.insert(t);
    rebuild();
}

void WatchTowerBoard::pickAll(const WatchFinding& f) {
    if (pickedOf(f).size() == f.targets.size())
        picked_.remove(f.rule);
    else
        picked_[f.rule] = QSet<WatchTarget>(f.targets.cbegin(), f.targets.cend());
    rebuild();
}

void WatchTowerBoard::toggle(WatchRule rule) {
    if (expanded_.contains(rule))
        expanded_.remove(rule);
    else
        expanded_.insert(rule);
    rebuild();
}

bool WatchTowerBoard::askToConfirm(WatchRule rule, const QStringList& lines, int picked) {
    using namespace watch_tower_board_detail;
    if (confirm) return confirm(this, rule, lines, picked);
    const WatchAction action = *watchActionOf(rule);
    const QString title = watchActionLabel(l10n(), action, picked);
    QDialog dialog(this);
    dialog.setObjectName(look_.keyPrefix + QStringLiteral("Sheet"));
    dialog.setWindowTitle(title);
    QVBoxLayout* col = nullptr;
    if (look_.sheet) {
        // A bottom sheet: the window's width, white with rounded top corners; a tap outside dismisses it.
        dialog.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        dialog.setAttribute(Qt::WA_TranslucentBackground);
        auto* outer = new QVBoxLayout(&dialog);
        outer->setContentsMargins(DesktopTheme::noMargins);
        auto* card = new QFrame;
        card->setObjectName(look_.keyPrefix + QStringLiteral("SheetCard"));
        DesktopTheme::apply(card, DesktopTheme::Role::topCard, {.name = card->objectName()});
        outer->addWidget(card);
        col = new QVBoxLayout(card);
    } else {
        // A card over the panel; a click beside it closes it, as "Cancel" does.
        frameDialog(&dialog, true);
        dialog.setFixedWidth(480 + 2 * dialogShadowMargin());
        col = new QVBoxLayout(&dialog);
    }
    col->addWidget(label(title, DesktopTheme::Type::dialogTitle));
    col->addWidget(label(watchRuleTitle(l10n(), rule), DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted));
    col->addWidget(label(watchActionEffect(l10n(), action)));
    // The picked lines between two thin lines, each its first cell and address
    // in monospace with the rest under it; a long list scrolls.
    auto* list = new QWidget;
    auto* lcol = new QVBoxLayout(list);
    lcol->setContentsMargins(DesktopTheme::noMargins);
    lcol->setSpacing(DesktopTheme::spaceXs);
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            auto* rule = new QHBoxLayout;
            rule->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceNone, DesktopTheme::spaceNone,
                                     DesktopTheme::spaceNone);
            rule->addWidget(DesktopTheme::divider());
            lcol->addLayout(rule);
        }
        const WatchCells cells = watchCellsOf(lines.at(i));
        auto* line = new QWidget;
        line->setObjectName(look_.keyPrefix + QStringLiteral("SheetItem-") + QString::number(i));
        auto* linecol = new QVBoxLayout(line);
        linecol->setContentsMargins(DesktopTheme::noMargins);
        linecol->setSpacing(DesktopTheme::spaceNone);
        auto* first =
            selectable(label(cells.first + (cells.address ? QStringLiteral("  ") + *cells.address : QString())));
        first->setFont(monoFont(look_.boldFirst ? QFont::Bold : QFont::DemiBold));
        linecol->addWidget(first);
        if (cells.rest)
            linecol->addWidget(selectable(label(*cells.rest, DesktopTheme::Type::bodySmall,
                                                look_.sheet ? DesktopTheme::Tone::normal : DesktopTheme::Tone::muted)));
        lcol->addWidget(line);
    }
    lcol->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    if (!look_.sheet) {
        // The card shows through the list.
        DesktopTheme::apply(scroll, DesktopTheme::Role::transparentScroll);
        scroll->viewport()->setAutoFillBackground(false);
        list->setAutoFillBackground(false);
    }
    scroll->setMaximumHeight(360);
    scroll->setMinimumHeight(std::min(360, list->sizeHint().height()));
    col->addWidget(DesktopTheme::divider());
    col->addWidget(scroll);
    col->addWidget(DesktopTheme::divider());
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(l10n().text("wtCancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(look_.keyPrefix + QStringLiteral("SheetCancel"));
    QPushButton* ok = actionButton(action, title);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    ok->setObjectName(look_.keyPrefix + QStringLiteral("SheetConfirm"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    col->addWidget(buttons);
    if (look_.sheet) placeSheet(dialog);
    return dialog.exec() == QDialog::Accepted;
}

void WatchTowerBoard::placeSheet(QDialog& sheet) const {
    const QWidget* win = window();
    const QRect area(win->mapToGlobal(QPoint(0, 0)), win->size());
    const int height = std::min(sheet.sizeHint().height(), area.height() * 8 / 10);
    sheet.setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

void WatchTowerBoard::act(const WatchFinding& f, const QString& routerId) {
    const QList<WatchTarget> picked = pickedOf(f);
    if (picked.isEmpty()) return;
    const QStringList items = watchItemsOf(watch_tower_board_detail::l10n(), f);
    QStringList lines;
    for (int i = 0; i < f.targets.size() && i < items.size(); ++i)
        if (picked.contains(f.targets.at(i))) lines << items.at(i);
    QPointer<WatchTowerBoard> self(this);
    const WatchRule rule = f.rule;
    if (!askToConfirm(rule, lines, lines.size()) || !self) return;
    picked_.remove(rule);
    rebuild();
    auto run = [](QPointer<WatchTowerBoard> board, WatchTowerViewModel* vm, WatchRule r,
                  RouterScoped<QList<WatchTarget>> targets) -> QCoro::Task<> {
        const WatchActionResult result = co_await vm->act(r, std::move(targets));
        if (!board) co_return;
        const QString text = result.stopped
                                 ? *result.stopped
                                 : watchActionOutcome(watch_tower_board_detail::l10n(), result.done, result.failed);
        if (board->look_.tell) board->look_.tell(board, text, result.failed > 0 || result.stopped.has_value());
    };
    // The picks go to the router the row was read from, whatever is selected by the time it is confirmed.
    detach(run(self, &vm_, rule, RouterScoped<QList<WatchTarget>>{routerId, picked}), QStringLiteral("WatchTower"));
}

QWidget* WatchTowerBoard::tableOf(const WatchFinding& f, const QStringList& lines, bool pickable) {
    using namespace watch_tower_board_detail;
    auto* box = new QWidget;
    box->setObjectName(key(QStringLiteral("Table"), f.rule));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::noMargins);
    const bool folded = lines.size() > look_.fold && !showAll_.contains(f.rule);
    const int shown = folded ? look_.fold : int(lines.size());
    auto* table = new FoundTable(pickable ? look_.firstShare : look_.firstShareAlone);
    QGridLayout* grid = table->grid;
    const int firstCol = pickable ? 1 : 0;
    if (pickable) grid->setColumnMinimumWidth(0, look_.pickWidth);
    grid->setColumnStretch(firstCol + 1, 1);
    const auto padded = [](QWidget* w) {
        w->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceXs, DesktopTheme::spaceS, DesktopTheme::spaceXs);
        return w;
    };
    auto* headerFill = new QWidget;
    DesktopTheme::fill(headerFill, DesktopTheme::alternateBackground);
    grid->addWidget(headerFill, 0, 0, 1, firstCol + 2);
    auto* firstHead = padded(selectable(
        label(watchColumnLabel(l10n(), watchColumnOf(f.rule)), DesktopTheme::Type::label, DesktopTheme::Tone::muted)));
    grid->addWidget(firstHead, 0, firstCol);
    table->keepWithinShare(firstHead);
    grid->addWidget(
        padded(selectable(label(l10n().text("wtDetail"), DesktopTheme::Type::label, DesktopTheme::Tone::muted))), 0,
        firstCol + 1);
    const QSet<WatchTarget> set = picked_.value(f.rule);
    for (int i = 0; i < shown; ++i) {
        const int row = i + 1;
        const WatchCells cells = watchCellsOf(lines.at(i));
        auto* first = new QWidget;
        auto* fcol = new QVBoxLayout(first);
        fcol->setContentsMargins(DesktopTheme::noMargins);
        fcol->setSpacing(DesktopTheme::spaceNone);
        auto* main = selectable(label(cells.first));
        main->setFont(monoFont(look_.boldFirst ? QFont::Bold : QFont::DemiBold));
        main->setObjectName(key(QStringLiteral("Cell"), f.rule) + QLatin1Char('-') + QString::number(i));
        fcol->addWidget(main);
        if (cells.address) {
            auto* address = selectable(label(*cells.address, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted));
            address->setFont(monoFont(QFont::Normal));
            fcol->addWidget(address);
        }
        grid->addWidget(padded(first), row, firstCol, Qt::AlignTop);
        table->keepWithinShare(first);
        auto* rest = selectable(label(cells.rest.value_or(QStringLiteral("—")), DesktopTheme::Type::body,
                                      cells.rest ? DesktopTheme::Tone::normal : DesktopTheme::Tone::muted));
        grid->addWidget(padded(rest), row, firstCol + 1, Qt::AlignTop);
        if (pickable) {
            auto* check = new QCheckBox;
            check->setObjectName(key(QStringLiteral("Pick"), f.rule) + QLatin1Char('-') + QString::number(i));
            check->setChecked(i < f.targets.size() && set.contains(f.targets.at(i)));
            connect(check, &QCheckBox::clicked, this, [this, f, i] { pick(f, i); });
            grid->addWidget(check, row, 0, Qt::AlignHCenter | Qt::AlignTop);
        }
    }
    col->addWidget(table);
    if (lines.size() > look_.fold) {
        auto* more = new QPushButton(folded ? l10n().format("wtShowAll", {QString::number(lines.size())})
                                            : l10n().text("wtShowFewer"));
        more->setObjectName(key(QStringLiteral("ShowAll"), f.rule));
        more->setFlat(true);
        connect(more, &QPushButton::clicked, this, [this, rule = f.rule] {
            if (showAll_.contains(rule))
                showAll_.remove(rule);
            else
                showAll_.insert(rule);
            rebuild();
        });
        col->addWidget(DesktopTheme::divider());
        col->addWidget(more);
    }
    return box;
}

QWidget* WatchTowerBoard::rowOf(const WatchFinding& f) {
    using namespace watch_tower_board_detail;
    auto* row = new QWidget;
    auto* col = new QVBoxLayout(row);
    col->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    const DesktopTheme::Tone tone = toneOf(f.severity);
    const bool expands = watchRowExpands(f);
    const bool open = expanded_.contains(f.rule) && expands;

    auto* header = new QToolButton;
    header->setObjectName(key(QStringLiteral("Row"), f.rule));
    header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    header->setAutoRaise(true);
    // A tool button keeps the width of its own (empty) text: without this the titles inside are squeezed away.
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->setEnabled(expands);
    auto* hl = new QHBoxLayout(header);
    // The severity's mark beside the title's line; the sub-line under the title.
    auto* titles = new QGridLayout;
    titles->setColumnStretch(1, 1);
    titles->addWidget(severityMark(f.severity, tone), 0, 0, Qt::AlignVCenter);
    titles->addWidget(label(watchRuleTitle(l10n(), f.rule), DesktopTheme::Type::label), 0, 1);
    std::optional<QString> sub = watchNoteText(l10n(), f);
    if (!sub && f.counters) sub = watchFigureOf(l10n(), f);
    if (sub) titles->addWidget(label(*sub, DesktopTheme::Type::bodySmall, tone), 1, 1);
    hl->addLayout(titles, 1);
    if (const std::optional<QString> count = watchRowCount(f))
        hl->addWidget(label(*count, DesktopTheme::Type::label, tone));
    if (expands) hl->addWidget(label(open ? QStringLiteral("▴") : QStringLiteral("▾")));
    header->setMinimumHeight(hl->sizeHint().height());
    connect(header, &QToolButton::clicked, this, [this, rule = f.rule] { toggle(rule); });
    col->addWidget(header);
    if (!open) return row;

    auto* body = new QWidget;
    body->setObjectName(key(QStringLiteral("RowBody"), f.rule));
    auto* bcol = new QVBoxLayout(body);
    bcol->setContentsMargins(DesktopTheme::noMargins);
    const QStringList lines = watchItemsOf(l10n(), f);
    const std::optional<WatchAction> action = watchActionOf(f.rule);
    const bool pickable = action && f.canAct() && f.targets.size() == lines.size();
    if (!f.counters) {
        bcol->addWidget(tableOf(f, lines, pickable));
    } else {
        auto* sentences = label(lines.join(QStringLiteral("\n\n")));
        sentences->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bcol->addWidget(sentences);
    }
    if (pickable) {
        const int picked = int(pickedOf(f).size());
        auto* bar = new QHBoxLayout;
        auto* all = new QCheckBox(l10n().text("wtSelectAll"));
        all->setObjectName(key(QStringLiteral("SelectAll"), f.rule));
        all->setTristate(true);
        all->setCheckState(picked == 0                  ? Qt::Unchecked
                           : picked == f.targets.size() ? Qt::Checked
                                                        : Qt::PartiallyChecked);
        all->setEnabled(!vm_.acting());
        connect(all, &QCheckBox::clicked, this, [this, f] { pickAll(f); });
        bar->addWidget(all);
        bar->addStretch();
        if (picked > 0) {
            auto* button = actionButton(*action, watchActionLabel(l10n(), *action, picked));
            button->setObjectName(key(QStringLiteral("Action"), f.rule));
            button->setEnabled(!vm_.acting());
            connect(button, &QPushButton::clicked, this,
                    [this, f, routerId = vm_.findingsRouterId()] { act(f, routerId); });
            bar->addWidget(button);
        }
        bcol->addLayout(bar);
    }
    if (const std::optional<QString> reason = watchDiagnoseReason(l10n(), f.rule)) {
        bcol->addWidget(label(*reason, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted));
        auto* diagnose = new QPushButton(AppIcons::icon(QStringLiteral("healing"), DesktopTheme::text),
                                         l10n().text("wtOpenDiagnose"));
        diagnose->setObjectName(key(QStringLiteral("Diagnose"), f.rule));
        diagnose->setEnabled(bool(look_.openDiagnose));
        connect(diagnose, &QPushButton::clicked, this, [this] {
            if (look_.openDiagnose) look_.openDiagnose();
        });
        bcol->addWidget(diagnose, 0, Qt::AlignRight);
    }
    col->addWidget(body);
    return row;
}

void WatchTowerBoard::rebuild() {
    using namespace watch_tower_board_detail;
    const AppLocalizations& tr = l10n();
    topBar_->setVisible((vm_.reading() || vm_.acting()) && !pulling_);
    pullBar_->setVisible(pulling_);
    refresh_->setEnabled(!vm_.reading());
    refresh_->setVisible(look_.refreshAlways || vm_.loaded());
    const QString stepText = vm_.reading() && vm_.step() ? watchStepText(tr, *vm_.step(), vm_.listsFinished(),
                                                                         vm_.connectionCount(), vm_.progressTotal())
                                                         : QString();
    // Picks name rows of the router they were made on.
    if (vm_.findingsRouterId() != picksRouterId_) {
        picked_.clear();
        picksRouterId_ = vm_.findingsRouterId();
    }
    if (!vm_.loaded()) {
        stack_->setCurrentIndex(0);
        waitingStep_->setText(stepText);
        return;
    }
    stack_->setCurrentIndex(1);
    if (wasLoaded_ != vm_.loaded()) {
        wasLoaded_ = true;
        emit loadedChanged(true);
    }
    if (content_) {
        // Taken out at once so nothing finds it; deleted once the click that got here returns.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget;
    column_->addWidget(content_);
    content_->setMaximumWidth(960);
    auto* col = new QVBoxLayout(content_);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceS);
    if (vm_.error()) {
        auto* banner = new QFrame;
        banner->setObjectName(look_.keyPrefix + QStringLiteral("Error"));
        DesktopTheme::apply(banner, DesktopTheme::Role::errorBox, {.name = banner->objectName()});
        auto* row = new QHBoxLayout(banner);
        auto* icon = new QLabel;
        AppIcons::show(icon, QStringLiteral("error_outline"), 20, DesktopTheme::error, QStyle::SP_MessageBoxCritical);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(selectable(label(*vm_.error(), DesktopTheme::Type::body, DesktopTheme::Tone::error)), 1);
        col->addWidget(banner);
    }

    auto* status = new QHBoxLayout;
    auto* live = new QWidget;
    live->setObjectName(look_.keyPrefix + QStringLiteral("Live"));
    auto* liveRow = new QHBoxLayout(live);
    liveRow->setContentsMargins(DesktopTheme::noMargins);
    liveRow->addWidget(label(QStringLiteral("●"), DesktopTheme::Type::caption,
                             vm_.watching() ? DesktopTheme::Tone::success : DesktopTheme::Tone::hint));
    QString statusText;
    if (vm_.lastReadAt()) {
        const QString clock = watchClock(*vm_.lastReadAt(), tr.localeName());
        statusText = vm_.watching() ? tr.format("wtCheckedEvery", {clock}) : tr.format("wtReadAt", {clock});
    }
    liveRow->addWidget(label(statusText, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted), 1);
    status->addWidget(live, 1);
    if (vm_.deepCheckPending()) {
        auto* deep = new QPushButton(tr.text("wtDeepCheck"));
        deep->setObjectName(look_.keyPrefix + QStringLiteral("DeepCheck"));
        deep->setEnabled(!vm_.reading());
        connect(deep, &QPushButton::clicked, this, [this] { detach(vm_.deepCheck(), QStringLiteral("WatchTower")); });
        status->addWidget(deep);
    }
    col->addLayout(status);
    if (!stepText.isEmpty())
        col->addWidget(
            label(stepText, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted, look_.keyPrefix + "Step"));

    const QList<WatchFinding> rows = watchShownRows(vm_.findings());
    const int clean = watchCleanCountOf(vm_.findings());
    if (!rows.isEmpty()) {
        auto* list = new QWidget;
        list->setObjectName(look_.keyPrefix + QStringLiteral("List"));
        auto* lcol = new QVBoxLayout(list);
        lcol->setContentsMargins(DesktopTheme::noMargins);
        for (int i = 0; i < rows.size(); ++i) {
            if (i > 0) lcol->addWidget(DesktopTheme::divider());
            lcol->addWidget(rowOf(rows.at(i)));
        }
        col->addWidget(list);
        if (clean > 0)
            col->addWidget(label(QStringLiteral("✓ ") + cleanLineText(clean), DesktopTheme::Type::bodySmall,
                                 DesktopTheme::Tone::success, look_.keyPrefix + QStringLiteral("CleanLine")));
    } else {
        auto* card = new QWidget;
        card->setObjectName(look_.keyPrefix + QStringLiteral("AllClear"));
        auto* ccol = new QVBoxLayout(card);
        ccol->addWidget(label(QStringLiteral("✓"), DesktopTheme::Type::headline, DesktopTheme::Tone::success));
        ccol->addWidget(label(tr.text("wtAllClear"), DesktopTheme::Type::title));
        ccol->addWidget(label(cleanLineText(clean), DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted));
        col->addWidget(card);
    }
}

} // namespace qm
