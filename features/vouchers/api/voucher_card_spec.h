#pragma once

// The design of one voucher card on a PDF card sheet: which elements it shows
// and how large, the centre column order, the footer line, alignments, gaps,
// joined pairs, the border style and the free texts. An immutable value; every
// edit gives a new design. Lengths are PDF points.

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstddef>
#include <optional>

namespace qm {

// In canonical order.
enum class VoucherCardElement { logo, shopName, qr, plan, code, description, comment, date };
enum class VoucherCardAlign { left, center, right };
enum class VoucherBorderStyle { solid, bold, dashed, dotted, doubleLine, rounded, none };

const QList<VoucherCardElement>& allVoucherCardElements();
QString voucherCardElementName(VoucherCardElement element);
QString voucherCardAlignName(VoucherCardAlign align);

// The fixed properties of the border styles.
namespace voucher_border {
const QList<VoucherBorderStyle>& all();
// The stored name, exactly the value name ("doubleLine").
QString name(VoucherBorderStyle style);
// The style whose stored name equals the trimmed text; solid otherwise.
VoucherBorderStyle fromName(const std::optional<QString>& name);
double strokeWidth(VoucherBorderStyle style);
int lineCount(VoucherBorderStyle style);
double lineGap(VoucherBorderStyle style);
// On and off lengths starting with a drawn dash; empty for a plain line.
QList<double> dashes(VoucherBorderStyle style);
double cornerRadius(VoucherBorderStyle style);
// The distance of each line's centre from the card edge, outermost first.
QList<double> lineInsets(VoucherBorderStyle style);
} // namespace voucher_border

// One row of the card's centre column.
struct VoucherCardRow {
    VoucherCardElement first = VoucherCardElement::code;
    std::optional<VoucherCardElement> second;
    VoucherCardAlign align = VoucherCardAlign::center;
    double gap = 4;

    friend bool operator==(const VoucherCardRow&, const VoucherCardRow&) = default;
    // "VoucherCardRow(plan + code, left, gap 8)"
    QString toString() const;
};
std::size_t qHash(const VoucherCardRow& row, std::size_t seed = 0);

// The three footer slots, each holding one element or none.
struct VoucherFooterSlots {
    std::optional<VoucherCardElement> left;
    std::optional<VoucherCardElement> center;
    std::optional<VoucherCardElement> right;
    friend bool operator==(const VoucherFooterSlots&, const VoucherFooterSlots&) = default;
};

class VoucherCardSpec {
public:
    static constexpr double kMinScale = 0.5;
    static constexpr double kMaxScale = 2.0;
    static constexpr int kMaxGapStep = 3;
    static constexpr int kMaxFooter = 3;

    // Every field, with its default; the constructor clamps and repairs them.
    struct Fields {
        bool showShopName = true;
        bool showLogo = false;
        bool showPlan = true;
        bool showQr = false;
        bool showDescription = false;
        bool showComment = false;
        bool showDate = false;
        bool showKeyGlyph = true;
        QString description;
        QString comment;
        QString shopNameOverride;
        double codeScale = 1.0;
        double shopScale = 1.0;
        double logoScale = 1.0;
        double planScale = 1.0;
        double descriptionScale = 1.0;
        double commentScale = 1.0;
        double dateScale = 1.0;
        VoucherBorderStyle borderStyle = VoucherBorderStyle::solid;
        std::optional<QList<VoucherCardElement>> order;
        std::optional<QList<VoucherCardElement>> footer;
        QMap<VoucherCardElement, VoucherCardAlign> aligns;
        QMap<VoucherCardElement, int> gaps;
        QSet<VoucherCardElement> joined;
    };

    // The fields a copy replaces; every other one is taken from the design.
    struct Changes {
        std::optional<bool> showShopName, showLogo, showPlan, showQr, showDescription, showComment, showDate,
            showKeyGlyph;
        std::optional<QString> description, comment, shopNameOverride;
        std::optional<double> codeScale, shopScale, logoScale, planScale, descriptionScale, commentScale, dateScale;
        std::optional<VoucherBorderStyle> borderStyle;
        std::optional<QList<VoucherCardElement>> order, footer;
        std::optional<QMap<VoucherCardElement, VoucherCardAlign>> aligns;
        std::optional<QMap<VoucherCardElement, int>> gaps;
        std::optional<QSet<VoucherCardElement>> joined;
    };

    VoucherCardSpec() : VoucherCardSpec(Fields{}) {}
    explicit VoucherCardSpec(Fields fields);

    VoucherCardSpec copyWith(const Changes& changes) const;
    friend bool operator==(const VoucherCardSpec& a, const VoucherCardSpec& b);
    std::size_t hash() const;

    bool showShopName() const { return f_.showShopName; }
    bool showLogo() const { return f_.showLogo; }
    bool showPlan() const { return f_.showPlan; }
    bool showQr() const { return f_.showQr; }
    bool showDescription() const { return f_.showDescription; }
    bool showComment() const { return f_.showComment; }
    bool showDate() const { return f_.showDate; }
    bool showKeyGlyph() const { return f_.showKeyGlyph; }
    const QString& description() const { return f_.description; }
    const QString& comment() const { return f_.comment; }
    const QString& shopNameOverride() const { return f_.shopNameOverride; }
    double codeScale() const { return f_.codeScale; }
    double shopScale() const { return f_.shopScale; }
    double logoScale() const { return f_.logoScale; }
    double planScale() const { return f_.planScale; }
    double descriptionScale() const { return f_.descriptionScale; }
    double commentScale() const { return f_.commentScale; }
    double dateScale() const { return f_.dateScale; }
    VoucherBorderStyle borderStyle() const { return f_.borderStyle; }
    const QList<VoucherCardElement>& order() const { return *f_.order; }
    const QList<VoucherCardElement>& footer() const { return *f_.footer; }
    const QMap<VoucherCardElement, VoucherCardAlign>& aligns() const { return f_.aligns; }
    const QMap<VoucherCardElement, int>& gaps() const { return f_.gaps; }
    const QSet<VoucherCardElement>& joined() const { return f_.joined; }
    const Fields& fields() const { return f_; }

    // Layout queries; hasLogoBytes tells whether a logo picture is available.
    bool draws(VoucherCardElement element, bool hasLogoBytes = false) const;
    QList<VoucherCardElement> drawnCentre(bool hasLogoBytes = false) const;
    QList<VoucherCardElement> drawnBottom(bool hasLogoBytes = false) const;
    bool inFooter(VoucherCardElement element) const { return f_.footer->contains(element); }
    bool isJoined(VoucherCardElement element) const { return f_.joined.contains(element); }
    VoucherCardAlign alignOf(VoucherCardElement element) const;
    int gapOf(VoucherCardElement element) const;
    QString shopNameFor(const QString& shopName) const;
    // Space kept free between the card edge and its content.
    double contentInset() const;
    // Height of the logo: twice the shop name's font size, times the logo factor.
    double logoSize() const { return f_.shopScale * 8 * 2 * f_.logoScale; }
    bool canJoin(VoucherCardElement element, bool hasLogoBytes = false) const;
    QList<VoucherCardRow> centreRows(bool hasLogoBytes = false) const;
    bool centreSpansWidth(bool hasLogoBytes = false) const;
    VoucherFooterSlots footerSlots(bool hasLogoBytes = false) const;

    // Editing operations of the card designer; direction < 0 is up, > 0 down.
    bool canStep(VoucherCardElement element, int direction, bool hasLogoBytes = false) const;
    VoucherCardSpec stepped(VoucherCardElement element, int direction, bool hasLogoBytes = false) const;
    VoucherCardSpec withAlign(VoucherCardElement element, VoucherCardAlign align) const;
    VoucherCardSpec withJoined(VoucherCardElement element, bool on) const;
    VoucherCardSpec withGap(VoucherCardElement element, int step) const;

    // The drawn centre element next to `element` in that direction, or none.
    std::optional<VoucherCardElement> neighbour(VoucherCardElement element, int direction,
                                                bool hasLogoBytes = false) const;

private:
    VoucherCardSpec swapped(VoucherCardElement element, int direction, bool hasLogoBytes) const;

    Fields f_;
};

inline std::size_t qHash(const VoucherCardSpec& spec, std::size_t seed = 0) { return spec.hash() ^ seed; }

} // namespace qm
