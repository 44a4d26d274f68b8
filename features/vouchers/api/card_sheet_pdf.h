#pragma once

// Voucher card sheets as PDF: a grid of equal cards per page, one card per
// voucher, each laid out by the card design. The document is built in a
// background worker; the file is written under a free name.

#include "core/vouchers/voucher_service.h"
#include "features/vouchers/api/voucher_card_spec.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// What the background builder gets: copies of everything it draws.
struct CardSheetMessage {
    QList<Voucher> vouchers;
    QString shopName;
    int columns = 4;
    int rows = 11;
    QString pageType = QStringLiteral("A4");
    VoucherCardSpec spec;
    std::optional<QByteArray> logoBytes;
    std::optional<QByteArray> keyBytes;
};

// The sheet and where it is written.
struct CardSheetRequest : CardSheetMessage {
    QString planName;
    QStringList planNames;
    std::optional<QString> fileName;
    std::optional<QString> folder;
    // The time of the default file name; the current local time when none.
    std::optional<QDateTime> now;
};

// Builds the sheet in a worker, writes it and gives the full path written.
// Without a folder it writes into voucherDownloadsFolder(). Fails with the
// error of building, making the folder or writing the file.
QCoro::Task<QString> generateAndSavePdf(CardSheetRequest request);

// The PDF bytes of a sheet (what the worker runs; callable on any thread once
// CardFonts::ensureLoaded has run on the UI thread).
QByteArray buildCardSheetPdf(const CardSheetMessage& message);

// "quillmeade_" + dateText + "_" + the plan names with every character other
// than an ASCII letter or digit made "_", joined with "+" (cut to 80 characters
// when there are several).
QString defaultPdfBaseName(const QString& dateText, const QStringList& planNames);

// The base name a sheet is written under: `fileName` without a final ".pdf"
// (any case) when it is not blank, else the default name of `now`.
QString cardSheetBaseName(const std::optional<QString>& fileName, const QDateTime& now, const QString& planName,
                          const QStringList& planNames);

} // namespace qm
