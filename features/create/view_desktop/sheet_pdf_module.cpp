#include "features/create/view_desktop/sheet_pdf_module.h"

#include "core/utils/module_file.h"
#include "features/create/create_log.h"
#include "features/create/pdf/sheet_pdf_abi.h"

#include <QElapsedTimer>

namespace qm::sheet_pdf_module {
namespace {

Failure refused(const QString& path, const QString& why) {
    return Failure{FailureKind::general, QStringLiteral("voucher sheet preview module %1: %2").arg(path, why)};
}

} // namespace

QString defaultPath() { return moduleBesideProgram(QStringLiteral("sheet_pdf.so")); }

Outcome<const QmSheetPdfApi*> load(const QString& path) {
    QElapsedTimer t;
    t.start();
    // Never unloaded: the views it made may live until the process ends.
    const Outcome<QFunctionPointer> entry = moduleEntry(path, QM_SHEET_PDF_ENTRY_NAME);
    if (!entry) return refused(path, entry.failure().text);
    const QmSheetPdfApi* api = reinterpret_cast<QmSheetPdfEntry>(entry.value())();
    if (!api || api->abiVersion != QM_SHEET_PDF_ABI_VERSION || !api->makeView || !api->showFile)
        return refused(path, QStringLiteral("another interface version"));
    qCDebug(lcCreate) << "voucher sheet preview module loaded in" << t.elapsed() << "ms";
    return api;
}

} // namespace qm::sheet_pdf_module
