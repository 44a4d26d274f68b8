#pragma once

#include "core/scripts/plans/plan_name.h"
#include "core/utils/pos_raster.h"
#include "features/slip/model/pos_slip_content.h"
#include "features/slip/api/pos_slip_spec.h"
#include "features/slip/engine/pos_slip_renderer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// The printer bytes of one batch of vouchers of one plan.
class PrintUtils {
public:
    // Text mode (printer fonts) or picture mode (raster bands), as the settings
    // and the texts decide. A picture batch yields to the event loop between
    // rows of slips. Text-mode batches carry no band breaks: they pace as one
    // write. Failures of rendering (a refused design, the fonts) reach the caller.
    static QCoro::Task<PosRasterBytes> generateReceipt(QList<UnusedUser> vouchers, QString shopName, QString planName,
                                                       bool endOfRun, bool cutAfterEach, int serialTotal,
                                                       QList<std::optional<int>> serials, PosSlipSpec spec,
                                                       std::optional<QDateTime> date = std::nullopt);

    // The text-mode bytes of a batch (no picture decision).
    static QByteArray textReceipt(const QStringList& codes, const QString& shopName, const QString& planName,
                                  bool endOfRun, bool cutAfterEach, int serialTotal,
                                  const QList<std::optional<int>>& serials, const PosSlipSpec& spec,
                                  const QString& dateText);

    // One rendered row of slips as it will print.
    static PosRenderedPiece picturePiece(const PosSlipSpec& spec, const QStringList& codes, const QString& dateText,
                                         const QString& planName, int serialTotal,
                                         const QList<std::optional<int>>& serials, const QString& shopName);
    static QList<PosSlipContent> slipContents(const PosSlipSpec& spec, const QStringList& codes,
                                              const QString& dateText, const QString& planName, int serialTotal,
                                              const QList<std::optional<int>>& serials, const QString& shopName);
    // "dd/MM/yy" of the date's own fields.
    static QString formatSlipDate(const QDateTime& date);
    // Holds for the design cells that draw the slip element.
    static PosCellTest isLineOf(PosSlipElement element);
    // The printable dots the picture of these settings is drawn on.
    static int pictureDots(const PosSlipSpec& spec);
};

} // namespace qm
