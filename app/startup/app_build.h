#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;

// The build text ("version+build"), unknown until the first successful read.
class AppBuild {
public:
    struct VersionInfo {
        QString version;
        QString buildNumber;
    };
    using Provider = std::function<QCoro::Task<VersionInfo>()>;

    // version + "+" + build; the version alone when the build is empty; none for an empty version.
    static std::optional<QString> format(const QString& version, const QString& buildNumber);
    // The build text, or starts the one read of the run (at most 5 s) and gives it.
    static QCoro::Task<std::optional<QString>> load();
    // The build text when known.
    static std::optional<QString> text();

    // Seams for tests: where the version comes from and which clock bounds it.
    static void setProvider(Provider provider);
    static void setClock(Clock* clock);
    static void resetForTests();
};

} // namespace qm
