/*
 * Samples the focused widget and writes a line when its description differs from the previous
 * sample. start() arms a repeating timer on the application whose timeouts run tick(); tick()
 * builds a snapshot() and compares it with the one kept in the shared TraceState. note() writes at
 * once and leaves that state alone, so an event line does not hold back the next tick. Both kinds
 * of line go to the desktop log and to stdout.
 */
#include "core/widgets/focus/focus_trace.h"

#include "core/services/log/desktop_log.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace qm {

namespace focus_trace_detail {
namespace {

struct TraceState {
    QTimer* timer = nullptr;
    QString last;
    // False until the first tick, which therefore emits whatever it finds.
    bool haveLast = false;
};

TraceState& trace() {
    static TraceState s;
    return s;
}

QString kindOf(const QObject* o) { return QString::fromLatin1(o->metaObject()->className()) + QStringLiteral("(-)"); }

void emitLine(const QString& line) {
    DesktopLog::write(line);
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace
} // namespace focus_trace_detail

using namespace focus_trace_detail;

bool FocusTrace::enabled() {
    static const bool on = !qEnvironmentVariable("QM_FOCUS_TRACE").isEmpty();
    return on;
}

QString FocusTrace::snapshot(QWidget* focused) {
    if (!focused) return QStringLiteral("primary=<none>");
    QWidget* window = focused->window();
    QStringList up;
    // Lists at most six ancestors, nearest first, which keeps the line short in a deep widget
    // tree.
    for (QWidget* p = focused->parentWidget(); p && up.size() < 6; p = p->parentWidget()) up << kindOf(p);
    // A focused widget that is its own window gives "<no context>" for widget=.
    return QStringLiteral("primary=") + kindOf(focused) + QStringLiteral(" widget=") +
           (window && window != focused ? QString::fromLatin1(window->metaObject()->className())
                                        : QStringLiteral("<no context>")) +
           QStringLiteral(" hasPrimary=") + (focused->hasFocus() ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(" canRequest=") +
           (focused->focusPolicy() != Qt::NoFocus && focused->isEnabled() ? QStringLiteral("true")
                                                                          : QStringLiteral("false")) +
           QStringLiteral(" up=[") + up.join(QStringLiteral(" < ")) + QStringLiteral("]");
}

bool FocusTrace::tick() {
    auto& s = trace();
    const QString snap = snapshot(QApplication::focusWidget());
    if (s.haveLast && snap == s.last) return false;
    s.last = snap;
    s.haveLast = true;
    emitLine(QStringLiteral("FOCUS ") + snap);
    return true;
}

void FocusTrace::start() {
    auto& s = trace();
    // The timer pointer doubles as the started mark, so a second call adds no timer.
    if (!enabled() || s.timer) return;
    DesktopLog::write(QStringLiteral("FOCUS-TRACE armed (QM_FOCUS_TRACE set)"));
    s.timer = new QTimer(qApp);
    s.timer->setInterval(400);
    QObject::connect(s.timer, &QTimer::timeout, [] { FocusTrace::tick(); });
    s.timer->start();
}

void FocusTrace::note(const QString& event) {
    if (!enabled()) return;
    emitLine(QStringLiteral("FOCUS-EVENT ") + event + QStringLiteral(" | ") + snapshot(QApplication::focusWidget()));
}

} // namespace qm
