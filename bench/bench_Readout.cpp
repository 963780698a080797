// The quality readout's latency on a 640 x 640 frame: from the frame's last
// move to the result on screen (the 100 ms quiet time included), and from a
// search started at once (as a new definition starts it) to its result, in
// the main window on the offscreen platform.
//
// Run from the build folder: ./bench/bench_Readout --benchmark_repetitions=5
// The caps: near the frame's size at quality 90 and 50, and one nothing fits.
//
// BM_ReadoutDuringDrag drags a 240 x 320 and a 640 x 640 frame over a
// photograph, one move every 16 ms (a mouse's rate of motion events), and
// times each result shown from the move it is for; its counters give the
// median and worst of these latencies during the drag, the share of moves
// whose result showed before the next move, and the latency after the last
// move (when the drag stops).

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

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 640;
// The frame moves between these two places of the picture.
constexpr int kPlaces[2][2] = {{0, 0}, {211, 157}};

// A photograph (Debian package plasma-workspace-wallpapers) for the drag;
// a photo-like picture stands in when it is not installed.
QImage DragPicture() {
    QFile file(QStringLiteral("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"));
    if (file.open(QIODevice::ReadOnly))
        if (const QImage photo = OpenJpeg(file.readAll()); !photo.isNull())
            return photo.copy(600, 300, 1400, 1200);
    std::fprintf(stderr, "%s cannot be read: a photo-like picture stands in\n",
                 qPrintable(file.fileName()));
    return MakePhotoLike(1400, 1200, 17);
}

// The main window holding `picture` and a width x height definition whose
// cap is that of the crop at the picture's origin at `quality`; 0: nothing
// fits.
std::unique_ptr<TfMain> MakeWindow(const QTemporaryDir& dir, const QImage& picture, int width,
                                   int height, int quality) {
    qint64 cap = 10;
    if (quality > 0) {
        JpegEncoder encoder(picture.copy(0, 0, width, height));
        cap = encoder.Encode(quality);
    }
    const QString ini = dir.filePath(QStringLiteral("zorvane.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return nullptr;
    file.write(QStringLiteral("[Setting]\r\nSelectedSize=B\r\n[SizeList]\r\nB=%1,%2,%3\r\n")
                   .arg(width)
                   .arg(height)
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

std::unique_ptr<TfMain> MakeWindow(const QTemporaryDir& dir, int quality) {
    return MakeWindow(dir, MakePhotoLike(kSide + 300, kSide + 200, 17), kSide, kSide, quality);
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

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A drag across the picture, one move each kMoveMs, with the cap near the
// frame's size at quality 75.
void BM_ReadoutDuringDrag(benchmark::State& state) {
    constexpr int kMoveMs = 16, kMoves = 60;
    const int width = int(state.range(0)), height = int(state.range(1));
    QTemporaryDir dir;
    auto w = MakeWindow(dir, DragPicture(), width, height, 75);
    if (w == nullptr || !w->Loaded() || !WaitShown(*w)) {
        state.SkipWithError("no window with a picture");
        return;
    }
    TGRectRange* frame = FrameOf(*w);
    TQualityReadout* readout = ReadoutOf(*w);
    QElapsedTimer clock;
    clock.start();
    qint64 lastMove = 0;
    std::vector<double> during, after;
    int moves = 0;
    bool dragging = false;
    double shownInDrag = 0;
    // A result is shown only for the frame's place now, so it answers the
    // latest move.
    QObject::connect(readout, &TQualityReadout::Shown, readout, [&](quint64) {
        const double ms = double(clock.nsecsElapsed() - lastMove) * 1e-6;
        if (dragging) {
            during.push_back(ms);
            ++shownInDrag;
        } else {
            after.push_back(ms);
        }
    });
    for (auto _ : state) {
        const qint64 start = clock.nsecsElapsed();
        dragging = true;
        for (int step = 0; step < kMoves; ++step) {
            // Back and forth, a few pixels a move, as a hand drags.
            const int phase = step % 40 < 20 ? step % 20 : 20 - step % 20;
            frame->SetBounds(8 + 9 * phase, 6 + 7 * phase, width, height);
            lastMove = clock.nsecsElapsed();
            ++moves;
            while (clock.nsecsElapsed() - lastMove < qint64(kMoveMs) * 1000000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        dragging = false;
        if (readout->Pending() && !WaitShown(*w)) {
            state.SkipWithError("no result after the drag");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed() - start) * 1e-9);
    }
    QObject::disconnect(readout, &TQualityReadout::Shown, readout, nullptr);
    state.counters["during_median_ms"] = Median(during);
    state.counters["during_worst_ms"] =
        during.empty() ? 0 : *std::max_element(during.begin(), during.end());
    state.counters["answered_share"] = moves > 0 ? shownInDrag / moves : 0;
    state.counters["after_last_ms"] = Median(after);
    TFSettings::SetDefaultSettingsPathOverride(QString());
}

} // namespace

BENCHMARK(BM_ReadoutDuringDrag)
    ->Args({240, 320})
    ->Args({640, 640})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadoutAfterLastMove)->Apply(ReadoutCases);
BENCHMARK(BM_ReadoutSearchAlone)->Apply(ReadoutCases);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
