#pragma once

// The card-sheet part of voucher creation: the session's card design, its 19
// stored settings, the logo and the sheet layout, and the writer of card
// sheets that both the create-voucher screens and print history use.

#include "core/vouchers/voucher_service.h"
#include "features/vouchers/api/voucher_card_spec.h"

#include <QByteArray>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcCardSettings)

namespace qm {

class PreferencesStore;
class SharedPrefs;

class VoucherCardSettings : public QObject {
    Q_OBJECT
public:
    // The preference keys of the card settings.
    static const QStringList& flagKeys();  // pdf_show_*
    static const QStringList& textKeys();  // pdf_description, pdf_comment, pdf_shop_name_override
    static const QStringList& scaleKeys(); // pdf_*_scale
    static const QString kBorderStyle;     // pdf_border_style
    static const QString kLogoPath;        // pdf_logo_path
    static const QString kLegacyTextScale; // pdf_text_scale
    static const QString kLogoUnreadable;  // the pending logo error "logo-unreadable"

    // Over the given store, or over the device preferences' store once they are open.
    explicit VoucherCardSettings(PreferencesStore* store, QObject* parent = nullptr);
    explicit VoucherCardSettings(const SharedPrefs& prefs, QObject* parent = nullptr);

    const VoucherCardSpec& design() const { return design_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    const QString& pageType() const { return pageType_; }
    void setSheetLayout(int columns, int rows, QString pageType);
    const QString& pdfFolder() const { return pdfFolder_; }
    void setPdfFolder(QString folder);
    const std::optional<QByteArray>& logoBytes() const { return logoBytes_; }
    const std::optional<QString>& logoPath() const { return logoPath_; }
    // The pending logo error ("logo-unreadable" or none), cleared as it is taken.
    std::optional<QString> takePdfLogoError() { return std::exchange(pendingLogoError_, std::nullopt); }

    // Lays the 19 stored values over the session's design: the element order,
    // footer, alignments, gaps and joins of this session stay as they are.
    QCoro::Task<> restorePdfSettings();
    // The design for the next sheet; its 19 stored values are saved, not awaited.
    void updatePdfElements(const VoucherCardSpec& spec);
    QCoro::Task<bool> setPdfLogo(QString path);
    QCoro::Task<> clearPdfLogo();
    // The key picture's bytes, loaded once; none when it cannot be loaded.
    std::optional<QByteArray> loadKeyGlyph();

    // Writes a card sheet with the session's design and layout; the path written.
    QCoro::Task<QString> writePdf(QList<Voucher> vouchers, QStringList planNames, QString shopName,
                                  std::optional<QString> fileName = std::nullopt,
                                  std::optional<QString> folder = std::nullopt);
    QCoro::Task<QString> writeHistoryPdf(QList<Voucher> vouchers, QStringList planNames, QString shopName,
                                         std::optional<QString> folder = std::nullopt);

signals:
    void changed();

private:
    PreferencesStore& store() const;
    QCoro::Task<> saveDesign(VoucherCardSpec spec);
    void notify() { emit changed(); }

    PreferencesStore* store_ = nullptr;
    const SharedPrefs* prefs_ = nullptr;
    VoucherCardSpec design_;
    int columns_ = 4;
    int rows_ = 11;
    QString pageType_ = QStringLiteral("A4");
    QString pdfFolder_;
    std::optional<QByteArray> logoBytes_;
    std::optional<QString> logoPath_;
    std::optional<QString> pendingLogoError_;
    std::optional<std::optional<QByteArray>> keyGlyph_;
};

} // namespace qm
