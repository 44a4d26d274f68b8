#include "features/auth/view_desktop/login_desktop_view.h"

#include "core/desktop/kit/desktop_cards.h"
#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/auth/repository/shop_link_store.h"
#include "features/auth/view_desktop/auth_form_helpers.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/icons/app_icons.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {
constexpr int kLoginMessageMs = 4000;

QString shopNameOf(const QVariantMap& shop) {
    const QString name = shop.value(QStringLiteral("name")).toString();
    return name.isEmpty() ? AppLocalizations::current().text("authUnnamedShop") : name;
}
} // namespace

LoginDesktopView::LoginDesktopView(AuthViewModel& auth, AuthNavigation nav, DeviceResetAction resetDevice,
                                   QWidget* parent)
    : QWidget(parent), auth_(auth), nav_(std::move(nav)), resetDevice_(std::move(resetDevice)) {
    setObjectName(QStringLiteral("loginDesktopView"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(DesktopTheme::noMargins);
    buildCard();
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { retranslate(); });
    email_->setFocus();
}

void LoginDesktopView::buildCard() {
    const auto& l = AppLocalizations::current();
    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("loginEmailField"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("loginPasswordField"));
    QToolButton* eye = authview::passwordEye(password_);
    QWidget* emailBox = DesktopAuthCard::field(
        email_, AppIcons::icon(QStringLiteral("mail"), DesktopTheme::secondaryText), l.text("authEmailAddress"));
    QWidget* passwordBox =
        DesktopAuthCard::field(password_, AppIcons::icon(QStringLiteral("lock"), DesktopTheme::secondaryText),
                               l.text("authPassword"), {}, eye);
    connect(email_, &QLineEdit::returnPressed, password_, [this] { password_->setFocus(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!submitting_) submit();
    });

    auto* footer = new QWidget;
    auto* fcol = new QVBoxLayout(footer);
    fcol->setContentsMargins(DesktopTheme::noMargins);
    auto* forgot = new QPushButton(l.text("authForgotPassword"), footer);
    forgot->setObjectName(QStringLiteral("loginForgotPasswordButton"));
    forgot->setFlat(true);
    connect(forgot, &QPushButton::clicked, this, [this] { nav_.pushTo(QStringLiteral("/forgot-password")); });
    fcol->addWidget(forgot, 0, Qt::AlignCenter);
    auto* row = new QHBoxLayout;
    auto* noAccount = new QLabel(l.text("authNoAccountYet"), footer);
    noAccount->setTextFormat(Qt::PlainText);
    auto* signUp = new QPushButton(l.text("authSignUp"), footer);
    signUp->setObjectName(QStringLiteral("loginSignUpButton"));
    signUp->setFlat(true);
    connect(signUp, &QPushButton::clicked, this, [this] { nav_.goTo(QStringLiteral("/signup")); });
    row->addStretch();
    row->addWidget(noAccount);
    row->addWidget(signUp);
    row->addStretch();
    fcol->addLayout(row);

    auto* reset = new QToolButton;
    reset->setObjectName(QStringLiteral("loginResetDeviceButton"));
    reset->setAutoRaise(true);
    reset->setIcon(AppIcons::icon(QStringLiteral("key"), DesktopTheme::secondaryText, QStyle::SP_BrowserReload));
    reset->setIconSize(QSize(20, 20));
    reset->setToolTip(l.text("authResetDeviceTooltip"));
    connect(reset, &QToolButton::clicked, this, [this] { confirmDeviceReset(); });

    AuthCardOptions o;
    o.title = l.text("authWelcomeBack");
    o.subtitle = l.text("authSignInSubtitle");
    o.fields = {emailBox, passwordBox};
    o.primaryLabel = l.text("authLogin");
    o.primaryAction = [this] { submit(); };
    o.footer = footer;
    o.corner = reset;
    card_ = new DesktopAuthCard(std::move(o), this);
    card_->primaryButton()->setObjectName(QStringLiteral("loginSubmitButton"));
    layout()->addWidget(card_);
}

void LoginDesktopView::retranslate() {
    // The card is built anew in the new language; what was typed and marked stays.
    const authview::KeptFields kept = authview::keepFields({email_, password_}, password_);
    // Nothing on the card changes the language, so it can go at once.
    delete card_;
    buildCard();
    card_->setBusy(submitting_);
    authview::restoreFields(kept, {email_, password_}, card_);
}

void LoginDesktopView::submit() {
    if (submitting_) return;
    const QString email = email_->text().trimmed();
    const QString password = password_->text().trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        authview::setFieldError(email_, email.isEmpty());
        authview::setFieldError(password_, password.isEmpty());
        authview::showMessage(this, AppLocalizations::current().text("authEnterBoth"), authview::Tone::Warning,
                              kLoginMessageMs);
        return;
    }
    submitting_ = true;
    card_->setBusy(true);
    authview::setFieldError(email_, false);
    authview::setFieldError(password_, false);
    detach(submitTask(email, password), QStringLiteral("LOGIN"));
}

QCoro::Task<> LoginDesktopView::submitTask(QString email, QString password) {
    QPointer<LoginDesktopView> self(this);
    AuthViewModel* auth = &auth_;
    const LoginOutcome result = co_await auth->login(email, password);
    if (!self) co_return;
    submitting_ = false;
    card_->setBusy(false);
    if (result.status == LoginOutcome::Status::success) {
        nav_.goTo(QStringLiteral("/router-select"));
    } else if (result.status == LoginOutcome::Status::selectShop) {
        openShopPicker(result.shops);
    } else {
        authview::setFieldError(email_, true);
        authview::setFieldError(password_, true);
        QString message = result.message;
        if (message.isEmpty()) message = AppLocalizations::current().text("authLoginFailed");
        authview::showMessage(this, message, authview::Tone::Error, kLoginMessageMs);
    }
}

void LoginDesktopView::openShopPicker(const QVariantList& shops) {
    const auto& l = AppLocalizations::current();
    QVariantList list = shops;
    std::optional<QVariantMap> current;
    if (const auto device = auth_.deviceShopId(); device && !device->isEmpty()) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QVariantMap shop = list.at(i).toMap();
            if (shop.value(QStringLiteral("id")).toString() == *device) {
                current = shop;
                list.removeAt(i);
                break;
            }
        }
    }

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("shopPickerDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    frameDialog(dialog);
    dialog->setFixedWidth(460 + 2 * dialogShadowMargin());
    auto* col = new QVBoxLayout(dialog);
    auto* title = new QLabel(l.text("authChooseShop"), dialog);
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(title, DesktopTheme::Type::title);
    col->addWidget(title);
    auto* body = new WrappingLabel(l.text("authChooseShopBody"), dialog);
    body->setTextFormat(Qt::PlainText);
    col->addWidget(body);
    QLineEdit* search = nullptr;
    if (list.size() >= 8) {
        search = new QLineEdit(dialog);
        search->setObjectName(QStringLiteral("shopPickerSearch"));
        search->setPlaceholderText(l.format("authSearchShops", {QString::number(list.size())}));
        col->addWidget(search);
    }
    auto* none = new QLabel(dialog);
    none->setObjectName(QStringLiteral("shopPickerNoMatch"));
    none->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(none, DesktopTheme::Tone::muted);
    none->hide();
    col->addWidget(none);
    auto* rows = new QListWidget(dialog);
    rows->setObjectName(QStringLiteral("shopPickerList"));
    rows->setMaximumHeight(320);
    col->addWidget(rows);

    auto refill = [rows, none, list](const QString& query) {
        rows->clear();
        const QVariantList visible = ShopSearch::apply(list, query);
        for (const QVariant& v : visible) {
            const QVariantMap shop = v.toMap();
            auto* item =
                new QListWidgetItem(shopNameOf(shop) + QLatin1Char('\n') + shop.value(QStringLiteral("id")).toString());
            item->setData(Qt::UserRole, shop.value(QStringLiteral("id")).toString());
            rows->addItem(item);
        }
        const QString trimmed = query.trimmed();
        const bool empty = visible.isEmpty() && !trimmed.isEmpty();
        none->setVisible(empty);
        if (empty) {
            none->setText(AppLocalizations::current().format("authNoShopMatches",
                                                             {QStringLiteral("\"") + trimmed + QStringLiteral("\"")}));
        }
    };
    refill(QString());
    if (search) {
        connect(search, &QLineEdit::textChanged, dialog, refill);
        search->setFocus();
    }
    connect(rows, &QListWidget::itemClicked, this, [this, dialog](QListWidgetItem* item) {
        const QString id = item->data(Qt::UserRole).toString();
        dialog->close();
        detach(chooseShop(id), QStringLiteral("LOGIN"));
    });
    auto* button = new QPushButton(current ? l.text("authStayInCurrentShop") : l.text("authContinue"), dialog);
    button->setObjectName(QStringLiteral("shopPickerButton"));
    col->addWidget(button);
    const QString currentId = current ? current->value(QStringLiteral("id")).toString() : QString();
    connect(button, &QPushButton::clicked, this, [this, dialog, currentId] {
        dialog->close();
        if (currentId.isEmpty())
            nav_.goTo(QStringLiteral("/router-select"));
        else
            detach(chooseShop(currentId), QStringLiteral("LOGIN"));
    });
    dialog->open();
}

QCoro::Task<> LoginDesktopView::chooseShop(QString shopId) {
    QPointer<LoginDesktopView> self(this);
    AuthViewModel* auth = &auth_;
    try {
        co_await auth->selectShop(shopId);
    } catch (...) {
        // The member goes on to the router list regardless.
        DesktopLog::write(QStringLiteral("Shop choice failed: ") + failureText(std::current_exception()));
    }
    if (!self) co_return;
    nav_.goTo(QStringLiteral("/router-select"));
}

void LoginDesktopView::confirmDeviceReset() {
    if (!resetDevice_) return;
    AuthNavigation nav = nav_;
    std::function<void()> leave = [nav] { nav.goTo(QStringLiteral("/signup")); };
    detach(resetDevice_(this, &auth_, std::move(leave)), QStringLiteral("DEVICE RESET"));
}

} // namespace qm
