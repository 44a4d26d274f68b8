/*
 * Finds the sheet preview module beside the program and fetches its function table, asking that
 * both the view maker and the file shower are set. A failure goes back to the caller as it came.
 */
#include "features/create/view_desktop/sheet_pdf_module.h"

#include "core/utils/module_file.h"
#include "features/create/create_log.h"
#include "features/create/pdf/sheet_pdf_abi.h"

#include <QElapsedTimer>

namespace qm::sheet_pdf_module {

QString defaultPath() { return moduleBesideProgram(QStringLiteral("sheet_pdf.so")); }

Outcome<const QmSheetPdfApi*> load(const QString& path) {
    QElapsedTimer t;
    t.start();
    // Never unloaded: the views it made may live until the process ends.
    const auto api = moduleApi<QmSheetPdfApi>(path, QM_SHEET_PDF_ENTRY_NAME,
                                              QStringLiteral("voucher sheet preview module"), QM_SHEET_PDF_ABI_VERSION,
                                              [](const QmSheetPdfApi& a) { return a.makeView && a.showFile; });
    // Only a successful load is logged; the caller has to report a failure.
    if (api) qCDebug(lcCreate) << "voucher sheet preview module loaded in" << t.elapsed() << "ms";
    return api;
}

} // namespace qm::sheet_pdf_module
