// Byte streams: the abstract TStream, a growable in-memory stream and a Windows file stream.
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace platform {

namespace {

// Upper limit of CopyFrom's buffer, so copying a large stream takes 64 KB of memory and not the
// stream's size.
constexpr std::size_t kCopyChunk = 64 * 1024;
// ReadFile and WriteFile take 32-bit counts; bigger requests go in pieces of this size.
constexpr std::size_t kIoChunk = 0x40000000;

[[noreturn]] void RaiseStream(const wchar_t* text) { throw EStreamError(text); }

}  // namespace

// --- TStream ---------------------------------------------------------------------------------

std::int64_t TStream::Size() {
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// The default for streams of fixed size. TBorrowedMemoryStream doesn't override it, so resizing
// one raises EStreamError.
void TStream::SetSize(std::int64_t) { RaiseStream(L"このストリームの大きさは変えられません。"); }

// Repeats Read until Count bytes have arrived, since one Read may give fewer. Count 0 returns
// without calling Read. When the error is raised, the bytes read so far are already in Buffer and
// the position has moved past them.
void TStream::ReadBuffer(void* Buffer, std::size_t Count) {
    auto* out = static_cast<std::uint8_t*>(Buffer);
    while (Count > 0) {
        const std::size_t n = Read(out, Count);
        if (n == 0) throw EReadError(L"ストリームの読み込みエラーです。");
        out += n;
        Count -= n;
    }
}

void TStream::WriteBuffer(const void* Buffer, std::size_t Count) {
    auto* in = static_cast<const std::uint8_t*>(Buffer);
    while (Count > 0) {
        const std::size_t n = Write(in, Count);
        // Without this check a stream that accepts nothing more would keep the loop going for
        // ever.
        if (n == 0) throw EWriteError(L"ストリームの書き込みエラーです。");
        in += n;
        Count -= n;
    }
}

// Passes the bytes through a buffer, using ReadBuffer and WriteBuffer so that a short transfer
// raises an error. For 150000 bytes the pieces are 65536, 65536 and 18928. An explicit Count reads
// from where Source stands and raises EReadError if Source ends early.
std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
    if (Count < 0) RaiseStream(L"コピーするバイト数が負です。");
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    const std::int64_t total = Count;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(Count, kCopyChunk));
    // An empty source makes chunk 0; one byte is allocated then and the loop doesn't run.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunk ? chunk : 1]);
    while (Count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(Count, static_cast<std::int64_t>(chunk)));
        Source.ReadBuffer(buffer.get(), n);
        WriteBuffer(buffer.get(), n);
        Count -= static_cast<std::int64_t>(n);
    }
    return total;
}

// --- TMemoryStream ---------------------------------------------------------------------------

std::size_t TMemoryStream::Read(void* Buffer, std::size_t Count) {
    // Must come before the subtraction below: with the position past the end, the unsigned
    // difference would wrap to a huge count.
    if (FPosition >= FSize || Count == 0) return 0;
    const std::size_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory.get() + FPosition, n);
    FPosition += n;
    return n;
}

// Overwrites or extends at FPosition. Position and size change only after Reserve has succeeded,
// so a failed allocation leaves the stream as it was.
std::size_t TMemoryStream::Write(const void* Buffer, std::size_t Count) {
    if (Count == 0) return 0;
    // Keeps the sum below from wrapping to a small end, which would pass the capacity test and let
    // memcpy run past the block.
    if (Count > std::numeric_limits<std::size_t>::max() - FPosition) throw std::bad_alloc();
    const std::size_t end = FPosition + Count;
    if (end > FCapacity) {
        // Grow by half again so a stream written in small pieces is copied O(log n) times.
        std::size_t grown = FCapacity + FCapacity / 2;
        if (grown < FCapacity) grown = std::numeric_limits<std::size_t>::max();
        // With capacity 100, a write ending at 101 reserves 150, and one ending at 400 reserves
        // exactly 400.
        Reserve(std::max(end, grown));
    }
    // The gap holds uninitialised or leftover bytes. With size 10 and position 16, a write of 4
    // clears bytes 10 to 15 and makes the size 20.
    if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, FPosition - FSize);
    std::memcpy(FMemory.get() + FPosition, Buffer, Count);
    FPosition = end;
    FSize = std::max(FSize, end);
    return Count;
}

namespace {

// The new position of a stream held in memory, or EStreamError when it cannot be one.
std::size_t SeekInMemory(std::size_t position, std::size_t size, std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base = 0;
    switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = static_cast<std::int64_t>(position); break;
    case soEnd: base = static_cast<std::int64_t>(size); break;
    }
    // Tested before adding, because signed overflow is undefined. A negative Offset can't
    // overflow, as base isn't negative. With size 10, soEnd and -3 give 7, while -11 raises.
    if ((Offset > 0 && base > std::numeric_limits<std::int64_t>::max() - Offset) || base + Offset < 0)
        RaiseStream(L"ストリームの位置が範囲外です。");
    const std::int64_t pos = base + Offset;
    // Matters where size_t is 32 bits wide and the 64-bit position may not fit.
    if (static_cast<std::uint64_t>(pos) > std::numeric_limits<std::size_t>::max())
        RaiseStream(L"ストリームの位置が範囲外です。");
    return static_cast<std::size_t>(pos);
}

}  // namespace

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    // SeekInMemory raises before the assignment, so a refused seek leaves the position unchanged.
    FPosition = SeekInMemory(FPosition, FSize, Offset, Origin);
    return static_cast<std::int64_t>(FPosition);
}

std::size_t TBorrowedMemoryStream::Read(void* Buffer, std::size_t Count) {
    if (FPosition >= FSize || Count == 0) return 0;
    const std::size_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FData + FPosition, n);
    FPosition += n;
    return n;
}

// Raises even for Count 0, though WriteBuffer with 0 never gets here.
std::size_t TBorrowedMemoryStream::Write(const void*, std::size_t) {
    throw EWriteError(L"読み取り専用のストリームには書き込めません。");
}

std::int64_t TBorrowedMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    FPosition = SeekInMemory(FPosition, FSize, Offset, Origin);
    return static_cast<std::int64_t>(FPosition);
}

// Only ever grows the block. The new one is allocated before the old is released, so a failure
// loses nothing. Pointers from Memory() are invalid once the block has been replaced.
void TMemoryStream::Reserve(std::size_t capacity) {
    if (capacity <= FCapacity) return;
    // Uninitialised on purpose: a stream about to be filled from a file must not be written twice.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[capacity]);
    if (FSize) std::memcpy(block.get(), FMemory.get(), FSize);
    FMemory = std::move(block);
    FCapacity = capacity;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0 || static_cast<std::uint64_t>(NewSize) > std::numeric_limits<std::size_t>::max())
        RaiseStream(L"ストリームの大きさが範囲外です。");
    const std::size_t size = static_cast<std::size_t>(NewSize);
    Reserve(size);  // exactly: a stream loaded whole should hold no slack
    FSize = size;
    // Shrinking pulls the position back to the new end; the block keeps its capacity.
    if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
    FMemory.reset();
    // The capacity must go to 0 with the block: Reserve trusts it and would otherwise skip
    // allocating.
    FSize = FCapacity = FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    const std::int64_t size = Stream.Size();
    // Drop the old block first so the peak is the new contents, not both.
    Clear();
    // Also rejects a size that size_t can't hold, which the cast below relies on. It leaves the
    // position at 0, and ReadBuffer fills the block directly without moving it.
    SetSize(size);
    if (size > 0) Stream.ReadBuffer(FMemory.get(), static_cast<std::size_t>(size));
}

void TMemoryStream::LoadFromFile(const std::wstring& FileName) {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

// Writes from byte 0 whatever this stream's position, which stays put, and starts at the target's
// current position.
void TMemoryStream::SaveToStream(TStream& Stream) {
    if (FSize) Stream.WriteBuffer(FMemory.get(), FSize);
}

void TMemoryStream::SaveToFile(const std::wstring& FileName) {
    TFileStream file(FileName, fmCreate);
    SaveToStream(file);
}

// --- TFileStream -----------------------------------------------------------------------------

TFileStream::TFileStream(const std::wstring& FileName, std::uint16_t Mode) : FFileName(FileName) {
    const bool create = (Mode & 0xFF00) == fmCreate;
    DWORD access = 0;
    switch (Mode & 0x0003) {
    case fmOpenWrite: access = GENERIC_WRITE; break;
    case fmOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
    }
    if (create) access = GENERIC_READ | GENERIC_WRITE;

    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (Mode & 0x00F0) {
    case fmShareExclusive: share = 0; break;
    case fmShareDenyWrite: share = FILE_SHARE_READ; break;
    case fmShareDenyRead: share = FILE_SHARE_WRITE; break;
    default:
        // A file we create is being written: by default nobody else writes it meanwhile.
        if (create) share = FILE_SHARE_READ;
        break;
    }

    HANDLE h = CreateFileW(FileName.c_str(), access, share, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The error code is fetched first, before another system call can replace it.
        const std::wstring reason = SysErrorMessage(GetLastError());
        if (create) throw EFCreateError(Format(L"ファイル %s を作成できません。\n%s", {FileName, reason}));
        throw EFOpenError(Format(L"ファイル %s を開けません。\n%s", {FileName, reason}));
    }
    FHandle.Reset(h);
}

std::size_t TFileStream::Read(void* Buffer, std::size_t Count) {
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::size_t total = 0;
    while (Count > 0) {
        // A request of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD want = static_cast<DWORD>(std::min(Count, kIoChunk));
        DWORD got = 0;
        if (!ReadFile(FHandle.Get(), out, want, &got, nullptr) || got == 0) break;
        out += got;
        total += got;
        Count -= got;
        // A short read means no more is available now, so another call is spared.
        if (got < want) break;
    }
    return total;
}

std::size_t TFileStream::Write(const void* Buffer, std::size_t Count) {
    auto* in = static_cast<const std::uint8_t*>(Buffer);
    std::size_t total = 0;
    while (Count > 0) {
        const DWORD want = static_cast<DWORD>(std::min(Count, kIoChunk));
        DWORD done = 0;
        if (!WriteFile(FHandle.Get(), in, want, &done, nullptr) || done == 0) break;
        in += done;
        total += done;
        Count -= done;
        if (done < want) break;
    }
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    DWORD method = FILE_BEGIN;
    if (Origin == soCurrent) method = FILE_CURRENT;
    if (Origin == soEnd) method = FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = Offset;
    LARGE_INTEGER pos{};
    if (!SetFilePointerEx(FHandle.Get(), distance, &pos, method)) RaiseStream(L"ストリームの位置が範囲外です。");
    return pos.QuadPart;
}

// Asks the system, so unlike the inherited version it doesn't move the file position.
std::int64_t TFileStream::Size() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(FHandle.Get(), &size)) RaiseLastOSError(Format(L"ファイル %s の大きさを取得できません。", {FFileName}));
    return size.QuadPart;
}

void TFileStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) RaiseStream(L"ストリームの大きさが範囲外です。");
    const std::int64_t pos = Position();
    // SetEndOfFile cuts or extends the file at the current position, so that has to move first.
    SetPosition(NewSize);
    if (!SetEndOfFile(FHandle.Get())) RaiseLastOSError(Format(L"ファイル %s の大きさを変えられません。", {FFileName}));
    // From position 100, a new size of 200 returns to 100, while a new size of 40 leaves the
    // position at 40, the new end.
    if (pos < NewSize) SetPosition(pos);
}

}  // namespace platform
