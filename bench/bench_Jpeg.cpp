// Opening a large JPEG and the size-capped quality search, each against bare
// libjpeg doing the same work with the same settings; the open dialog's
// preview of a large JPEG, against the whole decode it once made.
//
// Run from the build folder: ./bench/bench_Jpeg --benchmark_repetitions=5
// The counters give the ratios and the opening's peak memory.

#include "JpegCodec.h"
#include "JpegFixtures.h"
#include "JpegQualitySearch.h"
#include "OpenPreview.h"
#include "TestPictures.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <malloc.h>

namespace {

// --- peak memory of this process (Linux) -----------------------------------

long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, n, key) == 0)
            return std::stol(line.substr(n + 1));
    }
    return -1;
}

// Resets the high-water mark to the current resident size.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

// --- the pictures ----------------------------------------------------------

const QByteArray& LargeFile() {
    static const QByteArray file = EncodeJpeg(MakePhotoLike(6000, 4000, 21), 90);
    return file;
}

// --- opening ---------------------------------------------------------------

// What any program would write with libjpeg alone: the same settings, rows
// into one uninitialised 32-bit buffer, at 1/denom of the picture's size.
std::unique_ptr<unsigned char[]> BareDecode(const QByteArray& file, unsigned int denom = 1) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    info.dct_method = JDCT_FLOAT;
    info.do_block_smoothing = TRUE;
    info.scale_num = 1;
    info.scale_denom = denom;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * 4;
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[stride * info.output_height]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels.get() + (first + i) * stride;
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

void MemoryCounters(benchmark::State& state, bool codec) {
    const QByteArray& file = LargeFile();
    if (!ResetPeak())
        return;
    const long before = StatusKb("VmRSS:");
    if (codec)
        benchmark::DoNotOptimize(OpenJpeg(file).constBits());
    else
        benchmark::DoNotOptimize(BareDecode(file).get());
    const long peak = StatusKb("VmHWM:");
    const double mb = 1024.0 * 1024.0;
    const double bitmap = 6000.0 * 4000.0 * 4.0;
    state.counters["file_MB"] = double(file.size()) / mb;
    state.counters["bitmap_MB"] = bitmap / mb;
    state.counters["peak_above_file_MB"] = double(peak - before) * 1024.0 / mb;
    state.counters["peak_beyond_bitmap_MB"] = (double(peak - before) * 1024.0 - bitmap) / mb;
}

void BM_OpenLargeJpeg_Codec(benchmark::State& state) {
    const QByteArray& file = LargeFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenJpeg(file).constBits());
    MemoryCounters(state, true);
}

void BM_OpenLargeJpeg_Bare(benchmark::State& state) {
    const QByteArray& file = LargeFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(BareDecode(file).get());
    MemoryCounters(state, false);
}

// Both in turn in every iteration, so drift of the machine hits both alike.
void BM_OpenLargeJpeg_Ratio(benchmark::State& state) {
    const QByteArray& file = LargeFile();
    double codec = 0, bare = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(BareDecode(file).get());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(OpenJpeg(file).constBits());
        const auto t2 = Clock::now();
        bare += std::chrono::duration<double>(t1 - t0).count();
        codec += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["codec_over_bare"] = codec / bare;
}

BENCHMARK(BM_OpenLargeJpeg_Codec)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OpenLargeJpeg_Bare)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OpenLargeJpeg_Ratio)->Unit(benchmark::kMillisecond)->MinTime(6);

// --- the open dialog's preview ---------------------------------------------

// The 24-megapixel photo as a file in a folder of its own, baseline or
// progressive (libjpeg's standard script, as cameras and editors write it).
const QString& LargeFilePath(bool progressive) {
    static QTemporaryDir dir;
    static QString paths[2];
    QString& path = paths[progressive ? 1 : 0];
    if (path.isEmpty()) {
        TFixture fixture;
        fixture.Quality = 90;
        fixture.Progressive = progressive;
        const QByteArray bytes =
            progressive ? MakeJpeg(MakePhotoLike(6000, 4000, 21), fixture) : LargeFile();
        path = dir.filePath(progressive ? QStringLiteral("progressive.jpg")
                                        : QStringLiteral("baseline.jpg"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            path.clear();
    }
    return path;
}

// What the preview did before it decoded at a smaller scale: the whole
// picture, then a smooth reduction.
QImage FullDecodePreview(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return OpenJpeg(file.readAll())
        .scaled(QSize(160, 160), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// state.range(0): 0 = baseline, 1 = progressive; the counter gives the
// peak memory of one preview above what the process held before it.
template <class F> void PreviewCounters(benchmark::State& state, F&& preview) {
    state.SetLabel(state.range(0) == 0 ? "24 MP baseline" : "24 MP progressive");
    // malloc keeps blocks freed by earlier iterations, and would serve the
    // measured run from them unseen: with a fixed threshold every large
    // block is mapped afresh and returned when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    if (!ResetPeak())
        return;
    const long before = StatusKb("VmRSS:");
    benchmark::DoNotOptimize(preview().constBits());
    const long peak = StatusKb("VmHWM:");
    state.counters["peak_MB"] = double(peak - before) / 1024.0;
}

void BM_PreviewLargeJpeg_Scaled(benchmark::State& state) {
    const QString& path = LargeFilePath(state.range(0) != 0);
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the picture file");
        return;
    }
    const auto preview = [&] { return MakePicturePreview(path, QSize(160, 160)).Thumbnail; };
    for (auto _ : state) {
        const QImage thumbnail = preview();
        if (thumbnail.size() != QSize(160, 106))
            state.SkipWithError("no thumbnail of the expected size");
        benchmark::DoNotOptimize(thumbnail.constBits());
    }
    PreviewCounters(state, preview);
}

void BM_PreviewLargeJpeg_FullDecode(benchmark::State& state) {
    const QString& path = LargeFilePath(state.range(0) != 0);
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the picture file");
        return;
    }
    const auto preview = [&] { return FullDecodePreview(path); };
    for (auto _ : state)
        benchmark::DoNotOptimize(preview().constBits());
    PreviewCounters(state, preview);
}

// libjpeg alone decoding the file's bytes at 1/8 into one buffer: the floor
// under the preview's time, most of it the entropy decoding of every block.
void BM_PreviewLargeJpeg_BareScaled(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "24 MP baseline" : "24 MP progressive");
    QFile file(LargeFilePath(state.range(0) != 0));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read the picture file");
        return;
    }
    const QByteArray bytes = file.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(BareDecode(bytes, 8).get());
}

BENCHMARK(BM_PreviewLargeJpeg_Scaled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PreviewLargeJpeg_BareScaled)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_PreviewLargeJpeg_FullDecode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// --- the quality search ----------------------------------------------------

struct TCrop {
    QImage Picture;
    QImage Rgb; // the same rows as R, G, B bytes, for the bare encoder
    qint64 CapNear50 = 0;
};

const TCrop& Crop(int side) {
    static TCrop small, large;
    TCrop& crop = side == 0 ? small : large;
    if (crop.Picture.isNull()) {
        const QImage photo = MakePhotoLike(1600, 1200, 5);
        crop.Picture = side == 0 ? photo.copy(700, 400, 240, 320) : photo.copy(500, 300, 640, 640);
        crop.Rgb = crop.Picture.convertToFormat(QImage::Format_RGB888);
        JpegEncoder probe(crop.Picture);
        crop.CapNear50 = probe.Encode(50);
    }
    return crop;
}

// One bare libjpeg encode with the settings of a save attempt.
unsigned long BareEncode(const TCrop& crop, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(crop.Picture.width());
    info.image_height = JDIMENSION(crop.Picture.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(crop.Rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(out);
    return size;
}

// state.range(0): 0 = 240 x 320, 1 = 640 x 640; state.range(1): 0 = cap near
// quality 50, 1 = nothing fits.
int Search(const TCrop& crop, bool nothingFits) {
    JpegEncoder encoder(crop.Picture);
    return PlainQualitySearch(nothingFits ? 1 : crop.CapNear50,
                              [&](int q) { return encoder.Encode(q); })
        ->Quality;
}

int BareSearch(const TCrop& crop, bool nothingFits) {
    const qint64 cap = nothingFits ? 1 : crop.CapNear50;
    for (int q = 100; q >= 1; --q) {
        if (qint64(BareEncode(crop, q)) <= cap)
            return q;
    }
    return 0;
}

void Label(benchmark::State& state) {
    state.SetLabel(std::string(state.range(0) == 0 ? "240x320" : "640x640") +
                   (state.range(1) == 0 ? " cap = size at q50" : " none fits (100 attempts)"));
}

void BM_QualitySearch_Codec(benchmark::State& state) {
    const TCrop& crop = Crop(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Search(crop, state.range(1) != 0));
    Label(state);
}

void BM_QualitySearch_Bare(benchmark::State& state) {
    const TCrop& crop = Crop(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(BareSearch(crop, state.range(1) != 0));
    Label(state);
}

void BM_QualitySearch_Ratio(benchmark::State& state) {
    const TCrop& crop = Crop(int(state.range(0)));
    const bool none = state.range(1) != 0;
    double codec = 0, bare = 0;
    int found = -1;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int b = BareSearch(crop, none);
        const auto t1 = Clock::now();
        const int c = Search(crop, none);
        const auto t2 = Clock::now();
        if (b != c)
            state.SkipWithError("the two searches chose different qualities");
        found = c;
        bare += std::chrono::duration<double>(t1 - t0).count();
        codec += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["codec_over_bare"] = codec / bare;
    state.counters["quality"] = found;
    Label(state);
}

void SearchArgs(benchmark::internal::Benchmark* b) {
    b->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_QualitySearch_Codec)->Apply(SearchArgs)->MinTime(2);
BENCHMARK(BM_QualitySearch_Bare)->Apply(SearchArgs)->MinTime(2);
BENCHMARK(BM_QualitySearch_Ratio)->Apply(SearchArgs)->MinTime(4);

} // namespace

BENCHMARK_MAIN();
