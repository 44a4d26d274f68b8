/*
 * Builds a page that shows the running version and the result of a comparison with the published
 * one, and that can open the log folder and the download. The constructor creates a checking row
 * and three result blocks up front, and update() then picks which of them is visible. State lives
 * in the view model: its changed signal leads back to update(), so a click on refresh only starts
 * a check and leaves the widgets alone. A first check is queued at the end of construction, once
 * the signal is connected.
 */
#include "features/settings/view_desktop/software_version_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/open/open_in_system.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/viewmodel/software_version_view_model.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qm {

namespace software_version_view_detail {
namespace {

// A rounded box tinted with the lightest shade of its colour, with an icon and a text centred in one row.
QWidget* banner(const QString& name, const QString& icon, const QColor& base, QLabel** text, QWidget* parent) {
    // QColor::darker(140) divides the brightness by 1.4, leaving about 71%. The unavailable banner
    // passes a base already darkened by 160, so its icon and text end at 1/2.24, about 45% of the
    // outline colour's brightness.
    const QColor dark = base.darker(140);
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    QColor light = base;
    // Alpha runs from 0 to 255, so 26 gives a fill of about 10% opacity and the 90 below an edge
    // of about 35%.
    light.setAlpha(26);
    QColor edge = base;
    edge.setAlpha(90);
    DesktopTheme::apply(box, DesktopTheme::Role::box,
                        {.name = name, .scope = DesktopTheme::Scope::frame, .colour = light, .second = edge});
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    row->addStretch();
    auto* i = new QLabel(box);
    AppIcons::show(i, icon, 20, dark);
    row->addWidget(i);
    // The label is a child of the box and dies with it. The caller gets it through the text
    // argument only to fill in the words, so that pointer must not be null.
    auto* t = new QLabel(box);
    t->setTextFormat(Qt::PlainText);
    t->setObjectName(name + QStringLiteral("Text"));
    DesktopTheme::setType(t, DesktopTheme::Type::label);
    QPalette p = t->palette();
    p.setColor(QPalette::WindowText, dark);
    t->setPalette(p);
    row->addWidget(t);
    row->addStretch();
    *text = t;
    return box;
}

} // namespace
} // namespace software_version_view_detail

namespace svv = software_version_view_detail;

// The view model is kept as a plain pointer and not owned, so it must outlive this page. The
// widget members have no value until the body assigns them, which is why update() may only run
// after all of them are built.
SoftwareVersionDesktopView::SoftwareVersionDesktopView(SoftwareVersionViewModel& vm,
                                                       std::function<bool()> openLogFolder, QWidget* parent)
    : QWidget(parent), vm_(&vm), openLogFolder_(std::move(openLogFolder)) {
    setObjectName(QStringLiteral("softwareVersionPage"));
    const auto& l = AppLocalizations::current();

    auto* logs = new QToolButton;
    logs->setObjectName(QStringLiteral("softwareVersionLogs"));
    logs->setToolTip(l.text("softwareVersionOpenLogs"));
    logs->setIcon(AppIcons::icon(QStringLiteral("folder_open"), DesktopTheme::accent));
    logs->setAutoRaise(true);
    connect(logs, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, so it is tested first. A missing callback and one
        // that returns false both end in the same toast.
        const bool opened = openLogFolder_ && openLogFolder_();
        if (!opened) showAppToast(this, AppLocalizations::current().text("softwareVersionNoLogs"));
    });
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("softwareVersionRefresh"));
    refresh_->setToolTip(l.text("softwareVersionChecking"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this,
            [this] { detach(vm_->checkForUpdates(), QStringLiteral("SOFTWARE VERSION")); });

    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setSpacing(DesktopTheme::spaceM);
    auto* rocket = new QLabel(content);
    AppIcons::show(rocket, QStringLiteral("rocket_launch"), 56, DesktopTheme::accent);
    col->addWidget(rocket, 0, Qt::AlignHCenter);
    auto* product = new QLabel(QStringLiteral("Quillmeade"), content);
    product->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(product, DesktopTheme::Type::headline);
    col->addWidget(product, 0, Qt::AlignHCenter);
    version_ = new QLabel(content);
    version_->setObjectName(QStringLiteral("softwareVersionCurrent"));
    version_->setTextFormat(Qt::PlainText);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTone(version_, DesktopTheme::Tone::muted);
    col->addWidget(version_, 0, Qt::AlignHCenter);
    col->addSpacing(DesktopTheme::spaceS);

    checking_ = new QWidget(content);
    checking_->setObjectName(QStringLiteral("softwareVersionChecking"));
    auto* cr = new QHBoxLayout(checking_);
    cr->addStretch();
    cr->addWidget(new Spinner(22, checking_));
    auto* ct = new QLabel(l.text("softwareVersionChecking"), checking_);
    ct->setTextFormat(Qt::PlainText);
    cr->addWidget(ct);
    cr->addStretch();
    col->addWidget(checking_);

    unavailable_ = new QWidget(content);
    auto* uc = new QVBoxLayout(unavailable_);
    uc->setContentsMargins(DesktopTheme::noMargins);
    // A local pointer is enough here because this title is set once. The label of the available
    // banner is a member, since update() rewrites it with the latest version.
    QLabel* unavailableTitle = nullptr;
    uc->addWidget(svv::banner(QStringLiteral("softwareVersionUnavailable"), QStringLiteral("schedule"),
                              DesktopTheme::strongOutline.darker(160), &unavailableTitle, unavailable_));
    unavailableTitle->setText(l.text("softwareVersionUnavailableTitle"));
    unavailableText_ = new WrappingLabel(QString(), unavailable_);
    unavailableText_->setObjectName(QStringLiteral("softwareVersionUnavailableDetail"));
    unavailableText_->setTextFormat(Qt::PlainText);
    unavailableText_->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(unavailableText_, DesktopTheme::Tone::muted);
    uc->addWidget(unavailableText_);
    col->addWidget(unavailable_);

    available_ = new QWidget(content);
    auto* ac = new QVBoxLayout(available_);
    ac->setContentsMargins(DesktopTheme::noMargins);
    ac->addWidget(svv::banner(QStringLiteral("softwareVersionAvailable"), QStringLiteral("info"), DesktopTheme::warning,
                              &availableText_, available_));
    auto* download = new QPushButton(l.text("softwareVersionDownload"), available_);
    download->setObjectName(QStringLiteral("softwareVersionDownload"));
    download->setIcon(AppIcons::icon(QStringLiteral("download"), DesktopTheme::onAccent));
    connect(download, &QPushButton::clicked, this, [this] {
        // The callback captures the view model pointer instead of this, so running it does not
        // touch the page.
        SoftwareVersionViewModel* vm = vm_;
        openOrOfferFolder(this, QUrl(vm->downloadUrl()), [vm](const QUrl&) { return vm->openDownloadPage(); });
    });
    ac->addWidget(download, 0, Qt::AlignHCenter);
    col->addWidget(available_);

    QLabel* upToDateText = nullptr;
    // This banner has nothing beneath it, so the box itself is shown and hidden. The other two
    // results sit in a wrapper that also hides their detail text or button.
    upToDate_ = svv::banner(QStringLiteral("softwareVersionUpToDate"), QStringLiteral("check_circle"),
                            DesktopTheme::success, &upToDateText, content);
    upToDateText->setText(l.text("softwareVersionUpToDate"));
    col->addWidget(upToDate_);
    col->addStretch();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(
        new DesktopScaffold(l.text("softwareVersionTitle"), new DesktopPage(content, 560), {logs, refresh_}));

    connect(vm_, &SoftwareVersionViewModel::changed, this, [this] { update(); });
    // Sets the texts and hides the blocks that do not apply before the page is shown, without
    // waiting for a first changed signal.
    update();
    // The one check after the first frame.
    QPointer<SoftwareVersionDesktopView> self(this);
    // The queued call runs from the event loop after the constructor has returned. The QPointer
    // turns null if the page is destroyed first, and then no check starts.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) detach(self->vm_->checkForUpdates(), QStringLiteral("SOFTWARE VERSION"));
        },
        Qt::QueuedConnection);
}

// Hides QWidget::update() inside this class: an unqualified call here refreshes the contents and
// does not request a repaint.
void SoftwareVersionDesktopView::update() {
    const auto& l = AppLocalizations::current();
    const SoftwareVersionViewModel& vm = *vm_;
    version_->setText(l.format("softwareVersionLine", {vm.currentVersion()}));
    refresh_->setEnabled(!vm.isChecking());
    const bool checking = vm.isChecking();
    // Results stay hidden during a check and until remote data is loaded. Before the first check,
    // with neither true, the checking row and all three results are hidden; during a repeated
    // check only the checking row shows, even if an earlier result is still held.
    const bool shown = !checking && vm.remoteLoaded();
    checking_->setVisible(checking);
    unavailable_->setVisible(shown && vm.status() == UpdateStatus::unavailable);
    available_->setVisible(shown && vm.status() == UpdateStatus::updateAvailable);
    upToDate_->setVisible(shown && vm.status() == UpdateStatus::upToDate);
    availableText_->setText(l.format("softwareVersionAvailable", {vm.latestVersion()}));
    // Only the host part of the download page's address goes into the sentence, without scheme or
    // path.
    unavailableText_->setText(l.format("softwareVersionUnavailableText", {QUrl(vm.downloadPage()).host()}));
}

} // namespace qm
