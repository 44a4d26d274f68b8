#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/busy_dialog.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/fields/inline_button.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/tiles/mode_tile.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace qm;

namespace {

// Pixels of an image close to a colour.
int pixelsNear(const QImage& img, const QColor& c, int tolerance = 40) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (p.alpha() > 128 && std::abs(p.red() - c.red()) < tolerance &&
                std::abs(p.green() - c.green()) < tolerance && std::abs(p.blue() - c.blue()) < tolerance)
                ++n;
        }
    return n;
}

// The highest contrast any pixel of a region has against a background colour.
double bestContrast(const QImage& img, const QRect& region, const QColor& background) {
    double best = 1;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            best = std::max(best, DesktopTheme::contrast(img.pixelColor(x, y), background));
    return best;
}

// The app's look for the duration of a test.
struct AppLook {
    QString sheet = qApp->styleSheet();
    QPalette palette = QApplication::palette();
    AppLook() {
        QApplication::setPalette(DesktopTheme::palette());
        qApp->setStyleSheet(DesktopTheme::styleSheet());
    }
    ~AppLook() {
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
    }
};

} // namespace

TEST(AppIcons, DrawsMaterialGlyphsByName) {
    if (!QFile::exists(AppIcons::fontPath())) GTEST_SKIP() << "the Material icon font is not installed";
    ASSERT_TRUE(AppIcons::available());
    EXPECT_EQ(AppIcons::codepoint(QStringLiteral("wifi")), char32_t(0xe63e));
    EXPECT_EQ(AppIcons::codepoint(QStringLiteral("cloud_done")), char32_t(0xe2bf));
    EXPECT_FALSE(AppIcons::codepoint(QStringLiteral("no_such_icon")));
    // The glyph is drawn in the colour asked for, at the size asked for.
    const QPixmap pm = AppIcons::pixmap(QStringLiteral("router"), 32, DesktopTheme::accent);
    ASSERT_EQ(pm.size(), QSize(32, 32));
    EXPECT_GT(pixelsNear(pm.toImage(), DesktopTheme::accent), 40);
    const QIcon icon = AppIcons::icon(QStringLiteral("wifi"), DesktopTheme::error);
    EXPECT_GT(pixelsNear(icon.pixmap(QSize(24, 24)).toImage(), DesktopTheme::error), 20);
    // An unknown name falls back to the standard pixmap given, or to nothing.
    EXPECT_FALSE(AppIcons::icon(QStringLiteral("no_such_icon"), DesktopTheme::text, QStyle::SP_FileIcon).isNull());
    EXPECT_TRUE(AppIcons::icon(QStringLiteral("no_such_icon"), DesktopTheme::text).isNull());
}

// Each size of the icon font is a copy of one face; the icons it draws are,
// pixel for pixel, what drawText() with the font at that size draws, in
// square and other rects, on the GUI thread and off it.
TEST(AppIcons, GlyphsDrawnFromOneFaceAreTheFontsOwnAtEverySize) {
    if (!QFile::exists(AppIcons::fontPath())) GTEST_SKIP() << "the Material icon font is not installed";
    ASSERT_TRUE(AppIcons::available());
    auto image = [](const QRect& rect) {
        QImage img(rect.right() + 3, rect.bottom() + 3, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        return img;
    };
    auto byText = [&](const QRect& rect, const QString& glyph, const QColor& colour) {
        QImage img = image(rect);
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(AppIcons::font(std::min(rect.width(), rect.height())));
        p.setPen(colour);
        p.drawText(rect, Qt::AlignCenter, glyph);
        return img;
    };
    auto byFace = [&](const QRect& rect, const QString& glyph, const QColor& colour) {
        QImage img = image(rect);
        QPainter p(&img);
        app_icons_detail::paintGlyph(&p, rect, glyph, colour);
        return img;
    };
    const char* names[] = {"router", "wifi", "cloud_done", "settings", "print", "visibility_off", "person"};
    const QRect rects[] = {{0, 0, 12, 12}, {0, 0, 16, 16}, {0, 0, 18, 18}, {0, 0, 24, 24},
                           {0, 0, 48, 48}, {0, 0, 64, 64}, {0, 0, 20, 16}, {3, 5, 33, 18},
                           {2, 0, 15, 40}, {4, 4, 19, 21}, {1, 1, 17, 17}};
    for (const char* name : names) {
        const QString glyph = AppIcons::glyph(QString::fromLatin1(name));
        ASSERT_FALSE(glyph.isEmpty()) << name;
        for (const QRect& r : rects) {
            const QImage drawn = byFace(r, glyph, DesktopTheme::accent);
            EXPECT_EQ(drawn, byText(r, glyph, DesktopTheme::accent))
                << name << " in " << r.width() << "x" << r.height();
            EXPECT_GT(pixelsNear(drawn, DesktopTheme::accent), 0) << name;
        }
    }
    // Off the GUI thread too, where Qt's own fonts are that thread's.
    bool same = false;
    QThread* worker = QThread::create([&] {
        const QString glyph = AppIcons::glyph(QStringLiteral("wifi"));
        same = byFace({0, 0, 24, 24}, glyph, DesktopTheme::error) == byText({0, 0, 24, 24}, glyph, DesktopTheme::error);
    });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_TRUE(same);
}

namespace {

// The map file's reading by its pattern, as a reference.
QHash<QString, char32_t> codepointsByPattern(const QByteArray& text) {
    QHash<QString, char32_t> map;
    static const QRegularExpression line(QStringLiteral(R"re("([a-z0-9_]+)"\s*:\s*([0-9a-fA-F]{4,6}))re"));
    for (auto it = line.globalMatch(QString::fromLatin1(text)); it.hasNext();) {
        const auto m = it.next();
        map.insert(m.captured(1), static_cast<char32_t>(m.captured(2).toUInt(nullptr, 16)));
    }
    return map;
}

} // namespace

TEST(AppIcons, ReadsTheCodepointMapAsItsPatternReadsIt) {
    struct Case {
        const char* name;
        QByteArray text;
        QHash<QString, char32_t> expected;
    };
    const Case cases[] = {
        {"lines of the map",
         "map-merge((\n\t\"10k\": e951,\n\t\"wifi\": e63e,\n));\n",
         {{QStringLiteral("10k"), 0xe951}, {QStringLiteral("wifi"), 0xe63e}}},
        {"blanks around the colon, capitals",
         "\"a_b\"  \t:\n  E0Fa \"c\":f0000,",
         {{QStringLiteral("a_b"), 0xe0fa}, {QStringLiteral("c"), 0xf0000}}},
        {"digits taken as far as six", "\"long\": 1234567", {{QStringLiteral("long"), 0x123456}}},
        {"too few digits, a bad name, no colon, an empty name",
         "\"short\": e95 \"Caps\": e951 \"no\" e951 \"\": e951 \"dash-ed\": e951",
         {}},
        {"a quote before a pair",
         "\"x \"ok\": abcd \"y\" \"z\": 0001",
         {{QStringLiteral("ok"), 0xabcd}, {QStringLiteral("z"), 0x1}}},
        {"a closing quote opening the next name", "\"a\"b\": 1234", {{QStringLiteral("b"), 0x1234}}},
        {"the later of two wins", "\"a\": 1111, \"a\": 2222", {{QStringLiteral("a"), 0x2222}}},
        {"cut short", "\"a\": 12", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppIcons::parseCodepoints(c.text), c.expected) << c.name;
        EXPECT_EQ(codepointsByPattern(c.text), c.expected) << c.name << " (the pattern)";
    }

    QFile installed(AppIcons::codepointsPath());
    if (!installed.open(QIODevice::ReadOnly)) GTEST_SKIP() << "the Material icon map is not installed";
    const QByteArray text = installed.readAll();
    const auto map = AppIcons::parseCodepoints(text);
    EXPECT_GT(map.size(), 1000);
    EXPECT_EQ(map, codepointsByPattern(text));
}

// The compact map answers every name as the map read into a hash does, and
// nothing for a name it lacks, a longer or shorter one, or another case.
TEST(AppIcons, TheCompactMapFindsWhatTheHashHolds) {
    const QByteArray text = "\"wifi\": e63e, \"wifi_off\": e648, \"a\": 1111, \"10k\": e951, \"a\": 2222, \"zz\": f0001";
    const auto map = IconCodepoints::parse(text);
    EXPECT_EQ(map.size(), 5);
    EXPECT_EQ(map.toHash(), AppIcons::parseCodepoints(text));
    struct Lookup {
        QString name;
        std::optional<char32_t> expected;
    };
    const Lookup lookups[] = {
        {QStringLiteral("wifi"), 0xe63e},    {QStringLiteral("wifi_off"), 0xe648}, {QStringLiteral("a"), 0x2222},
        {QStringLiteral("10k"), 0xe951},     {QStringLiteral("zz"), 0xf0001},      {QStringLiteral("wif"), {}},
        {QStringLiteral("wifi_of"), {}},     {QStringLiteral("wifi_offx"), {}},    {QStringLiteral("WIFI"), {}},
        {QString(), {}},                     {QStringLiteral("z"), {}},            {QString::fromUtf8("wifí"), {}},
    };
    for (const Lookup& l : lookups) EXPECT_EQ(map.find(l.name), l.expected) << l.name.toStdString();
    EXPECT_TRUE(IconCodepoints::parse("").isEmpty());
    EXPECT_EQ(IconCodepoints::parse("").find(QStringLiteral("a")), std::nullopt);

    QFile installed(AppIcons::codepointsPath());
    if (!installed.open(QIODevice::ReadOnly)) GTEST_SKIP() << "the Material icon map is not installed";
    const QByteArray all = installed.readAll();
    const auto compact = IconCodepoints::parse(all);
    const auto hash = codepointsByPattern(all);
    EXPECT_EQ(compact.size(), hash.size());
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) EXPECT_EQ(compact.find(it.key()), it.value()) << it.key().toStdString();
}

TEST(BusyDialog, OnlyItsOwnerClosesItAndOnlyOnce) {
    QWidget window;
    window.show();
    auto* d = new BusyDialog(QStringLiteral("Connecting to Shop…"), &window, QStringLiteral("routerBusyDialog"),
                             QStringLiteral("routerBusyText"));
    int finished = 0;
    QObject::connect(d, &QDialog::finished, [&finished] { ++finished; });
    d->open();
    test::drainEvents();
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("routerBusyText"))->text(), QStringLiteral("Connecting to Shop…"));
    ASSERT_NE(d->findChild<Spinner*>(), nullptr);
    QTest::keyClick(d, Qt::Key_Escape);
    d->reject();
    d->close();
    test::drainEvents();
    EXPECT_TRUE(d->isVisible());
    d->finish();
    d->finish();
    test::drainEvents();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(finished, 1);
    delete d;
}

TEST(DialogFrame, DrawsACardWithAnOutlineInsideAShadowMargin) {
    AppLook look;
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto* d = new QDialog(&window);
    auto* col = new QVBoxLayout(d);
    col->addWidget(new QLabel(QStringLiteral("Body"), d));
    frameDialog(d);
    EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(d->testAttribute(Qt::WA_TranslucentBackground));
    const int m = dialogShadowMargin();
    EXPECT_EQ(d->contentsMargins(), QMargins(m, m, m, m));
    d->resize(300, 200);
    const QImage img = d->grab().toImage();
    // Inside the card: white; on its edge: the outline; outside: mostly see-through.
    EXPECT_EQ(img.pixelColor(150, 100), DesktopTheme::surface);
    EXPECT_GT(pixelsNear(img, DesktopTheme::strongOutline, 12), 200);
    EXPECT_LT(img.pixelColor(2, 2).alpha(), 40);
    delete d;
}

TEST(ModeTile, TitleAndSubtitleAreReadableOnTheTile) {
    AppLook look;
    QWidget host;
    auto* col = new QVBoxLayout(&host);
    auto* tile = new ModeTile(QStringLiteral("wifi"), QStringLiteral("Local access"),
                              QStringLiteral("This machine is on the router's network"), {}, &host);
    col->addWidget(tile);
    host.show();
    test::drainEvents();
    EXPECT_EQ(tile->width(), ModeTile::kWidth);
    const QImage img = tile->grab().toImage();
    const QColor background = img.pixelColor(tile->width() - 6, tile->height() / 2);
    EXPECT_GT(DesktopTheme::contrast(background, DesktopTheme::accent), 4.5) << "the tile is light";
    const QRect title(tile->titleLabel()->mapTo(tile, QPoint(0, 0)), tile->titleLabel()->size());
    const QRect subtitle(tile->subtitleLabel()->mapTo(tile, QPoint(0, 0)), tile->subtitleLabel()->size());
    EXPECT_GE(bestContrast(img, title, background), 7.0);
    EXPECT_GE(bestContrast(img, subtitle, background), 4.5);
    EXPECT_EQ(tile->subtitleLabel()->palette().color(QPalette::WindowText), DesktopTheme::secondaryText);
}

TEST(InlineButton, SitsInsideTheFieldAtItsRightEnd) {
    QWidget host;
    auto* col = new QVBoxLayout(&host);
    auto* edit = new QLineEdit(&host);
    col->addWidget(edit);
    auto* eye = new QToolButton;
    placeInside(edit, eye);
    usePasswordMask(edit);
    host.resize(320, 60);
    host.show();
    test::drainEvents();
    EXPECT_EQ(eye->parentWidget(), edit);
    EXPECT_TRUE(edit->rect().contains(eye->geometry()));
    EXPECT_GT(eye->x(), edit->width() / 2);
    EXPECT_GE(edit->textMargins().right(), eye->width());
    EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhSensitiveData);
}
