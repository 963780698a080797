#pragma once

// Whether the clipboard offers a picture, and the picture, without the GUI
// thread ever waiting for another program.
//
// Where the clipboard's types come with the offer (Wayland) or its data lives
// in this process (this program's own copy, the offscreen platform), Qt's
// QClipboard answers at once and is asked directly. Under X11, with another
// program as the owner, each question goes to that owner: a worker thread
// with an X connection of its own asks it, with a time-out, and the answer
// comes back to the GUI thread as a queued call. Decoding always runs on a
// worker. A newer question supersedes an older one: only the newest answer
// is given.

#include "JpegCodec.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class TJobThread;
class TX11Selection;
struct TSelectionWait;

// A read's result: the opaque 32-bit picture, or the error that ended it.
struct TClipboardPicture {
    QImage Picture;
    std::exception_ptr Error;
};

class TClipboardReader : public QObject {
public:
    explicit TClipboardReader(QObject* parent = nullptr);
    // Stops the workers; a decode under way is waited for.
    ~TClipboardReader() override;

    // Finds out whether the clipboard offers a picture (ImageMimeType's rule)
    // and raises OnOffer with the answer: at once where nothing must be
    // asked of another program, else when the owner has answered or the
    // time-out has passed (no picture then).
    void CheckOffer();

    // Reads the clipboard's picture and raises OnPicture with it or with the
    // error: "未対応のクリップボード データです" when no picture is offered
    // or the owner sends none in time, JpegTooLargeMessage beyond MaxPixels.
    // An image object of this process is handed over before this returns;
    // anything else arrives later, with the busy cursor shown meanwhile. A
    // read under way is superseded.
    void ReadPicture();
    // Drops the read under way: its result is never raised.
    void CancelRead();
    // A read is under way.
    [[nodiscard]] bool Reading() const { return FReading; }
    // A read is under way and the clipboard has not changed since it began.
    [[nodiscard]] bool ReadingCurrent() const;

    // Whether questions go to another program through the X connection.
    [[nodiscard]] static bool AsksOwner();

    // The longest wait for each answer of the clipboard's owner.
    std::chrono::milliseconds Timeout{5000};
    // The largest picture taken.
    qint64 MaxPixels = kMaxPicturePixels;

    std::function<void(QObject* Sender, bool Offers)> OnOffer;
    std::function<void(QObject* Sender, const TClipboardPicture& Result)> OnPicture;

private:
    void StartRead(std::function<TClipboardPicture(const TSelectionWait&)> job);
    void Finished(quint64 job, const TClipboardPicture& result);
    void Answered(quint64 job, bool offers);
    void SetBusy(bool busy);

    // Each X connection is used only on its own worker thread; declared
    // before the threads, so they are stopped first.
    std::unique_ptr<TX11Selection> FCheckSelection;
    std::unique_ptr<TX11Selection> FReadSelection;
    std::unique_ptr<TJobThread> FCheckThread;
    std::unique_ptr<TJobThread> FReadThread;
    bool FReading = false;
    bool FBusy = false;
    quint64 FChanges = 0;     // clipboard changes seen
    quint64 FReadChanges = 0; // ... when the read under way began
};
