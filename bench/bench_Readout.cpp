// The quality readout's latency on a 640 x 640 frame: from the frame's last
// move to the result on screen (the 100 ms quiet time included), and from a
// search started at once (as a new definition starts it) to its result, in
// the main window on the offscreen platform.
//
// Run from the build folder: ./bench/bench_Readout --benchmark_repetitions=5
// The caps: near the frame's size at quality 90 and 50, and one nothing fits.

#include "BenchSupport.h"
#include "JpegCodec.h"
#include "QualityReadout.h"
#include "TaviImgLib.h"
#include "TestPictures.h"
#include "uMain.h"
#include "uSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kSide = 640;
// The frame moves between these two places of the picture.
constexpr int kPlaces[2][2] = {{0, 0}, {211, 157}};

// The main window holding a photo-like picture and a 640 x 640 definition
// whose cap is that of the first place's crop at `quality`; 0: nothing fits.
std::unique_ptr<TfMain> MakeWindow(const QTemporaryDir& dir, int quality) {
    const QImage picture = MakePhotoLike(kSide + 300, kSide + 200, 17);
    qint64 cap = 10;
    if (quality > 0) {
        JpegEncoder encoder(picture.copy(0, 0, kSide, kSide));
        cap = encoder.Encode(quality);
    }
    const QString ini = dir.filePath(QStringLiteral("zorvane.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    file.write(QStringLiteral("[Setting]\r\nSelectedSize=B\r\n[SizeList]\r\nB=%1,%1,%2\r\n")
                   .arg(kSide)
                   .arg(cap)
                   .toLatin1());
    file.close();
    TFSettings::SetDefaultSettingsPathOverride(ini);
    auto w = std::make_unique<TfMain>();
    w->show();
    QGuiApplication::clipboard()->setImage(picture);
    w->actEditPasteExecute(w->findChild<QAction*>(QStringLiteral("actEditPaste")));
    return w;
}

// The window's readout and selection frame, as a user meets them.
TQualityReadout* ReadoutOf(const TfMain& w) {
    return w.findChild<TQualityReadout*>(QStringLiteral("pnlReadout"));
}
TGRectRange* FrameOf(const TfMain& w) {
    const auto* paint = w.findChild<TExPaintBox*>(QStringLiteral("pntPaint"));
    for (TGObject* object : paint->Objects())
        if (auto* frame = dynamic_cast<TGRectRange*>(object))
            return frame;
    return nullptr;
}

// Runs the event loop until the readout shows a result; false after 60 s.
bool WaitShown(const TfMain& w) {
    QElapsedTimer guard;
    guard.start();
    const TQualityReadout* readout = ReadoutOf(w);
    while (readout->Pending()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (guard.elapsed() > 60000)
            return false;
    }
    return true;
}

// afterMove: the frame moves, then the quiet time, the search and the
// result; otherwise the search starts at once.
void Latency(benchmark::State& state, bool afterMove) {
    const int quality = int(state.range(0));
    QTemporaryDir dir;
    auto w = MakeWindow(dir, quality);
    if (w == nullptr || !w->Loaded() || !WaitShown(*w)) {
        state.SkipWithError("no window with a picture");
        return;
    }
    TGRectRange* frame = FrameOf(*w);
    int place = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (afterMove) {
            place = 1 - place;
            frame->SetBounds(kPlaces[place][0], kPlaces[place][1], kSide, kSide);
        } else {
            ReadoutOf(*w)->Restart();
        }
        if (!WaitShown(*w)) {
            state.SkipWithError("no result");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
    }
    TFSettings::SetDefaultSettingsPathOverride(QString());
}

void BM_ReadoutAfterLastMove(benchmark::State& state) {
    Latency(state, true);
}
void BM_ReadoutSearchAlone(benchmark::State& state) {
    Latency(state, false);
}

// The frame's quality at 90, 50 and 0 (none fits), timed by Latency itself.
void ReadoutCases(benchmark::internal::Benchmark* b) {
    b->ArgName("quality")->Arg(90)->Arg(50)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ReadoutAfterLastMove)->Apply(ReadoutCases);
BENCHMARK(BM_ReadoutSearchAlone)->Apply(ReadoutCases);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
