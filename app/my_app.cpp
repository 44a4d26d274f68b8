#include "app/my_app.h"

#include "core/desktop/language/toolkit_texts.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/screen_scaling.h"
#include "core/widgets/icons/app_icons.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QPixmap>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QTimer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qm {

namespace {
bool& startPictureFlag() {
    static bool preloaded = false;
    return preloaded;
}
} // namespace

bool MyApp::startPicturePreloaded() { return startPictureFlag(); }

MyApp::MyApp(QWidget* parent) : QWidget(parent), outlet_(new QStackedWidget(this)), scaling_(new ScreenScaling(this)) {
    setObjectName(QStringLiteral("myApp"));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        DesktopTheme::apply(*app);
        // The icon font is added before any text is laid out: adding a font
        // empties the font cache, and every face loaded by then is loaded again.
        AppIcons::available();
        app->setApplicationDisplayName(QString::fromLatin1(kTitle));
        // The toolkit's own texts follow the catalogue's language.
        ToolkitTexts::install();
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(DesktopTheme::noMargins);
    layout->addWidget(outlet_);
    auto* empty = new QWidget(outlet_);
    empty->setObjectName(QStringLiteral("emptyShell"));
    outlet_->addWidget(empty);
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] { rebuild(); });
    if (!startPictureFlag()) {
        startPictureFlag() = true;
        QTimer::singleShot(0, this, [] {
            const QString key = QString::fromLatin1(kStartPicture);
            QPixmap picture;
            if (!QPixmapCache::find(key, &picture) && picture.load(key)) QPixmapCache::insert(key, picture);
        });
    }
}

void MyApp::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The phone-style screens scale to the window as it is now.
    scaling_->setWindowSize(QSizeF(e->size()));
}

void MyApp::rebuild() {
    ++rebuilds_;
    // Pages re-read their texts from the catalogue of the new language.
    QEvent change(QEvent::LanguageChange);
    for (QWidget* w : findChildren<QWidget*>()) QCoreApplication::sendEvent(w, &change);
    update();
}

} // namespace qm
