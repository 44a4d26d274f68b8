#include "core/desktop/kit/desktop_scaffold.h"

#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

DesktopScaffold::DesktopScaffold(const QString& title, QWidget* body, QList<QWidget*> actions, QWidget* floatingButton,
                                 const QString& subtitle, QWidget* parent)
    : QWidget(parent), body_(body ? body : new QWidget), actions_(std::move(actions)), fab_(floatingButton) {
    setObjectName(QStringLiteral("desktopScaffold"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    topBar_ = new QWidget(this);
    topBar_->setObjectName(QStringLiteral("desktopScaffoldTopBar"));
    topBar_->setFixedHeight(56);
    DesktopTheme::fill(topBar_, DesktopTheme::accent);
    DesktopTheme::setTone(topBar_, DesktopTheme::Tone::onAccent);
    QColor hover = DesktopTheme::onAccent;
    hover.setAlpha(40);
    DesktopTheme::apply(topBar_, DesktopTheme::Role::scaffoldTopBar, {.colour = hover});
    auto* top = new QHBoxLayout(topBar_);
    top->setContentsMargins(16, 0, 12, 0);
    auto* product = new QLabel(QStringLiteral("Quillmeade"), topBar_);
    DesktopTheme::setType(product, DesktopTheme::Type::subtitle);
    top->addWidget(product);
    auto* sep = new QFrame(topBar_);
    sep->setFixedSize(1, 22);
    DesktopTheme::fill(sep, DesktopTheme::onAccentDivider);
    top->addWidget(sep);
    topTitle_ = new QLabel(title, topBar_);
    topTitle_->setObjectName(QStringLiteral("desktopScaffoldTopTitle"));
    topTitle_->setTextFormat(Qt::PlainText);
    top->addWidget(topTitle_);
    top->addStretch();
    topSubtitle_ = new QLabel(subtitle, topBar_);
    topSubtitle_->setTextFormat(Qt::PlainText);
    topSubtitle_->setVisible(!subtitle.isEmpty());
    top->addWidget(topSubtitle_);
    top->addStretch();
    topActions_ = new QWidget(topBar_);
    new QHBoxLayout(topActions_);
    topActions_->layout()->setContentsMargins(0, 0, 0, 0);
    top->addWidget(topActions_);
    column->addWidget(topBar_);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("desktopScaffoldHeader"));
    auto* head = new QHBoxLayout(header_);
    head->setContentsMargins(16, 6, 12, 6);
    headerTitle_ = new QLabel(title, header_);
    headerTitle_->setObjectName(QStringLiteral("desktopScaffoldHeaderTitle"));
    headerTitle_->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(headerTitle_, DesktopTheme::Type::label);
    head->addWidget(headerTitle_, 1);
    headerActions_ = new QWidget(header_);
    new QHBoxLayout(headerActions_);
    headerActions_->layout()->setContentsMargins(0, 0, 0, 0);
    head->addWidget(headerActions_);
    column->addWidget(header_);
    column->addWidget(DesktopTheme::divider(false, this));
    body_->setParent(this);
    column->addWidget(body_, 1);
    if (fab_) fab_->setParent(this);
    applyForm();
}

void DesktopScaffold::setTitle(const QString& title) {
    topTitle_->setText(title);
    headerTitle_->setText(title);
}

void DesktopScaffold::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    applyForm();
}

void DesktopScaffold::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ParentChange) applyForm();
}

void DesktopScaffold::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (fab_ && fab_->isVisible()) {
        fab_->adjustSize();
        fab_->move(width() - fab_->width() - 16, height() - fab_->height() - 16);
        fab_->raise();
    }
}

void DesktopScaffold::applyForm() {
    inside_ = DesktopShellScope::isInside(this);
    QWidget* target = inside_ ? headerActions_ : topActions_;
    for (QWidget* a : actions_) {
        if (a->parentWidget() != target) {
            a->setParent(target);
            target->layout()->addWidget(a);
            a->show();
        }
    }
    topBar_->setVisible(!inside_);
    header_->setVisible(inside_ && !actions_.isEmpty());
    // The divider under the header shows only with a header.
    if (auto* d = layout()->itemAt(2)->widget()) d->setVisible(inside_ ? !actions_.isEmpty() : false);
    if (fab_) {
        fab_->setVisible(!inside_);
        fab_->raise();
    }
}

DesktopPage::DesktopPage(QWidget* content, int maxWidth, QWidget* parent) : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("desktopPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(24, 24, 24, 24);
    row->addStretch();
    content_->setParent(holder);
    content_->setMaximumWidth(maxWidth);
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout;
    col->addWidget(content_);
    col->addStretch();
    row->addLayout(col, 100);
    row->addStretch();
    scroll->setWidget(holder);
    outer->addWidget(scroll);
}

NotOnDesktop::NotOnDesktop(QString feature, QString explanation, std::function<void()> back, QWidget* parent)
    : QWidget(parent), feature_(std::move(feature)) {
    setObjectName(QStringLiteral("notOnDesktop"));
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setSpacing(12);
    auto* icon = new QLabel(content);
    AppIcons::show(icon, QStringLiteral("phone_android"), 48, DesktopTheme::secondaryText, QStyle::SP_ComputerIcon);
    col->addWidget(icon);
    headline_ = new WrappingLabel(QString(), content);
    headline_->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(headline_, DesktopTheme::Type::headline);
    col->addWidget(headline_);
    auto* why = new WrappingLabel(explanation, content);
    why->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(why, DesktopTheme::Tone::muted);
    col->addWidget(why);
    usePhone_ = new WrappingLabel(QString(), content);
    usePhone_->setTextFormat(Qt::PlainText);
    col->addWidget(usePhone_);
    auto* button = new QPushButton(
        AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::onAccent, QStyle::SP_ArrowBack), QString(), content);
    button->setObjectName(QStringLiteral("notOnDesktopBack"));
    connect(button, &QPushButton::clicked, this, [back] {
        if (back) back();
    });
    backButton_ = button;
    col->addWidget(button, 0, Qt::AlignLeft);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new DesktopScaffold(feature_, new DesktopPage(content, 560)));
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { retranslate(); });
    retranslate();
}

void NotOnDesktop::retranslate() {
    const auto& l10n = AppLocalizations::current();
    headline_->setText(l10n.format("notOnDesktopUnavailable", {feature_}));
    usePhone_->setText(l10n.text("notOnDesktopUsePhone"));
    static_cast<QPushButton*>(backButton_)->setText(l10n.text("desktopBack"));
}

} // namespace qm
