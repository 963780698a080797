/*
 * Builds JPEG files with chosen properties by driving libjpeg directly, decodes files with libjpeg
 * for comparison, and edits finished files at byte level. MakeJpeg() turns a picture and a
 * TFixture into file bytes. ReferenceDecode() goes the other way and reports the warnings counted
 * in gWarnings. FindMarker() walks the marker segments; CountScans() and WithDeclaredSize() rest
 * on it, so they share its idea of where entropy-coded data ends. A libjpeg error ends the test
 * program through FixtureError().
 */
#include "JpegFixtures.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

// libjpeg requires that error_exit does not return to it; qFatal() ends the process here, so
// neither encoder nor decoder needs a cleanup path.
void FixtureError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    qFatal("libjpeg fixture error: %s", text);
}

// Shared by the callback and ReferenceDecode(), which zeroes it before a decode and reads it
// afterwards; two decodes must not overlap.
int gWarnings = 0;
void CountWarning(j_common_ptr, int level) {
    // libjpeg passes -1 for a corrupt-data warning; levels from 0 up are trace messages.
    if (level < 0)
        ++gWarnings;
}

// Progressive script with exactly `count` scans: one DC scan, then for each
// component and coefficient a first pass and two refinements.
std::vector<jpeg_scan_info> ManyScans(int count) {
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    dc.component_index[0] = 0;
    dc.component_index[1] = 1;
    dc.component_index[2] = 2;
    scans.push_back(dc);
    // Successive approximation: the first pass sends a coefficient without its two lowest bits,
    // the second adds bit 1 and the third bit 0.
    const int passes[3][2] = {{0, 2}, {2, 1}, {1, 0}}; // Ah, Al
    for (int c = 0; c < 3; ++c) {
        for (int k = 1; k <= 63; ++k) {
            for (const auto& pass : passes) {
                jpeg_scan_info s{};
                s.comps_in_scan = 1;
                s.component_index[0] = c;
                s.Ss = k;
                s.Se = k;
                s.Ah = pass[0];
                s.Al = pass[1];
                scans.push_back(s);
            }
        }
    }
    // The full script holds 1 + 3 * 63 * 3 = 568 scans.
    if (count > int(scans.size()))
        qFatal("at most %d scans", int(scans.size()));
    // A shorter script is a plain cut: with 40 scans, the DC scan and three passes for 13
    // coefficients of component 0 remain, so the picture comes out incomplete but decodable.
    scans.resize(std::size_t(count));
    return scans;
}

} // namespace

void RgbToInvertedCmyk(QRgb rgb, unsigned char out[4]) {
    // Black generation: inverted K is the brightest channel; inverted C, M, Y
    // then scale the channels up to it, so that C * K / 255 gives R back.
    const int r = qRed(rgb), g = qGreen(rgb), b = qBlue(rgb);
    // The floor of 1 keeps black from dividing by zero: it is stored as 0, 0, 0, 1.
    const int k = std::max({r, g, b, 1});
    // Adding k / 2 rounds to nearest. For 200, 100, 50, k is 200 and the inks become 255, 128, 64;
    // 128 * 200 / 255 gives 100 back.
    out[0] = static_cast<unsigned char>(std::min(255, (r * 255 + k / 2) / k));
    out[1] = static_cast<unsigned char>(std::min(255, (g * 255 + k / 2) / k));
    out[2] = static_cast<unsigned char>(std::min(255, (b * 255 + k / 2) / k));
    out[3] = static_cast<unsigned char>(k);
}

QByteArray MakeJpeg(const QImage& picture, const TFixture& fixture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    err.error_exit = FixtureError;
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    const bool cmyk = fixture.Space == TFixtureSpace::CmykAdobe ||
                      fixture.Space == TFixtureSpace::CmykPlain ||
                      fixture.Space == TFixtureSpace::Ycck;
    const bool grey = fixture.Space == TFixtureSpace::Grey;
    info.input_components = cmyk ? 4 : grey ? 1 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults derive from in_color_space and overwrite the other settings, so this must come
    // after the input format and before the choices below. RGB input becomes YCbCr here and CMYK
    // stays CMYK.
    jpeg_set_defaults(&info);
    if (fixture.Space == TFixtureSpace::StoredRgb)
        jpeg_set_colorspace(&info, JCS_RGB);
    if (fixture.Space == TFixtureSpace::Ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    // Must follow the colour space calls, which set this flag themselves.
    if (fixture.Space == TFixtureSpace::CmykPlain)
        info.write_Adobe_marker = FALSE;
    jpeg_set_quality(&info, fixture.Quality, TRUE);
    if (fixture.FullChroma) {
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    // Declared outside the branch because scan_info points into it until compression is finished.
    std::vector<jpeg_scan_info> script;
    if (fixture.Progressive)
        jpeg_simple_progression(&info);
    // A scan count replaces the standard script if both are asked for.
    if (fixture.Scans > 0) {
        script = ManyScans(fixture.Scans);
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    }
    info.arith_code = fixture.Arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    // Four bytes per pixel is the widest layout; RGB and grey rows use just the front part.
    std::vector<unsigned char> row(std::size_t(w) * 4);
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        const uchar* src = rgb.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const QRgb px = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
            if (cmyk) {
                unsigned char* p = &row[std::size_t(x) * 4];
                RgbToInvertedCmyk(px, p);
                if (fixture.Space == TFixtureSpace::CmykPlain) {
                    for (int i = 0; i < 4; ++i)
                        p[i] = static_cast<unsigned char>(255 - p[i]);
                }
            } else if (grey) {
                row[std::size_t(x)] = static_cast<unsigned char>(qGray(px));
            } else {
                row[std::size_t(x) * 3] = static_cast<unsigned char>(qRed(px));
                row[std::size_t(x) * 3 + 1] = static_cast<unsigned char>(qGreen(px));
                row[std::size_t(x) * 3 + 2] = static_cast<unsigned char>(qBlue(px));
            }
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    // out and outSize are final after this call, and destroying the compressor does not release
    // the buffer: jpeg_mem_dest() got it from malloc, hence the free() below.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray result(reinterpret_cast<const char*>(out), qsizetype(outSize));
    std::free(out);
    return result;
}

QImage ReferenceDecode(const QByteArray& jpeg, bool grey, int* warnings, int scaleDenom) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    err.error_exit = FixtureError;
    err.emit_message = CountWarning;
    gWarnings = 0;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Reading the header sets default decoding parameters, so these settings have to come after it
    // and before the start.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    info.dct_method = JDCT_FLOAT;
    info.do_block_smoothing = TRUE;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned int>(scaleDenom);
    jpeg_start_decompress(&info);
    QImage image(int(info.output_width), int(info.output_height),
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (warnings != nullptr)
        *warnings = gWarnings;
    return image;
}

qsizetype FindMarker(const QByteArray& jpeg, int code, int nth) {
    // Walk the segments; entropy-coded data follows SOS up to the next
    // marker that is not a stuffed 0xFF00 or a restart marker.
    qsizetype i = 2;
    const auto byte = [&](qsizetype k) { return k < jpeg.size() ? uchar(jpeg[k]) : 0; };
    while (i + 1 < jpeg.size()) {
        if (byte(i) != 0xFF) {
            ++i;
            continue;
        }
        const int m = byte(i + 1);
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
            ++i;
            continue;
        }
        // nth counts down on matching markers alone, because the second operand is not evaluated
        // for the others.
        if (m == code && nth-- == 0)
            return i;
        if (m == 0xD9)
            return -1;
        // The length includes its own two bytes but not the marker's. Past the end byte() gives 0,
        // so a cut file still moves on by 2 and the loop ends.
        const int length = (byte(i + 2) << 8) | byte(i + 3);
        i += 2 + length;
    }
    return -1;
}

QByteArray WithDeclaredSize(QByteArray jpeg, int width, int height, int sof) {
    const qsizetype at = FindMarker(jpeg, sof);
    if (at < 0)
        qFatal("no SOF marker 0x%X in the file", sof);
    // Marker (2), length (2), precision (1), then height and width, big-endian.
    jpeg[at + 5] = char(height >> 8);
    jpeg[at + 6] = char(height & 0xFF);
    jpeg[at + 7] = char(width >> 8);
    jpeg[at + 8] = char(width & 0xFF);
    return jpeg;
}

QByteArray WithMetadata(QByteArray jpeg, qsizetype bytes, qsizetype offset) {
    // SOF0 for a 16 x 16 picture with one component.
    const QByteArray decoy = QByteArray::fromHex("ffc0000b080010001001011100");
    // A segment's 16-bit length counts itself, which leaves 65533 bytes for the body.
    constexpr qsizetype kLargestBody = 65535 - 2;
    QByteArray metadata;
    while (metadata.size() < bytes) {
        // For 100000 bytes the bodies are 65533 and 34459, and with two 4-byte headers the sum is
        // exact. A remainder under 4 still costs a whole header, so the total can pass the request
        // by up to 3 bytes.
        const qsizetype body = std::clamp<qsizetype>(bytes - metadata.size() - 4, 0, kLargestBody);
        metadata.append(char(0xFF)).append(char(0xE1));
        metadata.append(char((body + 2) >> 8)).append(char((body + 2) & 0xFF));
        QByteArray content = decoy.repeated(body / decoy.size() + 1);
        content.truncate(body);
        metadata.append(content);
    }
    jpeg.insert(offset, metadata);
    return jpeg;
}

int CountScans(const QByteArray& jpeg) {
    int n = 0;
    while (FindMarker(jpeg, 0xDA, n) >= 0)
        ++n;
    return n;
}
