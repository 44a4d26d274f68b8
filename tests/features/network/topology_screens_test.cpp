// The network map's tree and desktop panel, offscreen.
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/text_breaks.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/widgets/topology_tree.h"
#include "features/network/view_desktop/topology_desktop_view.h"
#include "tests/features/network/topology_test_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QScrollBar>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace qm::topologytest {
namespace {

// Tests how the network map is drawn and how its desktop panel behaves. The first test paints
// branches into images and reads pixels; another measures a single node's subtitle. The panel
// tests normally sign in, make the map, scan and then open a view on it, after which they tap
// nodes, wait for the dialog and compare widgets with what the model holds. Widgets are found by
// object name or property, and nodes are looked up again after a change instead of keeping old
// pointers. Dialogs are separate top-level windows, so helpers search the whole application for
// them.
TEST(TopologyTreeBranch, DropsFallOnTheColumnCentres) {
    auto paint = [](const QList<int>& widths, QSize size) {
        QImage img(size, QImage::Format_ARGB32);
        // On a transparent ground, a pixel with any alpha was drawn by the branch painter.
        img.fill(Qt::transparent);
        QPainter p(&img);
        paintTreeBranch(p, widths, QColor(0, 128, 0), size);
        // The painter must finish before the image it draws on is handed back.
        p.end();
        return img;
    };
    auto ink = [](const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) > 0; };
    // Columns 120 and 200: drops at 60 and 220, the bar between them at half height.
    const QImage two = paint({120, 200}, QSize(320, 40));
    // The centres come from the widths: 120 / 2 = 60 and 120 + 200 / 2 = 220, with the stub at 320
    // / 2 = 160. At height 40 the bar lies at y 20, so y 5 probes above it and y 35 below.
    EXPECT_TRUE(ink(two, 160, 5));   // down from the middle
    EXPECT_TRUE(ink(two, 60, 35));   // first drop
    EXPECT_TRUE(ink(two, 220, 35));  // second drop
    EXPECT_TRUE(ink(two, 140, 20));  // the bar
    EXPECT_FALSE(ink(two, 160, 35)); // no drop in the middle
    EXPECT_FALSE(ink(two, 20, 20));  // the bar ends at the first centre
    EXPECT_FALSE(ink(two, 300, 20)); // and at the last
    // One column: one straight line.
    const QImage one = paint({120}, QSize(120, 40));
    EXPECT_TRUE(ink(one, 60, 5));
    EXPECT_TRUE(ink(one, 60, 35));
    // Points to both sides at bar height stay empty, so a single column gets no bar.
    EXPECT_FALSE(ink(one, 30, 20));
    EXPECT_FALSE(ink(one, 90, 20));
    // No widths: only the stub from the top.
    const QImage none = paint({}, QSize(100, 40));
    EXPECT_TRUE(ink(none, 50, 5));
    EXPECT_FALSE(ink(none, 50, 35));
}

class TopologyScreensTest : public TopologyCloudFixture {
protected:
    void TearDown() override {
        // A dialog that a failed test left open would otherwise be found by the next test's
        // shownNodeDialog().
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
        // deleteLater() acts when the event loop runs, so events are drained here, while the map
        // and the rest of the base fixture still exist.
        test::drainEvents();
        TopologyCloudFixture::TearDown();
    }
    // The view works on the fixture's map by reference, so the returned view must go before the
    // map does. The function passed in stands in for a file chooser and hands back picked as it is
    // at that moment, which lets a test change the picture between two clicks.
    std::unique_ptr<TopologyDesktopView> openPanel() {
        auto view = std::make_unique<TopologyDesktopView>(
            *map, [this](QWidget*) -> QCoro::Task<std::optional<QByteArray>> { co_return picked; });
        view->resize(1100, 720);
        view->show();
        test::drainEvents();
        return view;
    }
    // Returns a list instead of the first match, so that a test can also check that a key appears
    // exactly once.
    static QList<TopologyNode*> nodes(QWidget* root, const QString& key) {
        QList<TopologyNode*> out;
        for (TopologyNode* n : root->findChildren<TopologyNode*>())
            if (n->property("nodeKey").toString() == key) out << n;
        return out;
    }
    // The node dialog shown now, if any.
    static QDialog* shownNodeDialog() {
        // Visibility counts too: a dialog that was closed may still exist as a hidden top-level
        // widget until it is deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->objectName() == QLatin1String("topoNodeDialog") && d->isVisible())
                return d;
        return nullptr;
    }
    // Waits for the dialog, since it need not be up when the tap returns. The result is null if
    // none came in time, so callers assert it before use.
    static QDialog* nodeDialog() {
        QDialog* found = nullptr;
        test::spinUntil([&] { return (found = shownNodeDialog()) != nullptr; });
        return found;
    }
    // True once no node dialog is shown, and none is after the events that follow.
    static bool nodeDialogGone() {
        if (!test::spinUntil([] { return !shownNodeDialog(); })) return false;
        test::drainEvents();
        return !shownNodeDialog();
    }
    // Gives an empty string without a toast, so a comparison fails cleanly instead of reading
    // through a null label.
    static QString toastText() {
        QLabel* t = currentAppToast();
        return t ? t->text() : QString();
    }
    // Empty by default, as if no file had been chosen.
    std::optional<QByteArray> picked;
};

// A node's subtitle keeps to two lines of its column, broken and cut between
// Myanmar syllables; a short one stands whole.
TEST(TopologyTreeNode, ASubtitleKeepsToTwoLinesCutBetweenSyllables) {
    const TopologyMetrics m;
    const QString longText = QString::fromUtf8("ရောက်တာနှင့် ချိတ်ဆက်မှု ပြတ်တောက်သွားပါသည် ခဏစောင့်ပြီး ထပ်စမ်းကြည့်ပါ");
    for (const QString& text : {longText, QString::fromUtf8("အော့ဖ်လိုင်း"), QStringLiteral("Online")}) {
        SCOPED_TRACE(text.toStdString());
        TopologyNode node(m, TopologyNode::Look{.icon = QStringLiteral("router"), .subtitle = text});
        node.show();
        auto* sub = node.findChild<WrappingLabel*>(QStringLiteral("topoNodeSubtitle"));
        ASSERT_TRUE(sub);
        // The label's text carries its own line breaks, so the lines can be counted without laying
        // anything out.
        const QStringList lines = sub->text().split(QLatin1Char('\n'));
        EXPECT_LE(lines.size(), 2);
        // Measured with the label's own font, as another font would give other widths.
        const QFontMetricsF fm(sub->font());
        for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), m.portColumn);
        // A text that fits must come back unchanged, without an added break or ellipsis.
        if (text != longText) {
            EXPECT_EQ(sub->text(), text);
            continue;
        }
        EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
        // The last line is a piece of the text up to the cut.
        const QString kept = lines.last().chopped(1).trimmed();
        // With the ellipsis (U+2026) chopped off, the last line is searched for in the full text
        // to find where the cut fell. If the piece starts at 20 and is 15 long, the cut is at 35,
        // and that position must not lie inside a syllable. A result of -1 would mean the line is
        // not a plain piece of the text.
        const qsizetype from = longText.indexOf(kept);
        ASSERT_GE(from, 0);
        EXPECT_FALSE(insideMyanmarSyllable(longText, int(from + kept.size())));
    }
}

TEST_F(TopologyScreensTest, TheTreeShowsPortsAccessPointsAndTheirCounts) {
    // Added before the scan, on the port that has a single access point, whose node should then
    // show 1.
    sim->router.addItem(QStringLiteral("/ip/hotspot/active"),
                        {{QStringLiteral("mac-address"), QStringLiteral("AA:00:00:00:00:01")},
                         {QStringLiteral("interface"), QStringLiteral("ether10")}});
    as(QStringLiteral("owner@s.test"));
    makeMap(*embedded);
    scan();
    // For these widths paintTreeBranch puts its drops at 100 and 260. That meets the column
    // centres only if the columns are really 200 and 120 wide, which is checked on the widgets
    // below.
    EXPECT_EQ(topologyPortWidths(*map), (QList<int>{200, 120}));
    auto view = openPanel();
    TopologyTree* tree = view->tree();
    ASSERT_TRUE(tree);
    QWidget* content = tree->content();
    QStringList ports, chips;
    QList<int> widths;
    // Names and widths are collected in one pass, so entry n of both lists belongs to the same
    // column.
    for (QWidget* c : content->findChildren<QWidget*>(QStringLiteral("topoPortColumn"))) {
        ports << c->property("port").toString();
        widths << c->width();
    }
    EXPECT_EQ(ports, (QStringList{QStringLiteral("ether2"), QStringLiteral("ether10")}));
    EXPECT_EQ(widths, (QList<int>{200, 120}));
    for (QWidget* c : content->findChildren<QWidget*>(QStringLiteral("topoChip")))
        chips << c->property("label").toString();
    // A port with two access points gets one chip with their count, and a port with one gets a
    // chip with its name. The switch node appears once, so the single access point has none.
    EXPECT_EQ(chips, (QStringList{QStringLiteral("2 Devices"), QStringLiteral("Yard AP")}));
    EXPECT_EQ(nodes(content, QStringLiteral("switch")).size(), 1);
    // The single access point carries its port's user count; the gateway shows none without Wi-Fi clients.
    const auto yard = nodes(content, QStringLiteral("ap-0011AABBCCFF"));
    ASSERT_EQ(yard.size(), 1);
    EXPECT_EQ(yard[0]->look().count, 1);
    EXPECT_EQ(yard[0]->look().title, QStringLiteral("Yard AP"));
    const auto gateway = nodes(content, QStringLiteral("gateway"));
    ASSERT_EQ(gateway.size(), 1);
    EXPECT_FALSE(gateway[0]->look().count);
    EXPECT_EQ(gateway[0]->look().badge, QStringLiteral("R"));
    EXPECT_TRUE(gateway[0]->hasShadow());
    EXPECT_EQ(nodes(content, QStringLiteral("internet"))[0]->hasShadow(), false);
    // Each node draws its own glyph: the internet a globe, the others by their icon words.
    EXPECT_EQ(nodes(content, QStringLiteral("internet"))[0]->look().icon, QStringLiteral("public"));
    EXPECT_EQ(gateway[0]->look().icon, topologyIconFor(QStringLiteral("router")));
    EXPECT_EQ(nodes(content, QStringLiteral("switch"))[0]->look().icon, topologyIconFor(QStringLiteral("hub")));
    EXPECT_EQ(yard[0]->look().icon, topologyIconFor(QStringLiteral("wifi")));
    EXPECT_EQ(nodes(content, QStringLiteral("port-ether2"))[0]->look().icon,
              topologyIconFor(QStringLiteral("ethernet")));
    {
        TopologyMetrics m;
        TopologyNode::Look globe;
        globe.icon = QStringLiteral("public");
        globe.colour = DesktopTheme::mapOnline;
        // The copy keeps the colour and all other settings, so a difference between the two
        // grabbed images can come only from the icon.
        TopologyNode::Look socket = globe;
        socket.icon = topologyIconFor(QStringLiteral("ethernet"));
        TopologyNode a(m, globe), b(m, socket);
        EXPECT_NE(a.grab().toImage(), b.grab().toImage());
    }
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("topoStatusText"))->text(), QStringLiteral("Gateway is online"));
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("topoClickHint")));

    // A photo replaces the icon and the shadow; broken bytes show the icon.
    ASSERT_EQ(run(map->saveNodePhoto(picture(80, 80), QStringLiteral("port-ether2"))).outcome, TopologyNodeError::none);
    // The tree takes up the new photo through events, so they are drained before the node is
    // looked up again.
    test::drainEvents();
    auto port = nodes(view->tree()->content(), QStringLiteral("port-ether2"));
    ASSERT_EQ(port.size(), 1);
    EXPECT_TRUE(port[0]->showsPhoto());
    EXPECT_FALSE(port[0]->hasShadow());
    TopologyMetrics m;
    TopologyNode::Look broken;
    broken.photo = QByteArray("broken");
    TopologyNode brokenNode(m, broken);
    EXPECT_FALSE(brokenNode.showsPhoto());
    EXPECT_TRUE(brokenNode.hasShadow());
}

TEST_F(TopologyScreensTest, TheStatusChipIsAPillCentredInTheToolbar) {
    as(QStringLiteral("owner@s.test"));
    makeMap(*embedded);
    scan();
    auto view = openPanel();
    test::drainEvents();
    auto* chip = view->findChild<QWidget*>(QStringLiteral("topoStatus"));
    ASSERT_TRUE(chip);
    QWidget* bar = chip->parentWidget();
    // A height equal to the size hint shows that the toolbar's layout did not stretch the chip.
    EXPECT_EQ(chip->height(), chip->sizeHint().height());
    EXPECT_LT(chip->height(), bar->height()) << "the chip does not fill the toolbar";
    // One pixel is allowed because centres are whole numbers. A chip 24 high in a bar 41 high sits
    // at y 8 and has its centre at 19, while the bar's centre is 20.
    EXPECT_LE(std::abs(chip->geometry().center().y() - bar->rect().center().y()), 1);
}

TEST_F(TopologyScreensTest, BeforeAnyRouterTheProgressShowsThenTapsSayNotReady) {
    // The session has no router selected, so the model is built here by hand.
    makeSession(std::nullopt);
    TopologyViewModelDeps deps;
    deps.probeAddress = [] { return QStringLiteral("127.0.0.1"); };
    deps.cloud.clock = &clock;
    // Points the model's support folder into the fixture's own directory.
    deps.appSupportDir = [this] { return dir.filePath(QStringLiteral("support")); };
    deps.scanNow = false;
    map = std::make_unique<TopologyViewModel>(routerVm->selection(), std::move(deps));
    // Puts the model in the middle of a scan without running one, so the progress widgets can be
    // read at a known step and reload is still blocked.
    map->updateLoadingStep(3);
    auto view = openPanel();
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("topoStep"))->text(), QStringLiteral("3 / 8"));
    EXPECT_EQ(view->findChild<QProgressBar*>(QStringLiteral("topoProgress"))->value(), 3);
    EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("topoReload"))->isEnabled());
    // With no router to read, the fetch ends in the error label. It must still end the loading
    // state, or reload would stay disabled.
    scan();
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("topoModel"))->text(), QStringLiteral("Error fetching data"));
    EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("topoReload"))->isEnabled());
    ASSERT_TRUE(view->tree());
    EXPECT_TRUE(view->tree()->content()->findChildren<QWidget*>(QStringLiteral("topoPortColumn")).isEmpty());
    // The branch under the gateway stays even without columns, which fits the painter's case of an
    // empty width list: a stub and nothing else.
    EXPECT_TRUE(view->tree()->content()->findChildren<QWidget*>(QStringLiteral("topoBranch")).size() == 1);
    // The tap is answered with a toast, as there is no router to store a name under.
    nodes(view->tree()->content(), QStringLiteral("gateway"))[0]->tap();
    test::drainEvents();
    EXPECT_EQ(toastText(), QStringLiteral("Select a router before naming nodes."));
}

// Runs one long sequence in which each part builds on the one before: a bad picture, a good one, a
// name with an icon, clearing that name, and last the access point's dialog. The first dialog
// stays open through both uploads and closes on Save.
TEST_F(TopologyScreensTest, TheNodeDialogNamesAndPhotographsANode) {
    as(QStringLiteral("owner@s.test"));
    makeMap(*embedded);
    scan();
    auto view = openPanel();
    // tap() calls the node directly, without the mouse; real clicks through the viewer have their
    // own test below.
    nodes(view->tree()->content(), QStringLiteral("port-ether2"))[0]->tap();
    QDialog* d = nodeDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("topoDialogTitle"))->text(), QStringLiteral("Port Settings"));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("topoDialogSubtitle"))->text(),
              QStringLiteral("Physical Interface: ether2"));
    // The pointer is kept because the same button later changes its text, once a photo is there.
    auto* upload = d->findChild<QPushButton*>(QStringLiteral("topoUpload"));
    EXPECT_EQ(upload->text(), QStringLiteral("Upload Photo"));
    EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("topoRemovePhoto"))->isVisible());
    // Nothing has been saved for this port yet, so the mark sits on the default icon of a port
    // key.
    EXPECT_TRUE(d->findChild<QToolButton*>(QStringLiteral("topoIcon_ethernet"))->property("marked").toBool());
    // The nine tiles, in order, fill the 460 of the content in one row, all of it shown.
    std::optional<QPoint> last;
    // Nine tiles of 44 with eight gaps of 8 make 396 + 64 = 460, the full width. Each tile
    // therefore starts 52 to the right of the one before, at the same height.
    for (const char* word : {"ethernet", "router", "hub", "switch", "wifi", "pc", "server", "tv", "phone"}) {
        auto* tile = d->findChild<QToolButton*>(QStringLiteral("topoIcon_") + QString::fromLatin1(word));
        ASSERT_TRUE(tile) << word;
        const QPoint at = tile->mapTo(d, QPoint(0, 0));
        // Whole in the dialog: no scrolling sideways.
        EXPECT_EQ(tile->visibleRegion().boundingRect().size(), tile->size()) << word;
        if (last) {
            EXPECT_EQ(at.y(), last->y()) << word;
            EXPECT_EQ(at.x(), last->x() + 44 + 8) << word;
        }
        last = at;
    }

    // A picture that is no picture: its text, and the dialog stays.
    picked = QByteArray("not a picture");
    upload->click();
    EXPECT_TRUE(test::spinUntil(
        [&] { return toastText() == QStringLiteral("That file is not a picture this app can read."); }));
    EXPECT_TRUE(d->isVisible());
    // Set before the click, because the upload takes whatever picked holds when it asks for a
    // file.
    picked = picture(1200, 900);
    upload->click();
    // The model is waited for first and the toast second, since the save runs on through the event
    // loop after the click returns.
    EXPECT_TRUE(test::spinUntil([&] { return map->photoFor(QStringLiteral("port-ether2")).has_value(); }));
    EXPECT_TRUE(test::spinUntil([&] { return toastText() == QStringLiteral("Saved"); }));
    test::drainEvents();
    EXPECT_EQ(upload->text(), QStringLiteral("Change photo"));
    EXPECT_TRUE(d->findChild<QPushButton*>(QStringLiteral("topoRemovePhoto"))->isVisible());
    {
        // Under the program's look "Remove Photo" is red text, not a filled button.
        d->setStyleSheet(DesktopTheme::styleSheet());
        // Lets the new style take effect before the button is grabbed.
        QApplication::processEvents();
        const QImage img = d->findChild<QPushButton*>(QStringLiteral("topoRemovePhoto"))
                               ->grab()
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
        int red = 0, accent = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Skips mostly transparent pixels, whose colour says little about what is seen.
                if (c.alpha() < 200) continue;
                // The accent must match exactly, which is enough to detect a filled background.
                if (c.rgb() == DesktopTheme::accent.rgb()) ++accent;
                // Red is a range, because smoothed letter edges blend with the ground: (200, 60,
                // 60) counts, while (200, 120, 120) does not.
                if (c.red() > 150 && c.green() < 110 && c.blue() < 110) ++red;
            }
        EXPECT_EQ(accent, 0);
        EXPECT_GT(red, 0);
        // The style is taken off again so that the rest of the test runs on the plain dialog.
        d->setStyleSheet(QString());
    }
    // With a photo in place no icon tile is marked, not even the default one marked before.
    for (QToolButton* t : d->findChildren<QToolButton*>()) {
        if (t->objectName().startsWith(QLatin1String("topoIcon_"))) {
            EXPECT_FALSE(t->property("marked").toBool());
        }
    }
    EXPECT_TRUE(d->findChild<QWidget*>(QStringLiteral("topoPreview"))->property("hasPhoto").toBool());

    // Save with a name and an icon; the dialog closes with its toast.
    d->findChild<QLineEdit*>(QStringLiteral("topoName"))->setText(QStringLiteral("Till"));
    d->findChild<QToolButton*>(QStringLiteral("topoIcon_pc"))->click();
    d->findChild<QPushButton*>(QStringLiteral("topoSave"))->click();
    // Waits until the model has the name; the drain after it lets the tree and the dialog catch
    // up.
    EXPECT_TRUE(
        test::spinUntil([&] { return map->nodeFor(QStringLiteral("port-ether2")).name == QStringLiteral("Till"); }));
    test::drainEvents();
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).icon, QStringLiteral("pc"));
    EXPECT_EQ(toastText(), QStringLiteral("Saved"));
    EXPECT_TRUE(nodeDialogGone());
    auto port = nodes(view->tree()->content(), QStringLiteral("port-ether2"));
    ASSERT_EQ(port.size(), 1);
    EXPECT_EQ(port[0]->look().title, QStringLiteral("Till"));

    // An empty name clears it: no title under the node, the port's name stays above it.
    nodes(view->tree()->content(), QStringLiteral("port-ether2"))[0]->tap();
    d = nodeDialog();
    ASSERT_TRUE(d);
    // The dialog opens with the saved name in its field, so clearing it is a real change.
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("topoName"))->text(), QStringLiteral("Till"));
    d->findChild<QLineEdit*>(QStringLiteral("topoName"))->clear();
    d->findChild<QPushButton*>(QStringLiteral("topoSave"))->click();
    EXPECT_TRUE(test::spinUntil([&] { return map->nodeFor(QStringLiteral("port-ether2")).name.isEmpty(); }));
    test::drainEvents();
    port = nodes(view->tree()->content(), QStringLiteral("port-ether2"));
    ASSERT_EQ(port.size(), 1);
    // The title label is missing altogether, not merely empty.
    EXPECT_FALSE(port[0]->findChild<QLabel*>(QStringLiteral("topoNodeTitle")));

    // The access point's dialog: its own name and MAC.
    nodes(view->tree()->content(), QStringLiteral("ap-0011AABBCCFF"))[0]->tap();
    d = nodeDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("topoDialogTitle"))->text(), QStringLiteral("Rename Access Point"));
    // The subtitle shows the MAC with its colons, although the node's key is made without them.
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("topoDialogSubtitle"))->text(),
              QStringLiteral("Yard AP  ·  00:11:AA:BB:CC:FF"));
    EXPECT_TRUE(d->findChild<QToolButton*>(QStringLiteral("topoIcon_wifi"))->property("marked").toBool());
}

// A node dialog opened on r1's map stays open while r2 is selected and
// scanned: neither its photo nor its name lands on r2's gateway.
TEST_F(TopologyScreensTest, ANodeDialogOfOneRouterSavesNothingOnTheRouterSelectedAfter) {
    as(QStringLiteral("owner@s.test"));
    makeMap(*embedded);
    scan();
    auto view = openPanel();
    ASSERT_FALSE(nodes(view->tree()->content(), QStringLiteral("gateway")).isEmpty());
    nodes(view->tree()->content(), QStringLiteral("gateway"))[0]->tap();
    QDialog* d = nodeDialog();
    ASSERT_TRUE(d);
    // The router changes while the dialog is still open, which is the situation under test.
    ASSERT_TRUE(select(QStringLiteral("r2")));
    scan();
    // Makes sure the map really holds r2 now; otherwise the checks at the end would prove nothing.
    ASSERT_EQ(map->lastLoadedRouter(), QStringLiteral("r2"));
    // QPointer turns null if the dialog is destroyed, so the test holds both for a panel that
    // closes the dialog on a router change and for one that leaves it open.
    QPointer<QDialog> dialog(d);
    const QString notReady = QStringLiteral("Select a router before naming nodes.");

    if (dialog && dialog->isVisible()) {
        picked = picture(640, 480);
        dialog->findChild<QPushButton*>(QStringLiteral("topoUpload"))->click();
        // The upload must be refused with the same text as a tap without a router, though a router
        // is selected: it is not the one this dialog was opened for.
        EXPECT_TRUE(test::spinUntil([&] { return toastText() == notReady; })) << toastText().toStdString();
        test::drainEvents();
    }
    // Checked again, because the dialog may have closed while events ran after the upload.
    if (dialog && dialog->isVisible()) {
        dialog->findChild<QLineEdit*>(QStringLiteral("topoName"))->setText(QStringLiteral("Front desk"));
        dialog->findChild<QPushButton*>(QStringLiteral("topoSave"))->click();
        EXPECT_TRUE(test::spinUntil([&] { return !shownNodeDialog(); }));
        test::drainEvents();
    }
    // Looks in four places for r2: the stored gateway document, the photo, the gateway's name in
    // the model, and the local cache.
    EXPECT_FALSE(stored(QStringLiteral("routers/r2/topology_nodes/gateway")));
    EXPECT_FALSE(map->photoFor(QStringLiteral("gateway")));
    EXPECT_TRUE(map->gatewayAlias().isEmpty());
    EXPECT_TRUE(cached(QStringLiteral("r2")).isEmpty());
}

// The map sits in a pan-and-zoom viewer: a click on a node there, as the
// toolbar's hint asks, opens the node's dialog; a drag that starts on a node pans.
TEST_F(TopologyScreensTest, AClickOnANodeInTheViewerOpensItsDialogAndADragPans) {
    as(QStringLiteral("owner@s.test"));
    makeMap(*embedded);
    scan();
    auto view = openPanel();
    TopologyTree* tree = view->tree();
    ASSERT_TRUE(tree);
    // Where a widget of the tree shows in the viewport, brought into view first.
    auto pointOf = [&](QWidget* w) {
        QWidget* content = tree->content();
        const QPointF scene =
            content->graphicsProxyWidget()->mapToScene(QPointF(w->mapTo(content, w->rect().center())));
        tree->centerOn(scene);
        test::drainEvents();
        return tree->mapFromScene(scene);
    };
    struct Case {
        const char* node;
        const char* title;
    };
    const Case cases[] = {
        {"gateway", "Gateway Settings"}, {"port-ether2", "Port Settings"}, {"ap-0011AABBCCFF", "Rename Access Point"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const auto found = nodes(view->tree()->content(), QString::fromLatin1(c.node));
        ASSERT_EQ(found.size(), 1);
        // The click goes to the viewport, not to the node, so it has to pass through the graphics
        // view and its proxy as a user's click would.
        QTest::mouseClick(view->tree()->viewport(), Qt::LeftButton, {}, pointOf(found[0]));
        QDialog* d = nodeDialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("topoDialogTitle"))->text(), QString::fromLatin1(c.title));
        d->findChild<QPushButton*>(QStringLiteral("topoCancel"))->click();
        // The old dialog must be gone before the next round, or nodeDialog() would return it at
        // once in place of the new one.
        ASSERT_TRUE(nodeDialogGone());
    }
    // The single access point's chip names it too.
    QWidget* chip = nullptr;
    // Of the two chips, the one counting devices leads to no single node, so the tappable property
    // picks the one that does.
    for (QWidget* c : view->tree()->content()->findChildren<QWidget*>(QStringLiteral("topoChip")))
        if (c->property("tappable").toBool()) chip = c;
    ASSERT_TRUE(chip);
    QTest::mouseClick(view->tree()->viewport(), Qt::LeftButton, {}, pointOf(chip));
    QDialog* d = nodeDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("topoDialogTitle"))->text(), QStringLiteral("Rename Access Point"));
    d->findChild<QPushButton*>(QStringLiteral("topoCancel"))->click();
    ASSERT_TRUE(nodeDialogGone());

    // A drag from the gateway pans the map and opens nothing.
    tree = view->tree();
    // pointOf captures tree by reference, so it works on the tree just fetched again above.
    const QPoint from = pointOf(nodes(tree->content(), QStringLiteral("gateway"))[0]);
    // Read after pointOf, whose centring moves the scroll bars itself; an earlier reading could
    // differ even without a pan.
    const QPoint scroll(tree->horizontalScrollBar()->value(), tree->verticalScrollBar()->value());
    // (80, 60) is 100 pixels in a straight line, too far to pass for a click, and the move is sent
    // in two steps, by way of the halfway point.
    const QPoint to = from + QPoint(80, 60);
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(tree->viewport(), from + QPoint(40, 30));
    QTest::mouseMove(tree->viewport(), to);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, to);
    // A dialog opened by mistake would get its chance to show here, before its absence is checked.
    test::drainEvents();
    EXPECT_FALSE(shownNodeDialog());
    // Both bars are compared as one point, so movement in one direction is enough.
    EXPECT_NE(QPoint(tree->horizontalScrollBar()->value(), tree->verticalScrollBar()->value()), scroll);
}

} // namespace
} // namespace qm::topologytest
