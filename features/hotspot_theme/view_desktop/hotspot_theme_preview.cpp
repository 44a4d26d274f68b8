/*
 * Shows the current theme page in an embedded web view, or offers to open it in the system browser
 * when no web runtime is found. The first show event starts a probe for the runtime, and its
 * result is kept in runtime_. Both the probe and load() end in rebuild(), which picks the widget
 * to show from page() and runtime_ and creates the web view when it is first needed. rebuild()
 * then calls push(), which hands over the page only while pending_ is set. The browser route
 * writes the page into a temporary folder and reports failure through browserError_, which
 * rebuild() displays.
 */
#include "features/hotspot_theme/view_desktop/hotspot_theme_preview.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/open/open_in_system.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/hotspot_theme/view_desktop/theme_web_module.h"
#include "features/hotspot_theme/web/theme_web_abi.h"
#include "l10n/app_localizations.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

namespace qm::hotspot_theme_preview_detail {
namespace {

QString previewText(const char* key) { return AppLocalizations::current().text(key); }

// Writes the page as a new file: an older one, or a link planted in its
// place, is removed first and never written through.
std::optional<QString> writeCopy(const QString& path, const QString& html) {
    // exists() follows links and answers false for a link whose target is gone, so isSymLink() is
    // asked as well. Without it a dangling link would stay in place.
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) QFile::remove(path);
    QFile f(path);
    // NewOnly makes the open fail if something still stands at the path, for example because the
    // removal failed. The caller then gets an error text; none means the copy was written. Only
    // the owner can read or write the file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return f.errorString();
    const QByteArray bytes = html.toUtf8();
    // The count is compared with the UTF-8 bytes, not the characters: a page holding only "é" is
    // one character but two bytes. A short write counts as a failure.
    if (f.write(bytes) != bytes.size()) return f.errorString();
    f.close();
    return std::nullopt;
}

} // namespace
} // namespace qm::hotspot_theme_preview_detail

namespace qm {

HotspotThemePreview::HotspotThemePreview(Seams seams, QWidget* parent)
    : ThemePreviewSurface(parent), seams_(std::move(seams)) {
    using hotspot_theme_preview_detail::previewText;
    setObjectName(QStringLiteral("themePreview"));
    // The path has to be settled first, because the two default functions below capture a copy of
    // it.
    if (seams_.modulePath.isEmpty()) seams_.modulePath = theme_web_module::defaultPath();
    if (!seams_.runtimeVersion)
        seams_.runtimeVersion = [path = seams_.modulePath] { return theme_web_module::runtimeVersion(path); };
    if (!seams_.pageView) {
        // Asked for only once the probe found the module; a later load finds it loaded.
        seams_.pageView = [path = seams_.modulePath](QWidget* p) -> ThemePageView* {
            // A failed load gives a null view, which rebuild() turns into the missing state.
            const auto api = theme_web_module::load(path);
            return api ? theme_web_module::makePageView(*api.value(), p) : nullptr;
        };
    }
    if (!seams_.openUrl) seams_.openUrl = openWithSystem;
    if (seams_.tempFolder.isEmpty()) seams_.tempFolder = QDir::tempPath();

    // Two stacks are nested. The outer one switches between the building text and the frame; the
    // one inside the frame switches between the checking spinner, the missing notice and, once
    // created, the web view.
    stack_ = new QStackedLayout(this);
    building_ = new QWidget(this);
    {
        auto* col = new QVBoxLayout(building_);
        col->addStretch();
        col->addWidget(new Spinner(18, building_), 0, Qt::AlignHCenter);
        auto* text = new QLabel(previewText("themePreviewBuilding"), building_);
        text->setObjectName(QStringLiteral("themePreviewText"));
        text->setTextFormat(Qt::PlainText);
        DesktopTheme::style(text, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
        col->addWidget(text, 0, Qt::AlignHCenter);
        col->addStretch();
    }
    stack_->addWidget(building_);

    frame_ = new QWidget(this);
    frame_->setObjectName(QStringLiteral("themePreviewFrame"));
    frame_->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(frame_, DesktopTheme::Role::card,
                        {.name = QStringLiteral("themePreviewFrame"), .size = DesktopTheme::radiusL});
    inFrame_ = new QStackedLayout(frame_);
    checking_ = Spinner::centred(QStringLiteral("themePreviewChecking"), 22, frame_);
    inFrame_->addWidget(checking_);

    missing_ = new QWidget(frame_);
    missing_->setObjectName(QStringLiteral("themePreviewMissing"));
    {
        auto* outer = new QVBoxLayout(missing_);
        outer->addStretch();
        auto* box = new QWidget(missing_);
        box->setMaximumWidth(420);
        auto* col = new QVBoxLayout(box);
        col->setSpacing(DesktopTheme::spaceM);
        auto* head = new QHBoxLayout;
        auto* icon = new QLabel(box);
        AppIcons::show(icon, QStringLiteral("info"), 22, DesktopTheme::accent, QStyle::SP_MessageBoxInformation);
        head->addWidget(icon);
        auto* title = new QLabel(previewText("themePreviewMissingTitle"), box);
        title->setObjectName(QStringLiteral("themePreviewMissingTitle"));
        title->setTextFormat(Qt::PlainText);
        DesktopTheme::style(title, DesktopTheme::Type::subtitle);
        head->addWidget(title, 1);
        col->addLayout(head);
        auto* body = new WrappingLabel(previewText("themePreviewMissingBody"), box);
        body->setObjectName(QStringLiteral("themePreviewMissingBody"));
        body->setTextFormat(Qt::PlainText);
        DesktopTheme::style(body, DesktopTheme::Type::body, DesktopTheme::Tone::muted);
        col->addWidget(body);
        auto* open = new QPushButton(AppIcons::icon(QStringLiteral("open_in_new"), DesktopTheme::accent),
                                     previewText("themePreviewOpenBrowser"), box);
        open->setObjectName(QStringLiteral("themePreviewOpenBrowser"));
        connect(open, &QPushButton::clicked, this, &HotspotThemePreview::openInBrowser);
        col->addWidget(open, 0, Qt::AlignLeft);
        errorLine_ = new WrappingLabel(QString(), box);
        errorLine_->setObjectName(QStringLiteral("themePreviewOpenError"));
        // The line shows error text from outside the translations, so plain text keeps characters
        // such as "<" from being read as markup.
        errorLine_->setTextFormat(Qt::PlainText);
        DesktopTheme::style(errorLine_, DesktopTheme::Type::bodySmall);
        DesktopTheme::setTextColour(errorLine_, DesktopTheme::error);
        col->addWidget(errorLine_);
        // A row with stretches gives the box its real width before its
        // wrapped text's height is asked for; centring it by alignment asks
        // for the height at the frame's width and clips the text.
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(box, 1);
        row->addStretch();
        outer->addLayout(row);
        outer->addStretch();
    }
    inFrame_->addWidget(missing_);
    stack_->addWidget(frame_);
    // Must come last: rebuild() uses both stacks and the widgets created above.
    rebuild();
}

HotspotThemePreview::~HotspotThemePreview() = default;

void HotspotThemePreview::showEvent(QShowEvent* e) {
    ThemePreviewSurface::showEvent(e);
    // probing_ stays set once the probe is queued, so hiding and showing the widget again does not
    // start a second one.
    if (probing_ || runtime_ != Runtime::checking) return;
    probing_ = true;
    QPointer<HotspotThemePreview> self(this);
    // The zero timer lets the show event finish before the probe starts. With this as its context,
    // the timer does not fire after the preview is deleted.
    QTimer::singleShot(0, this, [self] {
        if (self) detach(self->probe(), QStringLiteral("Theme"));
    });
}

QCoro::Task<> HotspotThemePreview::probe() {
    QPointer<HotspotThemePreview> self(this);
    std::optional<QString> version;
    try {
        version = co_await seams_.runtimeVersion();
    } catch (...) {
        // A failed probe reads as a missing runtime; nothing is logged.
        version.reset();
    }
    // The preview may have been deleted during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;
    // A version made only of spaces counts as missing, the same as none.
    runtime_ = version && !version->trimmed().isEmpty() ? Runtime::available : Runtime::missing;
    rebuild();
}

void HotspotThemePreview::load(const std::optional<QString>& html) {
    // Only the presence of html matters here. The content is read through page(), which must
    // already return the new page when this runs.
    pending_ = html.has_value();
    rebuild();
}

void HotspotThemePreview::rebuild() {
    // Having no page comes before any runtime state, so the building text shows even while the
    // probe is running.
    if (!page()) {
        stack_->setCurrentWidget(building_);
        return;
    }
    stack_->setCurrentWidget(frame_);
    if (runtime_ == Runtime::checking) {
        inFrame_->setCurrentWidget(checking_);
        return;
    }
    if (runtime_ == Runtime::missing) {
        errorLine_->setText(
            browserError_ ? AppLocalizations::current().format("themePreviewOpenFailed", {*browserError_}) : QString());
        errorLine_->setVisible(browserError_.has_value());
        inFrame_->setCurrentWidget(missing_);
        return;
    }
    if (!view_) {
        view_ = seams_.pageView(frame_);
        if (!view_) {
            // The probe found a runtime but no view could be made. With the state set to missing,
            // the nested call ends in the branch above, so it goes only one level deep.
            runtime_ = Runtime::missing;
            rebuild();
            return;
        }
        view_->setObjectName(QStringLiteral("themePreviewView"));
        inFrame_->addWidget(view_);
        // A new view has shown nothing yet, so the current page is marked as due whatever pending_
        // held before.
        pending_ = true;
    }
    inFrame_->setCurrentWidget(view_);
    push();
}

void HotspotThemePreview::push() {
    if (!view_ || !page() || !pending_) return;
    // Cleared so that a rebuild without a new load() does not send the page again. After load(A)
    // the view gets A once; a second rebuild() returns early above.
    pending_ = false;
    view_->showPage(*page());
}

void HotspotThemePreview::openInBrowser() {
    const std::optional<QString> html = page();
    if (!html) return;
    // A valid folder is reused by later clicks, so the copy keeps the same path and writeCopy
    // replaces the older one. A folder that could not be created is tried again on the next click.
    if (!copyFolder_ || !copyFolder_->isValid())
        copyFolder_ = std::make_unique<QTemporaryDir>(seams_.tempFolder + QStringLiteral("/quillmeade-preview-XXXXXX"));
    if (!copyFolder_->isValid()) {
        browserError_ = copyFolder_->errorString();
    } else {
        copyPath_ = copyFolder_->path() + QLatin1Char('/') + QLatin1String(kFileName);
        // Assigning the result also clears the error of an earlier click when this write succeeds.
        browserError_ = hotspot_theme_preview_detail::writeCopy(copyPath_, *html);
        if (!browserError_ && !openFileOrOfferFolder(this, copyPath_, seams_.openUrl))
            browserError_ = QString::fromLatin1(kNoHandler);
    }
    // Shows the new error, or hides the line when there is none.
    rebuild();
}

// Empty seams make the constructor fill in its own defaults. The parent, when given, owns the
// returned widget.
ThemePreviewSurface* makeHotspotThemePreview(QWidget* parent) { return new HotspotThemePreview({}, parent); }

} // namespace qm
