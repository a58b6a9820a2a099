// Messages.h: every message between the program and a plug-in helper, with one write/read pair
// each. Put writes a message into the mailbox; Take copies the message out of the mailbox first
// (the other side keeps write access to it) and then reads it through the bounds-checked byte
// reader, so a message that is cut short, too long or inconsistent is refused as a whole. Take
// checks the form only; what a number means (a size against a block, a count against a limit)
// the side that uses it checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helperprotocol/Mailbox.h"

namespace plugins::helper {

enum class Op : std::uint32_t {
    // Requests (program to helper).
    Load = 1,
    Unload,
    GetPluginInfo,
    IsSupported,
    GetPictureInfo,
    GetPicture,
    ProgressAnswer,  // the program's answer to a progress report
    BlockAnswer,     // the program's answer to a request for a block
    // Answers (helper to program). A call is answered by one of the last three or by its own.
    Ready = 100,  // the helper has started
    Loaded,       // Load
    NotLoaded,    // Load: the file is no library of the helper's architecture
    Result,       // Unload, IsSupported
    PluginInfo,   // GetPluginInfo
    PictureInfo,  // GetPictureInfo
    Picture,      // GetPicture
    Progress,     // in a call: the plug-in reported progress; the program answers ProgressAnswer
    NeedBlock,    // in a call: a block of memory is wanted; the program answers BlockAnswer
    Faulted,      // the plug-in faulted, or left the helper's heap broken; the helper then ends
    BadRequest,   // the request made no sense (an unknown id, data that cannot be had)
};

// Bits of Loaded::exports: which of the plug-in API's functions the library has.
enum Export : std::uint32_t {
    ExportGetPluginInfo = 1u << 0,
    ExportConfigurationDlg = 1u << 1,
    ExportIsSupported = 1u << 2,
    ExportGetPictureInfo = 1u << 3,
    ExportGetPicture = 1u << 4,
    ExportGetPreview = 1u << 5,
    ExportGetArchiveInfo = 1u << 6,
    ExportGetFileInfo = 1u << 7,
    ExportGetFile = 1u << 8,
};

// Limits a reader holds every message to.
inline constexpr std::size_t kMaxPathChars = 32768;
inline constexpr std::size_t kMaxNameBytes = 4 * 260;    // a file name in the system code page
inline constexpr std::size_t kMaxInfoTexts = 2 + 2 * 1000;  // version, description, mask/name pairs
inline constexpr std::size_t kInfoTextLength = 255;      // what the program keeps of one info text
inline constexpr std::size_t kProbeSize = 2048;
// The picture's info block travels in its answer: header and colour table, with room to spare.
inline constexpr std::size_t kMaxInfoBlock = 64 * 1024;
inline constexpr std::uint32_t kNoBlock = 0xFFFFFFFFu;

// --- Requests ---

struct LoadRequest {
    static constexpr Op kOp = Op::Load;
    std::wstring path;
};
struct UnloadRequest {
    static constexpr Op kOp = Op::Unload;
    std::uint32_t id = 0;
};
struct PluginInfoRequest {
    static constexpr Op kOp = Op::GetPluginInfo;
    std::uint32_t id = 0;
    std::int32_t infoNo = 0;
    std::int32_t length = 0;  // the buffer length the plug-in is told
};
struct SupportRequest {
    static constexpr Op kOp = Op::IsSupported;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> probe;  // kProbeSize bytes
    std::string name;
};
// The data of GetPictureInfo and GetPicture: with the in-memory flag, length bytes at offset of
// a section the program duplicated into the helper (its handle there); otherwise a file name.
struct PictureData {
    std::uint32_t id = 0;
    std::uint32_t flag = 0;
    std::uint64_t section = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string name;
};
struct PictureInfoRequest : PictureData {
    static constexpr Op kOp = Op::GetPictureInfo;
};
struct PictureRequest : PictureData {
    static constexpr Op kOp = Op::GetPicture;
};
struct ProgressAnswer {
    static constexpr Op kOp = Op::ProgressAnswer;
    std::int32_t answer = 0;  // 0: go on
};
// A block the program made for the helper: its index in the call, and its handle in the
// helper (0: refused, no block).
struct BlockAnswer {
    static constexpr Op kOp = Op::BlockAnswer;
    std::uint32_t index = kNoBlock;
    std::uint64_t section = 0;
};

// --- Answers ---

struct Ready {
    static constexpr Op kOp = Op::Ready;
    std::uint32_t version = 0;
    std::uint32_t pointerSize = 0;
};
struct Loaded {
    static constexpr Op kOp = Op::Loaded;
    std::uint32_t id = 0;
    std::uint32_t exports = 0;
    std::wstring modulePath;
    // Info 0, 1, 2, ... up to the first pair not answered in full; nullopt: not answered.
    std::vector<std::optional<std::string>> infos;
};
struct NotLoaded {
    static constexpr Op kOp = Op::NotLoaded;
};
struct Result {
    static constexpr Op kOp = Op::Result;
    std::int32_t result = 0;
};
struct PluginInfo {
    static constexpr Op kOp = Op::PluginInfo;
    std::int32_t result = 0;
    std::string bytes;  // the buffer as the plug-in left it, as long as the length asked
};
// A picture's info record as GetPictureInfo filled it, widened to fixed fields.
struct PictureRecord {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    std::uint16_t xDensity = 0, yDensity = 0;
    std::int16_t colorDepth = 0;
};
struct PictureInfo {
    static constexpr Op kOp = Op::PictureInfo;
    std::int32_t result = 0;
    PictureRecord record;
    std::optional<std::string> text;  // the text block's bytes, when the plug-in gave one
};
// GetPicture's answer: the BITMAPINFO block itself, and where the pixels lie in a block the
// program made during the call.
struct Picture {
    static constexpr Op kOp = Op::Picture;
    std::int32_t result = 0;
    std::vector<std::uint8_t> info;
    std::uint32_t block = kNoBlock;
    std::uint64_t bitsOffset = 0;
    std::uint64_t bitsSize = 0;
};
struct Progress {
    static constexpr Op kOp = Op::Progress;
    std::int32_t num = 0, denom = 0;
};
struct NeedBlock {
    static constexpr Op kOp = Op::NeedBlock;
    std::uint64_t size = 0;
};
struct Faulted {
    static constexpr Op kOp = Op::Faulted;
    std::uint32_t code = 0;  // the exception code; STATUS_HEAP_CORRUPTION for a broken heap
    std::uint64_t address = 0;
};
struct BadRequest {
    static constexpr Op kOp = Op::BadRequest;
};

// The kind of the message in the mailbox, read once.
Op OpOf(const Mailbox& box) noexcept;

// Put writes m into the mailbox (its kind, its size, its bytes); false, with the mailbox's kind
// and size left as they were, when it does not fit. Take reads the mailbox's bytes as a T,
// whatever kind the mailbox says (the caller chose T by OpOf); false when they are no T.
#define QUORVEL_HELPER_MESSAGE(T) \
    bool Put(Mailbox& box, const T& m); \
    bool Take(const Mailbox& box, T& m);
QUORVEL_HELPER_MESSAGE(LoadRequest)
QUORVEL_HELPER_MESSAGE(UnloadRequest)
QUORVEL_HELPER_MESSAGE(PluginInfoRequest)
QUORVEL_HELPER_MESSAGE(SupportRequest)
QUORVEL_HELPER_MESSAGE(PictureInfoRequest)
QUORVEL_HELPER_MESSAGE(PictureRequest)
QUORVEL_HELPER_MESSAGE(ProgressAnswer)
QUORVEL_HELPER_MESSAGE(BlockAnswer)
QUORVEL_HELPER_MESSAGE(Ready)
QUORVEL_HELPER_MESSAGE(Loaded)
QUORVEL_HELPER_MESSAGE(NotLoaded)
QUORVEL_HELPER_MESSAGE(Result)
QUORVEL_HELPER_MESSAGE(PluginInfo)
QUORVEL_HELPER_MESSAGE(PictureInfo)
QUORVEL_HELPER_MESSAGE(Picture)
QUORVEL_HELPER_MESSAGE(Progress)
QUORVEL_HELPER_MESSAGE(NeedBlock)
QUORVEL_HELPER_MESSAGE(Faulted)
QUORVEL_HELPER_MESSAGE(BadRequest)
#undef QUORVEL_HELPER_MESSAGE

}  // namespace plugins::helper
