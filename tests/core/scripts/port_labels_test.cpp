#include "core/scripts/port_labels.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qm;

namespace port_labels_test {

QString repeated(const QString& piece, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

} // namespace port_labels_test

using namespace port_labels_test;

TEST(PortLabels, LabelTrimsTheNameAndFallsBackToThePort) {
    EXPECT_EQ(portLabelText(QStringLiteral("ether3"), QStringLiteral("  Room 12 ")),
              QString::fromUtf8("ether3 · Room 12"));
    for (const auto& name :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("   ")),
          std::optional<QString>(QString::fromUtf8("\u3000\uFEFF"))})
        EXPECT_EQ(portLabelText(QStringLiteral("ether3"), name), QStringLiteral("ether3"));
}

TEST(PortLabels, CleaningFoldsThePartsWhiteSpaceButNotNextLine) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("  Room\t  12\n"), QStringLiteral("Room 12")},
        {QStringLiteral("   "), QString()},
        {QString::fromUtf8("A\u3000\u00A0B\u2028C\u205FD"), QStringLiteral("A B C D")},
        // U+0085 is trimmed at the ends but is no inner white space.
        {QString::fromUtf8("\u0085A\u0085B\u0085"), QString::fromUtf8("A\u0085B")},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPortComment(c.in), c.out) << c.in.toStdString();
}

TEST(PortLabels, ProblemsCountCodePointsAndTestControlsFirst) {
    const QString bad = QStringLiteral("contains a control character, a quote or a backslash");
    const QString tooLong = QStringLiteral("longer than 40 characters");
    const QString emoji = QString::fromUtf8("\U0001F600");
    const struct {
        QString text;
        std::optional<QString> problem;
    } cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("Room 12"), std::nullopt},
        {repeated(QStringLiteral("a"), 40), std::nullopt},
        {QStringLiteral(" Room 12\n"), std::nullopt},
        {QStringLiteral("Room") + repeated(QStringLiteral(" "), 10) + repeated(QStringLiteral("b"), 35), std::nullopt},
        {repeated(emoji, 40), std::nullopt},
        {repeated(QStringLiteral("a"), 41), tooLong},
        {repeated(emoji, 41), tooLong},
        {QStringLiteral("Room\t12"), bad},
        {QStringLiteral("Ro\"om"), bad},
        {QStringLiteral("Ro\\om"), bad},
        {QString::fromUtf8("A\u0085B"), bad},
        {QString::fromUtf8("A\u007FB"), bad},
        {repeated(QStringLiteral("a"), 50) + QStringLiteral("\""), bad},
    };
    for (const auto& c : cases) EXPECT_EQ(portCommentProblem(c.text), c.problem) << c.text.toStdString();
}

TEST(PortLabels, NamesByInterfaceSkipRowsWithoutNameOrComment) {
    const RouterRows rows{
        {{QStringLiteral("name"), QStringLiteral("ether2")}, {QStringLiteral("comment"), QStringLiteral(" Room 2 ")}},
        {{QStringLiteral("name"), QStringLiteral("ether3")}, {QStringLiteral("comment"), QStringLiteral("   ")}},
        {{QStringLiteral("name"), QStringLiteral("ether4")}},
        {{QStringLiteral("comment"), QStringLiteral("orphan")}},
        {{QStringLiteral("name"), QStringLiteral("ether2")}, {QStringLiteral("comment"), QStringLiteral("Bar")}},
    };
    const auto names = portNameByInterface(rows);
    EXPECT_EQ(names.size(), 1);
    EXPECT_EQ(names.value(QStringLiteral("ether2")), QStringLiteral("Bar"));
}

TEST(PortLabels, NaturalOrderOfPortNames) {
    QStringList ports{QStringLiteral("ether10"), QStringLiteral("ether2"), QStringLiteral("ether1"),
                      QStringLiteral("sfp1"), QStringLiteral("Ether3")};
    std::sort(ports.begin(), ports.end(),
              [](const QString& a, const QString& b) { return comparePortNames(a, b) < 0; });
    EXPECT_EQ(ports, (QStringList{"ether1", "ether2", "Ether3", "ether10", "sfp1"}));
    const struct {
        const char* a;
        const char* b;
    } before[] = {{"ether10", "wlan1"}, {"port", "port1"},      {"ether01", "ether1"},
                  {"Ether1", "ether1"}, {"ether007", "ether8"}, {"ether2-a", "ether2-b"}};
    for (const auto& c : before) {
        EXPECT_LT(comparePortNames(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), 0) << c.a << " < " << c.b;
        EXPECT_GT(comparePortNames(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), 0) << c.b << " > " << c.a;
    }
    EXPECT_EQ(comparePortNames(QStringLiteral("ether1"), QStringLiteral("ether1")), 0);
}
