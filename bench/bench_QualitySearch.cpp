// The bounded quality search against one plain encode and against the linear
// search, on crops of photographs, timed alternately in the same iterations
// so that drift of the machine hits all three alike.
//
// Run from a Release build folder without the sanitizer:
//   ./bench/bench_QualitySearch
// Per case the counters give new_over_e (the search's time over one encode
// of the crop at the quality the search chooses, or at 1 when none fits),
// linear_over_e, speedup (linear over new), and the encodes and bound
// evaluations the search made. A table of the ratios, with their median and
// worst, follows the run.

#include "JpegCodec.h"
#include "JpegQualitySearch.h"
#include "TestPictures.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Photographs from the Debian package ukui-wallpapers (CC-BY-SA-3.0); a
// photo-like picture drawn here stands in when it is not installed, and the
// run says so, since its numbers are then not the photographs'.
QImage Photo(const char* name) {
    const QString path = QStringLiteral("/usr/share/backgrounds/") + QLatin1String(name);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return OpenJpeg(file.readAll());
    std::fprintf(stderr,
                 "%s cannot be read (Debian package ukui-wallpapers): a photo-like picture "
                 "stands in\n",
                 qPrintable(path));
    return MakePhotoLike(3840, 2400, 11);
}

struct TCase {
    const char* Name;
    const char* Photo;
    int X, Y, Width, Height;
};

const TCase kCrops[] = {
    {"240x320", "the-mouse.jpg", 1500, 700, 240, 320},
    {"640x640", "string.jpg", 1900, 900, 640, 640},
    {"1080x1920", "firstgeneration.jpg", 1300, 300, 1080, 1920},
};

enum TCapKind { kFitsAt100, kNear90, kNear50, kNear10, kNoneFits, kCapKinds };
const char* const kCapNames[] = {"fits at 100", "cap near q90", "cap near q50", "cap near q10",
                                 "nothing fits"};

struct TPrepared {
    QImage Crop;
    std::vector<qint64> Sizes; // index = quality
};

const TPrepared& Prepared(int crop) {
    static std::map<int, TPrepared> cache;
    auto it = cache.find(crop);
    if (it == cache.end()) {
        const TCase& c = kCrops[crop];
        TPrepared p;
        p.Crop = Photo(c.Photo).copy(c.X, c.Y, c.Width, c.Height);
        JpegEncoder encoder(p.Crop);
        p.Sizes.assign(101, 0);
        for (int q = 1; q <= 100; ++q)
            p.Sizes[std::size_t(q)] = encoder.Encode(q);
        it = cache.emplace(crop, std::move(p)).first;
    }
    return it->second;
}

qint64 CapFor(const TPrepared& p, int kind) {
    switch (kind) {
    case kFitsAt100:
        return p.Sizes[100];
    case kNear90:
        return p.Sizes[90] + 17; // a little over, as a cap rarely is a file's exact size
    case kNear50:
        return p.Sizes[50] + 17;
    case kNear10:
        return p.Sizes[10] + 17;
    default:
        return *std::min_element(p.Sizes.begin() + 1, p.Sizes.end()) - 1;
    }
}

struct TRatios {
    double NewOverE = 0, LinearOverE = 0, Speedup = 0;
    int Quality = 0, Encodes = 0, Evaluations = 0;
};
std::map<std::pair<int, int>, TRatios> gResults;

void BM_QualitySearch(benchmark::State& state) {
    const int crop = int(state.range(0)), kind = int(state.range(1));
    const TPrepared& p = Prepared(crop);
    const qint64 cap = CapFor(p, kind);
    JpegEncoder encoder(p.Crop);
    const int answer = SearchJpegQualityLinear(encoder, cap).Quality;
    const int single = answer == 0 ? 1 : answer;

    using Clock = std::chrono::steady_clock;
    double e = 0, bounded = 0, linear = 0;
    TQualitySearchStats stats;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(encoder.Encode(single));
        const auto t1 = Clock::now();
        const auto got = SearchJpegQuality(encoder, p.Crop, cap, nullptr, &stats);
        const auto t2 = Clock::now();
        const TQualityChoice reference = SearchJpegQualityLinear(encoder, cap);
        const auto t3 = Clock::now();
        if (!got || got->Quality != answer || reference.Quality != answer)
            state.SkipWithError("the searches disagree");
        e += std::chrono::duration<double>(t1 - t0).count();
        bounded += std::chrono::duration<double>(t2 - t1).count();
        linear += std::chrono::duration<double>(t3 - t2).count();
    }
    TRatios r;
    r.NewOverE = bounded / e;
    r.LinearOverE = linear / e;
    r.Speedup = linear / bounded;
    r.Quality = answer;
    r.Encodes = stats.Encodes;
    r.Evaluations = stats.Evaluations;
    gResults[{crop, kind}] = r;
    state.counters["new_over_e"] = r.NewOverE;
    state.counters["linear_over_e"] = r.LinearOverE;
    state.counters["speedup"] = r.Speedup;
    state.counters["quality"] = answer;
    state.counters["encodes"] = r.Encodes;
    state.counters["evaluations"] = r.Evaluations;
    state.counters["e_ms"] = e * 1000.0 / double(state.iterations());
    state.SetLabel(std::string(kCrops[crop].Name) + ", " + kCapNames[kind]);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int crop = 0; crop < int(std::size(kCrops)); ++crop)
        for (int kind = 0; kind < kCapKinds; ++kind)
            b->Args({crop, kind});
    b->Unit(benchmark::kMillisecond)->MinTime(1.5);
}

BENCHMARK(BM_QualitySearch)->Apply(Args);

void PrintTable() {
    std::printf("\n%-10s %-13s %4s %8s %8s %8s %5s %5s\n", "crop", "cap", "q", "new/e", "linear/e",
                "speedup", "enc", "eval");
    std::vector<double> ratios; // the searches with a cap below the top quality
    double worst = 0;
    for (const auto& [key, r] : gResults) {
        std::printf("%-10s %-13s %4d %8.2f %8.2f %8.1f %5d %5d\n", kCrops[key.first].Name,
                    kCapNames[key.second], r.Quality, r.NewOverE, r.LinearOverE, r.Speedup,
                    r.Encodes, r.Evaluations);
        if (key.second != kFitsAt100) {
            ratios.push_back(r.NewOverE);
            worst = std::max(worst, r.NewOverE);
        }
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    std::printf("caps below the top quality: median %.2fe, worst %.2fe\n", median, worst);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
