/*
 * Supplies the widgets with which a page lets its user pick a period and swaps the content shown
 * for it. askDay and askRange run a modal dialog and return when it closes, both with the buttons
 * from okCancel. periodMenuOf gives a button the menu from which such pickers can be started.
 * replaceContent exchanges what a layout holds, and loadingPage makes a page that can stand there
 * meanwhile.
 */
#include "features/report/view_desktop/period_choice.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "l10n/app_localizations.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QPushButton>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qm {

namespace period_choice_detail {
namespace {

// The picker's buttons in the screen's language (Qt's own are English only).
QDialogButtonBox* okCancel(QDialog& dialog) {
    const AppLocalizations& l10n = AppLocalizations::current();
    // Made without a parent: adding it to the dialog's layout makes it the dialog's child, and it
    // is destroyed with the dialog.
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l10n.text("reportsOk"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("pickerOk"));
    buttons->addButton(l10n.text("reportsCancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("pickerCancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

} // namespace
} // namespace period_choice_detail

std::optional<QDate> askDay(QWidget* parent, const QString& objectName, const DateLimits& limits,
                            const QDate& selected) {
    QDialog dialog(parent);
    if (!objectName.isEmpty()) dialog.setObjectName(objectName);
    auto* col = new QVBoxLayout(&dialog);
    auto* calendar = new QCalendarWidget;
    calendar->setDateRange(limits.first, limits.second);
    calendar->setSelectedDate(selected);
    col->addWidget(calendar);
    col->addWidget(period_choice_detail::okCancel(dialog));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The calendar belongs to the dialog on the stack, so its date has to be read before this
    // function ends.
    return calendar->selectedDate();
}

std::optional<std::pair<QDate, QDate>> askRange(QWidget* parent, const QString& objectName, const DateLimits& limits,
                                                const QDate& from, const QDate& to, const QString& displayFormat) {
    QDialog dialog(parent);
    if (!objectName.isEmpty()) dialog.setObjectName(objectName);
    auto* col = new QHBoxLayout(&dialog);
    auto* fromEdit = new QDateEdit(from);
    auto* toEdit = new QDateEdit(to);
    for (auto* e : {fromEdit, toEdit}) {
        e->setCalendarPopup(true);
        // A date outside the limits moves to the nearer one here, so a field can start on another
        // day than the one given.
        e->setDateRange(limits.first, limits.second);
        if (!displayFormat.isEmpty()) e->setDisplayFormat(displayFormat);
        col->addWidget(e);
    }
    col->addWidget(period_choice_detail::okCancel(dialog));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The dates are not put in order here; PeriodChoice::chooseRange does that for its callers.
    return std::pair(fromEdit->date(), toEdit->date());
}

QMenu* periodMenuOf(QToolButton* button, const QString& menuName) {
    button->setIcon(
        AppIcons::icon(QStringLiteral("calendar_today"), DesktopTheme::text, QStyle::SP_FileDialogDetailedView));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* menu = new QMenu(button);
    menu->setObjectName(menuName);
    // The point (0, height) is the button's lower left corner, turned into the screen position
    // that exec expects.
    QObject::connect(button, &QToolButton::clicked, menu,
                     [button, menu] { menu->exec(button->mapToGlobal(QPoint(0, button->height()))); });
    return menu;
}

void replaceContent(QVBoxLayout* layout, QWidget* content) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The old widget leaves the page at once but is freed later, from the event loop, so a
            // signal handler of that very widget may still be running.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the item to the caller. Deleting it does not delete the widget it held.
        delete item;
    }
    layout->addWidget(content, 1);
}

QWidget* loadingPage(const QString& barName) {
    auto* busyBox = new QWidget;
    auto* busyCol = new QVBoxLayout(busyBox);
    auto* busy = new QProgressBar;
    busy->setObjectName(barName);
    // An equal minimum and maximum make the bar run without showing progress.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    busyCol->addStretch(1);
    busyCol->addWidget(busy, 0, Qt::AlignHCenter);
    busyCol->addStretch(1);
    return busyBox;
}

} // namespace qm
