#pragma once

// What a printer transport is handed: the bytes of one batch of slips, and
// for a picture (raster) stream its paced writes.

#include "core/scripts/plans/plan_name.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

// One write of a paced print and the wait to keep after it.
struct PrinterWrite {
    QByteArray bytes;
    std::chrono::microseconds wait{0};
    friend bool operator==(const PrinterWrite&, const PrinterWrite&) = default;
};

struct PrinterBytes {
    QByteArray bytes;
    // The paced writes of a raster stream; empty for a plain byte list.
    QList<PrinterWrite> paced;

    bool isRaster() const { return !paced.isEmpty(); }
    // The paced writes, or one write of all the bytes with no wait.
    QList<PrinterWrite> pieces() const { return isRaster() ? paced : QList<PrinterWrite>{PrinterWrite{bytes, {}}}; }
    static PrinterBytes plain(QByteArray b) { return PrinterBytes{std::move(b), {}}; }
};

// A printer transport as a print run uses it: completes when the printer has
// finished the batch, fails to stop the run.
using PrintSend = std::function<QCoro::Task<>(PrinterBytes bytes, int batchIndex)>;

// One batch of slips to build.
struct SlipBatch {
    QList<UnusedUser> users;
    bool last = false;
    QList<std::optional<int>> serials;
    QDateTime date; // the same for every batch of a run
};

// How the slips of a run are made: the slips per row of the layout (the
// batch size follows it) and the builder of a batch's printer bytes, which
// holds the slip settings, shop and plan names, cut flag and serial total.
struct SlipPrinting {
    int slipsPerRow = 1;
    std::function<QCoro::Task<PrinterBytes>(SlipBatch)> build;
};

} // namespace qm
