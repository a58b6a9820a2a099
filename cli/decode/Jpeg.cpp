// JPEG, on libjpeg-turbo with its defaults (the accurate integer transform, smooth chroma
// upsampling), rows given as the library makes them; CMYK and YCCK pictures as CMYK made RGB by
// Cmyk.h.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "cli/decode/Cmyk.h"
#include "cli/decode/Decoders.h"

namespace cli::detail {

namespace {

// More scans than any encoder writes; a crafted progressive file can otherwise ask for thousands,
// each a pass over the whole picture.
constexpr int kMaxJpegScans = 500;

// Rows asked of the library at a time. It makes two or more rows at once for pictures with
// subsampled colour and copies them out one by one to a caller asking for one, and each call
// costs its own set-up: a 20-megapixel photo took 56 ms of CPU a row at a time, 48 ms so. 16 rows
// of the widest JPEG (65,535 pixels) are 4 MiB.
constexpr int kJpegRows = 16;

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

[[noreturn]] void JpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
    // Warnings are level -1. The library stands in grey for missing data and goes on; a count
    // of a picture partly made up is no count, so that one becomes an error.
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) errors->truncated = true;
}

void JpegProgress(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->progressive_mode && d->input_scan_number > kMaxJpegScans) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(errors->jump, 1);
    }
}

// The one owner of the library's decompressor: it is destroyed here, whichever way decoding
// ends (a library error, a picture over the limits, a sink that throws, or success).
class JpegDecompressor {
public:
    JpegDecompressor() {
        std::memset(&FInfo, 0, sizeof FInfo);
        FInfo.err = jpeg_std_error(&FErrors.manager);
        FErrors.manager.error_exit = JpegFail;
        FErrors.manager.emit_message = JpegMessage;
        FErrors.truncated = false;
        FErrors.message[0] = '\0';
        FProgress.progress_monitor = JpegProgress;
    }
    ~JpegDecompressor() { jpeg_destroy_decompress(&FInfo); }
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // Decodes into `sink`; false with Message() set when the library failed. The library's
    // errors come back here by longjmp, so between setjmp and the last library call this
    // function holds only plain C data and the caller's `row`: a jump skips no destructor. What
    // the sink or the limit check throws goes on to the caller.
    bool Decode(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink, PixelBuffer& row) {
        if (setjmp(FErrors.jump)) return false;
        jpeg_create_decompress(&FInfo);
        FInfo.progress = &FProgress;
        jpeg_mem_src(&FInfo, data, static_cast<unsigned long>(size));
        jpeg_read_header(&FInfo, TRUE);
        // Only the output layout is chosen: B, G, R, padding, i.e. little-endian 0x??RRGGBB words.
        // The library makes no RGB of CMYK or YCCK (it turns YCCK into CMYK), which is made here.
        // Their samples are taken as ink-free whether or not an Adobe marker says so, as the
        // reference decoder does: Adobe's programs write them so, and nothing else defines them.
        const bool cmyk = FInfo.jpeg_color_space == JCS_CMYK || FInfo.jpeg_color_space == JCS_YCCK;
        FInfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
        CheckDimensions(FInfo.image_width, FInfo.image_height, "JPEG", maxPixels);
        row.resize(std::size_t{FInfo.image_width} * kJpegRows);
        jpeg_start_decompress(&FInfo);
        if (FInfo.output_width != FInfo.image_width || FInfo.output_height != FInfo.image_height ||
            FInfo.output_components != 4)
            return Failed("unexpected output layout");
        sink.Begin({static_cast<std::int32_t>(FInfo.output_width), static_cast<std::int32_t>(FInfo.output_height), "JPEG",
                    FInfo.data_precision * FInfo.num_components, false});
        const std::ptrdiff_t stride = std::ptrdiff_t{4} * FInfo.output_width;
        JSAMPROW rows[kJpegRows];
        for (int i = 0; i < kJpegRows; ++i) rows[i] = reinterpret_cast<JSAMPROW>(row.data()) + i * stride;
        while (FInfo.output_scanline < FInfo.output_height) {
            const auto y = static_cast<std::int32_t>(FInfo.output_scanline);
            // The memory source never suspends: at the end of the data it makes up the rest
            // (and warns, which JpegMessage keeps).
            const JDIMENSION got = jpeg_read_scanlines(&FInfo, rows, kJpegRows);
            if (got == 0) return Failed("no row where one was expected");
            if (cmyk) CmykToWordsInPlace(reinterpret_cast<std::uint8_t*>(row.data()), std::size_t{got} * FInfo.output_width, false);
            sink.Rows(y, AsBytes(row.data()), stride, static_cast<std::int32_t>(got));
        }
        jpeg_finish_decompress(&FInfo);
        return true;
    }

    const char* Message() const { return FErrors.message; }
    // Whether the data ended before the picture did (the library made the rest up).
    bool Truncated() const { return FErrors.truncated; }

private:
    bool Failed(const char* why) {
        std::snprintf(FErrors.message, sizeof FErrors.message, "%s", why);
        return false;
    }

    jpeg_decompress_struct FInfo;
    JpegErrors FErrors;
    jpeg_progress_mgr FProgress{};
};

}  // namespace

void DecodeJpeg(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink) {
    PixelBuffer row;
    JpegDecompressor jpeg;
    if (!jpeg.Decode(data, size, maxPixels, sink, row)) throw DecodeError(std::string("broken JPEG: ") + jpeg.Message());
    // Rows made up for missing data were given to the sink; the error tells it to drop them.
    if (jpeg.Truncated()) throw DecodeError("truncated JPEG: the data ends before the picture does");
}

}  // namespace cli::detail
