#include "features/profile/view_desktop/account_profile_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/auth/api/member_session.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/profile/view_desktop/profile_widgets.h"
#include "l10n/app_localizations.h"
#include "core/utils/text_breaks.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace {

// A one-line label that cuts its text with an ellipsis.
class AccountElidedLabel : public QLabel {
public:
    explicit AccountElidedLabel(QString text) : full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
        setToolTip(full_);
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        setText(elideAtGrapheme(full_, width(), fontMetrics()));
    }

private:
    QString full_;
};

QLabel* accountSelectable(const QString& text, const QString& name) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QWidget* accountDivider() { return DesktopTheme::divider(); }

// The title in upper case as a small heading, then the rows in a bordered white box.
QWidget* accountCard(const QString& title, const QString& name, const QList<QWidget*>& rows) {
    auto* card = new QWidget;
    card->setObjectName(name);
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceM, DesktopTheme::spaceNone,
                            DesktopTheme::spaceNone);
    auto* heading = new QLabel(title.toUpper());
    heading->setObjectName(QStringLiteral("accountCardTitle"));
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.85);
    heading->setFont(f);
    DesktopTheme::setTone(heading, DesktopTheme::Tone::muted);
    lay->addWidget(heading);
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("accountCardBox"));
    DesktopTheme::apply(box, DesktopTheme::Role::card, {.name = QStringLiteral("accountCardBox")});
    auto* boxLay = new QVBoxLayout(box);
    for (QWidget* r : rows) boxLay->addWidget(r);
    lay->addWidget(box);
    return card;
}

QCoro::Task<> accountResetRequest(MemberSession* auth, QString email) { co_await auth->sendPasswordReset(email); }

} // namespace

const QString AccountProfileDesktopView::kDefaultShopName = AccountViewModel::kDefaultShopName;

FullLogoutDialog::FullLogoutDialog(QWidget* parent) : QDialog(parent) {
    const auto& l = AppLocalizations::current();
    profileview::buildDangerConfirm(
        this, {QStringLiteral("fullLogout"),
               AppIcons::icon(QStringLiteral("logout"), DesktopTheme::error, QStyle::SP_DialogCloseButton), 36,
               DesktopTheme::error, l.text("accountFullLogout"), l.text("accountFullLogoutBody"),
               l.text("accountCancel"), l.text("accountFullLogout")});
}

AccountProfileDesktopView::AccountProfileDesktopView(MemberSession& auth, std::function<void(QString)> navigate,
                                                     DocumentsProvider documents, QWidget* parent)
    : QWidget(parent), auth_(auth), navigate_(std::move(navigate)),
      account_(new AccountViewModel(auth, std::move(documents), this)) {
    setObjectName(QStringLiteral("accountProfileDesktopView"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(DesktopTheme::noMargins);
    connect(account_, &AccountViewModel::changed, this, [this] { render(); });
    render();
}

AccountProfileDesktopView::~AccountProfileDesktopView() = default;

const QString& AccountProfileDesktopView::shopId() const { return account_->shopId(); }
QString AccountProfileDesktopView::shopName() const { return account_->shopName(); }

QString AccountProfileDesktopView::email() const {
    const auto& user = auth_.user();
    return user ? user->email : QString();
}

void AccountProfileDesktopView::render() {
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    if (account_->shopId().isEmpty()) {
        content_ = profileview::progressRing(QStringLiteral("accountLoading"));
        layout_->addWidget(content_);
        return;
    }
    const auto& l = AppLocalizations::current();
    const QString mail = email();
    const QString mailText = mail.isEmpty() ? QStringLiteral("—") : mail;

    auto* column = new QWidget;
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(DesktopTheme::noMargins);

    // Header: avatar, shop name, e-mail.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("accountHeader"));
    auto* hl = new QHBoxLayout(header);
    auto* avatar = new QLabel;
    avatar->setFixedSize(56, 56);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setPixmap(AppIcons::pixmap(QStringLiteral("person"), 28, DesktopTheme::accent, avatar->devicePixelRatioF(),
                                       QStyle::SP_DirHomeIcon));
    DesktopTheme::apply(avatar, DesktopTheme::Role::accentLabel, {.size = 28});
    hl->addWidget(avatar);
    auto* names = new QVBoxLayout;
    auto* bigName = new AccountElidedLabel(account_->shopName());
    bigName->setObjectName(QStringLiteral("accountHeaderName"));
    QFont f = bigName->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.5);
    bigName->setFont(f);
    names->addWidget(bigName);
    names->addWidget(accountSelectable(mailText, QStringLiteral("accountHeaderEmail")));
    hl->addLayout(names, 1);
    col->addWidget(header);

    auto row = [this, &l](const QString& label, const QString& value, const QString& key, bool copyable) {
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("accountRow_") + key);
        auto* rl = new QHBoxLayout(w);
        auto* lab = new QLabel(label);
        lab->setFixedWidth(140);
        DesktopTheme::setTone(lab, DesktopTheme::Tone::muted);
        rl->addWidget(lab);
        rl->addWidget(accountSelectable(value, QStringLiteral("accountValue_") + key), 1);
        if (copyable) {
            auto* c = new QToolButton;
            c->setObjectName(QStringLiteral("accountCopy_") + key);
            c->setAutoRaise(true);
            c->setIcon(AppIcons::icon(QStringLiteral("content_copy"), DesktopTheme::secondaryText,
                                      QStyle::SP_FileDialogNewFolder));
            c->setToolTip(l.text("accountCopy"));
            QPointer<AccountProfileDesktopView> self(this);
            const QString v = value;
            connect(c, &QToolButton::clicked, this, [self, v] {
                if (self) self->copy(v);
            });
            rl->addWidget(c);
        }
        return static_cast<QWidget*>(w);
    };
    col->addWidget(accountCard(l.text("accountShopOwner"), QStringLiteral("accountOwnerCard"),
                               {row(l.text("accountShopName"), account_->shopName(), QStringLiteral("shopName"), true),
                                row(l.text("accountEmailAddress"), mailText, QStringLiteral("email"), !mail.isEmpty()),
                                row(l.text("accountShopId"), account_->shopId(), QStringLiteral("shopId"), true)}));

    auto* reset = new QPushButton(l.text("accountResetPassword"));
    reset->setObjectName(QStringLiteral("accountResetPasswordButton"));
    reset->setFlat(true);
    reset->setEnabled(!mail.isEmpty());
    {
        QPointer<AccountProfileDesktopView> self(this);
        MemberSession* auth = &auth_;
        connect(reset, &QPushButton::clicked, this, [self, auth, mail] {
            if (!self || mail.isEmpty()) return;
            // Shown whatever the request's outcome; its failure stays in the session.
            detach(accountResetRequest(auth, mail), QStringLiteral("PASSWORD RESET"));
            if (self) self->snack(AppLocalizations::current().text("accountResetLinkSent"));
        });
    }
    auto* logout = new QPushButton;
    logout->setObjectName(QStringLiteral("accountFullLogoutButton"));
    logout->setFlat(true);
    logout->setMinimumHeight(48);
    {
        auto* ll = new QVBoxLayout(logout);
        auto* t = new QLabel(l.text("accountFullLogout"));
        DesktopTheme::style(t, DesktopTheme::Type::label, DesktopTheme::Tone::error);
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* s = new QLabel(l.text("accountFullLogoutSubtitle"));
        DesktopTheme::setTone(s, DesktopTheme::Tone::muted);
        s->setAttribute(Qt::WA_TransparentForMouseEvents);
        ll->addWidget(t);
        ll->addWidget(s);
        // At least 48 high, and as high as its two lines need (Myanmar marks
        // above and below the letters included).
        logout->setMinimumHeight(std::max(48, ll->totalMinimumSize().height()));
        QPointer<AccountProfileDesktopView> self(this);
        connect(logout, &QPushButton::clicked, this, [self] {
            if (self) detach(self->confirmFullLogout(), QStringLiteral("FULL LOGOUT"));
        });
    }
    col->addWidget(accountCard(l.text("accountSecurity"), QStringLiteral("accountSecurityCard"),
                               {reset, accountDivider(), logout}));
    col->addStretch(1);

    content_ = new DesktopPage(column, 840);
    layout_->addWidget(content_);
}

void AccountProfileDesktopView::copy(const QString& value) {
    QGuiApplication::clipboard()->setText(value);
    snack(AppLocalizations::current().text("accountCopied"));
}

void AccountProfileDesktopView::snack(const QString& text) {
    SnackBarOptions o;
    o.width = kSnackWidth;
    showFloatingSnackBar(this, text, o);
}

QCoro::Task<> AccountProfileDesktopView::confirmFullLogout() {
    QPointer<AccountProfileDesktopView> self(this);
    auto* dialog = new FullLogoutDialog(this);
    QPointer<FullLogoutDialog> guard(dialog);
    const int result = co_await openDialogAndWait(dialog);
    if (guard) guard->deleteLater();
    if (!self || result != QDialog::Accepted) co_return;
    QPointer<QWidget> page(this);
    MemberSession* auth = &auth_;
    std::function<void(QString)> navigate = navigate_;
    co_await fullLogout(page, auth, std::move(navigate));
}

QCoro::Task<> AccountProfileDesktopView::fullLogout(QPointer<QWidget> page, MemberSession* auth,
                                                    std::function<void(QString)> navigate) {
    co_await AccountViewModel::fullLogout(QPointer<QObject>(page.data()), auth, std::move(navigate));
}

} // namespace qm
