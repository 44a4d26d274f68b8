#pragma once

// Keeps the text of every toast and snack bar as it is shown: both go after a
// few seconds of real time, which a busy sanitizer build can spend between two
// looks.

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace qm::test {

class ShownMessages : public QObject {
public:
    ShownMessages() { QCoreApplication::instance()->installEventFilter(this); }
    ~ShownMessages() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        if (watched->objectName() == QLatin1String("appToast")) {
            if (auto* t = qobject_cast<QLabel*>(watched)) keep(toasts, t->text());
        } else if (watched->objectName() == QLatin1String("floatingSnackBar")) {
            if (auto* bar = qobject_cast<QWidget*>(watched)) keep(snackBars, snackBarText(bar));
        }
        return false;
    }

    // A snack bar's labels, joined by spaces.
    static QString snackBarText(const QWidget* bar) {
        QStringList texts;
        for (const QLabel* l : bar->findChildren<QLabel*>()) texts << l->text();
        return texts.join(QLatin1Char(' '));
    }

    // Each shown in turn (one shown twice in a row counts once).
    QStringList toasts;
    QStringList snackBars;

private:
    static void keep(QStringList& out, const QString& text) {
        if (out.isEmpty() || out.last() != text) out << text;
    }
};

} // namespace qm::test
