#include "core/utils/routeros/remote_command_executor.h"

namespace qm {

namespace {

class UnavailableRemoteExecutor final : public CommandExecutor {
public:
    QCoro::Task<RouterRows> execute(QStringList, std::chrono::milliseconds) override {
        throw AppException(QStringLiteral("Remote command failed: remote mode is not available"));
        co_return RouterRows{};
    }
    QCoro::Task<> dispose() override { co_return; }
};

} // namespace

std::unique_ptr<CommandExecutor> makeRemoteCommandExecutor(QString, QString, QString, QString, Clock&) {
    return std::make_unique<UnavailableRemoteExecutor>();
}

} // namespace qm
