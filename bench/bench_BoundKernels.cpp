// The size bounds' AVX2 set-up kernels on a 240 x 320 and a 640 x 640
// crop: the colour conversion of every row, the DCT of the luma plane and
// the chroma downsampling, each with its time per 8 x 8 block of the plane
// it works on.
//
// Run from a Release build folder: ./bench/bench_BoundKernels

#include "JpegBoundKernels.h"
#include "TestPictures.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)

namespace {

// A photo-like crop's Y, Cb and Cr planes, each wide enough for whole blocks.
struct TPlanes {
    int Wide = 0, High = 0;
    QImage Crop;
    std::vector<std::uint8_t> Y, Cb, Cr;
    TPlanes(int wide, int high)
        : Wide(wide), High(high), Crop(MakePhotoLike(wide, high, 3)),
          Y(std::size_t(wide) * std::size_t(high)), Cb(Y.size()), Cr(Y.size()) {
        for (int row = 0; row < high; ++row) {
            const std::size_t at = std::size_t(row) * std::size_t(wide);
            ConvertRowAvx2(reinterpret_cast<const QRgb*>(Crop.constScanLine(row)), wide,
                           Y.data() + at, Cb.data() + at, Cr.data() + at);
        }
    }
    [[nodiscard]] std::int64_t Blocks() const { return std::int64_t(Wide / 8) * (High / 8); }
};

const TPlanes& Planes(int wide, int high) {
    static const TPlanes small(240, 320), large(640, 640);
    return wide == small.Wide && high == small.High ? small : large;
}

bool SkipWithoutAvx2(benchmark::State& state) {
    if (BoundKernelsUseAvx2())
        return false;
    state.SkipWithError("this processor has no AVX2");
    return true;
}

// The time per block, printed with its unit ("35.9ns").
void PerBlock(benchmark::State& state, std::int64_t blocks) {
    state.counters["per_block"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_ConvertRowAvx2(benchmark::State& state) {
    if (SkipWithoutAvx2(state))
        return;
    const TPlanes& p = Planes(int(state.range(0)), int(state.range(1)));
    std::vector<std::uint8_t> y(std::size_t(p.Wide)), cb(y.size()), cr(y.size());
    for (auto _ : state) {
        for (int row = 0; row < p.High; ++row) {
            ConvertRowAvx2(reinterpret_cast<const QRgb*>(p.Crop.constScanLine(row)), p.Wide,
                           y.data(), cb.data(), cr.data());
            benchmark::DoNotOptimize(y.data());
            benchmark::DoNotOptimize(cb.data());
            benchmark::DoNotOptimize(cr.data());
        }
    }
    PerBlock(state, p.Blocks());
}

void BM_TransformPlaneAvx2(benchmark::State& state) {
    if (SkipWithoutAvx2(state))
        return;
    const TPlanes& p = Planes(int(state.range(0)), int(state.range(1)));
    std::vector<float> out(std::size_t(p.Blocks()) * 64);
    std::vector<std::uint8_t> last(std::size_t(p.Blocks()));
    for (auto _ : state) {
        TransformPlaneAvx2(p.Y.data(), p.Wide, p.Wide / 8, p.High / 8, 1.6f, out.data(),
                           last.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(last.data());
    }
    PerBlock(state, p.Blocks());
}

// Both chroma planes halved: a quarter of a luma block's samples each.
void BM_DownsampleRowAvx2(benchmark::State& state) {
    if (SkipWithoutAvx2(state))
        return;
    const TPlanes& p = Planes(int(state.range(0)), int(state.range(1)));
    const int half = p.Wide / 2;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(half));
    for (auto _ : state) {
        for (const std::vector<std::uint8_t>* plane : {&p.Cb, &p.Cr}) {
            for (int row = 0; row + 1 < p.High; row += 2) {
                const std::uint8_t* r0 = plane->data() + std::size_t(row) * std::size_t(p.Wide);
                DownsampleRowAvx2(r0, r0 + p.Wide, half, out.data());
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    PerBlock(state, p.Blocks());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({240, 320})->Args({640, 640})->ArgNames({"w", "h"});
}

} // namespace

BENCHMARK(BM_ConvertRowAvx2)->Apply(Sizes);
BENCHMARK(BM_TransformPlaneAvx2)->Apply(Sizes);
BENCHMARK(BM_DownsampleRowAvx2)->Apply(Sizes);

#endif

BENCHMARK_MAIN();
