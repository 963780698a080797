// One drag step of the frame on the paint box: the move that invalidates the
// frame's old and new rectangles, then the repaint Qt makes of them, on a
// 100-megapixel picture at 1:1 and zoomed to fit the view, against a 640 x 480
// picture. The paint box sits at its content size in a scroll area with the
// main window's view size, shown on the offscreen platform. Then the zoom
// itself on the 100-megapixel picture in a maximised window's view: the first
// paint after a fit (the reduced pictures built), and each later step along
// the zoom ladder.
//
// Run from the build folder: ./bench/bench_PaintBox --benchmark_repetitions=5
// The ratio benchmarks give large / small, each step on both in turn.

#include "BenchSupport.h"
#include "TaviImgLib.h"
#include "TestPictures.h"

#include <QApplication>
#include <QScrollArea>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The view of the default main window.
constexpr QSize kViewSize(500, 480);
constexpr QSize kSmall(640, 480);
constexpr QSize kLarge(12000, 8400);
// The view of a maximised window on a 1920 x 1080 screen.
constexpr QSize kMaximisedView(1905, 980);

const QImage& Picture(QSize size) {
    static std::map<std::pair<int, int>, QImage> pictures;
    QImage& picture = pictures[{size.width(), size.height()}];
    if (picture.isNull())
        picture = MakePhotoLike(size.width(), size.height(), 5);
    return picture;
}

// Everything a posted repaint needs, delivered now.
void DeliverPaints() {
    QCoreApplication::sendPostedEvents();
}

// Shows the view with its viewport at viewSize: the scroll bars and the
// frame take their share, so it grows until the viewport itself has it.
void ShowAtViewSize(QScrollArea& view, QSize viewSize) {
    view.resize(viewSize);
    view.show();
    for (int i = 0; i < 3; ++i) {
        DeliverPaints();
        QCoreApplication::processEvents();
        view.resize(view.size() + viewSize - view.viewport()->size());
    }
}

class TDragScene {
public:
    TDragScene(QSize pictureSize, bool fit) {
        FView.setWidgetResizable(false);
        FBox = new TExPaintBox;
        FBox->SetBitmap(Picture(pictureSize));
        FBox->SetScale(fit ? FitScale(pictureSize, kViewSize) : TViewScale());
        FBox->resize(FBox->ContentSize());
        FView.setWidget(FBox);
        ShowAtViewSize(FView, kViewSize);

        FFrame = new TGRectRange(FBox);
        FFrame->SetArea(TRect{0, 0, pictureSize.width(), pictureSize.height()});
        FFrame->SetResizable(false);
        FFrame->SetBounds(100, 80, 240, 320);
        FBox->OnPaint = [this](TExPaintBox*) { ++FPaints; };
        // Pressed in the middle of the frame's rectangle on screen.
        const TRect onScreen = FBox->WidgetRectOf(FFrame);
        FPress = QPoint((onScreen.Left + onScreen.Right) / 2, (onScreen.Top + onScreen.Bottom) / 2);
        FBox->MouseDown(Qt::LeftButton, {Qt::NoModifier, Qt::LeftButton}, FPress.x(), FPress.y());
        // The first paints, and at zoom-out the reduced pictures, come first.
        FBox->update();
        DeliverPaints();
        QCoreApplication::processEvents();
    }

    // One move by one widget pixel, back and forth, and the repaint it asks for.
    // False when the frame did not move or nothing was painted.
    bool Step() {
        const int left = FFrame->Left();
        const int paints = FPaints;
        FForth = !FForth;
        FBox->MouseMove({Qt::NoModifier, Qt::LeftButton}, FPress.x() + (FForth ? 1 : 0),
                        FPress.y());
        DeliverPaints();
        return FFrame->Left() != left && FPaints > paints;
    }

    [[nodiscard]] double Factor() const { return FBox->Scale().Factor(); }

private:
    QScrollArea FView;
    TExPaintBox* FBox = nullptr;
    TGRectRange* FFrame = nullptr;
    QPoint FPress;
    int FPaints = 0;
    bool FForth = false;
};

// Made on first use, freed before the application object.
std::map<std::tuple<int, int, bool>, std::unique_ptr<TDragScene>> gScenes;

TDragScene& Scene(QSize size, bool fit) {
    auto& scene = gScenes[{size.width(), size.height(), fit}];
    if (!scene)
        scene = std::make_unique<TDragScene>(size, fit);
    return *scene;
}

QSize SizeArg(std::int64_t index) {
    return index == 0 ? kSmall : kLarge;
}

void BM_DragStep(benchmark::State& state) {
    TDragScene& scene = Scene(SizeArg(state.range(0)), state.range(1) != 0);
    state.counters["scale"] = scene.Factor();
    for (auto _ : state)
        if (!scene.Step()) {
            state.SkipWithError("the drag step moved or painted nothing");
            break;
        }
}

// Both pictures in turn in every iteration, so drift of the machine hits both
// alike.
void BM_DragStep_Ratio(benchmark::State& state) {
    const bool fit = state.range(0) != 0;
    TDragScene& small = Scene(kSmall, fit);
    TDragScene& large = Scene(kLarge, fit);
    double smallTime = 0;
    double largeTime = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool a = small.Step();
        const auto t1 = std::chrono::steady_clock::now();
        const bool b = large.Step();
        const auto t2 = std::chrono::steady_clock::now();
        if (!a || !b) {
            state.SkipWithError("a drag step moved or painted nothing");
            break;
        }
        smallTime += std::chrono::duration<double>(t1 - t0).count();
        largeTime += std::chrono::duration<double>(t2 - t1).count();
    }
    if (smallTime > 0)
        state.counters["large/small"] = largeTime / smallTime;
}

BENCHMARK(BM_DragStep)
    ->ArgNames({"large", "fit"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1);
BENCHMARK(BM_DragStep_Ratio)
    ->ArgNames({"fit"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);

// A paint box in a view of the maximised window's size, zoomed and painted
// as the window does it: the new scale, the box sized to it, the visible part
// painted at once.
class TZoomScene {
public:
    explicit TZoomScene(QSize pictureSize) : FPictureSize(pictureSize) {
        FView.setWidgetResizable(false);
        FView.setAlignment(Qt::AlignCenter);
        FBox = new TExPaintBox;
        FView.setWidget(FBox);
        ShowAtViewSize(FView, kMaximisedView);
        FFit = FitScale(pictureSize, kMaximisedView);
    }

    // The picture given anew, at 1:1 and painted: no reduced picture kept.
    void Load() {
        FBox->SetBitmap(Picture(FPictureSize));
        ZoomTo(TViewScale());
    }
    void ZoomTo(const TViewScale& scale) {
        FBox->SetScale(scale);
        FBox->resize(FBox->ContentSize());
        FBox->repaint();
    }
    [[nodiscard]] const TViewScale& Fit() const { return FFit; }

private:
    QScrollArea FView;
    TExPaintBox* FBox = nullptr;
    QSize FPictureSize;
    TViewScale FFit;
};

// Made on first use, freed before the application object.
std::unique_ptr<TZoomScene> gZoomScene;

TZoomScene& ZoomScene() {
    if (!gZoomScene)
        gZoomScene = std::make_unique<TZoomScene>(kLarge);
    return *gZoomScene;
}

// Ctrl+9 on a 100-megapixel picture just opened: the reduced pictures down to
// the fit's level are built, and the view painted from them.
void BM_FirstPaintAfterFit(benchmark::State& state) {
    TZoomScene& scene = ZoomScene();
    for (auto _ : state) {
        state.PauseTiming();
        scene.Load();
        state.ResumeTiming();
        scene.ZoomTo(scene.Fit());
    }
    state.counters["fit"] = scene.Fit().Factor();
}

// After the fit, the steps along the ladder up to 8x and back down to the
// fit and below to 1/64, one step an iteration.
void BM_ZoomStep(benchmark::State& state) {
    TZoomScene& scene = ZoomScene();
    scene.Load();
    scene.ZoomTo(scene.Fit());
    std::vector<TViewScale> way;
    for (TViewScale s = scene.Fit(); way.empty() || s != way.back(); s = NextZoomStop(s, 1))
        way.push_back(s);
    for (std::size_t i = way.size() - 1; i-- > 0;)
        way.push_back(way[i]);
    for (TViewScale s = NextZoomStop(scene.Fit(), -1); s != way.back(); s = NextZoomStop(s, -1))
        way.push_back(s);
    // Once along the way, so that what each stop builds for itself is built.
    for (const TViewScale& s : way)
        scene.ZoomTo(s);
    std::size_t next = 0;
    double slowest = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.ZoomTo(way[next]);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        slowest = std::max(slowest, took);
        next = (next + 1) % way.size();
    }
    state.counters["slowest_ms"] = slowest * 1000.0;
}

BENCHMARK(BM_FirstPaintAfterFit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

int main(int argc, char** argv) {
    // The scenes' widgets go before the application.
    return RunQtBenchmarks(argc, argv, [] {
        gScenes.clear();
        gZoomScene.reset();
    });
}
