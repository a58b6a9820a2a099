// Colours, the canvas, graphic classes (bitmap, icon, metafile) and the picture with its
// registry of file formats.
#include "platform/Graphics.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "core/ColorCount.h"
#include "core/FileMasks.h"
#include "core/FileNames.h"
#include "core/PixelConvert.h"

namespace platform {

// A negative TColor stands for a system colour whose index is in the low byte, so -16777211
// (0xFF000005) becomes GetSysColor(5). The answer is the colour as it is now, and callers that
// store it will not follow a later theme change. Other values pass through untouched.
TColor ColorToRGB(TColor Color) {
    if (Color < 0) return static_cast<TColor>(GetSysColor(Color & 0xFF));
    return Color;
}

// --- Drawing tools ---------------------------------------------------------------------------

void TBrush::SetColor(TColor Value) {
    // Setting the same colour keeps the cached brush. A different one drops the handle, and
    // Handle() makes the new brush on its next call.
    if (Value == FColor) return;
    FColor = Value;
    FHandle.Reset();
}

// The caller never owns the result: it is a stock brush, a system colour brush, or the brush
// cached in FHandle. The cached one is deleted by the next change of colour, so fetch the handle
// for each use and do not keep it.
HBRUSH TBrush::Handle() {
    if (FStyle == bsClear) return static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
    // The system keeps one brush per system colour, always current and never deleted.
    if (FColor < 0) return GetSysColorBrush(FColor & 0xFF);
    if (!FHandle) {
        FHandle.Reset(CreateSolidBrush(static_cast<COLORREF>(FColor)));
        if (!FHandle) throw EOutOfResources(L"ブラシを作成できません。");
    }
    return FHandle.Get();
}

void TPen::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    FHandle.Reset();
}

void TPen::SetWidth(int Value) {
    // Clamped before the comparison, so SetWidth(0) on a pen of width 1 counts as no change and
    // the cached pen survives.
    if (Value < 1) Value = 1;
    if (Value == FWidth) return;
    FWidth = Value;
    FHandle.Reset();
}

// For a system colour each call deletes the pen that the previous call returned. A handle must
// therefore be out of every DC before Handle() is called again, which the drawing methods ensure
// by holding it in a SelectGuard for one call.
HPEN TPen::Handle() {
    // A system colour is read when the pen is made; remade each time so a theme change shows.
    if (FColor < 0) FHandle.Reset();
    if (!FHandle) {
        FHandle.Reset(CreatePen(PS_SOLID, FWidth, static_cast<COLORREF>(ColorToRGB(FColor))));
        if (!FHandle) throw EOutOfResources(L"ペンを作成できません。");
    }
    return FHandle.Get();
}

// Without a font of its own it lends the stock GUI font, so text drawing has something to select.
// The stock font belongs to the system and must not be deleted.
HFONT TFont::Handle() const noexcept {
    return FHandle ? FHandle : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// --- TCanvas ---------------------------------------------------------------------------------

namespace {

// GDI takes the character count as a 32-bit number. A longer text is cut at INT_MAX, because a
// plain cast could turn its size into a negative or unrelated count.
int TextLength(std::wstring_view text) {
    return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
}

// Sets the text colours for one call and puts the DC's own back afterwards.
class TextColorsGuard {
public:
    // The brush supplies the text background: its colour goes behind the letters unless its style
    // is bsClear, which leaves whatever is already drawn there visible. System colours are
    // resolved first, as the DC takes only real RGB values.
    TextColorsGuard(HDC dc, TFont& font, TBrush& brush) : FDC(dc) {
        FOldText = SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(font.Color())));
        FOldBack = SetBkColor(dc, static_cast<COLORREF>(ColorToRGB(brush.Color())));
        FOldMode = SetBkMode(dc, brush.Style() == bsClear ? TRANSPARENT : OPAQUE);
    }
    // A copy would restore the old colours a second time, possibly in the middle of another call's
    // drawing.
    TextColorsGuard(const TextColorsGuard&) = delete;
    TextColorsGuard& operator=(const TextColorsGuard&) = delete;
    ~TextColorsGuard() {
        SetTextColor(FDC, FOldText);
        SetBkColor(FDC, FOldBack);
        SetBkMode(FDC, FOldMode);
    }

private:
    HDC FDC;
    COLORREF FOldText, FOldBack;
    int FOldMode;
};

}  // namespace

HDC TCanvas::Handle() {
    // CreateHandle gets one chance to supply a DC. If there is still none the call throws, so the
    // drawing methods, which all fetch their DC here, can use the result without testing it.
    if (!FHandle) CreateHandle();
    if (!FHandle) throw EInvalidGraphicOperation(L"キャンバスに描画先がありません。");
    return FHandle;
}

TColor TCanvas::Pixels(int X, int Y) {
    HDC dc = Handle();
    // GetPixel answers CLR_INVALID (0xFFFFFFFF) outside the bitmap; the clip test is ours, as
    // not every GDI implementation makes it.
    if (!PtVisible(dc, X, Y)) return static_cast<TColor>(CLR_INVALID);
    // ReadPixel is a separate step so that a subclass can read pixels its own way while the clip
    // test above stays in force. Its override sees only visible points.
    return ReadPixel(dc, X, Y);
}

TColor TCanvas::ReadPixel(HDC DC, int X, int Y) { return static_cast<TColor>(GetPixel(DC, X, Y)); }

void TCanvas::SetPixels(int X, int Y, TColor Color) {
    SetPixelV(Handle(), X, Y, static_cast<COLORREF>(ColorToRGB(Color)));
}

void TCanvas::FillRect(const RECT& R) {
    HDC dc = Handle();
    // The DC is fetched before this test, so a canvas with nothing to draw on throws even when a
    // clear brush would have drawn nothing.
    if (FBrush.Style() == bsClear) return;
    ::FillRect(dc, &R, FBrush.Handle());
}

void TCanvas::FrameRect(const RECT& R) {
    HDC dc = Handle();
    if (FBrush.Style() == bsClear) return;
    ::FrameRect(dc, &R, FBrush.Handle());
}

void TCanvas::Rectangle(const RECT& R) {
    HDC dc = Handle();
    // Fills with the brush and outlines with the pen. The guards put the DC's earlier objects back
    // on leaving, so the pen and brush are free to be deleted afterwards.
    SelectGuard pen(dc, FPen.Handle());
    SelectGuard brush(dc, FBrush.Handle());
    ::Rectangle(dc, R.left, R.top, R.right, R.bottom);
}

void TCanvas::MoveTo(int X, int Y) { MoveToEx(Handle(), X, Y, nullptr); }

void TCanvas::LineTo(int X, int Y) {
    HDC dc = Handle();
    SelectGuard pen(dc, FPen.Handle());
    ::LineTo(dc, X, Y);
}

POINT TCanvas::PenPos() {
    POINT p{};
    GetCurrentPositionEx(Handle(), &p);
    return p;
}

void TCanvas::TextOut(int X, int Y, std::wstring_view Text) {
    HDC dc = Handle();
    SelectGuard font(dc, FFont.Handle());
    TextColorsGuard colors(dc, FFont, FBrush);
    ExtTextOutW(dc, X, Y, 0, nullptr, Text.data(), static_cast<UINT>(TextLength(Text)), nullptr);
}

void TCanvas::TextRect(const RECT& R, int X, int Y, std::wstring_view Text) {
    HDC dc = Handle();
    SelectGuard font(dc, FFont.Handle());
    TextColorsGuard colors(dc, FFont, FBrush);
    // ETO_CLIPPED cuts the text at R. With a solid brush ETO_OPAQUE also fills all of R, not just
    // the area behind the letters; with a clear one the background is left alone, so text can be
    // laid over a finished drawing.
    const UINT options = ETO_CLIPPED | (FBrush.Style() == bsClear ? 0u : static_cast<UINT>(ETO_OPAQUE));
    ExtTextOutW(dc, X, Y, options, &R, Text.data(), static_cast<UINT>(TextLength(Text)), nullptr);
}

SIZE TCanvas::TextExtent(std::wstring_view Text) {
    HDC dc = Handle();
    SelectGuard font(dc, FFont.Handle());
    SIZE size{};
    GetTextExtentPoint32W(dc, Text.data(), TextLength(Text), &size);
    return size;
}

RECT TCanvas::ClipRect() {
    RECT r{};
    GetClipBox(Handle(), &r);
    return r;
}

void TCanvas::CopyRect(const RECT& Dest, TCanvas& Canvas, const RECT& Source) {
    HDC dest = Handle();
    HDC src = Canvas.Handle();
    const int dw = Dest.right - Dest.left, dh = Dest.bottom - Dest.top;
    const int sw = Source.right - Source.left, sh = Source.bottom - Source.top;
    // Equal sizes are copied pixel for pixel. Anything else is stretched: a 10 x 10 source going
    // to 20 x 20 takes the path below, where COLORONCOLOR repeats or drops pixels without blending
    // them. The old stretch mode is put back because the DC may belong to someone else.
    if (dw == sw && dh == sh) {
        BitBlt(dest, Dest.left, Dest.top, dw, dh, src, Source.left, Source.top, SRCCOPY);
        return;
    }
    const int oldMode = SetStretchBltMode(dest, COLORONCOLOR);
    StretchBlt(dest, Dest.left, Dest.top, dw, dh, src, Source.left, Source.top, sw, sh, SRCCOPY);
    SetStretchBltMode(dest, oldMode);
}

void TCanvas::Draw(int X, int Y, const TGraphic& Graphic) {
    // An empty graphic is skipped before its size is used. Since this comes before
    // Canvas.Handle(), drawing nothing does not need a DC either.
    if (Graphic.Empty()) return;
    Graphic.Draw(*this, RECT{X, Y, X + Graphic.Width(), Y + Graphic.Height()});
}

void TCanvas::StretchDraw(const RECT& R, const TGraphic& Graphic) {
    if (Graphic.Empty()) return;
    Graphic.Draw(*this, R);
}

// --- Graphic classes -------------------------------------------------------------------------

void TGraphic::LoadFromFile(const std::wstring& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::Draw(TCanvas& Canvas, const RECT& R) const { DrawTo(Canvas.Handle(), R); }

void TGraphic::Draw(HDC DC, const RECT& R) const {
    // A null DC is quietly ignored here, whereas the overload taking a canvas throws from
    // TCanvas::Handle() when there is no DC.
    if (DC) DrawTo(DC, R);
}

// The fallback for pairs of classes that cannot be converted. Overrides deal with the sources they
// understand and call this for the rest, so reaching the throw means no conversion exists.
// Assigning an object to itself does nothing.
void TGraphic::Assign(const TGraphic* Source) {
    if (Source == this) return;
    const std::wstring from = Source ? Source->ClassType()->Name : L"(なし)";
    throw EInvalidGraphicOperation(Format(L"%s を %s に代入できません。", {from, ClassType()->Name}));
}

void TGraphic::Changed() {
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                        const RECT& R, const std::wstring& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

// --- TBitmap ---------------------------------------------------------------------------------

struct TBitmap::Section {
    // Everything a new picture needs, gathered outside the bitmap. The loading and converting
    // methods fill one of these first and hand it to Replace only when it is complete, so an
    // exception on the way leaves the current picture as it was.
    UniqueBitmap handle;
    UniqueKernel memory;  // the file-mapping section the bits live on, when the bitmap owns one
    void* bits = nullptr;
    core::DibLayout layout;
};

namespace {

const wchar_t kNoMemoryForPicture[] = L"画像を保持するメモリが足りません。";

// A BITMAPINFO with room for the largest colour table; 16-bit masks use its first three entries.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

bool ValidLayout(const core::DibLayout& layout) {
    if (layout.width <= 0 || layout.height <= 0) return false;
    switch (layout.bitCount) {
    case 1: case 4: case 8:
        // The colour table must be full: 2 entries at 1 bit, 16 at 4 bits and 256 at 8 bits. Every
        // possible pixel value then has a colour, and the table fits in DibInfo.
        if (layout.palette.size() != (std::size_t{1} << layout.bitCount) || layout.bitFields) return false;
        break;
    case 16: case 24: case 32:
        // Only 16-bit pixels may carry channel masks. Data with masks at 32 bits has to be
        // unpacked to the plain layout before it gets here.
        if (!layout.palette.empty() || (layout.bitFields && layout.bitCount != 16)) return false;
        break;
    default:
        return false;
    }
    // Tested last, once width, height and bit count are known to be usable for the size
    // calculation.
    return layout.ImageSize() <= core::kMaxBmpImageSize;
}

}  // namespace

TBitmap::Section TBitmap::MakeSection(const core::DibLayout& layout, const TDibMemory& memory) {
    if (!ValidLayout(layout)) throw EInvalidGraphicOperation(L"ビットマップの形式が正しくありません。");
    DibInfo info{};
    BITMAPINFOHEADER& h = info.header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = layout.width;
    h.biHeight = layout.height;  // positive: rows bottom-up, as the layout has them
    h.biPlanes = 1;
    h.biBitCount = layout.bitCount;
    h.biCompression = layout.bitFields ? BI_BITFIELDS : BI_RGB;
    h.biClrUsed = static_cast<DWORD>(layout.palette.size());
    if (layout.bitFields) {
        const std::uint32_t masks[3] = {layout.redMask, layout.greenMask, layout.blueMask};
        // The masks occupy the place of the colour table. The loop below cannot overwrite them,
        // because ValidLayout refuses a palette on 16-bit layouts.
        std::memcpy(info.colors, masks, sizeof masks);
    }
    for (std::size_t i = 0; i < layout.palette.size(); ++i) {
        const std::uint32_t c = layout.palette[i];
        // Palette entries are 0x00RRGGBB and RGBQUAD starts with blue, so the low byte goes first:
        // 0x00FF8000 gives blue 0x00, green 0x80, red 0xFF.
        info.colors[i] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
    }
    Section section;
    section.handle.Reset(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                          &section.bits, memory.Section, memory.Offset));
    // Both are checked because later code writes straight through bits.
    if (!section.handle || !section.bits) throw EOutOfResources(kNoMemoryForPicture);
    section.layout = layout;
    return section;
}

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
    // A bitmap cannot be deleted while it is selected into a DC, so the DC gets its original
    // bitmap back before the members are destroyed.
    if (FCanvasDC) SelectObject(FCanvasDC.Get(), FCanvasOldBitmap);
}

void TBitmap::Replace(Section&& section, TPixelFormat format) {
    // The DC must let go of the old section before it is deleted.
    if (FCanvasDC) SelectSection(FCanvasDC.Get(), section.handle.Get());
    // Assigning the handle deletes the old bitmap, which is why the DC had to switch to the new
    // one first. The DC itself stays the same, so a canvas already handed out goes on to show the
    // new picture.
    FHandle = std::move(section.handle);
    FSection = std::move(section.memory);  // after the bitmap on it is gone
    FBits = section.bits;
    FLayout = std::move(section.layout);
    FPixelFormat = format;
    // The palette was built from the old colour table; Palette() makes a new one when asked.
    FPalette.Reset();
    // Comes last so that a listener sees handle, bits, layout and format that belong together.
    Changed();
}

void TBitmap::SelectSection(HDC dc, HBITMAP section) const {
    SelectObject(dc, section ? section : FCanvasOldBitmap);
    // Without a section the DC still holds its own 1 x 1 bitmap; an empty clip region keeps
    // that pixel from looking like a picture.
    if (section) {
        // Lifts the empty clip region left from a time without a section, and with it any clipping
        // a user of the canvas had set.
        SelectClipRgn(dc, nullptr);
    } else {
        // With nothing visible, TCanvas::Pixels answers CLR_INVALID for every point of an empty
        // bitmap.
        IntersectClipRect(dc, 0, 0, 0, 0);
    }
}

HDC TBitmap::CanvasDC() const {
    if (!FCanvasDC) {
        UniqueMemoryDC dc(CreateCompatibleDC(nullptr));
        if (!dc) throw EOutOfResources(L"描画用のデバイス コンテキストを作成できません。");
        // Must be noted before SelectSection runs, which falls back to it when there is no
        // section. The destructor needs it too.
        FCanvasOldBitmap = GetCurrentObject(dc.Get(), OBJ_BITMAP);
        SelectSection(dc.Get(), FHandle.Get());
        // Stored only when fully set up, so a failure above leaves no half-prepared DC behind.
        // FCanvasDC being set means the current section, or the original bitmap, is selected in
        // it.
        FCanvasDC = std::move(dc);
    }
    return FCanvasDC.Get();
}

// A bitmap's canvas reads 15- and 16-bit pixels from the section itself. GDI widens their 5- and
// 6-bit channels by shifting on Windows (white reads 248), while the conversion to 32 bits
// replicates the bits (white is 255): a colour picked with GDI's reading could then never be
// found by a count over the converted picture.
class TBitmap::BitmapCanvas : public TCanvas {
public:
    BitmapCanvas(const TBitmap& Owner, HDC DC) : TCanvas(DC), FOwner(Owner) {}

protected:
    TColor ReadPixel(HDC DC, int X, int Y) override {
        const core::DibLayout& layout = FOwner.FLayout;
        // Other depths, an empty bitmap and points outside the picture go to GDI. The range test
        // also protects the pointer arithmetic below, since a point visible to the DC need not lie
        // inside the section.
        if (layout.bitCount != 16 || !FOwner.FBits || X < 0 || Y < 0 || X >= layout.width || Y >= layout.height)
            return TCanvas::ReadPixel(DC, X, Y);
        GdiFlush();  // drawing still queued for the section
        // Rows are stored bottom-up.
        const auto* row = static_cast<const std::uint8_t*>(FOwner.FBits) +
                          static_cast<std::size_t>(layout.height - 1 - Y) * layout.Stride();
        // Joins two bytes, low byte first: 0x34 followed by 0x12 gives 0x1234. In a picture 10
        // rows high, Y = 0 is read from stored row 9.
        const std::uint32_t word = row[2 * X] | (static_cast<std::uint32_t>(row[2 * X + 1]) << 8);
        // 0x00RRGGBB; swapping the outer bytes back gives the colour value 0x00BBGGRR.
        return static_cast<TColor>(core::ColorRefToPixel(core::SixteenBitUnpacker(layout)(word)));
    }

private:
    const TBitmap& FOwner;
};

TCanvas& TBitmap::Canvas() {
    // Made once and kept for the bitmap's lifetime. It holds the DC from CanvasDC() and a
    // reference to this object, so it stays valid across Replace but not beyond the bitmap.
    if (!FCanvas) FCanvas = std::make_unique<BitmapCanvas>(*this, CanvasDC());
    return *FCanvas;
}

namespace {

// Turns the decoder's error code into the exception type callers of the graphic classes expect.
// Marked noreturn because code after the catch blocks relies on never being reached following a
// failure.
[[noreturn]] void RaiseInvalidBmp(const core::BmpError& e) { throw EInvalidGraphic(core::BmpErrorMessage(e.code)); }

// The pixel data read from a stream as the reader asks for it.
class StreamPixels final : public core::BmpPixelSource {
public:
    explicit StreamPixels(TStream& Stream) noexcept : FStream(Stream) {}
    void Read(std::uint8_t* dest, std::size_t n) override { FStream.ReadBuffer(dest, n); }

private:
    TStream& FStream;
};

}  // namespace

void TBitmap::LoadFromDib(const core::BmpInfo& Info, core::BmpPixelSource& Pixels, const TDibMemory& Memory) {
    // The pixels are decoded directly into the new section. If the data turns out to be bad, the
    // section is dropped and the current picture remains. Only BmpError is translated; other
    // exceptions, such as those from the stream, pass through as they are.
    Section section = MakeSection(Info.layout, Memory);
    try {
        core::DecodeBmpPixels(Pixels, Info, static_cast<std::uint8_t*>(section.bits));
    } catch (const core::BmpError& e) {
        RaiseInvalidBmp(e);
    }
    Replace(std::move(section), Info.format);
}

void TBitmap::AdoptDib(const core::BmpInfo& Info, UniqueKernel Memory, DWORD Offset) {
    // Nothing is decoded on this path: the bitmap is laid over the bytes already in Memory at
    // Offset. That works only when the stored pixels have exactly the layout a section uses.
    if (!core::PixelsStoredAsIs(Info)) throw EInvalidGraphicOperation(L"ビットマップの形式が正しくありません。");
    Section section = MakeSection(Info.layout, TDibMemory{Memory.Get(), Offset});
    // The bitmap takes over the mapping only after the section exists. If MakeSection throws, the
    // Memory parameter still owns the handle and closes it.
    section.memory = std::move(Memory);
    Replace(std::move(section), Info.format);
}

void TBitmap::LoadFromStream(TStream& Stream) {
    const std::int64_t position = Stream.Position();
    const std::int64_t end = Stream.Size();
    // The picture may start in the middle of a stream: with position 100 and end 1100, 1000 bytes
    // are left. A position at or past the end counts as 0, so the subtraction cannot wrap round to
    // a huge size.
    const std::uint64_t remaining = end > position ? static_cast<std::uint64_t>(end - position) : 0;
    if (remaining > std::numeric_limits<std::size_t>::max())
        throw EInvalidGraphic(core::BmpErrorMessage(core::BmpErrorCode::TooLarge));
    const std::size_t size = static_cast<std::size_t>(remaining);

    // Only the headers and the colour table are read first; the pixels then go from the stream
    // into the section, so the file's bytes are never held a second time.
    std::uint8_t head[core::kBmpHeadBytes];
    // A very small file may be shorter than the head buffer, so only what exists is read, and the
    // parser is told both that count and the full size.
    const std::size_t headSize = std::min(size, sizeof head);
    Stream.ReadBuffer(head, headSize);
    core::BmpInfo info;
    try {
        info = core::ReadBmpFileHead(head, headSize, size);
    } catch (const core::BmpError& e) {
        RaiseInvalidBmp(e);
    }
    // pixelOffset counts from the start of the picture, not of the stream. The seek can go
    // backwards, as the head read may already have taken in some pixel bytes.
    Stream.SetPosition(position + static_cast<std::int64_t>(info.pixelOffset));
    StreamPixels pixels(Stream);
    LoadFromDib(info, pixels);
    // Leaves the stream at its end whatever follows the pixels, so a picture has to be the last
    // thing in its stream.
    Stream.SetPosition(end);
}

void TBitmap::Assign(const TGraphic* Source) {
    if (Source == this) return;
    const auto* other = dynamic_cast<const TBitmap*>(Source);
    // An empty graphic of another class is let through and clears this bitmap below, since there
    // is no content to convert.
    if (Source && !other && !Source->Empty()) TGraphic::Assign(Source);  // raises
    if (!other || other->Empty()) {
        // An empty bitmap passes on its pixel format, while a null or foreign source resets it to
        // pfDevice.
        Replace(Section{}, other ? other->FPixelFormat : pfDevice);
        return;
    }
    Section section = MakeSection(other->FLayout);
    GdiFlush();  // the source's canvas may still have drawing queued
    // The new section was made from the same layout, so both blocks have the same size and row
    // order and one copy is enough.
    std::memcpy(section.bits, other->FBits, other->FLayout.ImageSize());
    Replace(std::move(section), other->FPixelFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    if (Value != pf32bit) throw EInvalidGraphicOperation(L"このピクセル形式には変換できません。");
    if (Empty()) {
        // With no pixels to convert only the format is noted, and no change is reported.
        FPixelFormat = Value;
        return;
    }
    if (FLayout.bitCount == 32 && !FLayout.bitFields) {
        // Already 32-bit storage (a file with unusual masks, unpacked on load): only the report changes.
        FPixelFormat = Value;
        Changed();
        return;
    }
    // Starts from a fresh layout instead of a copy, since a colour table or masks carried over
    // would be refused by ValidLayout at 32 bits.
    core::DibLayout layout;
    layout.width = FLayout.width;
    layout.height = FLayout.height;
    layout.bitCount = 32;
    // A picture that fits at fewer bits per pixel can outgrow what a section holds at 32.
    if (layout.ImageSize() > core::kMaxBmpImageSize)
        throw EOutOfResources(L"画像が大きすぎるため、32 ビットに変換できません。");
    Section section = MakeSection(layout);
    // Drawing still queued for the old section must reach its memory before the rows are read
    // directly.
    GdiFlush();
    // A 32-bit row has no padding, so the section's rows are exactly width words apart.
    core::ConvertRowsTo32(FLayout, static_cast<const std::uint8_t*>(FBits), static_cast<std::uint32_t*>(section.bits));
    Replace(std::move(section), pf32bit);
}

void TBitmap::SetSize(int NewWidth, int NewHeight) {
    if (NewWidth < 0 || NewHeight < 0) throw EInvalidGraphicOperation(L"ビットマップの大きさが正しくありません。");
    // Returns without touching the pixels or calling Changed().
    if (NewWidth == Width() && NewHeight == Height()) return;
    if (NewWidth == 0 || NewHeight == 0) {
        // A zero in either direction empties the bitmap; the format is kept.
        Replace(Section{}, FPixelFormat);
        return;
    }
    // Keeps the bit count, colour table and masks of the current picture. An empty bitmap has no
    // usable layout, so it becomes 32-bit.
    core::DibLayout layout = FLayout;
    TPixelFormat format = FPixelFormat;
    if (Empty()) {
        layout = core::DibLayout{};
        layout.bitCount = 32;
        format = pf32bit;
    }
    layout.width = NewWidth;
    layout.height = NewHeight;
    if (layout.ImageSize() > core::kMaxBmpImageSize) throw EOutOfResources(kNoMemoryForPicture);
    Section section = MakeSection(layout);  // the system hands out zeroed section memory
    Replace(std::move(section), format);
}

HPALETTE TBitmap::Palette() const {
    // Built on first use and kept until Replace. A picture without a colour table, or no picture
    // at all, yields a null palette. The bitmap remains the owner of the handle.
    if (!FPalette && FHandle && !FLayout.palette.empty()) {
        const std::size_t n = FLayout.palette.size();
        std::vector<std::uint8_t> buffer(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
        auto* log = reinterpret_cast<LOGPALETTE*>(buffer.data());
        log->palVersion = 0x300;
        log->palNumEntries = static_cast<WORD>(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t c = FLayout.palette[i];
            // PALETTEENTRY starts with red, the reverse of RGBQUAD in MakeSection, so here the
            // high byte of 0x00RRGGBB goes first.
            log->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c), 0};
        }
        FPalette.Reset(CreatePalette(log));
    }
    return FPalette.Get();
}

DIBSECTION TBitmap::Dib() const {
    DIBSECTION ds{};
    if (FHandle) {
        // Lets a caller read the pixels through the returned bits pointer with all earlier drawing
        // in them. For an empty bitmap the structure comes back all zero.
        GdiFlush();
        GetObjectW(FHandle.Get(), sizeof ds, &ds);
    }
    return ds;
}

void TBitmap::DrawTo(HDC DC, const RECT& R) const {
    if (Empty()) return;
    HDC src = CanvasDC();
    const int w = Width(), h = Height();
    const int dw = R.right - R.left, dh = R.bottom - R.top;
    if (dw == w && dh == h) {
        BitBlt(DC, R.left, R.top, w, h, src, 0, 0, SRCCOPY);
        return;
    }
    // Averaging when shrinking keeps fine detail from turning into noise; enlarging copies pixels.
    const bool shrink = std::abs(dw) < w || std::abs(dh) < h;
    // One shrinking direction is enough for HALFTONE: 100 x 100 drawn into 50 x 200 is averaged.
    // The sizes are compared without sign because a mirrored target has a negative width or
    // height.
    const int oldMode = SetStretchBltMode(DC, shrink ? HALFTONE : COLORONCOLOR);
    POINT oldOrigin{};
    // Windows requires the brush origin to be set again after switching to HALFTONE, or the
    // pattern can be misaligned. The old origin and mode are put back after the copy.
    if (shrink) SetBrushOrgEx(DC, 0, 0, &oldOrigin);
    StretchBlt(DC, R.left, R.top, dw, dh, src, 0, 0, w, h, SRCCOPY);
    if (shrink) SetBrushOrgEx(DC, oldOrigin.x, oldOrigin.y, nullptr);
    SetStretchBltMode(DC, oldMode);
}

// --- TIcon, TMetafile ------------------------------------------------------------------------

namespace {
const wchar_t kCannotRead[] = L"この形式は読み込めません。";
}

void TIcon::LoadFromStream(TStream&) { throw EInvalidGraphic(kCannotRead); }

void TIcon::Assign(const TGraphic* Source) {
    if (!Source || dynamic_cast<const TIcon*>(Source)) return;  // nothing held, nothing to copy
    TGraphic::Assign(Source);
}

void TMetafile::LoadFromStream(TStream&) { throw EInvalidGraphic(kCannotRead); }

void TMetafile::Assign(const TGraphic* Source) {
    if (!Source || dynamic_cast<const TMetafile*>(Source)) return;
    TGraphic::Assign(Source);
}

// --- TPicture: the registry ------------------------------------------------------------------

namespace {

struct FileFormat {
    std::wstring extension;  // as registered, without the dot
    std::wstring key;        // upper-cased, for comparisons
    std::wstring description;
    TGraphicClass graphicClass;
};

struct FileFormatRegistry {
    std::mutex lock;
    std::vector<FileFormat> formats;  // oldest first

    FileFormatRegistry() { AddDefaults(); }
    // Takes no lock. The constructor runs before anyone else can reach the registry, and
    // ResetFileFormatsForTesting already holds the lock, which is not recursive.
    void AddDefaults() {
        Add(L"bmp", L"ビットマップ", GraphicClassOf<TBitmap>());
        Add(L"ico", L"アイコン", GraphicClassOf<TIcon>());
        Add(L"wmf", L"メタファイル", GraphicClassOf<TMetafile>());
        Add(L"emf", L"拡張メタファイル", GraphicClassOf<TMetafile>());
    }
    void Add(std::wstring_view extension, std::wstring_view description, TGraphicClass graphicClass) {
        formats.push_back(FileFormat{std::wstring(extension), core::AsciiUpper(extension), std::wstring(description),
                                     graphicClass});
    }
};

FileFormatRegistry& Registry() {
    // Created on first use, and by the language only once even with several threads. A
    // registration made during static initialisation therefore finds it ready.
    static FileFormatRegistry registry;
    return registry;
}

std::wstring_view WithoutDot(std::wstring_view extension) {
    if (!extension.empty() && extension.front() == L'.') extension.remove_prefix(1);
    return extension;
}

// The formats of classes descending from base (nullptr: all), newest first.
std::vector<FileFormat> FormatsOf(TGraphicClass base) {
    FileFormatRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    // Copies are returned so that callers can build their strings after the lock is released.
    std::vector<FileFormat> out;
    for (auto it = r.formats.rbegin(); it != r.formats.rend(); ++it)
        if (!base || InheritsFrom(it->graphicClass, base)) out.push_back(*it);
    return out;
}

std::wstring JoinMasks(const std::vector<FileFormat>& formats) {
    std::wstring masks;
    for (const FileFormat& f : formats) core::AppendMask(masks, core::MaskOf(f.extension));
    return masks;
}

}  // namespace

void TPicture::RegisterFileFormat(std::wstring_view Extension, std::wstring_view Description,
                                  TGraphicClass GraphicClass) {
    Extension = WithoutDot(Extension);
    if (Extension.empty() || !GraphicClass)
        throw EInvalidGraphicOperation(L"画像形式の登録には拡張子とクラスが必要です。");
    FileFormatRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    r.Add(Extension, Description, GraphicClass);
}

void TPicture::UnregisterGraphicClass(TGraphicClass AClass) {
    FileFormatRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    // Removes every extension registered for the class and for classes derived from it. Older
    // registrations of the same extensions by other classes take effect again.
    std::erase_if(r.formats, [&](const FileFormat& f) { return InheritsFrom(f.graphicClass, AClass); });
}

std::wstring TPicture::GraphicFilter(TGraphicClass GraphicClass) {
    const std::vector<FileFormat> formats = FormatsOf(GraphicClass);
    const std::wstring masks = JoinMasks(formats);
    std::wstring filter;
    // The combined entry appears only when there are at least two formats to combine. With the
    // four defaults and no base class it comes first, followed by emf, wmf, ico and bmp. With no
    // formats the filter is empty.
    if (formats.size() >= 2) filter = L"すべてのファイル (" + masks + L")|" + masks;
    for (const FileFormat& f : formats) {
        if (!filter.empty()) filter += L'|';
        filter += f.description + L" (*." + f.extension + L")|*." + f.extension;
    }
    return filter;
}

std::wstring TPicture::GraphicFileMask(TGraphicClass GraphicClass) { return JoinMasks(FormatsOf(GraphicClass)); }

TGraphicClass TPicture::FindGraphicClass(std::wstring_view Extension) {
    const std::wstring key = core::AsciiUpper(WithoutDot(Extension));
    if (key.empty()) return nullptr;
    FileFormatRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    // Searched from the newest, so a later registration overrides an earlier one for the same
    // extension. Dot and case do not matter: ".Bmp" is looked up as "BMP".
    for (auto it = r.formats.rbegin(); it != r.formats.rend(); ++it)
        if (it->key == key) return it->graphicClass;
    return nullptr;
}

void TPicture::ResetFileFormatsForTesting() {
    FileFormatRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    r.formats.clear();
    r.AddDefaults();
}

// --- TPicture: the picture -------------------------------------------------------------------

TPicture::~TPicture() = default;

void TPicture::Changed() {
    if (OnChange) OnChange(this);
}

// Takes ownership and routes the graphic's events to this picture's listeners. The hooks hold a
// plain pointer to the picture, which is sound because the picture owns the graphic. It does not
// report the change itself; callers do that once the new graphic is in place.
void TPicture::Attach(std::unique_ptr<TGraphic> graphic) {
    if (graphic) {
        graphic->OnChange = [this](TObject*) { Changed(); };
        graphic->OnProgress = [this](TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                                     const RECT& R, const std::wstring& Msg) {
            if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
        };
    }
    // Deletes the previous graphic, so pointers obtained earlier from Bitmap() end here.
    FGraphic = std::move(graphic);
}

void TPicture::SetGraphic(const TGraphic* Value) {
    if (!Value) {
        FGraphic.reset();
        Changed();
        return;
    }
    TGraphicClass graphicClass = Value->ClassType();
    if (!graphicClass || !graphicClass->Create)
        throw EInvalidGraphicOperation(L"この画像は複製できません。");
    std::unique_ptr<TGraphic> copy = graphicClass->Create();
    // The copy is filled before it is attached. If Assign throws, the old graphic stays, and as no
    // hook is set yet the listener hears of one change, not two. It also makes it possible to pass
    // in the picture's own graphic.
    copy->Assign(Value);
    Attach(std::move(copy));
    Changed();
}

TBitmap* TPicture::Bitmap() {
    // Asking for a bitmap while another kind of graphic, or none, is held replaces it with an
    // empty bitmap, so this is not a harmless query. The returned pointer stays owned by the
    // picture.
    if (!dynamic_cast<TBitmap*>(FGraphic.get())) {
        Attach(std::make_unique<TBitmap>());
        Changed();
    }
    return static_cast<TBitmap*>(FGraphic.get());
}

void TPicture::LoadFromFile(const std::wstring& FileName) {
    std::wstring ext = core::ExtractFileExt(FileName);
    // The error message below writes its own dot, so the extension is kept without one.
    if (!ext.empty() && ext.front() == L'.') ext.erase(0, 1);
    TGraphicClass graphicClass = FindGraphicClass(ext);
    if (!graphicClass || !graphicClass->Create)
        throw EInvalidGraphic(Format(L"拡張子 .%s の画像形式は処理できません", {ext}));

    std::unique_ptr<TGraphic> graphic = graphicClass->Create();
    // Hooked before loading so progress reaches our listener while the file is read.
    graphic->OnProgress = [this](TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                                 const RECT& R, const std::wstring& Msg) {
        if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
    };
    graphic->LoadFromFile(FileName);  // on failure `graphic` goes and ours stays
    // Sets OnChange only now, so the change reported during loading does not reach our listener
    // while the old graphic is still in place. It hears of it once, from Changed() below.
    Attach(std::move(graphic));
    Changed();
}

}  // namespace platform
