/*
 * Keeps a slip's settings and the cut switch in the preferences store, and rebuilds the spec from
 * the stored keys. saveSpec and specFrom are two halves of one format, so a key or type changed in
 * one has to change in the other. Simple fields go through two shared tables, and the rest are
 * handled one by one, many with a key per slip element. Some settings are stored by leaving their
 * key out, so saving also removes old keys. A value of the wrong type makes some reads throw,
 * while others convert or ignore it.
 */
#include "features/slip/api/pos_slip_prefs.h"

#include "core/services/prefs/preferences_store.h"
#include "core/utils/app_exception.h"

#include <cmath>
#include <variant>

namespace qm {

namespace pos_slip_prefs_detail {
namespace {

// The loops over per-element keys run on this list, so an element left out of it would be neither
// saved nor read.
const PosSlipElement kElements[] = {PosSlipElement::shopName, PosSlipElement::qr,          PosSlipElement::plan,
                                    PosSlipElement::code,     PosSlipElement::description, PosSlipElement::date,
                                    PosSlipElement::serial};

// The element's name becomes part of the stored key, so a change to what nameOf gives would cut
// off settings already saved.
QString key(const char* prefix, PosSlipElement e) { return QString::fromLatin1(prefix) + nameOf(e); }

[[noreturn]] void wrongType(const QString& k, const char* kind) {
    throw AppException(QStringLiteral("The stored slip setting ") + k + QStringLiteral(" is not ") +
                       QString::fromLatin1(kind));
}

// Typed keys: a value of another type fails the whole read.
std::optional<bool> flag(const PreferencesStore& s, const QString& k) {
    // A missing key and a wrong type must stay apart: the first gives nothing, so the caller's
    // default applies, and the second throws.
    if (!s.contains(k)) return std::nullopt;
    const auto v = s.getBool(k);
    if (!v) wrongType(k, "a flag");
    return v;
}

std::optional<int> number(const PreferencesStore& s, const QString& k) {
    if (!s.contains(k)) return std::nullopt;
    const auto v = s.getInt(k);
    if (!v) wrongType(k, "a whole number");
    // The stored number has 64 bits. Clamping turns 3000000000 into 2147483647, where a bare cast
    // would wrap to a negative number.
    return int(std::clamp<qint64>(*v, INT32_MIN, INT32_MAX));
}

std::optional<QString> text(const PreferencesStore& s, const QString& k) {
    if (!s.contains(k)) return std::nullopt;
    const auto v = s.getString(k);
    if (!v) wrongType(k, "a text");
    return v;
}

// The stored value as a variant of its own type (none when missing).
QVariant raw(const PreferencesStore& s, const QString& k) {
    if (const auto v = s.getInt(k)) return QVariant(*v);
    if (const auto v = s.getDouble(k)) return QVariant(*v);
    if (const auto v = s.getString(k)) return QVariant(*v);
    if (const auto v = s.getBool(k)) return QVariant(*v);
    // A list such as "3" and "-2" becomes "3,-2", the same form in which saveSpec writes an
    // offset.
    if (const auto v = s.getStringList(k)) return QVariant(v->join(QLatin1Char(',')));
    return QVariant();
}

// An invalid variant gives an empty text, which is what the print speed lookup receives when
// nothing is stored.
QString textForm(const QVariant& v) {
    if (v.metaType().id() == QMetaType::Bool) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}

// An int unchanged, another number truncated, anything else its text parsed.
std::optional<int> wholeNumber(const PreferencesStore& s, const QString& k) {
    if (const auto v = s.getInt(k)) return int(std::clamp<qint64>(*v, INT32_MIN, INT32_MAX));
    if (const auto v = s.getDouble(k)) {
        // NaN and infinity have no whole part, so they count as missing.
        if (!std::isfinite(*v)) return std::nullopt;
        // Truncation goes towards zero, so 2.9 gives 2 and -2.9 gives -2. The clamp comes before
        // the cast because casting a double outside the int range is undefined.
        return int(std::clamp(std::trunc(*v), -2147483648.0, 2147483647.0));
    }
    const QVariant v = raw(s, k);
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    // The text " 42 " gives 42, while "12px", "true" and a number too large for an int give
    // nothing, and the caller's default applies.
    const int n = textForm(v).trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

using SlipFields = PosSlipSpec::Fields;

// A setting kept under one key as its own type: a flag, a whole number or a
// text. A missing key reads as the base's value.
struct PlainKey {
    const char* key;
    // The type of the member pointer picks the store call for reading and writing, so a new simple
    // setting needs just a row in one of the tables.
    std::variant<bool SlipFields::*, int SlipFields::*, QString SlipFields::*> field;
};

const PlainKey kShownKeys[] = {
    {"pos_show_shop_name", &SlipFields::showShopName},
    {"pos_show_qr", &SlipFields::showQr},
    {"pos_show_plan_prefix", &SlipFields::showPlanPrefix},
    {"pos_show_plan", &SlipFields::showPlan},
    {"pos_show_description", &SlipFields::showDescription},
    {"pos_show_date", &SlipFields::showDate},
    {"pos_description", &SlipFields::description},
    {"pos_shop_name_override", &SlipFields::shopNameOverride},
    {"pos_shop_size", &SlipFields::shopSize},
    {"pos_plan_size", &SlipFields::planSize},
    {"pos_code_size", &SlipFields::codeSize},
    {"pos_description_size", &SlipFields::descriptionSize},
    {"pos_date_size", &SlipFields::dateSize},
};

const PlainKey kSerialKeys[] = {
    {"pos_show_serial", &SlipFields::showSerial},     {"pos_serial_prefix", &SlipFields::serialPrefix},
    {"pos_serial_padded", &SlipFields::serialPadded}, {"pos_serial_of_total", &SlipFields::serialOfTotal},
    {"pos_serial_size", &SlipFields::serialSize},
};

void readPlain(const PreferencesStore& s, const PlainKey& p, const SlipFields& base, SlipFields& f) {
    const QString k = QString::fromLatin1(p.key);
    // The lambda is instantiated for each of the three pointer types, and if constexpr keeps just
    // the branch whose reader fits the field. A stored value wins over the base.
    std::visit(
        [&](auto field) {
            using T = std::remove_cvref_t<decltype(f.*field)>;
            if constexpr (std::is_same_v<T, bool>)
                f.*field = flag(s, k).value_or(base.*field);
            else if constexpr (std::is_same_v<T, int>)
                f.*field = number(s, k).value_or(base.*field);
            else
                f.*field = text(s, k).value_or(base.*field);
        },
        p.field);
}

QCoro::Task<> writePlain(PreferencesStore& store, const PlainKey& p, const SlipFields& f) {
    const QString k = QString::fromLatin1(p.key);
    // get_if returns a pointer to the member pointer, hence the two stars: one reaches the member
    // pointer, the other the field in f.
    if (const auto* b = std::get_if<bool SlipFields::*>(&p.field))
        co_await store.setBool(k, f.**b);
    else if (const auto* n = std::get_if<int SlipFields::*>(&p.field))
        co_await store.setInt(k, f.**n);
    else
        co_await store.setString(k, f.*std::get<QString SlipFields::*>(p.field));
}

} // namespace
} // namespace pos_slip_prefs_detail

using namespace pos_slip_prefs_detail;

// The spec is taken by value because the coroutine can suspend at each write, and a reference
// could dangle by then.
QCoro::Task<> PosSlipPrefs::saveSpec(PreferencesStore& store, PosSlipSpec spec) {
    for (const PlainKey& p : kShownKeys) co_await writePlain(store, p, spec.fields());
    co_await store.setString(QStringLiteral("pos_separator"), nameOf(spec.separator()));
    co_await store.setString(QStringLiteral("pos_font"), nameOf(spec.font()));
    co_await store.setString(QStringLiteral("pos_paper"), nameOf(spec.paper()));
    co_await store.setString(QStringLiteral("pos_order"), spec.orderNames());
    for (PosSlipElement e : kElements) {
        co_await store.setString(key("pos_align_", e), nameOf(spec.alignOf(e)));
        co_await store.setInt(key("pos_gap_", e), spec.gapOf(e));
        co_await store.setBool(key("pos_join_", e), spec.isJoined(e));
        co_await store.setInt(key("pos_turn_", e), spec.angleOf(e));
        const PosBox box = spec.boxOf(e);
        // specFrom takes a stored box text as a box of the element, so a box that draws nothing
        // has its key removed, or the earlier one would come back.
        if (box.drawsAny())
            co_await store.setString(key("pos_box_", e), box.encode());
        else
            co_await store.remove(key("pos_box_", e));
    }
    // Without this key specFrom falls back to pos_frame for the slip's box.
    if (spec.slipBox().drawsAny())
        co_await store.setString(QStringLiteral("pos_box_slip"), spec.slipBox().encode());
    else
        co_await store.remove(QStringLiteral("pos_box_slip"));
    co_await store.setInt(QStringLiteral("pos_qr_dots"), spec.qrDots());
    for (PosSlipElement e : kElements) {
        const PosOffset o = spec.offsetOf(e);
        // An offset of 3 and -2 is stored as "3,-2". A zero offset removes the key, which clears
        // one saved earlier.
        if (!o.isZero()) {
            co_await store.setString(key("pos_offset_", e),
                                     QString::number(o.dx) + QLatin1Char(',') + QString::number(o.dy));
        } else {
            co_await store.remove(key("pos_offset_", e));
        }
        // Only an element with its own size in dots has this key; removing it for the others keeps
        // an old size from returning.
        if (const auto it = spec.sizeDots().find(e); it != spec.sizeDots().end()) {
            co_await store.setInt(key("pos_size_dots_", e), it->second);
        } else {
            co_await store.remove(key("pos_size_dots_", e));
        }
        // Bold has three states: on, off and not set. Off is therefore stored as false, and the
        // key is removed just when the spec has no entry.
        if (const auto it = spec.bolds().find(e); it != spec.bolds().end()) {
            co_await store.setBool(key("pos_bold_", e), it->second);
        } else {
            co_await store.remove(key("pos_bold_", e));
        }
    }
    co_await store.setString(QStringLiteral("pos_slip_format"), nameOf(spec.format()));
    co_await store.setInt(QStringLiteral("pos_per_row"), spec.perRow());
    co_await store.setString(QStringLiteral("pos_frame"), nameOf(spec.frame()));
    for (const PlainKey& p : kSerialKeys) co_await writePlain(store, p, spec.fields());
    co_await store.setBool(QStringLiteral("pos_older_printer"), spec.olderPrinterMode());
    // Slow is the one speed written; any other is expressed by the missing key.
    if (spec.printSpeed() == PosPrintSpeed::slow)
        co_await store.setString(QStringLiteral("pos_print_speed"), QStringLiteral("slow"));
    else
        co_await store.remove(QStringLiteral("pos_print_speed"));
    // A height of 0 is kept as a missing key, which specFrom reads back as 0.
    if (spec.heightMm() != 0)
        co_await store.setInt(QStringLiteral("pos_slip_height_mm"), spec.heightMm());
    else
        co_await store.remove(QStringLiteral("pos_slip_height_mm"));
}

// The base supplies missing values for the settings in the two tables. The others fall back to
// fixed defaults, such as 1 slip per row.
PosSlipSpec PosSlipPrefs::specFrom(const PreferencesStore& s, const PosSlipSpec& base) {
    PosSlipSpec::Fields f;
    const PosSlipSpec::Fields& b = base.fields();
    auto key0 = [](const char* k) { return QString::fromLatin1(k); };
    for (const PlainKey& p : kShownKeys) readPlain(s, p, b, f);
    f.separator = posSeparatorStyleFromName(text(s, key0("pos_separator")).value_or(QString()));
    // Just the exact text "narrow" selects the narrow font; a missing or unknown name gives the
    // standard one.
    f.font = text(s, key0("pos_font")).value_or(QString()) == QLatin1String("narrow") ? PosSlipFont::narrow
                                                                                      : PosSlipFont::standard;
    f.paper = posPaperFromName(text(s, key0("pos_paper")).value_or(QString()));
    f.order = PosSlipSpec::orderFromNames(text(s, key0("pos_order")).value_or(QString()));
    for (PosSlipElement e : kElements) {
        if (const auto a = text(s, key("pos_align_", e))) f.aligns[e] = posSlipAlignFromName(*a);
        // A gap of 0 makes no entry, so it reads the same as a missing key.
        if (const auto g = number(s, key("pos_gap_", e)); g && *g != 0) f.gaps[e] = *g;
        if (flag(s, key("pos_join_", e)).value_or(false)) f.joined.insert(e);
        // Read through raw(), so a turn stored as another type reaches angleFromStored instead of
        // failing the whole read.
        const int turn = PosTextRotations::angleFromStored(raw(s, key("pos_turn_", e)));
        if (turn != 0) f.angles[e] = turn;
        // getString is used directly here, so a value that is not a text is skipped and not
        // reported by an exception.
        if (const auto box = s.getString(key("pos_box_", e))) f.boxes[e] = PosBox::fromJson(*box);
        const QVariant offset = raw(s, key("pos_offset_", e));
        if (offset.isValid()) f.offsets[e] = PosOffset::fromStored(textForm(offset));
        // A size has to be positive; 0, a negative number or unreadable text leaves the element
        // without its own size.
        if (const auto dots = wholeNumber(s, key("pos_size_dots_", e)); dots && *dots > 0) f.sizeDots[e] = *dots;
        if (const auto bold = s.getBool(key("pos_bold_", e))) f.bolds[e] = *bold;
    }
    const QString frame = text(s, key0("pos_frame")).value_or(QString()).trimmed();
    // A stored slip box wins over pos_frame. Without one, the frame name is translated: "box"
    // gives four thin sides, "lines" thin first and third sides and none for the other two.
    if (const auto slip = s.getString(key0("pos_box_slip"))) {
        f.slipBox = PosBox::fromJson(*slip);
    } else if (frame == QLatin1String("box")) {
        f.slipBox = PosBox{
            PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, 1, 1, PosBoxFit::slip, 1};
    } else if (frame == QLatin1String("lines")) {
        f.slipBox = PosBox{
            PosLineStyle::thin, PosLineStyle::none, PosLineStyle::thin, PosLineStyle::none, 1, 2, PosBoxFit::slip, 1};
    }
    // wholeNumber accepts the number as text too, so "96" gives 96; a missing or unreadable value
    // gives 120.
    f.qrDots = wholeNumber(s, key0("pos_qr_dots")).value_or(120);
    f.format = posSlipFormatFromName(text(s, key0("pos_slip_format")).value_or(QString()));
    f.perRow = wholeNumber(s, key0("pos_per_row")).value_or(1);
    // The stored frame has already been turned into the slip box above, so the spec carries it in
    // that one place.
    f.frame = PosSlipFrame::none;
    for (const PlainKey& p : kSerialKeys) readPlain(s, p, b, f);
    f.olderPrinterMode = flag(s, key0("pos_older_printer")).value_or(false);
    f.printSpeed = posPrintSpeedFromName(textForm(raw(s, key0("pos_print_speed"))));
    f.heightMm = wholeNumber(s, key0("pos_slip_height_mm")).value_or(0);
    return PosSlipSpec(std::move(f));
}

QCoro::Task<> PosSlipPrefs::saveCutAfterEach(PreferencesStore& store, bool cut) {
    // This key is separate from the slip's own settings: saveSpec leaves it alone, and saving the
    // switch changes nothing in the spec.
    co_await store.setBool(QStringLiteral("pos_cut_after_each"), cut);
}

bool PosSlipPrefs::cutAfterEachFrom(const PreferencesStore& store) {
    // A missing key means no cut, but a stored value that is not a flag throws.
    return flag(store, QStringLiteral("pos_cut_after_each")).value_or(false);
}

} // namespace qm
