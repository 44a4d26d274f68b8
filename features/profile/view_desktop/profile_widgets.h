#pragma once

#include "core/routeros/router_credentials.h"

// Small widgets of the profile screens: the centred message, the confirmation
// of a destructive step, the connection choice and the busy dialog of a router opening.

#include <QCoroTask>
#include "core/widgets/dialogs/busy_dialog.h"

#include <QDialog>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace qm::profileview {

// A centred icon (36 high, red with the error flag), a title and a selectable
// detail at most 460 wide (red with the error flag).
class CentredMessage : public QWidget {
    Q_OBJECT
public:
    CentredMessage(const QIcon& icon, const QString& title, const QString& detail, bool error,
                   QWidget* parent = nullptr);
    QString title() const;
    QString detail() const;
    bool isError() const { return error_; }

private:
    QLabel* title_;
    QLabel* detail_;
    bool error_;
};

// The icon drawn in one colour.
QPixmap tintedPixmap(const QIcon& icon, int size, const QColor& colour);

// A confirmation of a destructive step: a tinted icon, a bold title, the body,
// a flat cancel button (rejects) and a red confirm button (accepts). The dialog
// is named `name` + "Dialog", its parts `name` + "Title", "Body", "Cancel", "Confirm".
struct DangerConfirm {
    QString name;
    QIcon icon;
    int iconSize = 36;
    QColor iconColour;
    QString title;
    QString body;
    QString cancel;
    QString confirm;
};
void buildDangerConfirm(QDialog* dialog, const DangerConfirm& c);

// A small indeterminate progress ring, centred.
QWidget* progressRing(const QString& objectName);

// "Choose Connection": ends with the mode, or none (cancelled or dismissed).
class ConnectionModeDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionModeDialog(const QString& target, QWidget* parent = nullptr);
    const std::optional<ChannelMode>& chosen() const { return chosen_; }

private:
    std::optional<ChannelMode> chosen_;
};

QCoro::Task<std::optional<ChannelMode>> showConnectionModeDialog(QWidget* parent, QString target);

// The busy dialog of an opening: a spinner and a text; Escape and the
// close button do nothing. finish() closes it once.
class BusyDialog : public qm::BusyDialog {
    Q_OBJECT
public:
    BusyDialog(const QString& text, QWidget* parent = nullptr);
};

} // namespace qm::profileview
