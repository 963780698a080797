#include "JpegQualitySearch.h"

#include "AppError.h"
#include "JpegCodec.h"

TQualityChoice SearchJpegQualityLinear(JpegEncoder& encoder, qint64 cap) {
    for (int quality = 100; quality >= 1; --quality) {
        const qint64 bytes = encoder.Encode(quality);
        if (bytes <= cap)
            return {quality, bytes};
    }
    return {};
}

std::optional<TQualityChoice> SearchJpegQuality(JpegEncoder& encoder, qint64 cap,
                                                const std::atomic<bool>* cancel) {
    for (int quality = 100; quality >= 1; --quality) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        const qint64 bytes = encoder.Encode(quality);
        if (bytes <= cap)
            return TQualityChoice{quality, bytes};
    }
    return TQualityChoice{};
}

int FindJpegQualityForSave(JpegEncoder& encoder, qint64 cap) {
    const std::optional<TQualityChoice> choice = SearchJpegQuality(encoder, cap);
    if (!choice || choice->Quality == 0)
        throw AppError(QStringLiteral("圧縮してもサイズが小さくなりませんので保存できません"));
    return choice->Quality;
}
