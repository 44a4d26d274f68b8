#include "core/desktop/shell/placeholder_views.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace placeholder_views_detail {
namespace {

// Returns an empty label owned by `parent`; the caller's retranslate supplies the text. Plain text
// is forced because QLabel would otherwise guess the format and could read markup into a string.
QLabel* centredLabel(QWidget* parent, DesktopTheme::Type type, DesktopTheme::Tone tone = DesktopTheme::Tone::normal) {
    auto* l = new WrappingLabel(QString(), parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    DesktopTheme::style(l, type, tone);
    return l;
}

} // namespace
} // namespace placeholder_views_detail

using namespace placeholder_views_detail;

// Only the pointer `labelKey` is kept, and it is read again at each language change, so it must
// outlive the widget; a string literal does.
PanelPlaceholder::PanelPlaceholder(const char* labelKey, const QString& iconName, QWidget* parent)
    : QWidget(parent), labelKey_(labelKey) {
    setObjectName(QStringLiteral("panelPlaceholder"));
    DesktopTheme::fill(this, DesktopTheme::windowBackground);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl);
    col->setSpacing(DesktopTheme::spaceM);
    // This stretch and the one at the end share the spare height, which keeps the block in the
    // middle.
    col->addStretch();
    auto* icon = new QLabel(this);
    // An empty name, such as railIconName returns for a subject it does not list, falls back to
    // the construction icon.
    AppIcons::show(icon, iconName.isEmpty() ? QStringLiteral("construction") : iconName, 48, DesktopTheme::accent,
                   QStyle::SP_FileIcon);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    title_ = centredLabel(this, DesktopTheme::Type::title);
    title_->setObjectName(QStringLiteral("placeholderTitle"));
    col->addWidget(title_);
    text_ = centredLabel(this, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
    text_->setObjectName(QStringLiteral("placeholderText"));
    // Caps the line length in a wide window; the alignment given to addWidget then keeps the
    // narrower label centred.
    text_->setMaximumWidth(480);
    col->addWidget(text_, 0, Qt::AlignHCenter);
    hint_ = centredLabel(this, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    col->addWidget(hint_);
    col->addStretch();
    // Has to come last, as it writes to all three labels created above.
    retranslate();
}

// Read back from the label, so it is the name in the language last applied, not the key.
QString PanelPlaceholder::title() const { return title_->text(); }

// The base class handles the event first; only a language change needs more, since the other texts
// and sizes stay as built.
void PanelPlaceholder::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) retranslate();
}

// The entry's name is looked up once and used twice, as the title and inside the sentence below
// it, so the two agree in every language.
void PanelPlaceholder::retranslate() {
    const auto& l = AppLocalizations::current();
    const QString name = l.text(labelKey_);
    title_->setText(name);
    setWrappingText(text_, l.format("placeholderNotBuilt", {name}));
    setWrappingText(hint_, l.text("placeholderCloseHint"));
}

// Keeps the bare `titleKey` pointer, so the string must outlive the page; the keys from
// routeTitleKey are literals and do. `back` may be empty, in which case the button and Escape do
// nothing.
PlaceholderPage::PlaceholderPage(const char* titleKey, std::function<void()> back, QWidget* parent)
    : QWidget(parent), titleKey_(titleKey), onBack_(std::move(back)) {
    setObjectName(QStringLiteral("routePlaceholder"));
    // Lets the page take keyboard focus by click or Tab, without which it could not receive Escape
    // directly.
    setFocusPolicy(Qt::StrongFocus);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setSpacing(DesktopTheme::spaceM);
    auto* icon = new QLabel(content);
    AppIcons::show(icon, QStringLiteral("construction"), 48, DesktopTheme::accent, QStyle::SP_FileIcon);
    col->addWidget(icon);
    title_ = new WrappingLabel(QString(), content);
    title_->setObjectName(QStringLiteral("placeholderTitle"));
    title_->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(title_, DesktopTheme::Type::headline);
    col->addWidget(title_);
    text_ = new WrappingLabel(QString(), content);
    text_->setObjectName(QStringLiteral("placeholderText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    DesktopTheme::setTone(text_, DesktopTheme::Tone::muted);
    col->addWidget(text_);
    hint_ = new WrappingLabel(QString(), content);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    DesktopTheme::style(hint_, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    col->addWidget(hint_);
    back_ = new QPushButton(AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::onAccent, QStyle::SP_ArrowBack),
                            QString(), content);
    back_->setObjectName(QStringLiteral("placeholderBack"));
    // With `this` as context the connection ends with the page. The test is needed because calling
    // an empty std::function throws.
    connect(back_, &QPushButton::clicked, this, [this] {
        if (onBack_) onBack_();
    });
    col->addWidget(back_, 0, Qt::AlignLeft);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The scaffold starts with an empty title, which retranslate sets; adding it to the outer
    // layout makes it a child of this page.
    scaffold_ = new DesktopScaffold(QString(), new DesktopPage(content, 560));
    outer->addWidget(scaffold_);
    retranslate();
}

QString PlaceholderPage::title() const { return title_->text(); }

// Only a bare Escape goes back; Shift+Escape, for instance, takes the base class path. The key is
// accepted before the callback runs, and also when there is no callback, so it does not travel on
// to parent widgets.
void PlaceholderPage::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        if (onBack_) onBack_();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PlaceholderPage::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) retranslate();
}

// Needs the scaffold and the button as well as the labels, so it can run only once the constructor
// has made them all. The name goes to the page's own title, the scaffold's title and the sentence
// in the text.
void PlaceholderPage::retranslate() {
    const auto& l = AppLocalizations::current();
    const QString name = l.text(titleKey_);
    title_->setText(name);
    scaffold_->setTitle(name);
    setWrappingText(text_, l.format("placeholderNotBuilt", {name}));
    setWrappingText(hint_, l.text("placeholderBackHint"));
    back_->setText(l.text("desktopBack"));
}

// Takes no key or callback, as its texts are fixed catalogue entries.
EmptyDashboard::EmptyDashboard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emptyDashboard"));
    DesktopTheme::fill(this, DesktopTheme::windowBackground);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(40, 40, 40, 40);
    col->setSpacing(DesktopTheme::spaceM);
    col->addStretch();
    auto* icon = new QLabel(this);
    AppIcons::show(icon, QStringLiteral("dashboard"), 56, DesktopTheme::accent, QStyle::SP_DesktopIcon);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    title_ = centredLabel(this, DesktopTheme::Type::headline);
    title_->setObjectName(QStringLiteral("emptyDashboardTitle"));
    col->addWidget(title_);
    body_ = centredLabel(this, DesktopTheme::Type::body);
    body_->setObjectName(QStringLiteral("emptyDashboardBody"));
    // With margins of 40 on each side, a widget 640 wide leaves exactly 560 for the text; beyond
    // that the labels stop growing and stay centred.
    body_->setMaximumWidth(560);
    col->addWidget(body_, 0, Qt::AlignHCenter);
    howTo_ = centredLabel(this, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
    howTo_->setObjectName(QStringLiteral("emptyDashboardHowTo"));
    howTo_->setMaximumWidth(560);
    col->addWidget(howTo_, 0, Qt::AlignHCenter);
    col->addStretch();
    retranslate();
}

void EmptyDashboard::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) retranslate();
}

// The title is set directly, while the two longer texts go through setWrappingText, as in the
// other placeholders.
void EmptyDashboard::retranslate() {
    const auto& l = AppLocalizations::current();
    title_->setText(l.text("dashboardEmptyTitle"));
    setWrappingText(body_, l.text("dashboardEmptyBody"));
    setWrappingText(howTo_, l.text("dashboardEmptyHowTo"));
}

// Matches the whole path exactly: "/wifi" gives "railWifi", but "/wifi/" gives "routeUnknown". The
// result is never null and points to a literal, so a PlaceholderPage can hold on to it. Where a
// route reuses a rail key, its title is the same text as the rail entry with that key.
const char* routeTitleKey(const QString& path) {
    static const QHash<QString, const char*> keys = {
        {QStringLiteral("/router-create"), "routeFindRouters"},
        {QStringLiteral("/router-add-form"), "routeAddRouter"},
        {QStringLiteral("/router-basic-config"), "routeBasicSetup"},
        {QStringLiteral("/profiles"), "railHotspotPlans"},
        {QStringLiteral("/add-profile"), "routeAddPlan"},
        {QStringLiteral("/expired-users"), "railExpiredVouchers"},
        {QStringLiteral("/admin-users"), "railUserAccounts"},
        {QStringLiteral("/topology"), "railTopology"},
        {QStringLiteral("/lan_managment"), "railLan"},
        {QStringLiteral("/rented-ports"), "railRentedPorts"},
        {QStringLiteral("/hotspot-servers"), "railHotspotServers"},
        {QStringLiteral("/vlan-migration"), "railVlanMigration"},
        {QStringLiteral("/wifi"), "railWifi"},
        {QStringLiteral("/router-clock"), "railRouterClock"},
        {QStringLiteral("/winbox"), "railWinbox"},
        {QStringLiteral("/terminal"), "routeTerminal"},
        {QStringLiteral("/create-voucher"), "railCreateVoucher"},
        {QStringLiteral("/diagnose"), "railDiagnostics"},
        {QStringLiteral("/watch-tower"), "railWatchTower"},
        {QStringLiteral("/software-version"), "railSoftwareVersion"},
        {QStringLiteral("/data-usage"), "railDataUsage"},
    };
    return keys.value(path, "routeUnknown");
}

} // namespace qm
