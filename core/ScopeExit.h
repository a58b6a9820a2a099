// Runs a clean-up when a scope ends, normally or by an exception.
#pragma once

#include <exception>
#include <utility>

namespace core {

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : FAction(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() noexcept(false) {
        // A clean-up that fails while an exception is already on its way must not replace it.
        if (std::uncaught_exceptions() > FExceptions) {
            try {
                FAction();
            } catch (...) {
            }
        } else {
            FAction();
        }
    }

private:
    F FAction;
    int FExceptions = std::uncaught_exceptions();
};

}  // namespace core
