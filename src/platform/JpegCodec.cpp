#include "JpegCodec.h"

#include "AppError.h"
#include "LibjpegJob.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

static_assert(JPEG_LIB_VERSION == 62, "the codec is written for the libjpeg 6b interface");

// Every libjpeg job below is one C-style function over a plain job record
// (LibjpegJob.h says why).

namespace {

enum TOutcome : int {
    kDone,
    kLibraryError, // libjpeg's message code is in Code
    kTooLarge,
    kTooManyScans,
    kTooMuchMemory,
    kOutOfMemory,
    kWrongTarget,
    kCancelled,
};

// What a fatal libjpeg error means for the program. The library failing to
// allocate is the program's out-of-memory error, as for its own buffers.
// Without a backing store, JERR_NO_BACKING_STORE only means the working
// memory would pass the cap we set (max_memory_to_use).
int LibraryOutcome(const TLibjpegErrorMgr* err, int* code) {
    *code = err->Pub.msg_code;
    switch (*code) {
    case JERR_OUT_OF_MEMORY:
        return kOutOfMemory;
    case JERR_NO_BACKING_STORE:
        return kTooMuchMemory;
    default:
        return kLibraryError;
    }
}

// --- decoding --------------------------------------------------------------

struct TDecodeJob {
    jpeg_decompress_struct Info; // first: callbacks find the job from it
    TLibjpegErrorMgr Err;
    jpeg_progress_mgr Progress;
    // input
    const unsigned char* Data;
    unsigned long Size;
    qint64 MaxPixels;
    qint64 MaxMemory;
    int MaxSide;
    int MaxScans;
    int ScaleDenom;                  // 1, 2, 4 or 8; 0 counts as 1
    const std::atomic<bool>* Cancel; // may be null
    bool HeaderOnly;
    unsigned char* Bits; // target rows
    qsizetype Stride;
    int TargetWidth;
    int TargetHeight;
    // output
    int Width; // the picture's
    int Height;
    int OutWidth; // at the scale asked for
    int OutHeight;
    int Outcome;
    int Code;
};

// Stops a progressive (or any multi-scan) file at the scan limit, and any
// decode its caller no longer wants; libjpeg calls this before it consumes
// each piece of input and before each batch of output rows.
void DecodeProgress(j_common_ptr info) {
    auto* job = reinterpret_cast<TDecodeJob*>(info);
    if (job->Info.input_scan_number > job->MaxScans) {
        job->Outcome = kTooManyScans;
        std::longjmp(job->Err.Jump, 1);
    }
    if (job->Cancel != nullptr && job->Cancel->load(std::memory_order_relaxed)) {
        job->Outcome = kCancelled;
        std::longjmp(job->Err.Jump, 1);
    }
}

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// Format_RGB32 is the 32-bit value 0xffRRGGBB in native order: B, G, R, 0xff
// in memory here. libjpeg sets the alpha byte of the A layouts to 0xff
// (the X layouts leave it undefined).
constexpr J_COLOR_SPACE kRgb32Layout = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE kRgb32Layout = JCS_EXT_ARGB;
#endif

constexpr int kRowBatch = 16; // libjpeg returns at most one iMCU row (<= 16 rows) a call

// CMYK rows come out 4 bytes a pixel, the size of an RGB32 pixel, so they are
// turned into RGB in place. Adobe's writers store the inks inverted (255 =
// no ink), and that is what the Adobe marker says; without it the values are
// plain ink amounts.
void CmykRowToRgb32(unsigned char* row, int width, bool inverted) {
    for (int x = 0; x < width; ++x) {
        unsigned char* p = row + 4 * x;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const std::uint32_t r = (c * k + 127) / 255;
        const std::uint32_t g = (m * k + 127) / 255;
        const std::uint32_t b = (y * k + 127) / 255;
        const std::uint32_t pixel = 0xff000000u | (r << 16) | (g << 8) | b;
        std::memcpy(p, &pixel, 4);
    }
}

bool Exceeds(const TDecodeJob* job) {
    const qint64 pixels = qint64(job->Width) * qint64(job->Height);
    return job->Width > job->MaxSide || job->Height > job->MaxSide || pixels > job->MaxPixels;
}

// Whether every coefficient the scaled inverse DCT of each component reads
// (those of its top-left DCT_scaled_size square) has all its bits.
bool UsedCoefficientsComplete(const jpeg_decompress_struct* info) {
    for (int c = 0; c < info->num_components; ++c) {
        const int size = info->comp_info[c].DCT_scaled_size;
        for (int k = 0; k < DCTSIZE2; ++k) {
            const int natural = kZigzagToNatural[std::size_t(k)];
            if (natural / DCTSIZE < size && natural % DCTSIZE < size && info->coef_bits[c][k] != 0)
                return false;
        }
    }
    return true;
}

void RunDecode(TDecodeJob* job) {
    jpeg_decompress_struct* info = &job->Info;
    InitLibjpegErrorMgr(&job->Err);
    info->err = &job->Err.Pub;
    if (setjmp(job->Err.Jump) != 0) {
        if (job->Outcome == kDone)
            job->Outcome = LibraryOutcome(&job->Err, &job->Code);
        jpeg_destroy_decompress(info);
        return;
    }
    jpeg_CreateDecompress(info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    info->mem->max_memory_to_use =
        static_cast<long>(std::min<qint64>(job->MaxMemory, std::numeric_limits<long>::max()));
    jpeg_mem_src(info, job->Data, job->Size); // empty data: JERR_INPUT_EMPTY
    jpeg_read_header(info, TRUE);
    job->Width = static_cast<int>(info->image_width);
    job->Height = static_cast<int>(info->image_height);
    // The limits hold for the picture itself, whatever scale it is decoded at.
    if (Exceeds(job)) {
        job->Outcome = kTooLarge;
        jpeg_destroy_decompress(info);
        return;
    }

    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    const bool inverted = info->saw_Adobe_marker != FALSE;
    info->out_color_space = cmyk ? JCS_CMYK : kRgb32Layout; // grey, RGB, YCbCr
    info->dct_method = JDCT_FLOAT;
    info->do_block_smoothing = TRUE;
    job->OutWidth = job->Width;
    job->OutHeight = job->Height;
    if (job->ScaleDenom > 1) {
        info->scale_num = 1;
        info->scale_denom = static_cast<unsigned int>(job->ScaleDenom);
        jpeg_calc_output_dimensions(info);
        job->OutWidth = static_cast<int>(info->output_width);
        job->OutHeight = static_cast<int>(info->output_height);
    }
    if (!job->HeaderOnly &&
        (job->OutWidth != job->TargetWidth || job->OutHeight != job->TargetHeight))
        job->Outcome = kWrongTarget;
    if (job->HeaderOnly || job->Outcome != kDone) {
        jpeg_destroy_decompress(info);
        return;
    }
    job->Progress.progress_monitor = DecodeProgress;
    info->progress = &job->Progress;
    // Scaled down, each block's inverse DCT uses only its first few
    // coefficients. A progressive file sends those early (the DC first, the
    // lowest AC soon after), so its later scans are not needed.
    const bool partial = job->ScaleDenom > 1 && info->progressive_mode != FALSE;
    info->buffered_image = partial ? TRUE : FALSE;
    // Smoothing only guesses coefficients that have not come yet, and those
    // used here all have.
    if (partial)
        info->do_block_smoothing = FALSE;

    jpeg_start_decompress(info);
    if (info->output_components != 4 || int(info->output_width) != job->OutWidth ||
        int(info->output_height) != job->OutHeight)
        ERREXIT(info, JERR_CONVERSION_NOTIMPL);
    if (partial) {
        // A scan's coef_bits are set when the scan starts (0: the last bit),
        // so they hold for the data once it has completed: stop after the
        // scan that completes every coefficient the output uses, or at the
        // end of the data.
        for (;;) {
            DecodeProgress(reinterpret_cast<j_common_ptr>(info)); // the limits, as above
            const int status = jpeg_consume_input(info);
            if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED)
                break;
            if (status == JPEG_SCAN_COMPLETED && UsedCoefficientsComplete(info))
                break;
        }
        jpeg_start_output(info, info->input_scan_number);
    }
    while (info->output_scanline < info->output_height) {
        JSAMPROW rows[kRowBatch];
        const JDIMENSION first = info->output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, info->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = job->Bits + qsizetype(first + i) * job->Stride;
        const JDIMENSION got = jpeg_read_scanlines(info, rows, count);
        if (cmyk) {
            for (JDIMENSION i = 0; i < got; ++i)
                CmykRowToRgb32(rows[i], job->OutWidth, inverted);
        }
        if (got == 0)
            break; // cannot happen with a memory source; never spin
    }
    // No jpeg_finish_decompress: every row is out, and whatever trails the
    // picture in the file must not turn a finished picture into an error.
    jpeg_destroy_decompress(info);
}

TDecodeJob NewDecodeJob(const QByteArray& data, const JpegLimits& limits) {
    TDecodeJob job;
    std::memset(&job, 0, sizeof job); // jpeg_destroy_* must see mem == NULL
    job.Data = reinterpret_cast<const unsigned char*>(data.constData());
    job.Size = static_cast<unsigned long>(data.size());
    job.MaxPixels = limits.MaxPixels;
    job.MaxMemory = limits.MaxMemory;
    job.MaxSide = limits.MaxSide;
    job.MaxScans = limits.MaxScans;
    job.Outcome = kDone;
    return job;
}

[[noreturn]] void RaiseDecodeOutcome(const TDecodeJob& job) {
    switch (job.Outcome) {
    case kTooLarge:
        throw AppError(JpegTooLargeMessage(job.Width, job.Height));
    case kTooManyScans:
        throw AppError(JpegTooManyScansMessage(job.MaxScans));
    case kTooMuchMemory:
        throw AppError(JpegTooMuchMemoryMessage());
    case kWrongTarget:
        throw AppError(QStringLiteral("画像のサイズが JPEG のヘッダーと一致しません"));
    case kOutOfMemory:
        throw std::bad_alloc();
    case kCancelled:
        throw JpegDecodeCancelled();
    default:
        throw AppError(JpegErrorMessage(job.Code));
    }
}

// --- encoding --------------------------------------------------------------

struct TEncodeJob {
    jpeg_compress_struct Info; // first: callbacks find the job from it
    TLibjpegErrorMgr Err;
    jpeg_destination_mgr Dest;
    std::vector<std::uint8_t>* Buffer;
    const std::uint8_t* Rgb;
    qsizetype Stride;
    int Width;
    int Height;
    int Quality;
    int Optimize; // optimize_coding
    int Outcome;
    int Code;
};

[[noreturn]] void OutOfMemory(TEncodeJob* job) {
    job->Outcome = kOutOfMemory;
    std::longjmp(job->Err.Jump, 1);
}

void InitDestination(j_compress_ptr info) {
    auto* job = reinterpret_cast<TEncodeJob*>(info);
    std::vector<std::uint8_t>* buffer = job->Buffer;
    // Reuse what earlier attempts grew; a first guess for the first one.
    const std::size_t guess = std::size_t(job->Width) * std::size_t(job->Height) + 16384;
    if (!ResizeWithoutThrow(buffer, std::max(buffer->capacity(), guess)))
        OutOfMemory(job);
    job->Dest.next_output_byte = buffer->data();
    job->Dest.free_in_buffer = buffer->size();
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
    // libjpeg calls this only when the whole buffer is full.
    auto* job = reinterpret_cast<TEncodeJob*>(info);
    std::vector<std::uint8_t>* buffer = job->Buffer;
    const std::size_t used = buffer->size();
    if (!ResizeWithoutThrow(buffer, used * 2))
        OutOfMemory(job);
    job->Dest.next_output_byte = buffer->data() + used;
    job->Dest.free_in_buffer = buffer->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    auto* job = reinterpret_cast<TEncodeJob*>(info);
    // Shrinking keeps the capacity for the next attempt.
    job->Buffer->resize(job->Buffer->size() - job->Dest.free_in_buffer);
}

void RunEncode(TEncodeJob* job) {
    jpeg_compress_struct* info = &job->Info;
    InitLibjpegErrorMgr(&job->Err);
    info->err = &job->Err.Pub;
    if (setjmp(job->Err.Jump) != 0) {
        if (job->Outcome == kDone)
            job->Outcome = LibraryOutcome(&job->Err, &job->Code);
        jpeg_destroy_compress(info);
        return;
    }
    jpeg_CreateCompress(info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    job->Dest.init_destination = InitDestination;
    job->Dest.empty_output_buffer = EmptyOutputBuffer;
    job->Dest.term_destination = TermDestination;
    info->dest = &job->Dest;
    info->image_width = static_cast<JDIMENSION>(job->Width);
    info->image_height = static_cast<JDIMENSION>(job->Height);
    info->input_components = 3;
    info->in_color_space = JCS_RGB;
    jpeg_set_defaults(info);
    info->dct_method = JDCT_FLOAT; // after the defaults, which choose their own
    jpeg_set_quality(info, job->Quality, TRUE);
    info->optimize_coding = job->Optimize != 0 ? TRUE : FALSE;
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row =
            const_cast<JSAMPLE*>(job->Rgb + qsizetype(info->next_scanline) * job->Stride);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    jpeg_destroy_compress(info);
}

} // namespace

QString JpegErrorMessage(int messageCode) {
    return QStringLiteral("JPEG エラー #%1").arg(messageCode);
}

QString JpegTooLargeMessage(int width, int height) {
    return QStringLiteral("%1 x %2 ピクセルの画像は大きすぎるので開けません")
        .arg(width)
        .arg(height);
}

QString JpegTooManyScansMessage(int maxScans) {
    return QStringLiteral("JPEG のスキャン数が %1 を超えているので開けません").arg(maxScans);
}

QString JpegTooMuchMemoryMessage() {
    return QStringLiteral("JPEG の展開に必要なメモリが多すぎるので開けません");
}

QString PictureAllocationMessage(int width, int height) {
    return QStringLiteral("%1 x %2 ピクセルの画像のメモリを確保できません").arg(width).arg(height);
}

QImage NewWhitePicture(int width, int height) {
    if (width <= 0 || height <= 0)
        return {};
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        throw AppError(PictureAllocationMessage(width, height));
    picture.fill(0xffffffffu);
    return picture;
}

JpegHeader JpegReadHeader(const QByteArray& data) {
    return JpegReadHeader(data, JpegLimits{});
}

JpegHeader JpegReadHeader(const QByteArray& data, const JpegLimits& limits) {
    if (data.isEmpty())
        return {};
    TDecodeJob job = NewDecodeJob(data, limits);
    job.HeaderOnly = true;
    RunDecode(&job);
    if (job.Outcome != kDone)
        RaiseDecodeOutcome(job);
    return {job.Width, job.Height};
}

void JpegDecodeInto(const QByteArray& data, QImage& target) {
    JpegDecodeInto(data, target, JpegLimits{});
}

void JpegDecodeInto(const QByteArray& data, QImage& target, const JpegLimits& limits) {
    TDecodeJob job = NewDecodeJob(data, limits);
    if (!target.isNull() && target.format() == QImage::Format_RGB32) {
        job.Bits = target.bits(); // detaches before libjpeg writes
        job.Stride = target.bytesPerLine();
        job.TargetWidth = target.width();
        job.TargetHeight = target.height();
    } else {
        // Checked like a size mismatch, after libjpeg had its say on the data.
        job.TargetWidth = -1;
    }
    RunDecode(&job);
    if (job.Outcome == kDone)
        return;
    if (job.Outcome != kWrongTarget && job.Bits != nullptr)
        target.fill(0xffffffffu); // nothing half-decoded stays behind
    RaiseDecodeOutcome(job);
}

QSize JpegScaledSize(QSize picture, int scaleDenom) {
    // libjpeg rounds every scaled side up.
    const auto side = [scaleDenom](int length) {
        return int((qint64(length) + scaleDenom - 1) / scaleDenom);
    };
    return {side(picture.width()), side(picture.height())};
}

QSize JpegFittedSize(QSize picture, QSize box) {
    if (picture.isEmpty() || box.isEmpty())
        return {};
    if (picture.width() <= box.width() && picture.height() <= box.height())
        return picture;
    // In 64 bits: a side of 65500 times a box side overflows int. A very
    // long picture keeps a line of one pixel.
    const qint64 w = picture.width(), h = picture.height();
    if (w * box.height() >= h * box.width())
        return {box.width(), int(std::max<qint64>(1, h * box.width() / w))};
    return {int(std::max<qint64>(1, w * box.height() / h)), box.height()};
}

int JpegScaleDenomFor(QSize picture, QSize box, int maxScaleDenom) {
    const QSize fitted = JpegFittedSize(picture, box);
    if (fitted.isEmpty())
        return 1;
    int chosen = 1;
    for (int denom = 2; denom <= std::min(maxScaleDenom, 8); denom *= 2) {
        const QSize out = JpegScaledSize(picture, denom);
        if (out.width() < fitted.width() || out.height() < fitted.height())
            break;
        chosen = denom;
    }
    return chosen;
}

QImage JpegDecodeScaled(const QByteArray& data, int maxScaleDenom, QSize targetBox,
                        const JpegLimits& limits, const std::atomic<bool>* cancel) {
    // The header first, for the size and so the scale; the bitmap is made
    // outside libjpeg's frames, which must hold nothing with a destructor.
    TDecodeJob header = NewDecodeJob(data, limits);
    header.HeaderOnly = true;
    if (!data.isEmpty()) {
        RunDecode(&header);
        if (header.Outcome != kDone)
            RaiseDecodeOutcome(header);
    }
    const int denom =
        JpegScaleDenomFor(QSize(header.Width, header.Height), targetBox, maxScaleDenom);
    const QSize out = JpegScaledSize(QSize(header.Width, header.Height), denom);
    QImage picture = NewWhitePicture(out.width(), out.height());

    TDecodeJob job = NewDecodeJob(data, limits);
    job.ScaleDenom = denom;
    job.Cancel = cancel;
    if (!picture.isNull()) {
        job.Bits = picture.bits();
        job.Stride = picture.bytesPerLine();
        job.TargetWidth = picture.width();
        job.TargetHeight = picture.height();
    }
    RunDecode(&job); // empty data: JERR_INPUT_EMPTY, as for the full decode
    if (job.Outcome != kDone)
        RaiseDecodeOutcome(job);
    return picture;
}

JpegEncoder::JpegEncoder(const QImage& crop, TJpegCoding coding)
    : FWidth(crop.width()), FHeight(crop.height()), FCoding(coding) {
    if (crop.isNull())
        return;
    // libjpeg takes row pointers, so the converted rows are used as they lie.
    FRgb = crop.convertToFormat(QImage::Format_RGB888);
    if (FRgb.isNull()) // Qt could not allocate the converted copy
        throw AppError(PictureAllocationMessage(FWidth, FHeight));
}

qint64 JpegEncoder::Encode(int quality) {
    TEncodeJob job;
    std::memset(&job, 0, sizeof job); // jpeg_destroy_* must see mem == NULL
    job.Buffer = &FBuffer;
    job.Rgb = FRgb.constBits();
    job.Stride = FRgb.bytesPerLine();
    job.Width = FWidth;
    job.Height = FHeight;
    job.Quality = quality;
    job.Optimize = FCoding == TJpegCoding::OptimizedTables;
    job.Outcome = kDone;
    FBuffer.clear();
    RunEncode(&job);
    switch (job.Outcome) {
    case kDone:
        return static_cast<qint64>(FBuffer.size());
    case kOutOfMemory:
        FBuffer.clear();
        throw std::bad_alloc();
    default:
        FBuffer.clear();
        throw AppError(JpegErrorMessage(job.Code));
    }
}
