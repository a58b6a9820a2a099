// Colours, the canvas, graphic classes (bitmap, icon, metafile) and the picture with its
// registry of file formats.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Bmp.h"
#include "core/ClassInfo.h"
#include "platform/Base.h"
#include "platform/Handles.h"
#include "platform/Streams.h"

namespace platform {

// --- Colours ---------------------------------------------------------------------------------

// 0x00BBGGRR for an RGB colour; with the top bit set, a system colour whose low byte is the
// COLOR_* index (so system colours are negative).
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000);
inline constexpr TColor clScrollBar = clSystemColor | COLOR_SCROLLBAR;
inline constexpr TColor clBackground = clSystemColor | COLOR_BACKGROUND;
inline constexpr TColor clActiveCaption = clSystemColor | COLOR_ACTIVECAPTION;
inline constexpr TColor clInactiveCaption = clSystemColor | COLOR_INACTIVECAPTION;
inline constexpr TColor clMenu = clSystemColor | COLOR_MENU;
inline constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
inline constexpr TColor clWindowFrame = clSystemColor | COLOR_WINDOWFRAME;
inline constexpr TColor clMenuText = clSystemColor | COLOR_MENUTEXT;
inline constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
inline constexpr TColor clCaptionText = clSystemColor | COLOR_CAPTIONTEXT;
inline constexpr TColor clActiveBorder = clSystemColor | COLOR_ACTIVEBORDER;
inline constexpr TColor clInactiveBorder = clSystemColor | COLOR_INACTIVEBORDER;
inline constexpr TColor clAppWorkSpace = clSystemColor | COLOR_APPWORKSPACE;
inline constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
inline constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
inline constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
inline constexpr TColor clBtnShadow = clSystemColor | COLOR_BTNSHADOW;
inline constexpr TColor clGrayText = clSystemColor | COLOR_GRAYTEXT;
inline constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
inline constexpr TColor clInactiveCaptionText = clSystemColor | COLOR_INACTIVECAPTIONTEXT;
inline constexpr TColor clBtnHighlight = clSystemColor | COLOR_BTNHIGHLIGHT;
inline constexpr TColor cl3DDkShadow = clSystemColor | COLOR_3DDKSHADOW;
inline constexpr TColor cl3DLight = clSystemColor | COLOR_3DLIGHT;
inline constexpr TColor clInfoText = clSystemColor | COLOR_INFOTEXT;
inline constexpr TColor clInfoBk = clSystemColor | COLOR_INFOBK;

// The RGB value of a colour: system colours looked up now, others unchanged.
TColor ColorToRGB(TColor Color);

class TGraphic;

// --- Drawing tools ---------------------------------------------------------------------------

enum class TBrushStyle { bsSolid, bsClear };
inline constexpr TBrushStyle bsSolid = TBrushStyle::bsSolid;
inline constexpr TBrushStyle bsClear = TBrushStyle::bsClear;

// Fill colour. The GDI brush is made when first needed and remade after a change.
class TBrush : public TObject {
public:
    TColor Color() const noexcept { return FColor; }
    void SetColor(TColor Value);
    TBrushStyle Style() const noexcept { return FStyle; }
    void SetStyle(TBrushStyle Value) noexcept { FStyle = Value; }
    HBRUSH Handle();  // a hollow brush for bsClear

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
    UniqueBrush FHandle;
};

// Line colour and width.
class TPen : public TObject {
public:
    TColor Color() const noexcept { return FColor; }
    void SetColor(TColor Value);
    int Width() const noexcept { return FWidth; }
    void SetWidth(int Value);
    HPEN Handle();

private:
    TColor FColor = clBlack;
    int FWidth = 1;
    UniquePen FHandle;
};

// Text colour and typeface. The typeface is borrowed: whoever created the HFONT keeps it alive
// while the canvas uses it; nullptr means the system's GUI font.
class TFont : public TObject {
public:
    TColor Color() const noexcept { return FColor; }
    void SetColor(TColor Value) noexcept { FColor = Value; }
    HFONT Handle() const noexcept;
    void SetHandle(HFONT Value) noexcept { FHandle = Value; }

private:
    TColor FColor = clWindowText;
    HFONT FHandle = nullptr;
};

// --- Canvas ----------------------------------------------------------------------------------

// Drawing on a device context it does not own. Every call selects the canvas's pen, brush and
// font only for its own duration, so the DC can be swapped with SetHandle at any time (a
// control may point its canvas at an off-screen bitmap's DC while it paints).
class TCanvas : public TObject {
public:
    TCanvas() = default;
    explicit TCanvas(HDC DC) noexcept : FHandle(DC) {}

    // Raises EInvalidGraphicOperation when the canvas has no DC and CreateHandle makes none.
    HDC Handle();
    void SetHandle(HDC Value) noexcept { FHandle = Value; }
    bool HandleAllocated() const noexcept { return FHandle != nullptr; }

    TBrush& Brush() noexcept { return FBrush; }
    TPen& Pen() noexcept { return FPen; }
    TFont& Font() noexcept { return FFont; }

    // 0x00BBGGRR, or -1 (0xFFFFFFFF) for a point outside the picture or the clip region.
    TColor Pixels(int X, int Y);
    void SetPixels(int X, int Y, TColor Color);

    void FillRect(const RECT& R);         // with the brush, right and bottom edges excluded
    void FrameRect(const RECT& R);        // one-pixel border in the brush colour
    void Rectangle(const RECT& R);        // pen outline, brush inside
    void MoveTo(int X, int Y);
    void LineTo(int X, int Y);            // with the pen; the end point is not drawn
    POINT PenPos();
    // Text at (X, Y) in the font colour on the brush colour (transparent when bsClear).
    void TextOut(int X, int Y, std::wstring_view Text);
    // Like TextOut, clipped to R.
    void TextRect(const RECT& R, int X, int Y, std::wstring_view Text);
    SIZE TextExtent(std::wstring_view Text);
    int TextWidth(std::wstring_view Text) { return TextExtent(Text).cx; }
    int TextHeight(std::wstring_view Text) { return TextExtent(Text).cy; }
    RECT ClipRect();
    // Copies (stretching when the sizes differ) Source of Canvas onto Dest of this canvas.
    void CopyRect(const RECT& Dest, TCanvas& Canvas, const RECT& Source);
    // The graphic at its own size with its top-left corner at (X, Y); nothing when empty.
    void Draw(int X, int Y, const TGraphic& Graphic);
    void StretchDraw(const RECT& R, const TGraphic& Graphic);

protected:
    // Called when a drawing call finds no DC; a subclass may make one here.
    virtual void CreateHandle() {}
    // The colour of a visible point; a subclass that knows the pixels better may read them itself.
    virtual TColor ReadPixel(HDC DC, int X, int Y);

private:
    HDC FHandle = nullptr;
    TBrush FBrush;
    TPen FPen;
    TFont FFont;
};

// --- Graphic classes as values ----------------------------------------------------------------

// A graphic class as a value: its name, parent, factory and is-instance test (see core::ClassFamily).
// Each class has exactly one, from GraphicClassOf<T>().
using TGraphicClasses = core::ClassFamily<TGraphic>;
using TGraphicClassInfo = TGraphicClasses::Info;
using TGraphicClass = TGraphicClasses::Class;  // nullptr = no class

// True when Class is Base or descends from it; false when either is nullptr.
inline bool InheritsFrom(TGraphicClass Class, TGraphicClass Base) noexcept {
    return TGraphicClasses::InheritsFrom(Class, Base);
}

// The descriptor of T. Every graphic class declares `using Inherited = <its base>;` and
// `static constexpr wchar_t ClassName[] = L"T...";`, and overrides ClassType() to return this.
template <class T>
TGraphicClass GraphicClassOf() {
    return TGraphicClasses::Of<T>();
}

// --- TGraphic --------------------------------------------------------------------------------

enum class TProgressStage { psStarting, psRunning, psEnding };
inline constexpr TProgressStage psStarting = TProgressStage::psStarting;
inline constexpr TProgressStage psRunning = TProgressStage::psRunning;
inline constexpr TProgressStage psEnding = TProgressStage::psEnding;

using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                                          bool RedrawNow, const RECT& R, const std::wstring& Msg)>;

class TGraphic : public TObject {
public:
    using Inherited = TObject;
    static constexpr wchar_t ClassName[] = L"TGraphic";

    virtual TGraphicClass ClassType() const = 0;
    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;

    // Opens the file for reading with other writers denied and calls LoadFromStream.
    virtual void LoadFromFile(const std::wstring& FileName);
    // Reads the picture from the stream's current position. On failure the graphic is unchanged.
    virtual void LoadFromStream(TStream& Stream) = 0;

    // Draws the picture stretched into R.
    void Draw(TCanvas& Canvas, const RECT& R) const;
    void Draw(HDC DC, const RECT& R) const;

    // Makes this graphic a copy of Source (nullptr empties it where the class allows). The base
    // accepts nothing and raises EInvalidGraphicOperation.
    virtual void Assign(const TGraphic* Source);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    virtual void DrawTo(HDC DC, const RECT& R) const = 0;
    // Fires OnChange.
    virtual void Changed();
    // Fires OnProgress; classes that load slowly (through plug-ins) report with it.
    virtual void Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                          const RECT& R, const std::wstring& Msg);
};

// --- TBitmap ---------------------------------------------------------------------------------

using TPixelFormat = core::PixelFormat;
inline constexpr TPixelFormat pfDevice = TPixelFormat::Device;
inline constexpr TPixelFormat pf1bit = TPixelFormat::Bit1;
inline constexpr TPixelFormat pf4bit = TPixelFormat::Bit4;
inline constexpr TPixelFormat pf8bit = TPixelFormat::Bit8;
inline constexpr TPixelFormat pf15bit = TPixelFormat::Bit15;
inline constexpr TPixelFormat pf16bit = TPixelFormat::Bit16;
inline constexpr TPixelFormat pf24bit = TPixelFormat::Bit24;
inline constexpr TPixelFormat pf32bit = TPixelFormat::Bit32;
inline constexpr TPixelFormat pfCustom = TPixelFormat::Custom;

// Where a new DIB section's bits live: memory the system allocates for it (the default), or a
// view of a file-mapping section at an offset (a multiple of 4), so that another process can
// share the pixels. The section handle is borrowed; the bitmap maps its own view.
struct TDibMemory {
    HANDLE Section = nullptr;
    DWORD Offset = 0;
};

// A picture held in a DIB section (bottom-up rows, see core::DibLayout). A bitmap with no width
// or height is Empty and has no section.
class TBitmap : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr wchar_t ClassName[] = L"TBitmap";

    TBitmap();
    ~TBitmap() override;

    TGraphicClass ClassType() const override { return GraphicClassOf<TBitmap>(); }
    bool Empty() const override { return !FHandle; }
    int Width() const override { return FLayout.width; }
    int Height() const override { return FLayout.height; }

    // Reads a BMP file from the stream's position to its end: the headers and colour table first,
    // then the pixels from the stream straight into the new section. Raises EInvalidGraphic for a
    // damaged or unsupported file and EOutOfResources when the section cannot be made; either
    // way the bitmap keeps the picture it had. The position ends at the stream's end.
    void LoadFromStream(TStream& Stream) override;
    // Makes the picture from a description already checked (the BMP reader's, or one planned
    // from a plug-in's blocks): a new section of Info.layout in Memory, its bits decoded from
    // Pixels (Info.pixelBytes of them at most, in order), reported as Info.format. Raises
    // EInvalidGraphic with the reader's message for pixel data that turns out broken, and
    // EOutOfResources when the section cannot be made; either way the bitmap keeps its picture.
    void LoadFromDib(const core::BmpInfo& Info, core::BmpPixelSource& Pixels, const TDibMemory& Memory = {});
    // Makes the picture on pixels that already lie, as the section stores them, in the
    // file-mapping section Memory at Offset (a multiple of 4): nothing is copied, and the bitmap
    // keeps the section for as long as it shows this picture. Only for pictures whose rows are
    // stored as read (core::PixelsStoredAsIs), with Info.layout's whole image inside the section.
    void AdoptDib(const core::BmpInfo& Info, UniqueKernel Memory, DWORD Offset);
    // Copies another bitmap's pixels; nullptr empties this one.
    void Assign(const TGraphic* Source) override;

    // The DIB section, owned by the bitmap (nullptr when empty).
    HBITMAP Handle() const noexcept { return FHandle.Get(); }
    // What the program reports: the file's format after a load (pfCustom for unusual masks).
    TPixelFormat PixelFormat() const noexcept { return FPixelFormat; }
    // Only pf32bit converts (in place, to a 32-bit BI_RGB section); asking for the format the
    // bitmap has already does nothing; anything else raises EInvalidGraphicOperation.
    void SetPixelFormat(TPixelFormat Value);
    // Resizes to a new section of the current storage layout (32-bit when empty), cleared to
    // zero; 0 for either side empties the bitmap.
    void SetSize(int NewWidth, int NewHeight);
    // A logical palette from the colour table, made on first use and owned; nullptr for
    // bitmaps of more than 8 bits per pixel.
    HPALETTE Palette() const;
    // Replaces that palette with one the caller made; the bitmap owns it until its picture changes.
    void SetPalette(UniquePalette Value) noexcept { FPalette = std::move(Value); }
    // A memory DC with the section selected, made on first use.
    TCanvas& Canvas();

    // The section as GDI describes it (all zeros when empty). Pending GDI drawing is flushed
    // first, so dsBm.bmBits holds what the canvas drew.
    DIBSECTION Dib() const;
    // How the section's bits are laid out, with the colour table for indexed formats.
    const core::DibLayout& Layout() const noexcept { return FLayout; }

protected:
    void DrawTo(HDC DC, const RECT& R) const override;

private:
    struct Section;
    class BitmapCanvas;
    static Section MakeSection(const core::DibLayout& layout, const TDibMemory& memory = {});
    void Replace(Section&& section, TPixelFormat format);
    HDC CanvasDC() const;
    void SelectSection(HDC dc, HBITMAP section) const;

    UniqueKernel FSection;  // declared before FHandle: the bitmap goes first
    UniqueBitmap FHandle;
    void* FBits = nullptr;
    core::DibLayout FLayout;
    TPixelFormat FPixelFormat = pfDevice;
    mutable UniquePalette FPalette;
    mutable UniqueMemoryDC FCanvasDC;
    mutable HGDIOBJ FCanvasOldBitmap = nullptr;  // the DC's own bitmap, put back before it goes
    std::unique_ptr<TCanvas> FCanvas;
};

// --- Formats this program knows but does not read ----------------------------------------------

// Registered so the format list looks as users expect until the program removes them.
class TIcon : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr wchar_t ClassName[] = L"TIcon";

    TGraphicClass ClassType() const override { return GraphicClassOf<TIcon>(); }
    bool Empty() const override { return true; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void LoadFromStream(TStream& Stream) override;  // raises EInvalidGraphic
    void Assign(const TGraphic* Source) override;  // nullptr or another icon

protected:
    void DrawTo(HDC, const RECT&) const override {}
};

class TMetafile : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr wchar_t ClassName[] = L"TMetafile";

    TGraphicClass ClassType() const override { return GraphicClassOf<TMetafile>(); }
    bool Empty() const override { return true; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void LoadFromStream(TStream& Stream) override;  // raises EInvalidGraphic
    void Assign(const TGraphic* Source) override;  // nullptr or another metafile

protected:
    void DrawTo(HDC, const RECT&) const override {}
};

// --- TPicture --------------------------------------------------------------------------------

// Holds one graphic of any registered class, and keeps the process-wide registry of file
// formats (extension -> description and graphic class). Use it from the UI thread.
class TPicture : public TObject {
public:
    TPicture() = default;
    ~TPicture() override;

    // The graphic, owned by the picture (nullptr when there is none).
    TGraphic* Graphic() const noexcept { return FGraphic.get(); }
    // Makes the picture hold a copy of Value, a new graphic of Value's class given Value by
    // Assign; the caller keeps Value. nullptr leaves the picture without a graphic.
    void SetGraphic(const TGraphic* Value);
    // The graphic as a bitmap: one that is not a TBitmap is replaced by a new empty TBitmap.
    TBitmap* Bitmap();
    int Width() const noexcept { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const noexcept { return FGraphic ? FGraphic->Height() : 0; }

    // Loads with the class registered for the file's extension. On any failure the picture
    // keeps its previous graphic; on success OnChange fires.
    void LoadFromFile(const std::wstring& FileName);

    TNotifyEvent OnChange;
    // Progress of the graphic being loaded; Sender is that graphic.
    TProgressEvent OnProgress;

    // The registry. Extensions are given without the dot and compared case-insensitively;
    // lookups and lists go newest registration first.
    static void RegisterFileFormat(std::wstring_view Extension, std::wstring_view Description,
                                   TGraphicClass GraphicClass);
    // Removes every format whose class is AClass or descends from it.
    static void UnregisterGraphicClass(TGraphicClass AClass);
    // "すべてのファイル (*.a;*.b)|*.a;*.b|B (*.b)|*.b|A (*.a)|*.a" for the formats whose class
    // descends from GraphicClass (nullptr: all formats); the "all" entry only for two or more.
    static std::wstring GraphicFilter(TGraphicClass GraphicClass);
    // "*.b;*.a": the patterns of the same formats.
    static std::wstring GraphicFileMask(TGraphicClass GraphicClass);
    // The class of the newest format with this extension, nullptr when none.
    static TGraphicClass FindGraphicClass(std::wstring_view Extension);
    // Puts back the formats registered at start-up, in their order.
    static void ResetFileFormatsForTesting();

private:
    void Attach(std::unique_ptr<TGraphic> graphic);
    void Changed();

    std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace platform
