#include "ClipboardReader.h"

#include "AppError.h"
#include "ClipboardImage.h"
#include "X11Selection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>

#include <condition_variable>
#include <mutex>
#include <thread>

// One worker thread that runs the newest job it was given: starting a job
// abandons the one running (its waits end at once) and replaces one not yet
// begun. Jobs report through queued calls of their own.
class TJobThread {
public:
    using TJob = std::function<void(const TSelectionWait& wait, quint64 number)>;

    TJobThread() : FWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FThread([this] { Run(); }) {}

    ~TJobThread() {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
            FNewest.fetch_add(1);
        }
        Wake();
        FThread.join();
        if (FWake >= 0)
            ::close(FWake);
    }

    TJobThread(const TJobThread&) = delete;
    TJobThread& operator=(const TJobThread&) = delete;

    // The job's number.
    quint64 Start(TJob job) {
        quint64 number = 0;
        {
            const std::lock_guard lock(FMutex);
            number = FNewest.fetch_add(1) + 1;
            FPending = std::move(job);
            FPendingNumber = number;
        }
        Wake();
        return number;
    }

    void Cancel() {
        {
            const std::lock_guard lock(FMutex);
            FNewest.fetch_add(1);
            FPending = nullptr;
        }
        Wake();
    }

    [[nodiscard]] bool IsNewest(quint64 number) const { return FNewest.load() == number; }

private:
    void Wake() {
        FCondition.notify_one();
        if (FWake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
        }
    }

    void Run() {
        for (;;) {
            TJob job;
            quint64 number = 0;
            {
                std::unique_lock lock(FMutex);
                FCondition.wait(lock, [this] { return FStop || FPending != nullptr; });
                if (FStop)
                    return;
                job = std::move(FPending);
                FPending = nullptr;
                number = FPendingNumber;
            }
            TSelectionWait wait;
            wait.WakeFd = FWake;
            wait.Abandoned = [this, number] { return !IsNewest(number); };
            job(wait, number);
        }
    }

    const int FWake;
    std::mutex FMutex;
    std::condition_variable FCondition;
    TJob FPending;
    quint64 FPendingNumber = 0;
    bool FStop = false;
    std::atomic<quint64> FNewest{0};
    std::thread FThread; // last: started once everything above exists
};

namespace {

// The picture as the window takes it; the conversion is a copy of the whole
// bitmap, so it is done here rather than on the GUI thread.
TClipboardPicture OpaquePicture(const QImage& picture) {
    TClipboardPicture result;
    result.Picture = OpaqueRgb32(picture);
    if (result.Picture.isNull())
        result.Error = std::make_exception_ptr(
            AppError(PictureAllocationMessage(picture.width(), picture.height())));
    return result;
}

TClipboardPicture Failure() {
    return {QImage(), std::current_exception()};
}

// The most bytes taken for one picture: its largest pixels uncompressed
// (16-bit RGBA), and room for a header.
qint64 MaxTransferBytes(qint64 maxPixels) {
    return maxPixels * 8 + (1 << 20);
}

} // namespace

TClipboardReader::TClipboardReader(QObject* parent)
    : QObject(parent), FCheckSelection(std::make_unique<TX11Selection>()),
      FReadSelection(std::make_unique<TX11Selection>()),
      FCheckThread(std::make_unique<TJobThread>()), FReadThread(std::make_unique<TJobThread>()) {
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++FChanges; });
}

TClipboardReader::~TClipboardReader() {
    FReadThread.reset();
    FCheckThread.reset();
    SetBusy(false);
}

bool TClipboardReader::AsksOwner() {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           !QGuiApplication::clipboard()->ownsClipboard();
}

bool TClipboardReader::ReadingCurrent() const {
    return FReading && FReadChanges == FChanges;
}

void TClipboardReader::CheckOffer() {
    if (!AsksOwner()) {
        FCheckThread->Cancel();
        const bool offers = ClipboardOffersImage();
        if (OnOffer)
            OnOffer(this, offers);
        return;
    }
    TX11Selection* selection = FCheckSelection.get();
    const auto timeout = Timeout;
    FCheckThread->Start([this, selection, timeout](TSelectionWait wait, quint64 number) {
        wait.Timeout = timeout;
        const bool offers = !ImageMimeType(selection->Targets(wait)).isEmpty();
        if (wait.Abandoned())
            return;
        QMetaObject::invokeMethod(
            this, [this, number, offers] { Answered(number, offers); }, Qt::QueuedConnection);
    });
}

void TClipboardReader::Answered(quint64 job, bool offers) {
    if (!FCheckThread->IsNewest(job))
        return;
    if (OnOffer)
        OnOffer(this, offers);
}

void TClipboardReader::ReadPicture() {
    const qint64 maxPixels = MaxPixels;
    if (AsksOwner()) {
        TX11Selection* selection = FReadSelection.get();
        const auto timeout = Timeout;
        StartRead([selection, timeout, maxPixels](TSelectionWait wait) {
            wait.Timeout = timeout;
            const QString type = ImageMimeType(selection->Targets(wait));
            if (type.isEmpty())
                throw AppError(UnsupportedClipboardMessage());
            // A header beyond the limit ends the transfer as soon as it is in.
            bool headerSeen = false;
            QByteArray bytes = selection->Read(
                type, wait, MaxTransferBytes(maxPixels), [&](const QByteArray& soFar) {
                    if (!headerSeen && soFar.size() <= (4 << 20))
                        headerSeen = CheckPictureHeader(soFar, maxPixels);
                });
            if (bytes.isNull())
                throw AppError(UnsupportedClipboardMessage());
            return OpaquePicture(PictureFromBytes(std::move(bytes), maxPixels));
        });
        return;
    }
    // Qt answers from what it holds: the list of types, this process's own
    // data, or (Wayland) the owner's data through Qt's own bounded wait.
    TClipboardPicture now;
    QByteArray bytes;
    try {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        const QString type = data != nullptr ? ImageMimeType(data->formats()) : QString();
        if (type.isEmpty())
            throw AppError(UnsupportedClipboardMessage());
        if (type == QtImageMimeType()) {
            // Already a picture: nothing to decode, nothing to wait for.
            now.Picture = ReadImage(data);
        } else {
            bytes = data->data(type);
        }
    } catch (...) {
        now = Failure();
    }
    if (now.Error || !now.Picture.isNull()) {
        CancelRead();
        if (OnPicture)
            OnPicture(this, now);
        return;
    }
    StartRead([bytes = std::move(bytes), maxPixels](const TSelectionWait&) mutable {
        return OpaquePicture(PictureFromBytes(std::move(bytes), maxPixels));
    });
}

void TClipboardReader::StartRead(std::function<TClipboardPicture(const TSelectionWait&)> job) {
    FReading = true;
    FReadChanges = FChanges;
    SetBusy(true);
    FReadThread->Start([this, job = std::move(job)](const TSelectionWait& wait, quint64 number) {
        TClipboardPicture result;
        try {
            result = job(wait);
        } catch (...) {
            result = Failure();
        }
        if (wait.Abandoned())
            return;
        QMetaObject::invokeMethod(
            this, [this, number, result = std::move(result)] { Finished(number, result); },
            Qt::QueuedConnection);
    });
}

void TClipboardReader::Finished(quint64 job, const TClipboardPicture& result) {
    if (!FReading || !FReadThread->IsNewest(job))
        return;
    FReading = false;
    SetBusy(false);
    if (OnPicture)
        OnPicture(this, result);
}

void TClipboardReader::CancelRead() {
    if (!FReading)
        return;
    FReading = false;
    FReadThread->Cancel();
    SetBusy(false);
}

void TClipboardReader::SetBusy(bool busy) {
    if (busy == FBusy)
        return;
    FBusy = busy;
    // The window keeps answering meanwhile: the arrow with the busy sign,
    // not the wait cursor.
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}
