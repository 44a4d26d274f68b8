#include "core/widgets/text/plain_label.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace qm::plain_label_test {
namespace {

// Pixels of an image close to a colour.
int pixelsNear(const QImage& img, const QColor& c, int tolerance = 60) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) < tolerance && std::abs(p.green() - c.green()) < tolerance &&
                std::abs(p.blue() - c.blue()) < tolerance)
                ++n;
        }
    return n;
}

TEST(PlainLabel, OutsideTextIsNeverReadAsRichTextAndTheNameAndParentAreSet) {
    QWidget host;
    struct Case {
        QString objectName;
        QWidget* parent;
        bool wrap;
    };
    for (const Case& c : {Case{QString(), nullptr, false}, Case{QStringLiteral("usersCount"), &host, true}}) {
        std::unique_ptr<QLabel> owned;
        QLabel* label = plainLabel(QStringLiteral("<b>Shop & Co</b>"), c.objectName,
                                   PlainLabelLook{.wrap = c.wrap, .parent = c.parent});
        if (!c.parent) owned.reset(label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), QStringLiteral("<b>Shop & Co</b>"));
        EXPECT_EQ(label->objectName(), c.objectName);
        EXPECT_EQ(label->parentWidget(), c.parent);
        EXPECT_EQ(label->wordWrap(), c.wrap);
    }
}

TEST(PlainLabel, TheLooksTypeToneAndColourAreWhatTheLabelShows) {
    std::unique_ptr<QLabel> bare(plainLabel(QStringLiteral("x")));
    std::unique_ptr<QLabel> typed(
        plainLabel(QStringLiteral("x"), QString(),
                   PlainLabelLook{.type = DesktopTheme::Type::dialogTitle, .tone = DesktopTheme::Tone::warning}));
    EXPECT_EQ(typed->font(), DesktopTheme::font(DesktopTheme::Type::dialogTitle));
    EXPECT_EQ(typed->palette().color(QPalette::Active, QPalette::WindowText),
              DesktopTheme::toneColor(DesktopTheme::Tone::warning));
    EXPECT_EQ(bare->palette().color(QPalette::Active, QPalette::WindowText),
              QLabel().palette().color(QPalette::Active, QPalette::WindowText));

    // A colour of its own is drawn, over what a tone gives.
    const QColor red(220, 0, 0);
    for (const auto& tone : {std::optional<DesktopTheme::Tone>(), std::optional(DesktopTheme::Tone::muted)}) {
        std::unique_ptr<QLabel> plainText(plainLabel(QStringLiteral("MMMM"), QString(), PlainLabelLook{.tone = tone}));
        std::unique_ptr<QLabel> coloured(
            plainLabel(QStringLiteral("MMMM"), QString(), PlainLabelLook{.tone = tone, .colour = red}));
        for (QLabel* l : {plainText.get(), coloured.get()}) {
            l->setFont(DesktopTheme::font(DesktopTheme::Type::dialogTitle));
            l->adjustSize();
        }
        EXPECT_EQ(pixelsNear(plainText->grab().toImage(), red), 0);
        EXPECT_GT(pixelsNear(coloured->grab().toImage(), red), 10);
    }
}

} // namespace
} // namespace qm::plain_label_test
