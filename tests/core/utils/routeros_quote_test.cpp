#include "core/utils/routeros_quote.h"

#include <gtest/gtest.h>

TEST(RosQuote, EscapesEverythingThatCouldEndOrChangeTheLiteral) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral("\"plain\"")},
        {QStringLiteral("a\"b"), QStringLiteral("\"a\\\"b\"")},
        {QStringLiteral("back\\slash"), QStringLiteral("\"back\\\\slash\"")},
        {QStringLiteral("$var"), QStringLiteral("\"\\$var\"")},
        {QStringLiteral("line\nnext\r\t"), QStringLiteral("\"line\\nnext\\r\\t\"")},
        {QString(QChar(0x01)), QStringLiteral("\"\\01\"")},
        {QStringLiteral("[x];{y}"), QStringLiteral("\"[x];{y}\"")},
        {QString::fromUtf8("မြန်မာ"), QString::fromUtf8("\"မြန်မာ\"")},
        {QString(), QStringLiteral("\"\"")},
    };
    for (const auto& c : cases) EXPECT_EQ(qm::rosQuote(c.in), c.out) << c.in.toStdString();
}
