#include "core/vouchers/voucher_codes.h"

#include <QRandomGenerator>

#include <array>
#include <cmath>
#include <limits>

namespace qm {

namespace voucher_codes_detail {
namespace {

const QString kDigitsSafe = QStringLiteral("23456789");
const QString kDigitsAll = QStringLiteral("0123456789");
const QString kUpperSafe = QStringLiteral("ACDEFHJKLMNPQRTUVWXY");
const QString kUpperAll = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString kLowerSafe = QStringLiteral("acdefhkmnpqrtuvwxy");
const QString kLowerAll = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString kSymbols = QStringLiteral("!@#%^&*()-=+[]{}|;:<>?");

constexpr int kSuggestionReach = 24;

// Uniform indexes from the OS's cryptographic random source, read in blocks.
// One per thread, made on first use.
class SecureIndexSource {
public:
    // A uniform integer below n (n > 0), by rejection so that no index is favoured.
    quint32 below(quint32 n) {
        const quint32 limit = std::numeric_limits<quint32>::max() - std::numeric_limits<quint32>::max() % n;
        for (;;) {
            const quint32 v = next();
            if (v < limit) return v % n;
        }
    }

private:
    quint32 next() {
        if (pos_ == block_.size()) {
            QRandomGenerator::system()->fillRange(block_.data(), block_.size());
            pos_ = 0;
        }
        return block_[pos_++];
    }

    std::array<quint32, 512> block_{};
    std::size_t pos_ = block_.size();
};

SecureIndexSource& randomSource() {
    thread_local SecureIndexSource source;
    return source;
}

QString drawCode(const QString& alphabet, int length) {
    QString code(length, Qt::Uninitialized);
    const auto n = static_cast<quint32>(alphabet.size());
    auto& source = randomSource();
    for (int i = 0; i < length; ++i) code[i] = alphabet.at(static_cast<qsizetype>(source.below(n)));
    return code;
}

QString lettersFor(bool avoid, LetterCase letterCase) {
    const QString& upper = avoid ? kUpperSafe : kUpperAll;
    const QString& lower = avoid ? kLowerSafe : kLowerAll;
    switch (letterCase) {
    case LetterCase::mixed: return upper + lower;
    case LetterCase::upper: return upper;
    case LetterCase::lower: return lower;
    }
    return upper;
}

qint64 requiredInt(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd()) throw AppException(QStringLiteral("The code request has no \"%1\".").arg(key));
    bool ok = false;
    const qint64 v = it->toLongLong(&ok);
    if (!ok) throw AppException(QStringLiteral("The code request's \"%1\" is not a number.").arg(key));
    return v;
}

} // namespace

void acceptCodes(QStringList& held, QSet<QString>& heldSet, const QStringList& drawn, const QSet<QString>& existing,
                 qint64 count) {
    for (const QString& code : drawn) {
        if (held.size() >= count) return;
        if (existing.contains(code) || heldSet.contains(code)) continue;
        heldSet.insert(code);
        held.append(code);
    }
}

VoucherCodeRequest roundRequest(const VoucherCodeRequest& request, qint64 missing) {
    VoucherCodeRequest round = request;
    round.count = missing + 10;
    round.alreadyTaken = 0;
    return round;
}

void checkBatch(const VoucherCodeRequest& request, qint64 existing) {
    const QString alphabet = alphabetFor(request.type, request.avoidLookAlikes, request.letterCase);
    assertKeyspaceSufficient(alphabet.size(), existing, request.length, request.count);
}

} // namespace voucher_codes_detail

std::optional<PasswordType> passwordTypeAt(qint64 position) {
    if (position < 0 || position > 3) return std::nullopt;
    return static_cast<PasswordType>(position);
}

std::optional<LetterCase> letterCaseAt(qint64 position) {
    if (position < 0 || position > 2) return std::nullopt;
    return static_cast<LetterCase>(position);
}

QString alphabetFor(PasswordType type, bool avoidLookAlikes, LetterCase letterCase) {
    using namespace voucher_codes_detail;
    const bool avoid = avoidLookAlikes && type != PasswordType::numeric;
    const QString& digits = avoid ? kDigitsSafe : kDigitsAll;
    switch (type) {
    case PasswordType::numeric: return kDigitsAll;
    case PasswordType::alphabetic: return lettersFor(avoid, letterCase);
    case PasswordType::alphanumeric: return digits + lettersFor(avoid, letterCase);
    case PasswordType::complex: return digits + lettersFor(avoid, letterCase) + kSymbols;
    }
    return kDigitsAll;
}

double keyspaceOf(qint64 alphabetSize, int length) {
    if (length <= 0) return 1.0;
    return std::pow(static_cast<double>(alphabetSize), length);
}

VoucherKeyspaceException::VoucherKeyspaceException(qint64 needed, double keyspace, qint64 alphabetSize, int length,
                                                   std::optional<int> suggestedLength)
    : AppException([&] {
          QString text = QStringLiteral("%1 characters from %2 possible characters gives %3 codes, which is not "
                                        "enough for %4 vouchers. ")
                             .arg(length)
                             .arg(alphabetSize)
                             .arg(QString::number(keyspace, 'f', 0))
                             .arg(needed);
          text += suggestedLength ? QStringLiteral("Use at least %1 characters.").arg(*suggestedLength)
                                  : QStringLiteral("Use a longer code.");
          return text;
      }()),
      needed_(needed), keyspace_(keyspace), alphabetSize_(alphabetSize), length_(length),
      suggestedLength_(suggestedLength) {}

QString VoucherKeyspaceException::shortageSentence() const {
    return QStringLiteral("%1 characters from %2 possible characters gives %3 codes, which is not enough for %4 "
                          "vouchers.")
        .arg(length_)
        .arg(alphabetSize_)
        .arg(QString::number(keyspace_, 'f', 0))
        .arg(needed_);
}

void assertKeyspaceSufficient(qint64 alphabetSize, qint64 alreadyTaken, int length, qint64 count) {
    const double keyspace = keyspaceOf(alphabetSize, length);
    const qint64 needed = alreadyTaken + count;
    if (static_cast<double>(needed) <= keyspace * 0.5) return;
    std::optional<int> suggestion;
    for (int candidate = length + 1; candidate <= length + voucher_codes_detail::kSuggestionReach; ++candidate) {
        if (static_cast<double>(needed) <= keyspaceOf(alphabetSize, candidate) * 0.5) {
            suggestion = candidate;
            break;
        }
    }
    throw VoucherKeyspaceException(needed, keyspace, alphabetSize, length, suggestion);
}

QVariantMap VoucherCodeRequest::toMap() const {
    return {{QStringLiteral("count"), count},
            {QStringLiteral("length"), length},
            {QStringLiteral("type"), static_cast<int>(type)},
            {QStringLiteral("letterCase"), static_cast<int>(letterCase)},
            {QStringLiteral("avoidLookAlikes"), avoidLookAlikes},
            {QStringLiteral("alreadyTaken"), alreadyTaken}};
}

VoucherCodeRequest VoucherCodeRequest::fromMap(const QVariantMap& map) {
    VoucherCodeRequest r;
    using voucher_codes_detail::requiredInt;
    r.count = requiredInt(map, "count");
    r.length = static_cast<int>(requiredInt(map, "length"));
    const auto type = passwordTypeAt(requiredInt(map, "type"));
    if (!type) throw AppException(QStringLiteral("The code request's \"type\" is out of range."));
    r.type = *type;
    if (map.contains(QStringLiteral("letterCase"))) {
        const auto letterCase = letterCaseAt(requiredInt(map, "letterCase"));
        if (!letterCase) throw AppException(QStringLiteral("The code request's \"letterCase\" is out of range."));
        r.letterCase = *letterCase;
    }
    if (map.contains(QStringLiteral("avoidLookAlikes")))
        r.avoidLookAlikes = map.value(QStringLiteral("avoidLookAlikes")).toBool();
    if (map.contains(QStringLiteral("alreadyTaken"))) r.alreadyTaken = requiredInt(map, "alreadyTaken");
    return r;
}

QStringList generateUsernames(const VoucherCodeRequest& request) {
    using voucher_codes_detail::drawCode;
    const QString alphabet = alphabetFor(request.type, request.avoidLookAlikes, request.letterCase);
    assertKeyspaceSufficient(alphabet.size(), request.alreadyTaken, request.length, request.count);
    QStringList codes;
    if (request.count <= 0) return codes;
    codes.reserve(request.count);
    QSet<QString> seen;
    seen.reserve(request.count);
    while (codes.size() < request.count) {
        QString code = drawCode(alphabet, request.length);
        if (seen.contains(code)) continue;
        seen.insert(code);
        codes.append(std::move(code));
    }
    return codes;
}

QStringList generateUsernamesIsolate(const QVariantMap& request) {
    return generateUsernames(VoucherCodeRequest::fromMap(request));
}

QString generateRandomPassword(int length, LetterCase letterCase) {
    if (length <= 0) return {};
    return voucher_codes_detail::drawCode(alphabetFor(PasswordType::alphanumeric, true, letterCase), length);
}

QStringList newVoucherCodes(VoucherCodeRequest request, const QSet<QString>& existing) {
    using namespace voucher_codes_detail;
    checkBatch(request, existing.size());
    QStringList held;
    QSet<QString> heldSet;
    held.reserve(std::max<qint64>(request.count, 0));
    while (held.size() < request.count)
        acceptCodes(held, heldSet, generateUsernames(roundRequest(request, request.count - held.size())), existing,
                    request.count);
    return held;
}

} // namespace qm
