#include "core/desktop/shell/desktop_taskbar.h"

#include "core/desktop/shell/desktop_workspace_controller.h"
#include "core/desktop/shell/taskbar_layout.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/tips/tool_tip_delay.h"
#include "l10n/app_localizations.h"
#include "core/utils/text_breaks.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

#include <cmath>

namespace qm {

DesktopTaskbar::DesktopTaskbar(DesktopWorkspaceController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("desktopTaskbar"));
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(this, DesktopTheme::Role::taskbar);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    DesktopTheme::apply(scroll_, DesktopTheme::Role::transparentScroll);
    row_ = new QWidget;
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(8, 4, 8, 4);
    rowLayout_->setSpacing(4);
    scroll_->setWidget(row_);
    outer->addWidget(scroll_);
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { sync(); });
}

void DesktopTaskbar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    sync();
}

void DesktopTaskbar::sync() {
    while (QLayoutItem* item = rowLayout_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->setObjectName(QString());
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    if (!controller_) return;
    const auto windows = controller_->windowsInOpenOrder();
    if (windows.empty()) return;
    const auto& l10n = AppLocalizations::current();
    const TaskbarButtonMetrics m = taskbarButtonMetrics(static_cast<int>(windows.size()), width());
    const auto focused = controller_->focusedId();
    for (const DesktopWindow& w : windows) {
        auto* b = new QToolButton(row_);
        b->setObjectName(QStringLiteral("mdiTask-") + QString::number(w.id));
        b->setFixedWidth(static_cast<int>(std::floor(m.width)));
        b->setFixedHeight(30);
        const bool isFocused = focused && *focused == w.id;
        if (m.showIcon)
            b->setIcon(w.minimised ? AppIcons::icon(QStringLiteral("minimize"), DesktopTheme::secondaryText,
                                                    QStyle::SP_TitleBarMinButton)
                                   : AppIcons::icon(QStringLiteral("web_asset"), DesktopTheme::text,
                                                    QStyle::SP_TitleBarNormalButton));
        QFont f = b->font();
        f.setWeight(isFocused ? QFont::DemiBold : QFont::Normal);
        f.setItalic(w.minimised);
        b->setFont(f);
        if (m.showLabel) {
            const int room = b->width() - (m.showIcon ? 30 : 12);
            b->setText(elideAtGrapheme(w.title, std::max(10, room), QFontMetrics(f)));
            b->setToolButtonStyle(m.showIcon ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
        } else {
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        b->setProperty("fullTitle", w.title);
        b->setToolTip(w.title + QLatin1Char('\n') +
                      (w.minimised ? l10n.text("desktopRestore") : l10n.text("desktopBringToFront")));
        setToolTipDelay(b, std::chrono::milliseconds(500));
        DesktopTheme::apply(b, isFocused      ? DesktopTheme::Role::taskButtonFocused
                               : !w.minimised ? DesktopTheme::Role::taskButtonOpen
                                              : DesktopTheme::Role::taskButtonMinimised);
        const int id = w.id;
        QPointer<DesktopWorkspaceController> c = controller_;
        connect(b, &QToolButton::clicked, this, [c, id] {
            if (c) c->focus(id);
        });
        rowLayout_->addWidget(b);
    }
    rowLayout_->addStretch();
}

} // namespace qm
