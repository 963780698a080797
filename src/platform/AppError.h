#pragma once

#include <QString>
#include <exception>

// The one error type the program raises. Commands do not catch it; the guard
// around every Qt entry point hands its message to the default error display.
class AppError : public std::exception {
public:
    explicit AppError(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
    [[nodiscard]] const QString& Message() const noexcept { return FMessage; }
    [[nodiscard]] const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};
