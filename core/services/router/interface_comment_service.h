#pragma once

#include "core/utils/app_exception.h"
#include "core/routeros/check_reads.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

// The member lacks "router.admin".
class PortNameDenied : public AppException {
public:
    PortNameDenied()
        : AppException(
              QStringLiteral("Your account does not have permission to do this (router.admin). Ask a shop admin.")) {}
};

// The reasons a port name is refused, caught as one kind by the port-name dialogs.
class PortNameRefused : public AppException {
public:
    using AppException::AppException;
};

class PortCommentInvalid : public PortNameRefused {
public:
    explicit PortCommentInvalid(QString problem)
        : PortNameRefused(QStringLiteral("PortCommentInvalid(") + problem + QLatin1Char(')')),
          problem_(std::move(problem)) {}
    const QString& problem() const { return problem_; }

private:
    QString problem_;
};

class PortIsBridge : public PortNameRefused {
public:
    explicit PortIsBridge(QString name)
        : PortNameRefused(QStringLiteral("PortIsBridge(") + name + QLatin1Char(')')), name_(std::move(name)) {}
    const QString& name() const { return name_; }

private:
    QString name_;
};

// The present comment is a marker the application's scripts and audits rely on.
class PortCommentStamped : public PortNameRefused {
public:
    PortCommentStamped(QString name, QString comment)
        : PortNameRefused(QStringLiteral("PortCommentStamped(") + name + QStringLiteral(", \"") + comment +
                          QStringLiteral("\")")),
          name_(std::move(name)), comment_(std::move(comment)) {}
    const QString& name() const { return name_; }
    const QString& comment() const { return comment_; }

private:
    QString name_;
    QString comment_;
};

class InterfaceNotFound : public AppException {
public:
    explicit InterfaceNotFound(QString name)
        : AppException(QStringLiteral("No interface named ") + name + QStringLiteral(" on the router.")),
          name_(std::move(name)) {}
    const QString& name() const { return name_; }

private:
    QString name_;
};

// Whether the signed-in member holds a permission, by its wire name.
using PermissionCheck = std::function<bool(const QString& permission)>;

// Writes a port's human name as the interface's comment.
class ShopPermissionScope;

class InterfaceCommentService {
public:
    static constexpr std::chrono::milliseconds kDeadline{15'000};

    // Completes once the router has the comment; fails with the exceptions above
    // or the channel's own error. Nothing is written unless every check passes.
    static QCoro::Task<> setComment(RouterCommandFn channel, QString name, QString comment, PermissionCheck can);
    // The same on a channel, with the member's standing (which outlives the call).
    static QCoro::Task<> setComment(CommandExecutorService& channel, QString name, QString comment,
                                    const ShopPermissionScope& standing);

    // The port-name rules the service checks with.
    static QString cleanPortComment(const QString& text);
    static std::optional<QString> portCommentProblem(const QString& text);
};

} // namespace qm
