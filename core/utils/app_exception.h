#pragma once

#include <QString>

#include <exception>
#include <string>

namespace qm {

// A failure that carries the English text users or logs see.
class AppException : public std::exception {
public:
    explicit AppException(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// A wait that passed its deadline. The text starts with "TimeoutException",
// which the error classifiers look for.
class TimeoutException : public AppException {
public:
    using AppException::AppException;
};

// The text of any caught exception.
QString exceptionText(const std::exception_ptr& error);

} // namespace qm
