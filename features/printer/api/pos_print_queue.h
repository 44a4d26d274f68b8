#pragma once

// The POS print queue as the screens that create vouchers use it: the
// installed printers and the chosen one, the plans of a batch printed one
// after another, its progress and failure, the retry and the test slip. The
// printer feature's USB print view model is one.

#include "core/scripts/plans/plan_name.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

// Why the queue stopped.
enum class UsbPrintFailure { noPrinter, readBack, nothingToPrint, send, recording, otherRouter };
QString usbPrintFailureName(UsbPrintFailure failure);

// What a caller queues for one plan.
struct UsbPlanBatch {
    // Reads the plan's users back from the router, in print order.
    std::function<QCoro::Task<QList<UnusedUser>>()> loader;
    QString planName;
    std::optional<QString> profileName;
    std::optional<int> codeCount;
};

class PosPrintQueue : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PosPrintQueue() override = default;

    virtual QCoro::Task<bool> printBatches(QList<UsbPlanBatch> batches, QString shopName, QString memberName) = 0;
    virtual QCoro::Task<bool> printBatch(std::function<QCoro::Task<QList<UnusedUser>>()> loader, QString planName,
                                         QString shopName, QString memberName) = 0;
    virtual QCoro::Task<bool> retry() = 0;
    virtual bool canRetry() const = 0;
    // None on success, else the error's text.
    virtual QCoro::Task<std::optional<QString>> testPrint(QString sampleCode, QString planName,
                                                          std::optional<QString> planProfile, QString shopName) = 0;
    virtual QCoro::Task<> refreshPrinters() = 0;
    virtual void selectPrinter(const std::optional<QString>& name) = 0;

    virtual const QStringList& printers() const = 0;
    virtual const std::optional<QString>& selectedPrinter() const = 0;
    virtual bool refreshing() const = 0;
    virtual const std::optional<QString>& listError() const = 0;
    virtual bool printersLoaded() const = 0;
    virtual bool testing() const = 0;
    virtual bool running() const = 0;
    virtual const std::optional<QString>& currentPlan() const = 0;
    virtual int done() const = 0;
    virtual int total() const = 0;
    virtual const std::optional<UsbPrintFailure>& failure() const = 0;
    virtual const QString& failureDetail() const = 0;
    virtual int printedCount() const = 0;

signals:
    void changed();
};

} // namespace qm
