#pragma once

// The X11 CLIPBOARD selection read through a connection of its own.
//
// On X11 the clipboard's content stays with the program that owns it; every
// question is a request to that program, which may answer late or never.
// This connection is used on a worker thread only, so an owner that does not
// answer holds up nothing but that thread, and every wait ends after a
// time-out or as soon as the one who asked no longer wants the answer.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// How one question waits for the owner.
struct TSelectionWait {
    // The longest wait for each answer (the reply to the conversion and each
    // piece of an incremental transfer).
    std::chrono::milliseconds Timeout{5000};
    // Readable when Abandoned() may have turned true; -1 for none.
    int WakeFd = -1;
    // True once the answer is no longer wanted; unset: always wanted.
    std::function<bool()> Abandoned;
};

class TX11Selection {
public:
    // Sees each part of a transfer as it grows; may raise to end it.
    using TProgress = std::function<void(const QByteArray& soFar)>;

    // Connects to the display in $DISPLAY on first use, and again after the
    // connection broke.
    TX11Selection();
    ~TX11Selection();
    TX11Selection(const TX11Selection&) = delete;
    TX11Selection& operator=(const TX11Selection&) = delete;

    // The owner's targets by atom name. Empty when the clipboard has no
    // owner, the owner refuses, does not answer in time, or the wait is
    // abandoned.
    [[nodiscard]] QStringList Targets(const TSelectionWait& wait);

    // The clipboard's content converted to `target`, received in pieces when
    // the owner sends it incrementally (INCR). Null when the owner refuses or
    // stops answering, the wait is abandoned, or the content grows beyond
    // `maxBytes`.
    [[nodiscard]] QByteArray Read(const QString& target, const TSelectionWait& wait,
                                  qint64 maxBytes, const TProgress& progress = {});

private:
    struct TConnection;
    [[nodiscard]] TConnection* Connection();

    std::unique_ptr<TConnection> FConnection;
};
