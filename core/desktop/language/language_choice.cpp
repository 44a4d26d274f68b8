#include "core/desktop/language/language_choice.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {

namespace language_choice_detail {
namespace {

std::function<void(const QString&)>& languageSwitcher() {
    static std::function<void(const QString&)> s;
    return s;
}

QCoro::Task<> storeLanguage(QString code) { co_await SharedPrefsService::setLang(code); }

struct LanguageRowData {
    const char* code;
    const char* name;
    const char* english;
};
constexpr LanguageRowData kLanguages[] = {{"en", "English", "English"}, {"my", "မြန်မာ", "Burmese"}};

class ClickRow : public QWidget {
public:
    ClickRow(std::function<void()> fn, QWidget* parent) : QWidget(parent), fn_(std::move(fn)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && fn_) {
            auto fn = fn_;
            QTimer::singleShot(0, [fn] { fn(); });
        }
    }

private:
    std::function<void()> fn_;
};

// The locale's language code ("en", "my", or anything else the locale holds).
QString activeLanguageCode() { return LocaleController::instance().locale(); }

} // namespace
} // namespace language_choice_detail

using namespace language_choice_detail;

void switchAppLanguage(const QString& code) {
    if (languageSwitcher()) {
        languageSwitcher()(code);
        return;
    }
    LocaleController::instance().setLocale(code);
    if (SharedPrefsService::isOpen()) detach(storeLanguage(code), QStringLiteral("Language"));
}

void setLanguageSwitcher(std::function<void(const QString&)> switcher) { languageSwitcher() = std::move(switcher); }

LanguageDesktopView::LanguageDesktopView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("languageDesktopView"));
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setSpacing(16);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("languageTitle"));
    title_->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(title_, DesktopTheme::Type::title);
    col->addWidget(title_);
    auto* card = new QWidget(content);
    card->setObjectName(QStringLiteral("languageCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(card, DesktopTheme::Role::card, {.name = QStringLiteral("languageCard")});
    rows_ = new QVBoxLayout(card);
    rows_->setContentsMargins(1, 1, 1, 1);
    rows_->setSpacing(0);
    col->addWidget(card);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new DesktopPage(content, 520));
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { rebuild(); });
    rebuild();
}

void LanguageDesktopView::rebuild() {
    const auto& l10n = AppLocalizations::current();
    title_->setText(l10n.text("languageChoose"));
    while (QLayoutItem* it = rows_->takeAt(0)) {
        if (QWidget* w = it->widget()) {
            w->setObjectName(QString());
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
    const QString current = activeLanguageCode();
    marked_.clear();
    QWidget* card = rows_->parentWidget();
    bool first = true;
    for (const auto& lang : kLanguages) {
        const QString code = QString::fromLatin1(lang.code);
        if (!first) {
            rows_->addWidget(DesktopTheme::divider(false, card));
        }
        first = false;
        const bool isCurrent = code == current;
        if (isCurrent) marked_ = code;
        auto* row = new ClickRow([code] { switchAppLanguage(code); }, card);
        row->setObjectName(QStringLiteral("languageRow-") + code);
        row->setProperty("current", isCurrent);
        DesktopTheme::apply(row, DesktopTheme::Role::languageRow, {.name = row->objectName(), .on = isCurrent});
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(16, 10, 16, 10);
        h->setSpacing(12);
        auto* icon = new QLabel(row);
        AppIcons::show(icon, QStringLiteral("translate"), 20,
                       isCurrent ? DesktopTheme::accent : DesktopTheme::secondaryText, QStyle::SP_FileDialogInfoView);
        h->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        auto* name = new QLabel(QString::fromUtf8(lang.name), row);
        name->setTextFormat(Qt::PlainText);
        if (isCurrent) DesktopTheme::style(name, DesktopTheme::Type::label, DesktopTheme::Tone::accent);
        names->addWidget(name);
        auto* english = new QLabel(QString::fromLatin1(lang.english), row);
        english->setTextFormat(Qt::PlainText);
        DesktopTheme::style(english, DesktopTheme::Type::tiny, DesktopTheme::Tone::muted);
        names->addWidget(english);
        h->addLayout(names, 1);
        if (isCurrent) {
            auto* check = new QLabel(row);
            check->setObjectName(QStringLiteral("languageCheck"));
            AppIcons::show(check, QStringLiteral("check"), 20, DesktopTheme::accent, QStyle::SP_DialogApplyButton);
            h->addWidget(check);
        }
        rows_->addWidget(row);
    }
}

LandingLanguageChoice::LandingLanguageChoice(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("landing-language"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    globe_ = new QLabel(this);
    AppIcons::show(globe_, QStringLiteral("language"), 16, DesktopTheme::secondaryText, QStyle::SP_DriveNetIcon);
    row->addWidget(globe_);
    english_ = new QLabel(this);
    english_->setObjectName(QStringLiteral("landingLanguageEnglish"));
    row->addWidget(english_);
    auto* dot = new QLabel(QStringLiteral("·"), this);
    row->addWidget(dot);
    myanmar_ = new QLabel(this);
    myanmar_->setObjectName(QStringLiteral("landingLanguageMyanmar"));
    row->addWidget(myanmar_);
    for (QLabel* l : {english_, myanmar_}) {
        connect(l, &QLabel::linkActivated, this,
                [](const QString& code) { QTimer::singleShot(0, [code] { switchAppLanguage(code); }); });
    }
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { rebuild(); });
    rebuild();
}

void LandingLanguageChoice::rebuild() {
    const bool my = activeLanguageCode() == QLatin1String("my");
    globe_->setAccessibleName(AppLocalizations::current().text("languageGlobeLabel"));
    const QString en = QStringLiteral("English");
    const QString mm = QString::fromUtf8("မြန်မာ");
    auto set = [](QLabel* l, const QString& text, const QString& code, bool current) {
        l->setProperty("selected", current);
        if (current) {
            l->setTextFormat(Qt::RichText);
            l->setText(QStringLiteral("<b>") + text + QStringLiteral("</b>"));
        } else {
            l->setTextFormat(Qt::RichText);
            l->setText(QStringLiteral("<a href=\"") + code + QStringLiteral("\">") + text + QStringLiteral("</a>"));
        }
    };
    set(english_, en, QStringLiteral("en"), !my);
    set(myanmar_, mm, QStringLiteral("my"), my);
}

} // namespace qm
