#pragma once

#include "core/utils/app_exception.h"

#include <QString>

#include <exception>
#include <utility>
#include <variant>

namespace qm {

// Why a service call failed: the kind to decide on, and the text to show or
// log, secrets already redacted.
struct Failure {
    FailureKind kind = FailureKind::general;
    QString text;

    bool operator==(const Failure&) const = default;
};

// The failure of a caught exception: its kind and its redacted text (failureText).
Failure failureOf(const std::exception_ptr& error);

// What a service call gives: its value, or its failure. The language's
// std::expected needs C++23; this is the part of it the services use.
template <typename T>
class Outcome {
public:
    Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }
    // Only when !ok().
    const Failure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

// A call that gives no value: done, or its failure.
template <>
class Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const Failure& failure() const { return failure_; }

private:
    Failure failure_;
    bool failed_ = false;
};

} // namespace qm
