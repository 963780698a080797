// The bounded quality search's cost in encodes of the quality it chooses
// (e: the time of one encode of the crop at that quality, in the same
// coding), on many crops of real photographs: several positions in each of
// photographs from two Debian packages, dense ones (foliage, moss, a
// forest) and smooth ones (sky, fog, a dusk lake), at three frame sizes, for
// caps just above the file at 90, 50 and 10 and for crops that fit at 100,
// with the standard and the optimized Huffman tables.
//
// Run from a Release build folder without the sanitizer:
//   ./bench/bench_QualitySearch
// One benchmark per frame size, cap class and coding runs every crop of that
// size (filter with --benchmark_filter=640x640, for example). Each crop is
// timed in rounds that alternate one encode at the chosen quality with one
// search, so that drift of the machine hits both alike, and each round
// passes over every crop before the next; a crop's cost is its median search
// over its median encode. The counters give the median and
// worst cost over the crops; the tables after the run give them per size,
// cap class and coding, for the caps below the file at 100 and for the fits
// at 100, and name the dearest crops.

#include "JpegCodec.h"
#include "JpegQualitySearch.h"
#include "MemoryReuse.h"
#include "TestPictures.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The photographs, from the test package list (scripts/setup.sh):
// plasma-workspace-wallpapers (2560 x 1600) and lomiri-wallpapers-16.04 (up
// to 5312 x 2988, the only ones tall enough for 1080 x 1920).
struct TPhoto {
    const char* Name;
    const char* Path;
    const char* Kind; // what the picture is mostly: "dense", "smooth" or "mixed"
};
const TPhoto kPhotos[] = {
    {"BytheWater", "/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg", "mixed"},
    {"ColdRipple", "/usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg", "mixed"},
    {"ColorfulCups", "/usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg", "mixed"},
    {"DarkestHour", "/usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg", "smooth"},
    {"EveningGlow", "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg", "mixed"},
    {"FallenLeaf", "/usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg", "mixed"},
    {"Grey", "/usr/share/wallpapers/Grey/contents/images/2560x1600.jpg", "smooth"},
    {"Kite", "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg", "smooth"},
    {"OneStandsOut", "/usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg", "dense"},
    {"Path", "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg", "dense"},
    {"summer_1am", "/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg", "smooth"},
    {"Bridge", "/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg", "smooth"},
    {"Dragonfly", "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg", "dense"},
    {"Picture_0B", "/usr/share/backgrounds/Picture_0B_by_freespace.jpg", "mixed"},
    {"Wine", "/usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg", "mixed"},
    {"aitzgorri", "/usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg", "mixed"},
    {"analogpattern", "/usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg", "dense"},
    {"free", "/usr/share/backgrounds/free_by_Peter_Nerlich.jpg", "smooth"},
    {"friends", "/usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg", "mixed"},
    {"greentock", "/usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg", "smooth"},
    {"life", "/usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg", "dense"},
    {"picosdeeuropa", "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg", "mixed"},
    {"seeding", "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg", "dense"},
    {"sunset", "/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg", "mixed"},
};

struct TSize {
    const char* Name;
    int Width, Height;
    int Across, Down; // positions per photograph, spread over it
};
const TSize kSizes[] = {
    {"240x320", 240, 320, 3, 2},
    {"640x640", 640, 640, 3, 2},
    {"1080x1920", 1080, 1920, 2, 1},
};

enum TCapClass { kFitsAt100, kNear90, kNear50, kNear10, kCapClasses };
const char* const kCapNames[] = {"fits at 100", "near q90", "near q50", "near q10"};
const TJpegCoding kCodings[] = {TJpegCoding::StandardTables, TJpegCoding::OptimizedTables};
const char* const kCodingNames[] = {"standard", "optimized"};

const QImage& Photo(std::size_t index) {
    static std::map<std::size_t, QImage> cache;
    auto it = cache.find(index);
    if (it == cache.end()) {
        QFile file(QString::fromLatin1(kPhotos[index].Path));
        QImage picture;
        if (file.open(QIODevice::ReadOnly))
            picture = OpenJpeg(file.readAll());
        else
            std::fprintf(stderr, "%s cannot be read (scripts/setup.sh's test packages): left out\n",
                         kPhotos[index].Path);
        it = cache.emplace(index, picture).first;
    }
    return it->second;
}

struct TCrop {
    std::string Name; // the photograph's file and the crop's place in it
    const char* Kind;
    QImage Pixels;
};

// Every crop of a size: the positions spread evenly over each photograph
// large enough to hold it, inset from its edges.
const std::vector<TCrop>& Crops(int size) {
    static std::map<int, std::vector<TCrop>> cache;
    auto it = cache.find(size);
    if (it != cache.end())
        return it->second;
    const TSize& s = kSizes[size];
    std::vector<TCrop> crops;
    for (std::size_t p = 0; p < std::size(kPhotos); ++p) {
        const QImage& photo = Photo(p);
        if (photo.width() < s.Width || photo.height() < s.Height)
            continue;
        const int roomX = photo.width() - s.Width, roomY = photo.height() - s.Height;
        for (int j = 0; j < s.Down; ++j) {
            for (int i = 0; i < s.Across; ++i) {
                const int x = roomX * (2 * i + 1) / (2 * s.Across);
                const int y = roomY * (2 * j + 1) / (2 * s.Down);
                std::string name = kPhotos[p].Name;
                name += " @" + std::to_string(x) + "," + std::to_string(y) + " (" +
                        kPhotos[p].Kind + ")";
                crops.push_back({name, kPhotos[p].Kind, photo.copy(x, y, s.Width, s.Height)});
            }
        }
    }
    return cache.emplace(size, std::move(crops)).first->second;
}

qint64 CapFor(JpegEncoder& encoder, int capClass) {
    // A little over the file, as a cap rarely is a file's exact size.
    switch (capClass) {
    case kFitsAt100:
        return encoder.Encode(100);
    case kNear90:
        return encoder.Encode(90) + 17;
    case kNear50:
        return encoder.Encode(50) + 17;
    default:
        return encoder.Encode(10) + 17;
    }
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TCost {
    double E = 0; // the search over one encode at the chosen quality
    int Quality = 0;
    int Encodes = 0, Evaluations = 0; // the search's, as TQualitySearchStats counts them
    std::string Crop;
};
// [size][cap class][coding]
std::map<std::tuple<int, int, int>, std::vector<TCost>> gCosts;

constexpr int kRounds = 7;

void BM_QualitySearch(benchmark::State& state) {
    const int size = int(state.range(0)), capClass = int(state.range(1)),
              coding = int(state.range(2));
    const std::vector<TCrop>& crops = Crops(size);
    if (crops.empty()) {
        state.SkipWithError("no photograph holds this size");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<TCost>& costs = gCosts[{size, capClass, coding}];
    struct TRun {
        std::unique_ptr<JpegEncoder> Encoder;
        qint64 Cap = 0;
        int Answer = 0;
        TQualitySearchStats Stats;
        std::vector<double> E, Search;
    };
    for (auto _ : state) {
        costs.clear();
        std::vector<TRun> runs;
        for (const TCrop& crop : crops) {
            TRun run;
            run.Encoder = std::make_unique<JpegEncoder>(crop.Pixels, kCodings[coding]);
            JpegEncoder& encoder = *run.Encoder;
            run.Cap = CapFor(encoder, capClass);
            const auto first =
                SearchJpegQuality(encoder, crop.Pixels, run.Cap, nullptr, &run.Stats);
            run.Answer = first ? first->Quality : 0;
            // The proof against the plain search is the tests'; here the answer
            // must at least fit where the next quality up does not.
            if (run.Answer == 0 || encoder.Encode(run.Answer) > run.Cap ||
                (run.Answer < 100 && encoder.Encode(run.Answer + 1) <= run.Cap)) {
                state.SkipWithError(("a wrong answer on " + crop.Name).c_str());
                return;
            }
            runs.push_back(std::move(run));
        }
        // Round after round over all the crops: a stall of the machine then
        // hits one round of many crops, not every round of one.
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t i = 0; i < runs.size(); ++i) {
                TRun& run = runs[i];
                const auto t0 = Clock::now();
                benchmark::DoNotOptimize(run.Encoder->Encode(run.Answer));
                const auto t1 = Clock::now();
                benchmark::DoNotOptimize(
                    SearchJpegQuality(*run.Encoder, crops[i].Pixels, run.Cap, nullptr, &run.Stats));
                const auto t2 = Clock::now();
                run.E.push_back(std::chrono::duration<double>(t1 - t0).count());
                run.Search.push_back(std::chrono::duration<double>(t2 - t1).count());
            }
        }
        for (std::size_t i = 0; i < runs.size(); ++i)
            costs.push_back({Median(runs[i].Search) / Median(runs[i].E), runs[i].Answer,
                             runs[i].Stats.Encodes, runs[i].Stats.Evaluations, crops[i].Name});
    }
    std::vector<double> values;
    for (const TCost& c : costs)
        values.push_back(c.E);
    state.counters["crops"] = double(costs.size());
    state.counters["median_e"] = Median(values);
    state.counters["worst_e"] = *std::max_element(values.begin(), values.end());
    state.SetLabel(std::string(kSizes[size].Name) + ", " + kCapNames[capClass] + ", " +
                   kCodingNames[coding]);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int size = 0; size < int(std::size(kSizes)); ++size)
        for (int capClass = 0; capClass < kCapClasses; ++capClass)
            for (int coding = 0; coding < 2; ++coding)
                b->Args({size, capClass, coding});
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_QualitySearch)->Apply(Args);

void PrintTables() {
    if (gCosts.empty())
        return;
    std::printf(
        "\nsearch cost in encodes of the chosen quality (e), median / worst over the crops\n");
    std::printf("%-10s %-12s %-10s %6s %8s %8s\n", "size", "cap", "coding", "crops", "median",
                "worst");
    // Over every size: the caps below the file at 100, and the fits at 100.
    std::map<std::pair<bool, int>, std::vector<double>> overall;
    std::vector<TCost> all;
    for (const auto& [key, costs] : gCosts) {
        const auto [size, capClass, coding] = key;
        std::vector<double> values;
        for (const TCost& c : costs) {
            values.push_back(c.E);
            overall[{capClass == kFitsAt100, coding}].push_back(c.E);
            TCost named = c;
            named.Crop = std::string(kSizes[size].Name) + " " + kCapNames[capClass] + " " +
                         kCodingNames[coding] + ": " + c.Crop;
            all.push_back(named);
        }
        if (values.empty())
            continue;
        std::printf("%-10s %-12s %-10s %6zu %8.2f %8.2f\n", kSizes[size].Name, kCapNames[capClass],
                    kCodingNames[coding], values.size(), Median(values),
                    *std::max_element(values.begin(), values.end()));
    }
    std::printf("\n");
    for (const auto& [key, values] : overall)
        std::printf("%-10s %-22s %5zu crops: median %.2fe, worst %.2fe\n", kCodingNames[key.second],
                    key.first ? "fits at 100" : "caps below the 100 file", values.size(),
                    Median(values), *std::max_element(values.begin(), values.end()));
    std::sort(all.begin(), all.end(), [](const TCost& a, const TCost& b) { return a.E > b.E; });
    std::printf("\nthe dearest crops:\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(8, all.size()); ++i)
        std::printf("  %.2fe  q%d  %d encodes, %d evaluations  %s\n", all[i].E, all[i].Quality,
                    all[i].Encodes, all[i].Evaluations, all[i].Crop.c_str());
}

} // namespace

int main(int argc, char** argv) {
    KeepWorkingMemoryForReuse(); // as the program does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTables();
    return 0;
}
