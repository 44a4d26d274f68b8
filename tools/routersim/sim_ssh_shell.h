#pragma once

// The router's console on a pseudo-terminal as the simulator plays it: a
// prompt with bracketed paste switched on, echo of what is typed, and whole
// lines handed on to the script interpreter.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qm::sim {

class SimShellEditor {
public:
    explicit SimShellEditor(QString user) : user_(std::move(user)) {}

    // Switches bracketed paste on and shows the prompt.
    QByteArray prompt() const;
    // The end of a command line: bracketed paste off and a new line.
    static QByteArray lineEnd();
    // Output of a command as the terminal shows it (LF made CR LF).
    static QByteArray console(const QString& text);

    struct Step {
        QByteArray echo;
        QStringList lines;
    };
    // Typed bytes: what to echo and the command lines they ended (CR ends one;
    // paste markers and other escape sequences are not part of a line).
    Step take(const QByteArray& bytes);

private:
    QString user_;
    QByteArray line_;
    enum class Scan { ground, escape, csi };
    Scan scan_ = Scan::ground;
};

} // namespace qm::sim
