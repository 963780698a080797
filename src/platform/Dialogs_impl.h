/*
 * Turns whatever a callback throws into one error box, with the text chosen by exception type.
 */
#pragma once

#include "AppError.h"

#include <new>
#include <utility>

void ReportUnknownError();
void ReportOutOfMemory();

template <class F> void Guard(F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (const AppError& e) {
        ShowApplicationError(e.Message());
    } catch (const std::bad_alloc&) {
        /* Must precede std::exception, its base class, which would otherwise catch it first. */
        ReportOutOfMemory();
    } catch (const std::exception& e) {
        ShowApplicationError(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportUnknownError();
    }
}
