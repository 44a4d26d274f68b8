#pragma once

#include <exception>

namespace qm {

// Whether `error` holds one of the exception types `E...` (or a type derived from one).
template <typename E, typename... More>
bool isExceptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {}
    if constexpr (sizeof...(More) > 0) {
        return isExceptionOf<More...>(error);
    } else {
        return false;
    }
}

} // namespace qm
