#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QLabel;

namespace qm {

// Where the terminal entry connects for a router record.
struct TerminalTarget {
    QString host;
    int port = 22;
    QString username;
    QString password;
    bool remote = false;
};

// Remote mode: the text of "remote_ip" before the first "/" (empty when absent);
// otherwise "router_ip". Port 22.
TerminalTarget terminalTargetFor(const QJsonObject& router);

// Shown by the terminal entry when no router is selected.
class NoRouterSelectedView : public QWidget {
    Q_OBJECT
public:
    explicit NoRouterSelectedView(QWidget* parent = nullptr);

private:
    void retranslate();
    QLabel* title_;
    QLabel* hint_;
};

} // namespace qm
