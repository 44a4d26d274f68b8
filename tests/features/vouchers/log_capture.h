#pragma once

#include <QLoggingCategory>
#include <QStringList>

namespace qm::liststest {

// The debug lines written while it lives (the voucher screens' categories switched on).
class LogCapture {
public:
    LogCapture() {
        QLoggingCategory::setFilterRules(QStringLiteral("qm.voucherlists.debug=true\nqm.vouchercheck.debug=true"));
        lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    const QStringList& all() const { return lines(); }
    bool has(const QString& part) const {
        for (const QString& l : lines())
            if (l.contains(part)) return true;
        return false;
    }
    int count(const QString& part) const {
        int n = 0;
        for (const QString& l : lines())
            if (l.contains(part)) ++n;
        return n;
    }

private:
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg) { lines() << msg; }
    QtMessageHandler previous_ = nullptr;
};

} // namespace qm::liststest
