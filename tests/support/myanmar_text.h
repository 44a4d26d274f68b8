#pragma once

// Test helpers for Myanmar text: where a syllable may begin, and a paint
// device that keeps the texts drawn on it.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QString>
#include <QStringList>
#include <QTextItem>

namespace qm::test {

inline bool myanmarSign(char16_t u) {
    return (u >= 0x102B && u <= 0x103E) || (u >= 0x1056 && u <= 0x1059) || (u >= 0x105E && u <= 0x1060) ||
           (u >= 0x1062 && u <= 0x1064) || (u >= 0x1067 && u <= 0x106D) || (u >= 0x1071 && u <= 0x1074) ||
           (u >= 0x1082 && u <= 0x108D) || u == 0x108F || (u >= 0x109A && u <= 0x109D);
}

// Whether a piece of the text may begin at `at`: not with a sign (medial,
// vowel sign, tone mark, asat, virama), not with a consonant stacked under the
// one before (after U+1039), not with a consonant killed by asat (after any
// dot below or anusvara), which ends the syllable before.
inline bool myanmarSyllableStart(const QString& s, int at) {
    if (at <= 0 || at >= s.size()) return true;
    const char16_t here = s.at(at).unicode();
    if (myanmarSign(here)) return false;
    if (s.at(at - 1).unicode() == 0x1039) return false;
    const char16_t before = s.at(at - 1).unicode();
    if (here >= 0x1000 && here <= 0x1021 && before >= 0x1000 && before <= 0x109F) {
        int i = at + 1;
        while (i < s.size() && (s.at(i).unicode() == 0x1037 || s.at(i).unicode() == 0x1036)) ++i;
        if (i < s.size() && (s.at(i).unicode() == 0x103A || s.at(i).unicode() == 0x1039)) return false;
    }
    return true;
}

// Where each line begins in the text (lines are trimmed pieces of it, in order).
inline std::vector<int> lineStartsIn(const QString& text, const QStringList& lines) {
    std::vector<int> starts;
    int at = 0;
    for (const QString& line : lines) {
        if (line.isEmpty()) continue;
        at = static_cast<int>(text.indexOf(line, at));
        starts.push_back(at);
        at += static_cast<int>(line.size());
    }
    return starts;
}

// A paint device that draws nothing and keeps every text run painted on it.
class TextRecordingDevice : public QPaintDevice {
public:
    QStringList texts() const { return engine_.texts; }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return 2000;
        case PdmHeight: return 2000;
        case PdmWidthMM:
        case PdmHeightMM: return 500;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmNumColors: return 0x7fffffff;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        QStringList texts;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
    };
    mutable Engine engine_;
};

} // namespace qm::test
