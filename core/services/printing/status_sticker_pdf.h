#pragma once

// The subscriber status-page sticker: a 70 x 37 mm label with a QR code of the
// status page and a short instruction in English and Myanmar, as one label on
// its own page or a full A4 sheet of 24.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>

namespace qm {

class StatusSticker {
public:
    static constexpr double kLabelWidth = 198.42519685039372;  // 70 mm
    static constexpr double kLabelHeight = 104.88188976377954; // 37 mm
    static constexpr double kMargin = 8.503937007874017;       // 3 mm
    static constexpr double kQrSide = 82.20472440944883;       // 29 mm
    static constexpr double kGap = 8.503937007874017;          // 3 mm
    static constexpr double kBelowTitle = 5.669291338582678;   // 2 mm
    static constexpr double kBelowCaption = 4.251968503937008; // 1.5 mm
    static constexpr double kPictureWidth = 90.70866141732284; // 32 mm
    static constexpr double kLineWrapPx = 544.2519685039371;   // six times the printed width

    // The PDF document of one label (sheet false) or an A4 sheet of 24.
    static QCoro::Task<QByteArray> build(QString title, QString caption, QByteArray linePicture, bool sheet,
                                         QString qrData);
    // The text drawn as one PNG block with the slip fonts (Myanmar first);
    // fails with "the sticker line could not be drawn".
    static QCoro::Task<QByteArray> lineImage(QString text);
    // Writes into the folder (made when missing) under a free name and gives the path.
    static QCoro::Task<QString> save(QByteArray bytes, QString folder, bool sheet);

    // Makes the slip font families available before a caption is drawn; set
    // by the slip engine (until then the text engine's own fallback draws).
    static void setFontLoader(std::function<QCoro::Task<>()> loader);
};

} // namespace qm
