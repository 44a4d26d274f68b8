#pragma once

// Small pieces the hotspot-users panels share: texts by key, tool buttons,
// bars and the plain confirmation.

#include <QCoroTask>
#include <QString>

#include <initializer_list>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace qm {

QString usersText(const char* key);
QString usersText(const char* key, std::initializer_list<QString> args);

// An icon button of a panel's header, named `name`.
QToolButton* usersToolButton(const QString& name, const QString& icon, const QString& tooltip,
                             QWidget* parent = nullptr);
// A coloured bar with a text (plain text) and an optional button; both named from `name`.
QWidget* usersBar(const QString& name, const QString& text, bool error, QPushButton** button = nullptr,
                  const QString& buttonText = QString(), QWidget* parent = nullptr);

// A modal yes/no with "Cancel" and a blue confirm button; yes only for the confirm button.
QCoro::Task<bool> askPlain(QWidget* parent, QString name, QString title, QString body, QString confirm,
                           QString note = {});

} // namespace qm
