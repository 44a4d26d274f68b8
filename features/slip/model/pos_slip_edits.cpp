#include "features/slip/api/pos_slip_spec.h"

#include "core/utils/arith.h"

#include <algorithm>
#include <cmath>

namespace qm {

PosSlipSpec PosSlipSpec::withSizeDots(PosSlipElement e, int dots) const {
    if (e == PosSlipElement::qr) {
        const int q = int(roundHalfAway(dots / 30.0) * 30);
        const int v = std::abs(dots - q) <= 3 ? q : dots;
        return copyWith([v](Fields& f) { f.qrDots = v; });
    }
    const int q = int(roundHalfAway(dots / 24.0) * 24);
    const int v = std::abs(dots - q) <= 3 && q > 16 ? q : dots;
    const int step = std::clamp(int(roundHalfAway(v / 24.0)), 1, 4);
    return copyWith([e, v, step](Fields& f) {
        f.sizeDots[e] = v;
        switch (e) {
        case PosSlipElement::shopName: f.shopSize = step; break;
        case PosSlipElement::plan: f.planSize = step; break;
        case PosSlipElement::code: f.codeSize = step; break;
        case PosSlipElement::description: f.descriptionSize = step; break;
        case PosSlipElement::date: f.dateSize = step; break;
        case PosSlipElement::serial: f.serialSize = step; break;
        case PosSlipElement::qr: break;
        }
    });
}

PosSlipSpec PosSlipSpec::withAngle(PosSlipElement e, double degrees) const {
    const int a = e == PosSlipElement::qr ? PosAngle::nearestQuarter(degrees) : PosAngle::normalize(degrees);
    if (a == angleOf(e)) return *this;
    return copyWith([e, a](Fields& f) {
        if (a == 0)
            f.angles.erase(e);
        else
            f.angles[e] = a;
    });
}

PosSlipSpec PosSlipSpec::withTurn(PosSlipElement e, PosTextRotation rotation) const {
    if (e == PosSlipElement::qr) return *this;
    return withAngle(e, PosTextRotations::degrees(rotation));
}

PosSlipSpec PosSlipSpec::turnedOnce(PosSlipElement e) const {
    if (e == PosSlipElement::qr) return *this;
    const int a = angleOf(e);
    if (a % 90 != 0) return withAngle(e, a + 90);
    PosTextRotation next = PosTextRotation::normal;
    switch (turnOf(e)) {
    case PosTextRotation::normal: next = PosTextRotation::up; break;
    case PosTextRotation::up: next = PosTextRotation::down; break;
    case PosTextRotation::down: next = PosTextRotation::upsideDown; break;
    case PosTextRotation::upsideDown: next = PosTextRotation::normal; break;
    }
    return withTurn(e, next);
}

PosSlipSpec PosSlipSpec::nudged(PosSlipElement e, int dx, int dy) const {
    const PosOffset o = offsetOf(e);
    const int limit = PosPapers::printableDots(f_.paper);
    const PosOffset n{std::clamp(o.dx + dx, -limit, limit), o.dy + dy};
    return copyWith([e, n](Fields& f) { f.offsets[e] = n; });
}

PosSlipSpec PosSlipSpec::withBold(PosSlipElement e, bool bold) const {
    if (e == PosSlipElement::qr) return *this;
    return copyWith([e, bold](Fields& f) { f.bolds[e] = bold; });
}

PosSlipSpec PosSlipSpec::withGap(PosSlipElement e, int n) const {
    return copyWith([e, n](Fields& f) { f.gaps[e] = std::clamp(n, 0, 3); });
}

PosSlipSpec PosSlipSpec::withBox(PosSlipElement e, const PosBox& box) const {
    return copyWith([e, box](Fields& f) { f.boxes[e] = box; });
}

bool PosSlipSpec::hasPlacement() const {
    if (!f_.offsets.empty() || !f_.joined.empty() || f_.order != defaultOrder()) return true;
    for (PosSlipElement e : defaultOrder()) {
        if (alignOf(e) != defaultAlignOf(e)) return true;
    }
    return false;
}

PosSlipSpec PosSlipSpec::placementReset() const {
    return copyWith([](Fields& f) {
        f.order = defaultOrder();
        f.aligns.clear();
        f.joined.clear();
        f.offsets.clear();
    });
}

int PosSlipSpec::borderSideCount() const {
    int n = f_.slipBox.sideCount();
    for (PosSlipElement e : drawn()) n += boxOf(e).sideCount();
    return n;
}

int PosSlipSpec::samplesPerRow() const { return f_.format == PosSlipFormat::custom ? f_.perRow : 1; }

QList<int> PosSlipSpec::sampleSerials() const {
    QList<int> out;
    for (int i = 1; i <= samplesPerRow(); ++i) out.append(i);
    return out;
}

QStringList PosSlipSpec::sampleCodes(const QString& code) const {
    QStringList out;
    const qsizetype len = code.size();
    for (int i = 0; i < samplesPerRow(); ++i) {
        if (len == 0) {
            out << QString();
        } else if (i == 0) {
            out << code;
        } else if (i == 1) {
            QString r = code;
            std::reverse(r.begin(), r.end());
            out << r;
        } else {
            const qsizetype k = euclidMod(i - 1, len);
            out << code.mid(k) + code.left(k);
        }
    }
    return out;
}

QString PosSlipSpec::sampleCodeOfLength(int n) {
    static const QString alphabet = QStringLiteral("A7K92MXR4TVCJ8HFNPQ3WDLY65");
    const int len = std::clamp(n, 1, 32);
    QString out;
    for (int i = 0; i < len; ++i) out += alphabet[i % 26];
    return out;
}

} // namespace qm
