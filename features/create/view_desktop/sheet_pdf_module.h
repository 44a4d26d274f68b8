#pragma once

#include "core/utils/outcome.h"

#include <QString>

struct QmSheetPdfApi;

namespace qm {

// The voucher sheet's preview (Qt Pdf) lives in a module of its own beside the
// application module, so Qt Pdf is loaded only when a sheet is first shown and
// never at start.
namespace sheet_pdf_module {

// The module in the program's project folder.
QString defaultPath();

// Loads the module at `path` (or finds it loaded): a regular file that no one
// but its owner (this user or root) may write, with the entry point and
// interface version this build expects.
Outcome<const QmSheetPdfApi*> load(const QString& path);

} // namespace sheet_pdf_module
} // namespace qm
