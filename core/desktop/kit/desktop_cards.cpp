#include "core/desktop/kit/desktop_cards.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/fields/inline_button.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace desktop_cards_detail {
namespace {

QWidget* centredCard(QWidget* page, int maxWidth, QWidget** cardOut) {
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("cardHolder"));
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(24, 56, 24, 24);
    auto* card = new QFrame(holder);
    card->setObjectName(QStringLiteral("desktopCard"));
    DesktopTheme::apply(card, DesktopTheme::Role::card,
                        {.name = QStringLiteral("desktopCard"), .size = DesktopTheme::radiusL});
    card->setMaximumWidth(maxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* col = new QVBoxLayout;
    col->addStretch();
    col->addWidget(card);
    col->addStretch();
    row->addStretch();
    row->addLayout(col, 100);
    row->addStretch();
    scroll->setWidget(holder);
    *cardOut = card;
    return scroll;
}

void lightBackground(QWidget* w) { DesktopTheme::fill(w, DesktopTheme::windowBackground); }

} // namespace
} // namespace desktop_cards_detail

using namespace desktop_cards_detail;

DesktopPreShellPage::DesktopPreShellPage(PreShellPageOptions o, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopPreShellPage"));
    lightBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* card = nullptr;
    outer->addWidget(centredCard(this, o.maxWidth, &card));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(24, 20, 24, 24);
    col->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(o.title, card);
    title->setObjectName(QStringLiteral("preShellTitle"));
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(title, DesktopTheme::Type::headline);
    titles->addWidget(title);
    if (!o.subtitle.isEmpty()) {
        auto* sub = new WrappingLabel(o.subtitle, card);
        sub->setTextFormat(Qt::PlainText);
        DesktopTheme::style(sub, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        titles->addWidget(sub);
    }
    header->addLayout(titles, 1);
    for (QWidget* a : o.headerActions) header->addWidget(a);
    col->addLayout(header);
    busyRow_ = new QWidget(card);
    auto* busyCol = new QVBoxLayout(busyRow_);
    busyCol->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(busyRow_);
    bar->setRange(0, 0);
    bar->setFixedHeight(3);
    bar->setTextVisible(false);
    busyCol->addWidget(bar);
    busyText_ = new QLabel(busyRow_);
    busyText_->setTextFormat(Qt::PlainText);
    DesktopTheme::style(busyText_, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    busyCol->addWidget(busyText_);
    col->addWidget(busyRow_);
    if (o.body) col->addWidget(o.body);
    auto* back = new QPushButton(
        AppIcons::icon(QStringLiteral("arrow_back"), DesktopTheme::accent, QStyle::SP_ArrowBack), o.backLabel, this);
    back->setObjectName(QStringLiteral("preShellBack"));
    back->setProperty("flat", true);
    back->move(12, 12);
    // Outside any layout: sized to its text once the theme has styled it.
    back->ensurePolished();
    back->adjustSize();
    auto fn = o.back;
    connect(back, &QPushButton::clicked, this, [fn] {
        if (fn) fn();
    });
    back->raise();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [fn] {
        if (fn) fn();
    });
    setBusy(o.busy, o.busyText);
}

void DesktopPreShellPage::setBusy(bool busy, const QString& text) {
    busy_ = busy;
    busyRow_->setVisible(busy);
    busyText_->setText(text);
}

DesktopAuthCard::DesktopAuthCard(AuthCardOptions o, QWidget* parent) : QWidget(parent), options_(std::move(o)) {
    setObjectName(QStringLiteral("desktopAuthCard"));
    lightBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* card = nullptr;
    outer->addWidget(centredCard(this, options_.maxWidth, &card));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(28, 24, 28, 24);
    col->setSpacing(12);
    auto* logo = new QLabel(card);
    logo->setObjectName(QStringLiteral("authCardLogo"));
    logo->setAlignment(Qt::AlignCenter);
    QPixmap image(options_.logoPath);
    logoLoaded_ = !image.isNull();
    if (logoLoaded_) {
        QPixmap round(56, 56);
        round.fill(Qt::transparent);
        QPainter p(&round);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addEllipse(0, 0, 56, 56);
        p.setClipPath(clip);
        p.drawPixmap(0, 0, image.scaled(56, 56, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        p.end();
        logo->setPixmap(round);
    } else {
        AppIcons::show(logo, QStringLiteral("router"), 48, DesktopTheme::accent, QStyle::SP_DriveNetIcon);
        logo->setMinimumSize(48, 48);
        logo->setMaximumSize(QWIDGETSIZE_MAX, 48);
    }
    col->addWidget(logo);
    auto* title = new QLabel(options_.title, card);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    DesktopTheme::setType(title, DesktopTheme::Type::headline);
    col->addWidget(title);
    auto* subtitle = new WrappingLabel(options_.subtitle, card);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setAlignment(Qt::AlignCenter);
    DesktopTheme::style(subtitle, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    col->addWidget(subtitle);
    for (QWidget* f : options_.fields) col->addWidget(f);
    primary_ = new QPushButton(options_.primaryLabel, card);
    primary_->setObjectName(QStringLiteral("authCardPrimary"));
    primary_->setMinimumHeight(40);
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (!busy_ && options_.primaryAction) options_.primaryAction();
    });
    col->addWidget(primary_);
    auto* spinner = new Spinner(18, primary_);
    spinner->setColor(DesktopTheme::onAccent);
    spinner_ = spinner;
    if (options_.footer) col->addWidget(options_.footer);
    if (options_.corner) {
        options_.corner->setParent(this);
        options_.corner->adjustSize();
        options_.corner->move(12, 12);
        options_.corner->raise();
    }
    setBusy(options_.busy);
}

void DesktopAuthCard::setBusy(bool busy) {
    busy_ = busy;
    primary_->setEnabled(!busy);
    primary_->setText(busy ? QString() : options_.primaryLabel);
    spinner_->setVisible(busy);
    spinner_->move((primary_->width() - spinner_->width()) / 2, (primary_->height() - spinner_->height()) / 2);
}

QWidget* DesktopAuthCard::field(QLineEdit* input, const QIcon& icon, const QString& label, const QString& errorText,
                                QWidget* suffix) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* l = new QLabel(label, box);
    l->setTextFormat(Qt::PlainText);
    DesktopTheme::setTone(l, DesktopTheme::Tone::muted);
    col->addWidget(l);
    auto* row = new QHBoxLayout;
    input->setParent(box);
    if (!icon.isNull()) input->addAction(icon, QLineEdit::LeadingPosition);
    input->setProperty("error", !errorText.isEmpty());
    row->addWidget(input, 1);
    // A reveal button sits inside the field; any other suffix follows it.
    if (auto* button = qobject_cast<QToolButton*>(suffix))
        placeInside(input, button);
    else if (suffix)
        row->addWidget(suffix);
    col->addLayout(row);
    if (!errorText.isEmpty()) {
        auto* e = new WrappingLabel(errorText, box);
        e->setObjectName(QStringLiteral("authFieldError"));
        e->setTextFormat(Qt::PlainText);
        DesktopTheme::setTone(e, DesktopTheme::Tone::error);
        col->addWidget(e);
    }
    return box;
}

} // namespace qm
