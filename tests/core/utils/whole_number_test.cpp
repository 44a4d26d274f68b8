#include "core/utils/whole_number.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct WholeCase {
    const char* text;
    std::optional<int> asInt;
    std::optional<qint64> asWide;
};

TEST(WholeNumber, ReadsWholeNumbersAndRefusesWhatDoesNotFit) {
    const WholeCase cases[] = {
        {"42", 42, 42},
        {"  7\t", 7, 7},
        {"-12", -12, -12},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", std::nullopt, 2147483648LL},
        {"-2147483649", std::nullopt, -2147483649LL},
        {"9223372036854775808", std::nullopt, std::nullopt},
    };
    for (const WholeCase& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(wholeNumberIn<int>(text), c.asInt) << c.text;
        EXPECT_EQ(wholeNumberIn<qint64>(text), c.asWide) << c.text;
    }
}

} // namespace
} // namespace qm
