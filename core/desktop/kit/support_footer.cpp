#include "core/desktop/kit/support_footer.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/support_link.h"
#include "core/utils/clock.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ui_clock.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

namespace qm {

namespace support_footer_detail {
namespace {
std::function<bool(const QUrl&)>& footerLauncher() {
    static std::function<bool(const QUrl&)> l;
    return l;
}
double footerTextScale(const QWidget* w) {
    return std::max(0.1,
                    QFontInfo(w->font()).pointSizeF() / std::max(1.0, QFontInfo(QApplication::font()).pointSizeF()));
}
} // namespace
} // namespace support_footer_detail

using namespace support_footer_detail;

double SupportFooter::heightFor(double width, double textScale, bool hasTrailing) {
    if (!hasTrailing) return 44;
    const double extra = std::max(0.0, (12 * textScale - 12) * 1.35);
    return stacks(width, textScale) ? 72 + 2 * extra : 44 + extra;
}

bool SupportFooter::stacks(double width, double textScale) {
    const double factor = std::max(1.0, 12 * textScale / 12);
    return width < 480 * factor;
}

double SupportFooter::reservedHeight(double width, double textScale, double bottomInset, bool hasTrailing) {
    if (bottomInset > 0) return 0;
    return heightFor(width, textScale, hasTrailing);
}

void SupportFooter::setLauncherForTests(std::function<bool(const QUrl&)> launcher) {
    footerLauncher() = std::move(launcher);
}

SupportFooter::SupportFooter(QWidget* trailing, QWidget* parent) : QWidget(parent), trailing_(trailing) {
    setObjectName(QStringLiteral("supportFooter"));
    pill_ = new QLabel(this);
    pill_->setObjectName(QStringLiteral("supportFooterHelp"));
    pill_->setTextFormat(Qt::PlainText);
    pill_->setAlignment(Qt::AlignCenter);
    pill_->setCursor(Qt::PointingHandCursor);
    DesktopTheme::apply(pill_, DesktopTheme::Role::supportPill);
    DesktopTheme::setType(pill_, DesktopTheme::Type::caption);
    pill_->installEventFilter(this);
    if (trailing_) {
        trailing_->setParent(this);
        DesktopTheme::apply(trailing_, DesktopTheme::Role::supportTrailing);
    }
    new QBoxLayout(QBoxLayout::LeftToRight, this);
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { retranslate(); });
    retranslate();
    relayout();
}

SupportFooter::~SupportFooter() = default;

void SupportFooter::retranslate() {
    pill_->setText(AppLocalizations::current().text("supportGetHelpAt") + QLatin1Char(' ') + supportTelegramHandle());
}

void SupportFooter::relayout() {
    auto* box = static_cast<QBoxLayout*>(layout());
    while (box->takeAt(0)) {}
    const bool stacked = trailing_ && stacks(width(), footerTextScale(this));
    box->setDirection(stacked ? QBoxLayout::BottomToTop : QBoxLayout::LeftToRight);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(8);
    box->addStretch();
    box->addWidget(pill_, 0, Qt::AlignCenter);
    if (trailing_) box->addWidget(trailing_, 0, Qt::AlignCenter);
    box->addStretch();
    setFixedHeight(static_cast<int>(heightFor(width(), footerTextScale(this), trailing_ != nullptr)));
}

void SupportFooter::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const bool stacked = trailing_ && stacks(width(), footerTextScale(this));
    const bool isStacked = static_cast<QBoxLayout*>(layout())->direction() == QBoxLayout::BottomToTop;
    if (stacked != isStacked) relayout();
}

bool SupportFooter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != pill_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        longPressed_ = false;
        longPress_ = uiClock().createTimer();
        QPointer<SupportFooter> self(this);
        longPress_->start(std::chrono::milliseconds(500), [self] {
            if (!self) return;
            self->longPressed_ = true;
            self->copyHandle();
        });
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (longPress_) longPress_->cancel();
        if (!longPressed_) openChat();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SupportFooter::copyHandle() {
    QString handle = supportTelegramHandle();
    if (handle.startsWith(QLatin1Char('@'))) handle.remove(0, 1);
    if (QClipboard* cb = QApplication::clipboard()) cb->setText(handle);
    if (isVisible()) showAppToast(this, AppLocalizations::current().text("supportCopied"));
}

void SupportFooter::openChat() {
    bool ok = false;
    try {
        const QUrl url = supportTelegramUrl();
        ok = url.isValid() && (footerLauncher() ? footerLauncher()(url) : QDesktopServices::openUrl(url));
    } catch (...) {
        ok = false;
    }
    if (ok || !isVisible()) return;
    SnackBarOptions options;
    QWidget* root = window();
    const int bottom = root ? root->height() - mapTo(root, QPoint(0, 0)).y() + 8 : height() + 8;
    options.margin = QMargins(16, 16, 16, bottom);
    showFloatingSnackBar(this, AppLocalizations::current().format("supportTelegramFailed", {supportTelegramHandle()}),
                         options);
}

SupportFooterShell::SupportFooterShell(QWidget* page, QWidget* trailing, QWidget* parent)
    : QWidget(parent), page_(page), footer_(new SupportFooter(trailing, this)), hasTrailing_(trailing != nullptr) {
    setObjectName(QStringLiteral("supportFooterShell"));
    page_->setParent(this);
    footer_->raise();
}

namespace support_footer_detail {
namespace {

// Keeps a footer at the bottom of its page.
class FooterPlacer : public QObject {
public:
    FooterPlacer(QWidget* page, SupportFooter* footer) : QObject(page), page_(page), footer_(footer) {}
    void place() {
        footer_->setGeometry(0, 0, page_->width(), footer_->height());
        footer_->resize(page_->width(), footer_->height());
        footer_->move(0, page_->height() - footer_->height());
        footer_->raise();
        const QMargins m = page_->contentsMargins();
        if (m.bottom() != footer_->height()) page_->setContentsMargins(m.left(), m.top(), m.right(), footer_->height());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == page_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
        return false;
    }

private:
    QWidget* page_;
    SupportFooter* footer_;
};

} // namespace
} // namespace support_footer_detail

SupportFooter* attachSupportFooter(QWidget* page, QWidget* trailing) {
    if (!page) return nullptr;
    auto* footer = new SupportFooter(trailing, page);
    auto* placer = new support_footer_detail::FooterPlacer(page, footer);
    page->installEventFilter(placer);
    placer->place();
    return footer;
}

void SupportFooterShell::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    page_->setGeometry(rect());
    footer_->setGeometry(0, 0, width(), footer_->height());
    footer_->resize(width(), footer_->height());
    const int reserved = footer_->height();
    page_->setContentsMargins(0, 0, 0, reserved);
    footer_->move(0, height() - footer_->height());
}

} // namespace qm
