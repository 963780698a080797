/*
 * Builds the default error box; the fixed-text reports also pass through ShowApplicationError, so
 * they gain the same ending.
 */
#include "ErrorGuard.h"

#include "ApplicationTitle.h"
#include "MessageBoxes.h"

QString ErrorDisplayText(const QString& message) {
    // "abc" becomes "abc.", while "abc)" stays, as ')' (0x29) sorts below '.' (0x2E); back() needs
    // a non-empty text.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void ShowApplicationError(const QString& message) {
    ShowOkBox(ApplicationTitle(), TMsgDlgType::Error, ErrorDisplayText(message));
}

void ReportOutOfMemory() {
    ShowApplicationError(QStringLiteral("メモリが不足しています"));
}

void ReportUnknownError() {
    ShowApplicationError(QStringLiteral("予期しないエラーが発生しました"));
}
