#pragma once

// Voucher codes: the alphabets, the keyspace rule and the drawing of batches of
// distinct codes from the OS's cryptographic random source. Pure; no I/O.

#include "core/utils/app_exception.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace qm {

// Positions (0..3) travel in the worker request.
enum class PasswordType { numeric, alphabetic, alphanumeric, complex };
// Positions (0..2) travel in the worker request.
enum class LetterCase { mixed, upper, lower };

std::optional<PasswordType> passwordTypeAt(qint64 position);
std::optional<LetterCase> letterCaseAt(qint64 position);

// The characters of a code, in order: digits, letters (upper then lower), symbols.
// Numeric codes always use all ten digits.
QString alphabetFor(PasswordType type, bool avoidLookAlikes, LetterCase letterCase);

// alphabetSize ^ length (1 for length 0).
double keyspaceOf(qint64 alphabetSize, int length);

// The keyspace rule refused a batch. message() is the English text.
class VoucherKeyspaceException : public AppException {
public:
    VoucherKeyspaceException(qint64 needed, double keyspace, qint64 alphabetSize, int length,
                             std::optional<int> suggestedLength);

    qint64 needed() const { return needed_; }
    double keyspace() const { return keyspace_; }
    qint64 alphabetSize() const { return alphabetSize_; }
    int length() const { return length_; }
    std::optional<int> suggestedLength() const { return suggestedLength_; }

    // "<length> characters from <size> possible characters gives <keyspace> codes,
    // which is not enough for <needed> vouchers."
    QString shortageSentence() const;

private:
    qint64 needed_;
    double keyspace_;
    qint64 alphabetSize_;
    int length_;
    std::optional<int> suggestedLength_;
};

// Passes when alreadyTaken + count fill at most half of the keyspace; else throws
// VoucherKeyspaceException with the shortest of the next 24 lengths that would pass.
void assertKeyspaceSufficient(qint64 alphabetSize, qint64 alreadyTaken, int length, qint64 count);

// One batch to draw.
struct VoucherCodeRequest {
    qint64 count = 0;
    int length = 0;
    PasswordType type = PasswordType::numeric;
    LetterCase letterCase = LetterCase::upper;
    bool avoidLookAlikes = true;
    qint64 alreadyTaken = 0;

    // The worker's map form: "count", "length", "type", "letterCase",
    // "avoidLookAlikes", "alreadyTaken" (positions for the two enums).
    QVariantMap toMap() const;
    // Defaults for the optional keys; throws AppException when a required key
    // is missing or a position is out of range.
    static VoucherCodeRequest fromMap(const QVariantMap& map);
};

// `count` distinct codes in drawing order, or VoucherKeyspaceException before
// anything is drawn. Knows nothing of the names on the router.
QStringList generateUsernames(const VoucherCodeRequest& request);
// The same over the map form of the request.
QStringList generateUsernamesIsolate(const QVariantMap& request);

// One code from the look-alike-free alphanumeric alphabet of the letter case;
// no uniqueness check.
QString generateRandomPassword(int length, LetterCase letterCase = LetterCase::upper);

// Codes for a new batch that clash neither with each other nor with `existing`:
// the keyspace rule counts `existing`, then rounds of (missing + 10) codes are
// drawn (without "alreadyTaken") and taken in order, clashes skipped. Runs the
// draws on the calling thread; see voucher_code_worker.h for the worker form.
QStringList newVoucherCodes(VoucherCodeRequest request, const QSet<QString>& existing);

namespace voucher_codes_detail {
// Takes codes of `drawn` in order that are neither in `existing` nor held,
// until `held` holds `count`.
void acceptCodes(QStringList& held, QSet<QString>& heldSet, const QStringList& drawn, const QSet<QString>& existing,
                 qint64 count);
// The request of the next round.
VoucherCodeRequest roundRequest(const VoucherCodeRequest& request, qint64 missing);
// The keyspace rule with the existing names, before the first round.
void checkBatch(const VoucherCodeRequest& request, qint64 existing);
} // namespace voucher_codes_detail

} // namespace qm
