#include "features/report/view_desktop/resellers_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/report/view_desktop/period_choice.h"
#include "features/report/viewmodel/reseller_view_model.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace resellers_view_detail {
namespace {

QString resellerText(const char* key) { return AppLocalizations::current().text(key); }

QString typeText(ResellerDiscountType type) {
    return type == ResellerDiscountType::freeCount ? resellerText("resellersBuyFree")
                                                   : resellerText("resellersPercentage");
}

// A decimal integer, 0 when the text is not one.
qint64 wholeNumber(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok, 10);
    return ok ? n : 0;
}

QLineEdit* field(const QString& objectName) {
    auto* e = new QLineEdit;
    e->setObjectName(objectName);
    return e;
}

QVBoxLayout* labelled(const QString& caption, QLineEdit* edit) {
    auto* col = new QVBoxLayout;
    col->addWidget(plainLabel(caption));
    col->addWidget(edit);
    return col;
}

} // namespace
} // namespace resellers_view_detail

ResellersDesktopView::ResellersDesktopView(ResellerViewModel& viewModel, QWidget* parent)
    : QWidget(parent), vm_(viewModel) {
    using namespace resellers_view_detail;
    setObjectName(QStringLiteral("resellersPage"));
    name_ = field(QStringLiteral("resellerName"));
    percentage_ = field(QStringLiteral("resellerPercentage"));
    buy_ = field(QStringLiteral("resellerBuy"));
    free_ = field(QStringLiteral("resellerFree"));
    for (QLineEdit* e : {name_, percentage_, buy_, free_}) {
        e->setParent(this);
        e->hide();
    }

    stack_ = new QStackedWidget;
    stack_->addWidget(loadingPage(QStringLiteral("resellersBusy")));
    tableHolder_ = new QWidget;
    auto* holderCol = new QVBoxLayout(tableHolder_);
    holderCol->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM,
                                  DesktopTheme::spaceS);
    stack_->addWidget(tableHolder_);

    addButton_ = new QToolButton;
    addButton_->setObjectName(QStringLiteral("resellersAdd"));
    addButton_->setToolTip(resellerText("resellersAdd"));
    addButton_->setText(resellerText("resellersAdd"));
    addButton_->setIcon(
        AppIcons::icon(QStringLiteral("person_add"), DesktopTheme::accent, QStyle::SP_FileDialogNewFolder));
    addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(addButton_, &QToolButton::clicked, this, [this] { openEditor(); });
    refreshButton_ = new QToolButton;
    refreshButton_->setObjectName(QStringLiteral("resellersRefresh"));
    refreshButton_->setToolTip(resellerText("resellersRefresh"));
    refreshButton_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(refreshButton_, &QToolButton::clicked, this,
            [this] { detach(vm_.load(), QStringLiteral("ResellersDesktopView")); });
    auto* scaffold = new DesktopScaffold(resellerText("resellersTitle"), stack_, {addButton_, refreshButton_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    connect(&vm_, &ResellerViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

ResellersDesktopView::~ResellersDesktopView() = default;

void ResellersDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    startOnFirstShow(
        this, started_, [this] { return vm_.load(); }, QStringLiteral("ResellersDesktopView"));
}

DesktopTableView* ResellersDesktopView::table() const {
    return tableHolder_->findChild<DesktopTableView*>(QStringLiteral("resellersTable"));
}

void ResellersDesktopView::rebuild() {
    using namespace resellers_view_detail;
    addButton_->setEnabled(!vm_.busy());
    refreshButton_->setEnabled(!vm_.loading());
    if (vm_.loading() && vm_.resellers().isEmpty()) {
        stack_->setCurrentIndex(0);
        return;
    }
    stack_->setCurrentIndex(1);
    auto* t = static_cast<DesktopTable<Reseller>*>(table());
    if (!t) {
        t = new DesktopTable<Reseller>;
        t->setObjectName(QStringLiteral("resellersTable"));
        tableHolder_->layout()->addWidget(t);
    }
    DesktopTableConfig<Reseller> cfg;
    const auto& list = vm_.resellers();
    cfg.rows = std::vector<Reseller>(list.begin(), list.end());
    cfg.keyOf = [](const Reseller& r) { return r.id; };
    cfg.columns = {
        {resellerText("resellersColName"), std::nullopt, 3, Breakpoint::compact,
         [](const Reseller& r) { return QVariant(r.name.toLower()); }, [](const Reseller& r) { return r.name; }},
        {resellerText("resellersColType"), std::nullopt, 2, Breakpoint::compact,
         [](const Reseller& r) { return QVariant(static_cast<int>(r.discountType)); },
         [](const Reseller& r) { return typeText(r.discountType); }},
        {resellerText("resellersColDiscount"),
         std::nullopt,
         2,
         Breakpoint::compact,
         {},
         [](const Reseller& r) { return r.summary(); }},
    };
    QPointer<ResellersDesktopView> self(this);
    const auto later = [self](std::function<void(ResellersDesktopView*)> f) {
        QTimer::singleShot(0, self.data(), [self, f] {
            if (self) f(self.data());
        });
    };
    cfg.onActivate = [later](const Reseller& r) { later([r](ResellersDesktopView* v) { v->openEditor(r); }); };
    cfg.actions = {
        {resellerText("resellersEdit"),
         {},
         false,
         true,
         {},
         [later](const Reseller& r) { later([r](ResellersDesktopView* v) { v->openEditor(r); }); }},
        {resellerText("resellersDelete"),
         {},
         true,
         true,
         {},
         [later](const Reseller& r) { later([r](ResellersDesktopView* v) { v->askDelete(r); }); }},
    };
    cfg.empty = [] {
        auto* l = plainLabel(resellerText("resellersEmpty"));
        l->setObjectName(QStringLiteral("resellersEmpty"));
        l->setAlignment(Qt::AlignCenter);
        return static_cast<QWidget*>(l);
    };
    t->build(cfg);
}

QDialog* ResellersDesktopView::openEditor(const std::optional<Reseller>& reseller) {
    using namespace resellers_view_detail;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("resellerEditor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(400);
    const QString title = resellerText(reseller ? "resellersEditTitle" : "resellersAddTitle");
    dialog->setWindowTitle(title);
    name_->setText(reseller ? reseller->name : QString());
    percentage_->setText(QString::number(reseller ? reseller->percentage : 0));
    buy_->setText(QString::number(reseller ? reseller->buy : 0));
    free_->setText(QString::number(reseller ? reseller->free : 0));

    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(title);
    heading->setObjectName(QStringLiteral("resellerEditorTitle"));
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    auto* hint = plainLabel(resellerText("resellersHint"));
    DesktopTheme::setTextColour(hint, DesktopTheme::secondaryText);
    col->addWidget(hint);
    col->addLayout(labelled(resellerText("resellersColName"), name_));
    col->addWidget(plainLabel(resellerText("resellersColType")));
    auto* type = new QComboBox;
    type->setObjectName(QStringLiteral("resellerType"));
    type->addItem(resellerText("resellersPercentage"), static_cast<int>(ResellerDiscountType::percentage));
    type->addItem(resellerText("resellersBuyFree"), static_cast<int>(ResellerDiscountType::freeCount));
    type->setCurrentIndex(reseller && reseller->discountType == ResellerDiscountType::freeCount ? 1 : 0);
    col->addWidget(type);
    auto* percentRow = new QWidget;
    auto* percentCol = new QVBoxLayout(percentRow);
    percentCol->setContentsMargins(DesktopTheme::noMargins);
    percentCol->addLayout(labelled(resellerText("resellersDiscountPercent"), percentage_));
    col->addWidget(percentRow);
    auto* freeRow = new QWidget;
    auto* freeLine = new QHBoxLayout(freeRow);
    freeLine->setContentsMargins(DesktopTheme::noMargins);
    freeLine->addLayout(labelled(resellerText("resellersBuyFree"), buy_));
    freeLine->addLayout(labelled(resellerText("resellersFree"), free_));
    col->addWidget(freeRow);
    // Switching the type shows the other fields at once; every typed value stays.
    const auto showFields = [type, percentRow, freeRow] {
        const bool freeCount = type->currentIndex() == 1;
        percentRow->setVisible(!freeCount);
        freeRow->setVisible(freeCount);
    };
    connect(type, &QComboBox::currentIndexChanged, dialog, showFields);
    for (QLineEdit* e : {name_, percentage_, buy_, free_}) e->show();
    showFields();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(resellerText("resellersCancel"));
    cancel->setObjectName(QStringLiteral("resellerCancel"));
    auto* saveButton = new QPushButton(resellerText("resellersSave"));
    saveButton->setObjectName(QStringLiteral("resellerSave"));
    saveButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<ResellersDesktopView> self(this);
    const QString routerId = vm_.listRouterId();
    connect(dialog, &QDialog::finished, this, [self, type, reseller, routerId](int result) {
        if (!self) return;
        const auto chosen = static_cast<ResellerDiscountType>(type->currentData().toInt());
        // The fields outlive the dialog: they belong to the screen.
        for (QLineEdit* e : {self->name_, self->percentage_, self->buy_, self->free_}) {
            e->hide();
            e->setParent(self.data());
        }
        if (result == QDialog::Accepted) self->save(reseller, chosen, routerId);
    });
    dialog->open();
    name_->setFocus();
    return dialog;
}

void ResellersDesktopView::save(const std::optional<Reseller>& given, ResellerDiscountType type,
                                const QString& routerId) {
    using namespace resellers_view_detail;
    Reseller r;
    r.id = given ? given->id : QString();
    r.name = name_->text().trimmed();
    r.discountType = type;
    r.percentage = wholeNumber(percentage_->text());
    r.buy = wholeNumber(buy_->text());
    r.free = wholeNumber(free_->text());
    // Terms that would take more than the retail amount off are refused.
    const bool termsOk =
        type == ResellerDiscountType::freeCount ? r.buy >= 0 && r.free >= 0 : r.percentage >= 0 && r.percentage <= 100;
    if (r.name.isEmpty() || !termsOk) {
        showAppToast(this, resellerText("resellersFillAll"));
        return;
    }
    detach(
        [](QPointer<ResellersDesktopView> self, ResellerViewModel* vm, Reseller reseller,
           std::optional<Reseller> opened, QString router) -> QCoro::Task<> {
            // An edit is held to the reseller as the dialog showed it.
            const bool ok = !opened ? co_await vm->addReseller(reseller, router)
                                    : co_await vm->updateReseller(reseller, router, opened);
            if (!ok && self)
                showAppToast(self.data(),
                             vm->refusal().value_or(AppLocalizations::current().text("resellersTryAgain")));
        }(QPointer<ResellersDesktopView>(this), &vm_, r, given, routerId),
        QStringLiteral("ResellersDesktopView"));
}

QDialog* ResellersDesktopView::askDelete(const Reseller& reseller) {
    using namespace resellers_view_detail;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("resellerDeleteConfirm"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(resellerText("resellersDeleteTitle"));
    auto* col = new QVBoxLayout(dialog);
    auto* heading = plainLabel(resellerText("resellersDeleteTitle"));
    col->addWidget(heading);
    auto* content =
        plainLabel(reseller.name + QStringLiteral(" — ") + reseller.summary(), QString(), PlainLabelLook{.wrap = true});
    content->setObjectName(QStringLiteral("resellerDeleteText"));
    content->setFixedWidth(360);
    QFont bf = content->font();
    bf.setBold(true);
    content->setFont(bf);
    col->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(resellerText("resellersCancel"));
    cancel->setObjectName(QStringLiteral("resellerDeleteCancel"));
    auto* remove = new QPushButton(resellerText("resellersDelete"));
    remove->setObjectName(QStringLiteral("resellerDeleteYes"));
    DesktopTheme::setTextColour(remove, DesktopTheme::error);
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    const QString id = reseller.id;
    const QString routerId = vm_.listRouterId();
    QPointer<ResellersDesktopView> self(this);
    connect(dialog, &QDialog::finished, this, [self, id, routerId](int result) {
        if (!self || result != QDialog::Accepted) return;
        detach(
            [](QPointer<ResellersDesktopView> view, ResellerViewModel* vm, QString resellerId,
               QString router) -> QCoro::Task<> {
                const bool ok = co_await vm->deleteReseller(resellerId, router);
                if (!ok && view) showAppToast(view.data(), AppLocalizations::current().text("resellersTryAgain"));
            }(self, &self->vm_, id, routerId),
            QStringLiteral("ResellersDesktopView"));
    });
    dialog->open();
    return dialog;
}

} // namespace qm
