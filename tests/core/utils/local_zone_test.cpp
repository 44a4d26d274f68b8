#include "core/utils/local_zone.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>

namespace local_zone_tests {

// Puts TZ back as it was, set or unset.
class SavedTz {
public:
    SavedTz() {
        if (qEnvironmentVariableIsSet("TZ")) saved_ = qgetenv("TZ");
    }
    ~SavedTz() {
        if (saved_)
            qputenv("TZ", *saved_);
        else
            qunsetenv("TZ");
    }

private:
    std::optional<QByteArray> saved_;
};

struct Local {
    QByteArray zone;
    QString text;
    int offset = 0;
};

Local localOf(qint64 msecs) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime();
    return {QTimeZone::systemTimeZoneId(), t.toString(Qt::ISODateWithMs), t.offsetFromUtc()};
}

TEST(LocalZone, AnUnsetTzNamesTheSystemZoneFileAndLocalTimesStayTheSame) {
    const SavedTz saved;
    const qint64 instants[] = {1'772'300'000'000LL, 1'751'328'000'000LL, 0};
    qunsetenv("TZ");
    QList<Local> before;
    for (const qint64 at : instants) before.append(localOf(at));

    qm::readLocalZoneOnce();
    EXPECT_EQ(qgetenv("TZ"), QByteArray(":/etc/localtime"));
    for (int i = 0; i < before.size(); ++i) {
        const Local after = localOf(instants[i]);
        EXPECT_EQ(after.zone, before[i].zone);
        EXPECT_EQ(after.text, before[i].text);
        EXPECT_EQ(after.offset, before[i].offset);
    }
}

TEST(LocalZone, ATzThatIsSetIsLeftAsItIs) {
    const SavedTz saved;
    for (const QByteArray& given : {QByteArray("Asia/Yangon"), QByteArray("")}) {
        qputenv("TZ", given);
        qm::readLocalZoneOnce();
        EXPECT_TRUE(qEnvironmentVariableIsSet("TZ"));
        EXPECT_EQ(qgetenv("TZ"), given);
    }
}

} // namespace local_zone_tests
