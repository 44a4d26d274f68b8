/*
 * Builds a push button whose face is made of child labels, an icon box beside a title over a
 * subtitle, in place of the button's own text. The labels let the mouse through, so a press on one
 * of them reaches the button, and its click runs the callback.
 */
#include "core/widgets/tiles/mode_tile.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qm {

ModeTile::ModeTile(const QString& icon, const QString& title, const QString& subtitle, std::function<void()> onTap,
                   QWidget* parent)
    : QPushButton(parent) {
    setObjectName(QStringLiteral("modeTile"));
    // A push button in a dialog is auto-default, so without this the Enter key could trigger a
    // tile.
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(kWidth);
    setMinimumHeight(68);
    setAttribute(Qt::WA_Hover);
    // Scoped to this class so the labels inside keep their own looks.
    DesktopTheme::apply(this, DesktopTheme::Role::modeTile);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceSPlus, DesktopTheme::spaceM,
                            DesktopTheme::spaceSPlus);
    row->setSpacing(DesktopTheme::spaceM);
    auto* box = new QLabel(this);
    box->setObjectName(QStringLiteral("modeTileIcon"));
    box->setFixedSize(40, 40);
    box->setAlignment(Qt::AlignCenter);
    box->setPixmap(AppIcons::pixmap(icon, 22, DesktopTheme::accent, devicePixelRatioF(), QStyle::SP_DriveNetIcon));
    DesktopTheme::apply(box, DesktopTheme::Role::accentLabel);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(box, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(DesktopTheme::spaceXxs);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("modeTileTitle"));
    title_->setTextFormat(Qt::PlainText);
    DesktopTheme::style(title_, DesktopTheme::Type::label);
    DesktopTheme::setTone(title_, DesktopTheme::Tone::normal);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The tile's width is fixed, so a long subtitle can only grow downwards in lines; the title
    // has no word wrap and stays on one.
    subtitle_ = new WrappingLabel(subtitle, this);
    subtitle_->setObjectName(QStringLiteral("modeTileSubtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    DesktopTheme::style(subtitle_, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    // The stretch gives the texts all the width that the icon box and margins leave.
    row->addLayout(texts, 1);
    // The connection holds its own copy of the callback, which lives as long as the tile. An empty
    // one makes a click do nothing.
    connect(this, &QPushButton::clicked, this, [onTap] {
        if (onTap) onTap();
    });
}

} // namespace qm
