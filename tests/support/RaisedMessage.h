// What a call raises, for tests that compare the program's error messages.
#pragma once

#include "AppError.h"

#include <QString>

#include <functional>

// The message of the AppError `call` raises; empty when it raises none.
[[nodiscard]] inline QString RaisedMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppError& e) {
        return e.Message();
    }
    return {};
}
