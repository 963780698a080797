#pragma once

#include "AppError.h"

#include <QString>

#include <exception>
#include <new>
#include <utility>

// The text the default error display shows: a full stop is appended when the
// last character's code is above that of ".".
[[nodiscard]] QString ErrorDisplayText(const QString& message);

// The application's default error display: caption = application title,
// error icon, one OK button.
void ShowApplicationError(const QString& message);

// The default error display's texts for errors that carry no message.
void ReportOutOfMemory();
void ReportUnknownError();

// Runs an entry point that Qt calls. Qt forbids exceptions through its event
// loop, so every error ends up in the default error display here.
template <class F> void Guard(F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (const AppError& e) {
        ShowApplicationError(e.Message());
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
    } catch (const std::exception& e) {
        ShowApplicationError(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportUnknownError();
    }
}
