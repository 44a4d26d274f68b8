/*
 * Holds the card design, logo, sheet layout and PDF folder for the session, keeps the design and
 * the logo's path in the preferences, and turns it all into a request for the PDF writer.
 * restorePdfSettings reads the stored values over the current design and loads the logo through
 * setPdfLogo. Changes go to memory first, then to listeners, and last to the store, so a failed
 * write is only logged and the session keeps the new value. Errors from writing a PDF, by
 * contrast, reach the caller.
 */
#include "features/vouchers/api/voucher_card_settings.h"

#include "core/services/prefs/preferences_store.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/redact.h"
#include "features/vouchers/model/voucher_logo_image.h"
#include "features/vouchers/api/card_sheet_pdf.h"

#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcCardSettings, "qm.vouchers.cards")

namespace qm {

namespace card_settings_detail {
namespace {

// The exception text goes through redactSecrets before it reaches the log; keep that for new
// messages too.
void logFailure(const char* what, const std::exception_ptr& e) {
    qCDebug(lcCardSettings).noquote() << QString::fromLatin1(what) + redactSecrets(exceptionText(e));
}

// Accepts a number stored as either type, so a scale saved as the integer 1 reads as 1.0. None
// means the key holds neither.
std::optional<double> numberOf(const PreferencesStore& s, const QString& key) {
    if (auto d = s.getDouble(key)) return d;
    if (auto i = s.getInt(key)) return double(*i);
    return std::nullopt;
}

} // namespace
} // namespace card_settings_detail

using namespace card_settings_detail;

// restorePdfSettings and saveDesign spell these names out again, as they do the text keys, so a
// renamed key has to change in each place.
const QStringList& VoucherCardSettings::flagKeys() {
    static const QStringList keys{QStringLiteral("pdf_show_shop_name"),   QStringLiteral("pdf_show_logo"),
                                  QStringLiteral("pdf_show_plan"),        QStringLiteral("pdf_show_qr"),
                                  QStringLiteral("pdf_show_description"), QStringLiteral("pdf_show_date"),
                                  QStringLiteral("pdf_show_comment"),     QStringLiteral("pdf_show_key_glyph")};
    return keys;
}

const QStringList& VoucherCardSettings::textKeys() {
    static const QStringList keys{QStringLiteral("pdf_description"), QStringLiteral("pdf_comment"),
                                  QStringLiteral("pdf_shop_name_override")};
    return keys;
}

// The order matters: saveDesign pairs these keys by index with its own array of scales.
const QStringList& VoucherCardSettings::scaleKeys() {
    static const QStringList keys{QStringLiteral("pdf_code_scale"),        QStringLiteral("pdf_shop_scale"),
                                  QStringLiteral("pdf_logo_scale"),        QStringLiteral("pdf_plan_scale"),
                                  QStringLiteral("pdf_description_scale"), QStringLiteral("pdf_comment_scale"),
                                  QStringLiteral("pdf_date_scale")};
    return keys;
}

const QString VoucherCardSettings::kBorderStyle = QStringLiteral("pdf_border_style");
const QString VoucherCardSettings::kLogoPath = QStringLiteral("pdf_logo_path");
// Only read here, as a fallback for text scales that have no value of their own; saveDesign does
// not write it.
const QString VoucherCardSettings::kLegacyTextScale = QStringLiteral("pdf_text_scale");
// A marker put into pendingLogoError_, not a preference key.
const QString VoucherCardSettings::kLogoUnreadable = QStringLiteral("logo-unreadable");

VoucherCardSettings::VoucherCardSettings(PreferencesStore* store, QObject* parent) : QObject(parent), store_(store) {}

VoucherCardSettings::VoucherCardSettings(const SharedPrefs& prefs, QObject* parent) : QObject(parent), prefs_(&prefs) {}

// A store given directly wins over the one from the preferences service. With neither it throws,
// so the callers here ask for it inside their try blocks, where it ends as a log line.
PreferencesStore& VoucherCardSettings::store() const {
    if (store_) return *store_;
    if (!prefs_) throw AppException(QStringLiteral("No preferences for the card settings"));
    return prefs_->store();
}

// Kept in memory only; the next writePdf picks the values up.
void VoucherCardSettings::setSheetLayout(int columns, int rows, QString pageType) {
    columns_ = columns;
    rows_ = rows;
    pageType_ = std::move(pageType);
    notify();
}

void VoucherCardSettings::setPdfFolder(QString folder) {
    pdfFolder_ = std::move(folder);
    notify();
}

QCoro::Task<> VoucherCardSettings::restorePdfSettings() {
    // The object may be destroyed while this coroutine waits. The pointer then turns null, and it
    // is checked after each wait before members are touched again.
    QPointer<VoucherCardSettings> self(this);
    std::optional<QString> logoPath;
    try {
        const PreferencesStore& s = store();
        const VoucherCardSpec& d = design_;
        auto flag = [&](const char* key, bool current) {
            return s.getBool(QString::fromLatin1(key)).value_or(current);
        };
        auto text = [&](const char* key, const QString& current) {
            return s.getString(QString::fromLatin1(key)).value_or(current);
        };
        const std::optional<double> legacy = numberOf(s, kLegacyTextScale);
        // The key's own value comes first, then the legacy scale where allowed, then the current
        // one. With a legacy value of 1.2 and only pdf_plan_scale stored as 0.9, plan gets 0.9,
        // shop gets 1.2, and code and logo keep their current scales.
        auto scale = [&](const char* key, double current, bool legacyFallback) {
            if (auto v = numberOf(s, QString::fromLatin1(key))) return *v;
            if (legacyFallback && legacy) return *legacy;
            return current;
        };
        // Collected first and applied in one go, so a read that throws halfway leaves the design
        // as it was.
        VoucherCardSpec::Changes c;
        c.showShopName = flag("pdf_show_shop_name", d.showShopName());
        c.showLogo = flag("pdf_show_logo", d.showLogo());
        c.showPlan = flag("pdf_show_plan", d.showPlan());
        c.showQr = flag("pdf_show_qr", d.showQr());
        c.showDescription = flag("pdf_show_description", d.showDescription());
        c.showDate = flag("pdf_show_date", d.showDate());
        c.showComment = flag("pdf_show_comment", d.showComment());
        c.showKeyGlyph = flag("pdf_show_key_glyph", d.showKeyGlyph());
        c.description = text("pdf_description", d.description());
        c.comment = text("pdf_comment", d.comment());
        c.shopNameOverride = text("pdf_shop_name_override", d.shopNameOverride());
        c.codeScale = scale("pdf_code_scale", d.codeScale(), false);
        c.shopScale = scale("pdf_shop_scale", d.shopScale(), true);
        c.logoScale = scale("pdf_logo_scale", d.logoScale(), false);
        c.planScale = scale("pdf_plan_scale", d.planScale(), true);
        c.descriptionScale = scale("pdf_description_scale", d.descriptionScale(), true);
        c.commentScale = scale("pdf_comment_scale", d.commentScale(), true);
        c.dateScale = scale("pdf_date_scale", d.dateScale(), true);
        // No fallback to the current style here, unlike the values above: fromName also receives a
        // missing name and settles the result.
        c.borderStyle = voucher_border::fromName(s.getString(kBorderStyle));
        // Over the session's design, so its layout (order, footer, aligns, gaps, joins) stays.
        design_ = design_.copyWith(c);
        logoPath = s.getString(kLogoPath);
    } catch (...) {
        logFailure("PDF settings not restored: ", std::current_exception());
    }
    if (logoPath && !logoPath->isEmpty()) {
        const bool loaded = co_await setPdfLogo(*logoPath);
        if (!self) co_return;
        if (!loaded) {
            // A failed setPdfLogo leaves the earlier logo in place, so it is dropped here, and the
            // stored path with it, or the next restore would try the same file again.
            logoPath_.reset();
            logoBytes_.reset();
            pendingLogoError_ = kLogoUnreadable;
            try {
                co_await store().remove(kLogoPath);
            } catch (...) {
                logFailure("Logo path not cleared: ", std::current_exception());
            }
            if (!self) co_return;
        }
    }
    notify();
}

// Listeners see the new design before anything is written, and the caller does not wait for the
// save.
void VoucherCardSettings::updatePdfElements(const VoucherCardSpec& spec) {
    design_ = spec;
    notify();
    detach(saveDesign(spec), QStringLiteral("VoucherCardSettings"));
}

// Takes the design by value because the save outlives the call that started it. After the first
// wait it uses only that copy, the store and static keys, so it needs no check that the object
// still exists, but the store must live until it ends.
QCoro::Task<> VoucherCardSettings::saveDesign(VoucherCardSpec spec) {
    try {
        PreferencesStore& s = store();
        // In this order: a failed write stops the rest.
        co_await s.setBool(QStringLiteral("pdf_show_shop_name"), spec.showShopName());
        co_await s.setBool(QStringLiteral("pdf_show_logo"), spec.showLogo());
        co_await s.setBool(QStringLiteral("pdf_show_plan"), spec.showPlan());
        co_await s.setBool(QStringLiteral("pdf_show_qr"), spec.showQr());
        co_await s.setBool(QStringLiteral("pdf_show_description"), spec.showDescription());
        co_await s.setBool(QStringLiteral("pdf_show_date"), spec.showDate());
        co_await s.setString(QStringLiteral("pdf_description"), spec.description());
        co_await s.setBool(QStringLiteral("pdf_show_comment"), spec.showComment());
        co_await s.setString(QStringLiteral("pdf_comment"), spec.comment());
        co_await s.setString(QStringLiteral("pdf_shop_name_override"), spec.shopNameOverride());
        const double scales[] = {spec.codeScale(),        spec.shopScale(),    spec.logoScale(), spec.planScale(),
                                 spec.descriptionScale(), spec.commentScale(), spec.dateScale()};
        // The key at index i names the scale at index i: 0 is the code, 6 the date.
        for (qsizetype i = 0; i < scaleKeys().size(); ++i) co_await s.setDouble(scaleKeys()[i], scales[i]);
        co_await s.setBool(QStringLiteral("pdf_show_key_glyph"), spec.showKeyGlyph());
        co_await s.setString(kBorderStyle, voucher_border::name(spec.borderStyle()));
    } catch (...) {
        logFailure("PDF settings not saved: ", std::current_exception());
    }
}

// Answers true once the logo is in use, even if its path could not be saved. On an unreadable file
// the previous logo stays and pendingLogoError_ is set; false also comes back when the object is
// gone by then.
QCoro::Task<bool> VoucherCardSettings::setPdfLogo(QString path) {
    QPointer<VoucherCardSettings> self(this);
    std::optional<QByteArray> logo;
    try {
        QFile file(path);
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            const QByteArray raw = file.readAll();
            // Decoding and shrinking run on a pool thread to keep the interface responsive. The
            // lambda holds its own copy of the bytes and does not touch the object, which may be
            // destroyed meanwhile.
            QFuture<std::optional<QByteArray>> future =
                QtConcurrent::run([raw] { return VoucherLogoImage::downscale(raw); });
            co_await qCoro(future).waitForFinished();
            // An exception from the worker is thrown again inside this try, so it ends like an
            // unreadable file, with no logo.
            logo = future.result();
        }
    } catch (...) {
        logFailure("Logo not loaded: ", std::current_exception());
    }
    if (!self) co_return false;
    if (!logo) {
        pendingLogoError_ = kLogoUnreadable;
        notify();
        co_return false;
    }
    logoBytes_ = logo;
    logoPath_ = path;
    notify();
    try {
        // Only the path is stored, not the picture, so a restore reads the file anew. If this
        // write fails, the logo still serves this session.
        co_await store().setString(kLogoPath, path);
    } catch (...) {
        logFailure("Logo path not saved: ", std::current_exception());
    }
    co_return true;
}

QCoro::Task<> VoucherCardSettings::clearPdfLogo() {
    logoPath_.reset();
    logoBytes_.reset();
    notify();
    try {
        co_await store().remove(kLogoPath);
    } catch (...) {
        logFailure("Logo path not cleared: ", std::current_exception());
    }
}

// Two optionals are nested: the outer one tells whether loading was tried, the inner one holds the
// bytes. A failure is thus remembered too, and the file is not opened again.
std::optional<QByteArray> VoucherCardSettings::loadKeyGlyph() {
    if (!keyGlyph_) {
        QFile key(QStringLiteral(":/assets/images/key.png"));
        if (key.open(QIODevice::ReadOnly)) {
            keyGlyph_ = std::optional<QByteArray>(key.readAll());
        } else {
            qCDebug(lcCardSettings).noquote() << QStringLiteral("Key glyph not loaded: ") + key.errorString();
            // An empty inner value, not std::nullopt, which would clear the outer one and cause
            // another try at the next call.
            keyGlyph_ = std::optional<QByteArray>();
        }
    }
    return *keyGlyph_;
}

// Copies the settings into the request before the first wait, so later changes to the design or
// layout do not affect a PDF already being written.
QCoro::Task<QString> VoucherCardSettings::writePdf(QList<Voucher> vouchers, QStringList planNames, QString shopName,
                                                   std::optional<QString> fileName, std::optional<QString> folder) {
    CardSheetRequest req;
    req.vouchers = std::move(vouchers);
    req.shopName = shopName;
    req.planName = planNames.isEmpty() ? QString() : planNames.first();
    req.planNames = planNames;
    req.columns = columns_;
    req.rows = rows_;
    req.pageType = pageType_;
    req.spec = design_;
    if (design_.showLogo()) req.logoBytes = logoBytes_;
    if (design_.showKeyGlyph()) req.keyBytes = loadKeyGlyph();
    req.fileName = fileName;
    // The caller's folder comes first, then the one set here; an empty text counts as none. With
    // "" passed and "cards" set, "cards" is used; with neither, the request carries no folder.
    if (folder && !folder->isEmpty())
        req.folder = folder;
    else if (!pdfFolder_.isEmpty())
        req.folder = pdfFolder_;
    const QString path = co_await generateAndSavePdf(std::move(req));
    co_return path;
}

// Passes no file name, and uses the current design and sheet layout, as writePdf does for other
// vouchers.
QCoro::Task<QString> VoucherCardSettings::writeHistoryPdf(QList<Voucher> vouchers, QStringList planNames,
                                                          QString shopName, std::optional<QString> folder) {
    const QString path = co_await writePdf(std::move(vouchers), std::move(planNames), std::move(shopName), std::nullopt,
                                           std::move(folder));
    co_return path;
}

} // namespace qm
