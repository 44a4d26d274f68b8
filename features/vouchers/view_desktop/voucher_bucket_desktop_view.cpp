#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"

#include "core/desktop/kit/desktop_page_size.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/scripts/plans/plan_name.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/vouchers/model/bucket_labels.h"
#include "features/vouchers/model/voucher_counts.h"
#include "features/vouchers/view_desktop/voucher_detail_dialog.h"
#include "features/vouchers/api/voucher_widgets.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace voucher_bucket_desktop_view_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

QColor chipColour(VoucherBucket b) {
    switch (b) {
    case VoucherBucket::activated: return StatusPalette::green;
    case VoucherBucket::newly: return StatusPalette::blue;
    case VoucherBucket::printed: return StatusPalette::indigo;
    case VoucherBucket::virtual_: return StatusPalette::purple;
    case VoucherBucket::expired: return StatusPalette::red;
    case VoucherBucket::other: break;
    }
    return StatusPalette::grey;
}

QString bucketKey(VoucherBucket b) {
    switch (b) {
    case VoucherBucket::activated: return QStringLiteral("activated");
    case VoucherBucket::newly: return QStringLiteral("newly");
    case VoucherBucket::printed: return QStringLiteral("printed");
    case VoucherBucket::virtual_: return QStringLiteral("virtual");
    case VoucherBucket::expired: return QStringLiteral("expired");
    case VoucherBucket::other: break;
    }
    return QStringLiteral("other");
}

QString chipIconName(VoucherBucket b) {
    switch (b) {
    case VoucherBucket::activated: return QStringLiteral("play_circle_filled");
    case VoucherBucket::newly: return QStringLiteral("inventory_2");
    case VoucherBucket::printed: return QStringLiteral("print");
    case VoucherBucket::virtual_: return QStringLiteral("qr_code");
    case VoucherBucket::expired: return QStringLiteral("timer_off");
    case VoucherBucket::other: break;
    }
    return QStringLiteral("help_outline");
}

// The sort icon, with an orange dot when the order is not the default one.
QIcon sortIcon(bool marked) {
    QPixmap pm = AppIcons::pixmap(QStringLiteral("sort"), 20, DesktopTheme::text);
    if (!marked) return QIcon(pm);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(StatusPalette::orange);
    p.drawEllipse(QRectF(14, 1, 5, 5));
    return QIcon(pm);
}

QToolButton* iconAction(const QIcon& icon, const QString& tip, const QString& name) {
    auto* b = new QToolButton;
    b->setIcon(icon);
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    return b;
}

QWidget* emptyText(const QString& text) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    auto* label = voucherLabel(text, box);
    label->setObjectName(QStringLiteral("vouchersEmptyText"));
    label->setAlignment(Qt::AlignCenter);
    setTextColour(label, DesktopTheme::secondaryText);
    col->addStretch();
    col->addWidget(label);
    col->addStretch();
    return box;
}

QString sortLabel(VoucherSort s) {
    switch (s) {
    case VoucherSort::newest: return l10n().text("voucherListSortNewest");
    case VoucherSort::oldest: return l10n().text("voucherListSortOldest");
    case VoucherSort::priceLow: return l10n().text("voucherListSortPriceLow");
    case VoucherSort::priceHigh: return l10n().text("voucherListSortPriceHigh");
    case VoucherSort::code: return l10n().text("voucherListSortCode");
    case VoucherSort::plan: break;
    }
    return l10n().text("voucherListSortPlan");
}

// Re-reads the counts and hands the bucket's rows over again; a read that failed is the reseed's failure, so
// the list does not pass rows read before it for the router's.
QCoro::Task<> reseedBucket(VouchersViewModel* vouchers, QPointer<VoucherBucketViewModel> model, VoucherBucket bucket) {
    co_await vouchers->loadCountsAfresh();
    if (model) model->showSeeded(bucket, vouchers->rowsFor(bucket), {}, vouchers->rowsRouter());
    if (const std::optional<QString> failure = vouchers->failure()) throw AppException(*failure);
}

VoucherBucketViewModel::Reseed reseedFor(VouchersViewModel* vouchers, VoucherBucketViewModel* model,
                                         VoucherBucket bucket) {
    QPointer<VoucherBucketViewModel> guard(model);
    return [vouchers, guard, bucket] { return reseedBucket(vouchers, guard, bucket); };
}

} // namespace
} // namespace voucher_bucket_desktop_view_detail

QString bucketErrorText(const QString& error) {
    if (error == VoucherBucketViewModel::kOwnershipFailed)
        return voucher_bucket_desktop_view_detail::l10n().text("voucherListOwnershipFailed");
    return error;
}

VoucherBucketDesktopView::VoucherBucketDesktopView(VouchersViewModel& vouchers, VoucherBucketViewModel& bucket,
                                                   VoucherBucket start, VoucherScreenAccess access, QWidget* parent)
    : QWidget(parent), vouchers_(vouchers), model_(bucket), access_(std::move(access)), start_(start) {
    setObjectName(QStringLiteral("vouchersPanel"));
    setFocusPolicy(Qt::StrongFocus);
    buildUi();
    const int stored = DesktopPageSize::load();
    if (stored != pageSize_) pageSize_ = stored;
    model_.startScreen();
    connect(&model_, &VoucherBucketViewModel::changed, this, [this] {
        rebuild();
        queueAutoUsage();
    });
    connect(&vouchers_, &VouchersViewModel::changed, this, [this] { rebuild(); });
    rebuild();
    if (!access_.isHidden(ShopScreen::virtualVouchers)) {
        QPointer<VoucherBucketDesktopView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) detach(self->select(self->start_), QStringLiteral("Vouchers"));
        });
    }
    setFocus();
}

VoucherBucketDesktopView::~VoucherBucketDesktopView() = default;

void VoucherBucketDesktopView::buildUi() {
    const auto& l = voucher_bucket_desktop_view_detail::l10n();
    auto* body = new QWidget;
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(DesktopTheme::noMargins);
    outer_ = new QStackedWidget(body);
    bodyCol->addWidget(outer_);

    hiddenView_ = new QWidget(outer_);
    hiddenView_->setObjectName(QStringLiteral("vouchersHidden"));
    auto* hiddenCol = new QVBoxLayout(hiddenView_);
    auto* hiddenText = voucherLabel(l.text("voucherListHidden"), hiddenView_);
    hiddenText->setAlignment(Qt::AlignCenter);
    setTextColour(hiddenText, DesktopTheme::secondaryText);
    hiddenCol->addStretch();
    hiddenCol->addWidget(hiddenText);
    hiddenCol->addStretch();
    outer_->addWidget(hiddenView_);

    mainView_ = new QWidget(outer_);
    auto* col = new QVBoxLayout(mainView_);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceSPlus);

    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(DesktopTheme::spaceS);
    for (VoucherBucket b : allVoucherBuckets()) {
        auto* chip = new QPushButton(mainView_);
        chip->setObjectName(QStringLiteral("bucketChip-") + voucher_bucket_desktop_view_detail::bucketKey(b));
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        connect(chip, &QPushButton::clicked, this, [this, b] { chooseBucket(b); });
        chips_.insert(int(b), chip);
        chipRow->addWidget(chip);
    }
    chipRow->addStretch();
    col->addLayout(chipRow);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(DesktopTheme::spaceS);
    search_ = new QLineEdit(mainView_);
    search_->setObjectName(QStringLiteral("vouchersSearch"));
    search_->setPlaceholderText(l.text("voucherListSearch"));
    search_->setMaximumWidth(300);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
        model_.setSearch(t);
        rebuildTable();
    });
    toolbar->addWidget(search_, 1);
    planBox_ = new QComboBox(mainView_);
    planBox_->setObjectName(QStringLiteral("vouchersPlanFilter"));
    planBox_->setMaximumWidth(260);
    planBox_->setToolTip(l.text("voucherListPlan"));
    connect(planBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (updatingPlans_ || index < 0) return;
        VoucherFilter f;
        if (index > 0) f.plan = planBox_->itemText(index);
        model_.setFilter(f);
    });
    toolbar->addWidget(planBox_, 1);
    sortButton_ = new QToolButton(mainView_);
    sortButton_->setObjectName(QStringLiteral("vouchersSort"));
    sortButton_->setToolTip(l.text("voucherListSortBy"));
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    auto* sortMenu = new QMenu(sortButton_);
    sortMenu->setObjectName(QStringLiteral("vouchersSortMenu"));
    for (VoucherSort s : {VoucherSort::newest, VoucherSort::oldest, VoucherSort::priceLow, VoucherSort::priceHigh,
                          VoucherSort::code, VoucherSort::plan}) {
        QAction* a = sortMenu->addAction(voucher_bucket_desktop_view_detail::sortLabel(s));
        a->setCheckable(true);
        a->setData(int(s));
        connect(a, &QAction::triggered, this, [this, s] { model_.setSort(s); });
    }
    sortButton_->setMenu(sortMenu);
    toolbar->addWidget(sortButton_);
    usageButton_ = new QToolButton(mainView_);
    usageButton_->setObjectName(QStringLiteral("vouchersUsageButton"));
    usageButton_->setToolTip(l.text("voucherListRefreshUsage"));
    usageButton_->setIcon(AppIcons::icon(QStringLiteral("data_usage"), DesktopTheme::accent));
    connect(usageButton_, &QToolButton::clicked, this,
            [this] { detach(readUsage(false), QStringLiteral("Vouchers")); });
    toolbar->addWidget(usageButton_);
    usageRing_ = new ProgressRing(18, mainView_);
    usageRing_->setObjectName(QStringLiteral("vouchersUsageRing"));
    toolbar->addWidget(usageRing_);
    clearButton_ = voucherButton(l.text("voucherListClear"), ButtonLook::text, mainView_);
    clearButton_->setObjectName(QStringLiteral("vouchersClear"));
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        search_->clear();
        model_.setSearch(QString());
        model_.clearFilters();
    });
    toolbar->addWidget(clearButton_);
    toolbar->addStretch();
    countText_ = voucherLabel(QString(), mainView_);
    countText_->setObjectName(QStringLiteral("vouchersCountText"));
    setTextColour(countText_, DesktopTheme::secondaryText);
    toolbar->addWidget(countText_);
    deleteButton_ = voucherButton(QString(), ButtonLook::danger, mainView_);
    deleteButton_->setObjectName(QStringLiteral("vouchersDelete"));
    connect(deleteButton_, &QPushButton::clicked, this, [this] { detach(deleteFlow(), QStringLiteral("Vouchers")); });
    toolbar->addWidget(deleteButton_);
    col->addLayout(toolbar);

    bodyStack_ = new QStackedWidget(mainView_);
    busyView_ = new QWidget(bodyStack_);
    busyView_->setObjectName(QStringLiteral("vouchersBusy"));
    auto* busyCol = new QVBoxLayout(busyView_);
    busyCol->addStretch();
    busyCol->addWidget(new ProgressRing(32, busyView_), 0, Qt::AlignHCenter);
    busyText_ = voucherLabel(QString(), busyView_);
    busyText_->setObjectName(QStringLiteral("vouchersBusyText"));
    busyText_->setAlignment(Qt::AlignCenter);
    setTextColour(busyText_, DesktopTheme::secondaryText);
    busyCol->addWidget(busyText_);
    busyCol->addStretch();
    bodyStack_->addWidget(busyView_);

    errorView_ = new QWidget(bodyStack_);
    errorView_->setObjectName(QStringLiteral("vouchersError"));
    auto* errCol = new QVBoxLayout(errorView_);
    errCol->addStretch();
    errorText_ = voucherLabel(QString(), errorView_, true);
    errorText_->setObjectName(QStringLiteral("vouchersErrorText"));
    errorText_->setAlignment(Qt::AlignCenter);
    setTextColour(errorText_, StatusPalette::orange);
    errCol->addWidget(errorText_);
    tryAgain_ = voucherButton(l.text("voucherListTryAgain"), ButtonLook::outlined, errorView_);
    tryAgain_->setObjectName(QStringLiteral("vouchersTryAgain"));
    connect(tryAgain_, &QPushButton::clicked, this, [this] { detach(model_.refresh(), QStringLiteral("Vouchers")); });
    errCol->addWidget(tryAgain_, 0, Qt::AlignHCenter);
    errCol->addStretch();
    bodyStack_->addWidget(errorView_);

    tableHolder_ = new QWidget(bodyStack_);
    tableLayout_ = new QVBoxLayout(tableHolder_);
    tableLayout_->setContentsMargins(DesktopTheme::noMargins);
    bodyStack_->addWidget(tableHolder_);
    col->addWidget(bodyStack_, 1);
    outer_->addWidget(mainView_);

    countAllButton_ = voucher_bucket_desktop_view_detail::iconAction(
        AppIcons::icon(QStringLiteral("calculate"), DesktopTheme::text, QStyle::SP_FileDialogDetailedView),
        l.text("voucherListCountAll"), QStringLiteral("vouchersCountAll"));
    connect(countAllButton_, &QToolButton::clicked, this, [this] { detach(countAll(), QStringLiteral("Vouchers")); });
    refreshButton_ = voucher_bucket_desktop_view_detail::iconAction(
        AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text, QStyle::SP_BrowserReload),
        l.text("voucherListRefresh"), QStringLiteral("vouchersRefresh"));
    connect(refreshButton_, &QToolButton::clicked, this,
            [this] { detach(model_.refresh(), QStringLiteral("Vouchers")); });

    auto* scaffold = new DesktopScaffold(l.text("voucherListTitle"), body, {countAllButton_, refreshButton_});
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(DesktopTheme::noMargins);
    root->addWidget(scaffold);

    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { search_->setFocus(Qt::ShortcutFocusReason); });
}

void VoucherBucketDesktopView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Find)) {
        search_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    QWidget::keyPressEvent(e);
}

void VoucherBucketDesktopView::rebuild() {
    const auto& l = voucher_bucket_desktop_view_detail::l10n();
    const bool hidden = access_.isHidden(ShopScreen::virtualVouchers);
    outer_->setCurrentWidget(hidden ? hiddenView_ : mainView_);
    countAllButton_->setVisible(!hidden);
    refreshButton_->setVisible(!hidden);
    if (hidden) return;

    const bool loading = model_.isLoading();
    countAllButton_->setEnabled(!(vouchers_.isFirstCount() || vouchers_.isPartial()));
    refreshButton_->setEnabled(!loading);

    for (VoucherBucket b : allVoucherBuckets()) {
        QPushButton* chip = chips_.value(int(b));
        QString text = bucketLabel(l, b);
        std::optional<qint64> count;
        if (b == VoucherBucket::virtual_ && staff())
            count = model_.ownCount();
        else if (vouchers_.hasRows())
            count = vouchers_.countFor(b);
        if (count) text += QStringLiteral("  ") + QString::number(*count);
        chip->setText(text);
        const bool on = model_.bucket() == b;
        chip->setChecked(on);
        chip->setEnabled(!loading);
        const QColor c = voucher_bucket_desktop_view_detail::chipColour(b);
        chip->setIcon(
            AppIcons::icon(voucher_bucket_desktop_view_detail::chipIconName(b), on ? StatusPalette::white : c));
        DesktopTheme::apply(chip, DesktopTheme::Role::filterChip, {.colour = c, .on = on});
    }

    const QStringList plans = model_.plans();
    QStringList items{l.text("voucherListAllPlans")};
    items << plans;
    QStringList shown;
    for (int i = 0; i < planBox_->count(); ++i) shown << planBox_->itemText(i);
    updatingPlans_ = true;
    if (shown != items) {
        planBox_->clear();
        planBox_->addItems(items);
    }
    const auto& plan = model_.filter().plan;
    planBox_->setCurrentIndex(plan ? std::max<int>(0, int(plans.indexOf(*plan)) + 1) : 0);
    updatingPlans_ = false;

    for (QAction* a : sortButton_->menu()->actions()) a->setChecked(a->data().toInt() == int(model_.sort()));
    sortButton_->setIcon(voucher_bucket_desktop_view_detail::sortIcon(model_.sort() != VoucherSort::newest));

    const bool activated = model_.bucket() == VoucherBucket::activated;
    usageButton_->setVisible(activated && !model_.usageReading());
    usageButton_->setEnabled(!loading && !model_.visible().isEmpty());
    usageRing_->setVisible(activated && model_.usageReading());
    usageRing_->setValue(model_.usageProgress().value_or(0.0));
    clearButton_->setVisible(model_.filter().plan.has_value());

    if (!model_.selected().isEmpty())
        countText_->setText(l.format("voucherListSelected", {QString::number(model_.selected().size())}));
    else
        countText_->setText(l.format(
            "voucherListShownOf", {QString::number(model_.visible().size()), QString::number(model_.rows().size())}));
    deleteButton_->setVisible(access_.can(ShopPermission::voucherDelete));
    deleteButton_->setText(model_.selected().isEmpty() ? l.text("voucherListDeleteFiltered")
                                                       : l.text("voucherListDelete"));
    deleteButton_->setEnabled(!model_.visible().isEmpty() && !loading);

    if (loading || vouchers_.isFirstCount()) {
        QString text = model_.progressText();
        if (text.isEmpty()) text = vouchers_.progressText();
        if (text.isEmpty()) text = l.text("voucherListWorking");
        busyText_->setText(text);
        bodyStack_->setCurrentWidget(busyView_);
    } else if (model_.error()) {
        errorText_->setText(bucketErrorText(*model_.error()));
        const bool ownership = *model_.error() == VoucherBucketViewModel::kOwnershipFailed;
        tryAgain_->setVisible(ownership);
        tryAgain_->setEnabled(!loading);
        bodyStack_->setCurrentWidget(errorView_);
    } else {
        bodyStack_->setCurrentWidget(tableHolder_);
    }
    rebuildTable();
}

void VoucherBucketDesktopView::recreateTable() {
    if (table_) {
        tableLayout_->removeWidget(table_);
        table_->deleteLater();
    }
    table_ = new DesktopTable<BucketVoucher>(tableHolder_);
    table_->setObjectName(QStringLiteral("vouchersTable"));
    tableLayout_->addWidget(table_);
}

void VoucherBucketDesktopView::rebuildTable() {
    const QString identity = QStringLiteral("%1/%2").arg(int(model_.sort())).arg(int(model_.bucket()));
    if (!table_ || identity != tableIdentity_) {
        tableIdentity_ = identity;
        recreateTable();
    }
    const auto& l = voucher_bucket_desktop_view_detail::l10n();
    DesktopTableConfig<BucketVoucher> cfg;
    cfg.rows.assign(model_.visible().cbegin(), model_.visible().cend());
    cfg.rowHeight = 44;
    cfg.pageSize = pageSize_;
    cfg.pageSizeOptions = {10, 20, 50};
    QPointer<VoucherBucketDesktopView> self(this);
    cfg.onPageSizeChanged = [self](int size) {
        if (!self) return;
        self->pageSize_ = size;
        DesktopPageSize::save(size);
        self->rebuildTable();
    };
    cfg.resetKey = search_->text() + QChar(0x1F) + model_.filter().plan.value_or(QString());
    QSet<QString> selection;
    for (const BucketVoucher& row : model_.visible())
        if (model_.selected().contains(row.name)) selection.insert(row.name);
    cfg.selection = selection;
    cfg.keyOf = [](const BucketVoucher& v) { return v.name; };
    cfg.onSelectionChanged = [self](QSet<QString> codes) {
        if (self) self->model_.setSelection(std::move(codes));
    };
    cfg.onActivate = [self](const BucketVoucher& row) {
        if (self) self->openDetail(row);
    };
    const QString empty = !model_.rows().isEmpty() ? l.text("voucherListNoMatch")
                          : model_.mineOnly()      ? l.text("voucherListNoneYours")
                                                   : l.text("voucherListEmptyGroup");
    cfg.empty = [empty] { return voucher_bucket_desktop_view_detail::emptyText(empty); };

    VoucherBucketViewModel* m = &model_;
    DesktopColumn<BucketVoucher> code;
    code.label = l.text("voucherListColCode");
    code.flex = 3;
    code.text = [](const BucketVoucher& v) { return v.name; };
    code.sortKey = [](const BucketVoucher& v) { return QVariant(v.name.toLower()); };
    cfg.columns.push_back(code);

    DesktopColumn<BucketVoucher> plan;
    plan.label = l.text("voucherListColPlan");
    plan.flex = 2;
    plan.text = [](const BucketVoucher& v) { return v.plan(); };
    plan.sortKey = [](const BucketVoucher& v) { return QVariant(v.plan().toLower()); };
    cfg.columns.push_back(plan);

    DesktopColumn<BucketVoucher> price;
    price.label = l.text("voucherListColPrice");
    price.flex = 1;
    price.minBreakpoint = Breakpoint::medium;
    price.numeric = true;
    price.text = [](const BucketVoucher& v) {
        const auto p = planPriceOf(v.profile);
        return p ? QLocale().toString(*p) : QStringLiteral("—");
    };
    price.sortKey = [](const BucketVoucher& v) { return QVariant(planPriceOf(v.profile).value_or(-1)); };
    cfg.columns.push_back(price);

    DesktopColumn<BucketVoucher> ends;
    ends.label = l.text("voucherListColEndsAt");
    ends.flex = 3;
    ends.minBreakpoint = Breakpoint::medium;
    ends.text = [](const BucketVoucher& v) { return voucherTermsText(AppLocalizations::current(), v); };
    ends.sortKey = [](const BucketVoucher& v) { return QVariant(v.endsAt().value_or(QString())); };
    cfg.columns.push_back(ends);

    if (model_.bucket() == VoucherBucket::activated) {
        DesktopColumn<BucketVoucher> used;
        used.label = l.text("voucherListColDataUsed");
        used.flex = 2;
        used.numeric = true;
        const QString noLimit = l.text("voucherListNoLimit");
        used.text = [m, noLimit](const BucketVoucher& v) {
            if (m->isUsagePending(v.name)) return QStringLiteral("—");
            return voucherUsageText(m->usageOf(v.name), noLimit);
        };
        used.sortKey = [m](const BucketVoucher& v) {
            const auto u = m->usageOf(v.name);
            return QVariant(u ? u->used() : qint64(-1));
        };
        used.tint = [m](const BucketVoucher& v) -> std::optional<QColor> {
            if (m->isUsagePending(v.name)) return DesktopTheme::secondaryText;
            const auto u = m->usageOf(v.name);
            if (u && u->nearLimit()) return StatusPalette::red;
            return std::nullopt;
        };
        cfg.columns.push_back(used);
    }

    DesktopColumn<BucketVoucher> created;
    created.label = l.text("voucherListColBatchCreated");
    created.flex = 2;
    created.minBreakpoint = Breakpoint::expanded;
    created.text = [](const BucketVoucher& v) {
        return v.created ? v.created->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
    };
    created.sortKey = [m](const BucketVoucher& v) { return QVariant(m->creationRank(v)); };
    cfg.columns.push_back(created);
    table_->build(std::move(cfg));
}

void VoucherBucketDesktopView::chooseBucket(VoucherBucket bucket) {
    detach(select(bucket), QStringLiteral("Vouchers"));
}

QCoro::Task<> VoucherBucketDesktopView::select(VoucherBucket bucket) {
    QPointer<VoucherBucketDesktopView> self(this);
    switching_ = true;
    search_->clear();
    model_.setSearch(QString());
    model_.clearFilters();
    model_.clearSelection();
    VouchersViewModel* vouchers = &vouchers_;
    VoucherBucketViewModel* model = &model_;
    std::exception_ptr failure;
    try {
        if (bucket == VoucherBucket::virtual_ && staff()) {
            co_await model->loadFromRouter(VoucherBucket::virtual_);
        } else if (!vouchers->hasRows()) {
            if (VoucherBucketViewModel::supportsDirectRead(bucket)) {
                co_await model->loadFromRouter(bucket);
            } else {
                // A count already running (the dashboard's) is waited for, not skipped: its rows were not yet read.
                co_await vouchers->loadCountsAfresh();
                if (self)
                    model->showSeeded(bucket, vouchers->rowsFor(bucket),
                                      voucher_bucket_desktop_view_detail::reseedFor(vouchers, model, bucket),
                                      vouchers->rowsRouter());
            }
        } else {
            model->showSeeded(bucket, vouchers->rowsFor(bucket),
                              voucher_bucket_desktop_view_detail::reseedFor(vouchers, model, bucket),
                              vouchers->rowsRouter());
        }
    } catch (...) {
        // Held until the switch state is reset, then passed on to the caller.
        failure = std::current_exception();
    }
    if (!self) co_return;
    switching_ = false;
    queueAutoUsage();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> VoucherBucketDesktopView::countAll() {
    QPointer<VoucherBucketDesktopView> self(this);
    const VoucherBucket bucket = model_.bucket();
    VouchersViewModel* vouchers = &vouchers_;
    co_await vouchers->loadCounts();
    if (!self) co_return;
    if (bucket == VoucherBucket::virtual_ && staff()) co_return;
    model_.showSeeded(bucket, vouchers->rowsFor(bucket),
                      voucher_bucket_desktop_view_detail::reseedFor(vouchers, &model_, bucket), vouchers->rowsRouter());
}

QCoro::Task<> VoucherBucketDesktopView::deleteFlow() {
    QPointer<VoucherBucketDesktopView> self(this);
    const auto& l = voucher_bucket_desktop_view_detail::l10n();
    // The answer is about these codes on this router, whatever the list holds by then.
    std::optional<VoucherBucketViewModel::DeleteAsked> asked = model_.deleteAsked();
    const qsizetype n = asked->targets.size();
    DestructiveConfirm spec;
    spec.name = QStringLiteral("vouchersDelete");
    spec.title = l.text("voucherListConfirmTitle");
    spec.body = bucketLabel(l, model_.bucket()) + QStringLiteral("\n\n") +
                l.format("voucherListConfirmBody", {QString::number(n)});
    spec.cancel = l.text("voucherListCancel");
    spec.confirm = l.text("voucherListDelete");
    spec.contentWidth = 420;
    const bool yes = co_await askDestructive(this, spec);
    if (!yes || !self) co_return;
    VoucherBucketViewModel* model = &model_;
    const bool ok = co_await model->executeSmartDelete(std::move(asked));
    if (!self) co_return;
    if (ok)
        showAppToast(this,
                     voucher_bucket_desktop_view_detail::l10n().format("voucherListDeleted", {QString::number(n)}));
    else
        showAppToast(this, model_.error() ? bucketErrorText(*model_.error())
                                          : voucher_bucket_desktop_view_detail::l10n().text("voucherListDeleteFailed"));
}

void VoucherBucketDesktopView::queueAutoUsage() {
    if (switching_ || autoUsageQueued_) return;
    if (model_.bucket() != VoucherBucket::activated || !model_.usageStale() || model_.isLoading() ||
        model_.usageReading())
        return;
    autoUsageQueued_ = true;
    QPointer<VoucherBucketDesktopView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->autoUsageQueued_ = false;
        if (!self->switching_) detach(self->readUsage(true), QStringLiteral("Vouchers"));
    });
}

QCoro::Task<> VoucherBucketDesktopView::readUsage(bool automatic) {
    QPointer<VoucherBucketDesktopView> self(this);
    VoucherBucketViewModel* model = &model_;
    bool ran = false;
    if (automatic)
        ran = co_await model->autoReadUsage();
    else
        ran = co_await model->readUsage();
    if (!self) co_return;
    if (ran && model_.usageIncomplete())
        showAppToast(this, voucher_bucket_desktop_view_detail::l10n().text("voucherListUsageIncomplete"));
}

void VoucherBucketDesktopView::openDetail(const BucketVoucher& shown) {
    // The table's rows are replaced as soon as the detail read starts: keep a copy.
    const BucketVoucher row = shown;
    auto* dialog = new VoucherDetailDialog(row, model_, this);
    dialog->open();
    detach(model_.loadDetail(row.name), QStringLiteral("Vouchers"));
}

} // namespace qm
