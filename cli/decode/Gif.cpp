// GIF, on giflib: the first frame on its logical screen, rows given as they are read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "cli/decode/Decoders.h"

namespace cli::detail {

namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size, position;
};

int GifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t left = reader->size - reader->position;
    const std::size_t n = length < 0 ? 0 : std::min(left, static_cast<std::size_t>(length));
    std::memcpy(out, reader->data + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

std::string GifProblem(int code) {
    const char* text = GifErrorString(code);
    return std::string("broken GIF: ") + (text ? text : "unknown error");
}

}  // namespace

// The first frame on the logical screen; what the frame does not cover is the background colour.
void DecodeGif(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink) {
    MemoryReader reader{data, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&reader, GifRead, &error), [](GifFileType* g) {
        int ignored;
        DGifCloseFile(g, &ignored);
    });
    if (!gif) throw DecodeError(GifProblem(error));
    int transparentIndex = NO_TRANSPARENT_COLOR;  // of the frame the last control block is for
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) throw DecodeError("GIF without a picture");
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
            GraphicsControlBlock control;
            // The block's first byte is its length; a control block is 4 bytes long.
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4 &&
                DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK)
                transparentIndex = control.TransparentColor;
            while (extension)
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!map) throw DecodeError("GIF without a colour table");
        const std::uint64_t left = static_cast<std::uint64_t>(std::max(frame.Left, 0));
        const std::uint64_t top = static_cast<std::uint64_t>(std::max(frame.Top, 0));
        const std::uint64_t frameWidth = static_cast<std::uint64_t>(std::max(frame.Width, 0));
        const std::uint64_t frameHeight = static_cast<std::uint64_t>(std::max(frame.Height, 0));
        CheckDimensions(frameWidth, frameHeight, "GIF", maxPixels);
        // A frame reaching past the screen widens the picture rather than being cut.
        const std::uint64_t width = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)), left + frameWidth);
        const std::uint64_t height = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), top + frameHeight);
        CheckDimensions(width, height, "GIF", maxPixels);
        // Words with alpha: the frame's transparent index keeps its colour with alpha 0.
        const auto colour = [](const ColorMapObject* m, int index) -> std::uint32_t {
            if (!m || index < 0 || index >= m->ColorCount) return 0xFF000000u;  // outside the table: black
            const GifColorType& c = m->Colors[index];
            return 0xFF000000u | (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
        };
        // One row of background: given as it is above and below the frame, and with the frame's
        // pixels written over its middle for the frame's rows.
        std::vector<std::uint32_t> row(width, colour(gif->SColorMap, gif->SBackGroundColor));
        const auto* rowBytes = AsBytes(row.data());
        std::vector<GifPixelType> line(frameWidth);
        // Every index a pixel can hold (GifPixelType is a byte), looked up without a test.
        std::uint32_t colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = colour(map, i);
        const bool transparent = transparentIndex >= 0 && transparentIndex < 256;
        if (transparent) colours[transparentIndex] &= 0x00FFFFFFu;
        // What the frame does not cover shows the background colour, opaque.
        sink.Begin({static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), "GIF",
                    std::max(map->BitsPerPixel, 1), transparent});
        if (top > 0) sink.Rows(0, rowBytes, 0, static_cast<std::int32_t>(top));
        if (top + frameHeight < height)
            sink.Rows(static_cast<std::int32_t>(top + frameHeight), rowBytes, 0,
                      static_cast<std::int32_t>(height - top - frameHeight));
        const auto readRow = [&](std::uint64_t y) {
            if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frameWidth)) == GIF_ERROR)
                throw DecodeError(GifProblem(gif->Error));
            for (std::uint64_t x = 0; x < frameWidth; ++x) row[left + x] = colours[line[x]];
            sink.Rows(static_cast<std::int32_t>(top + y), rowBytes, 0, 1);
        };
        if (frame.Interlace) {
            static constexpr std::uint64_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (std::uint64_t y = kStart[pass]; y < frameHeight; y += kStep[pass]) readRow(y);
        } else {
            for (std::uint64_t y = 0; y < frameHeight; ++y) readRow(y);
        }
        return;
    }
}

}  // namespace cli::detail
