#pragma once

// What the voucher sheet preview's module gives the program: a view of a PDF
// file's pages on Qt Pdf, behind one entry point. Only Qt types cross, so the
// module needs nothing of the program, and the program links no Qt Pdf.

#include <QString>

class QWidget;

#define QM_SHEET_PDF_ENTRY_NAME "qm_sheet_pdf_entry"
#define QM_SHEET_PDF_ABI_VERSION 1

extern "C" {

struct QmSheetPdfApi {
    int abiVersion;
    // A view that shows every page of a file one under another, fit to its width.
    QWidget* (*makeView)(QWidget* parent);
    // Shows the PDF file at `path` in a view made by makeView: its page count,
    // or 0 with the view emptied and why in `why`.
    int (*showFile)(QWidget* view, const QString& path, QString* why);
};

typedef const QmSheetPdfApi* (*QmSheetPdfEntry)();
}
