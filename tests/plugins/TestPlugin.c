/* TestPlugin.c: the project's test plug-ins. One source built into many DLL variants; the macro
   set of each (tests/plugins/CMakeLists.txt) chooses what it declares, which functions it exports
   and what it does wrong. Every variant decodes the test format of QtpFormat.h and, when the
   environment variable QUORVEL_TEST_PLUGIN_LOG names a file, appends one line per call to it:
     <plug-in> GetPluginInfo info=<n> len=<buffer length>
     <plug-in> IsSupported hash=<FNV-1a of the 2048 bytes at the data word> addr=<hex> name=<file name>
     <plug-in> GetPictureInfo len=<n> addr=<hex> flag=<n>
     <plug-in> GetPicture len=<n> addr=<hex> flag=<n>
     <plug-in> GetArchiveInfo | GetFileInfo | GetFile
   where <plug-in> is the DLL's file name without folder and extension: the variant's name, unless
   a test copied the DLL under another name.

   Macros (all optional but ZOO_NAME):
     ZOO_NAME                    the variant's name, in its description
     ZOO_API_VERSION             info 0 (default "00IN")
     ZOO_FORMATS                 which mask/name pairs infos 2, 3, ... answer (ZOO_FORMATS_*)
     ZOO_ENDLESS_INFO            every info number from 2 on answers
     ZOO_LONG_DESCRIPTION        info 1 is longer than any buffer: 1 cuts it at the buffer's end
                                 with no NUL, 2 ends it with a NUL and counts the NUL
     ZOO_NO_GETPLUGININFO, ZOO_NO_ISSUPPORTED, ZOO_NO_GETPICTUREINFO, ZOO_NO_GETPICTURE
                                 leave that function out of the exports
     ZOO_ARCHIVE_EXPORTS         also export GetArchiveInfo, GetFileInfo, GetFile (they fail)
     ZOO_ACCEPT_ANY              IsSupported answers yes to everything
     ZOO_READ_ALL                IsSupported reads every one of the 2048 bytes it may
     ZOO_FAIL_GETPICTURE         GetPicture always fails
     ZOO_FAULT_IN                the function that writes through a null pointer:
                                 ZOO_IN_ISSUPPORTED, ZOO_IN_GETPICTUREINFO or ZOO_IN_GETPICTURE
     ZOO_BREAK_IN_GETPICTURE     what GetPicture does wrong once it has reported progress (it reports
                                 (1, 2) first whatever the data): ZOO_BREAK_HEAP overruns a heap
                                 block by far and frees it, ZOO_BREAK_EXIT ends its process with
                                 exit code 7, ZOO_BREAK_HANG never returns, ZOO_BREAK_FAULT writes
                                 through a null pointer, ZOO_BREAK_PROGRESS_FOREVER reports progress
                                 for ever whatever it is answered, ZOO_BREAK_HEAP_TO_END writes
                                 heap-like data from a small heap block to the end of the heap's
                                 memory and then faults past it
     ZOO_WRITE_STDOUT            GetPicture writes a forged result line on its standard output and
                                 error before it decodes
     ZOO_ABSURD_BLOCKS           GetPicture first asks for blocks no picture needs (all of the address
                                 space, and half of it) and fails if it gets one
     ZOO_SPAWN                   GetPicture starts another process (and ends it at once) and fails
                                 if that worked
     ZOO_END_PARENT              GetPicture ends the process that started its own (exit code 7), if
                                 it can open it for that
     ZOO_DISTURB_FPU             every call leaves the x87 and SSE control words changed
     ZOO_KEEP_ORIGIN             GetPictureInfo leaves left and top of the record as it found them
     ZOO_INFO_FIELD_AT, ZOO_INFO_FIELD_VALUE
                                 GetPicture stores the value in the 32-bit field at that offset of
                                 the BITMAPINFO block it hands over, as a decoder handing over JPEG
                                 or PNG data (offset 16) or a header of an odd size (offset 0) does
     ZOO_HANDLE_AT_22            (64-bit only) GetPictureInfo stores the text handle where a 32-bit
                                 plug-in would, at offset 22, and leaves the record's other bytes
                                 from 22 on as it found them */
#include "abi/SusieApi.h"

#include "QtpFormat.h"

#ifdef ZOO_END_PARENT
#include <tlhelp32.h>
#endif

#include <string.h>

#ifndef ZOO_NAME
#error "ZOO_NAME must name the variant"
#endif
#ifndef ZOO_API_VERSION
#define ZOO_API_VERSION "00IN"
#endif
#ifndef ZOO_FORMATS
#define ZOO_FORMATS ZOO_FORMATS_QTP
#endif
#if defined(ZOO_HANDLE_AT_22) && !defined(_WIN64)
#error "ZOO_HANDLE_AT_22 imitates a 64-bit fault; at 22 is where a 32-bit plug-in belongs"
#endif

/* A function left out of the exports is still compiled; it is only not exported. Since other
   functions are exported explicitly, the linker exports nothing by itself. */
#define ZOO_EXPORTED __declspec(dllexport)
#ifdef ZOO_NO_GETPLUGININFO
#define ZOO_EXPORT_GETPLUGININFO
#else
#define ZOO_EXPORT_GETPLUGININFO ZOO_EXPORTED
#endif
#ifdef ZOO_NO_ISSUPPORTED
#define ZOO_EXPORT_ISSUPPORTED
#else
#define ZOO_EXPORT_ISSUPPORTED ZOO_EXPORTED
#endif
#ifdef ZOO_NO_GETPICTUREINFO
#define ZOO_EXPORT_GETPICTUREINFO
#else
#define ZOO_EXPORT_GETPICTUREINFO ZOO_EXPORTED
#endif
#ifdef ZOO_NO_GETPICTURE
#define ZOO_EXPORT_GETPICTURE
#else
#define ZOO_EXPORT_GETPICTURE ZOO_EXPORTED
#endif
#ifdef ZOO_ARCHIVE_EXPORTS
#define ZOO_EXPORT_ARCHIVE ZOO_EXPORTED
#else
#define ZOO_EXPORT_ARCHIVE
#endif

/* ---- Self-description ---- */

enum {
    ZOO_FORMATS_QTP,
    ZOO_FORMATS_STOPS,  /* answers infos 2, 3 and 4, not 5 */
    ZOO_FORMATS_JPG,
    ZOO_FORMATS_JPG_UPPER,
    ZOO_FORMATS_MULTI,  /* several masks in one entry, a double extension, no dot, a trailing ";" */
    ZOO_FORMATS_MEDIA   /* sound and video extensions the program refuses, then one it keeps */
};

/* Infos 2, 3, 4, ... of each set; the first NULL ends the answers. */
#define ZOO_MAX_FORMAT_TEXTS 8
static const char* const kFormatSets[][ZOO_MAX_FORMAT_TEXTS + 1] = {
    [ZOO_FORMATS_QTP] = {"*.qtp", "QTP test picture"},
    [ZOO_FORMATS_STOPS] = {"*.qtp", "QTP test picture", "*.qts"},
    [ZOO_FORMATS_JPG] = {"*.jpg", "JPEG (QTP test)"},
    [ZOO_FORMATS_JPG_UPPER] = {"*.JPG", "JPEG in capitals (QTP test)"},
    [ZOO_FORMATS_MULTI] = {"*.jpg;*.jpeg;*.jpe", "JPEG family (QTP test)", "*.tar.gz", "Tarball (QTP test)", "*qtp",
                           "Mask without a dot (QTP test)", "*.qtp;", "Entry ending in a semicolon (QTP test)"},
    [ZOO_FORMATS_MEDIA] = {"*.wav;*.Mpeg;*.aiff", "Sound and video (QTP test)", "*.jpeg", "JPEG (QTP test)"},
};

/* Copies a text the usual way: cut to fit with a NUL, answering the characters written. */
static int AnswerText(const char* text, LPSTR buffer, int length) {
    if (!buffer || length <= 0) return 0;
    size_t n = strlen(text);
    if (n > (size_t)length - 1) n = (size_t)length - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return (int)n;
}

#ifdef ZOO_LONG_DESCRIPTION
/* A text longer than any buffer, cut as real plug-ins cut it: either filling the buffer to its
   last byte with no NUL, or ending it with a NUL that the answer counts. */
static int AnswerLongText(LPSTR buffer, int length) {
    if (!buffer || length <= 0) return 0;
    const int withNul = ZOO_LONG_DESCRIPTION == 2;
    size_t n = QTP_LONG_DESCRIPTION_LENGTH;
    const size_t room = (size_t)length - (withNul ? 1 : 0);
    if (n > room) n = room;
    for (size_t i = 0; i < n; ++i) buffer[i] = QtpLongDescriptionChar(i);
    if (withNul) buffer[n++] = '\0';
    return (int)n;
}
#endif

/* ---- Call log ---- */

typedef struct LogLine {
    char text[1536];
    size_t used;
} LogLine;

/* Room is kept for the line end. */
static void Put(LogLine* line, const char* s) {
    while (*s && line->used < sizeof line->text - 2) line->text[line->used++] = *s++;
}

static void PutUnsigned(LogLine* line, unsigned long long value, unsigned base) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value);
    char text[25];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    Put(line, text);
}

static void PutSigned(LogLine* line, long long value) {
    if (value < 0) {
        Put(line, "-");
        PutUnsigned(line, 0 - (unsigned long long)value, 10);
    } else {
        PutUnsigned(line, (unsigned long long)value, 10);
    }
}

static int LogPath(char* path, DWORD size) {
    const DWORD n = GetEnvironmentVariableA(QTP_LOG_VARIABLE, path, size);
    return n > 0 && n < size;
}

static int Logging(void) {
    char path[MAX_PATH];
    return LogPath(path, sizeof path);
}

static void PutModuleStem(LogLine* line) {
    extern IMAGE_DOS_HEADER __ImageBase;
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA((HMODULE)&__ImageBase, path, sizeof path);
    if (n == 0 || n >= sizeof path) {
        Put(line, ZOO_NAME);
        return;
    }
    char* stem = path;
    for (char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/') stem = p + 1;
    }
    char* dot = strrchr(stem, '.');
    if (dot) *dot = '\0';
    Put(line, stem);
}

static void BeginLine(LogLine* line, const char* call) {
    line->used = 0;
    PutModuleStem(line);
    Put(line, " ");
    Put(line, call);
}

/* Opened and closed per line, so every plug-in of the process appends to one file in call order. */
static void EndLine(LogLine* line) {
    char path[MAX_PATH];
    if (!LogPath(path, sizeof path)) return;
    line->text[line->used++] = '\r';
    line->text[line->used++] = '\n';
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line->text, (DWORD)line->used, &written, NULL);
    CloseHandle(file);
}

static void LogDataCall(const char* call, LPCSTR data, SusieLength length, unsigned int flag) {
    if (!Logging()) return;
    LogLine line;
    BeginLine(&line, call);
    Put(&line, " len=");
    PutSigned(&line, length);
    Put(&line, " addr=");
    PutUnsigned(&line, (ULONG_PTR)data, 16);
    Put(&line, " flag=");
    PutUnsigned(&line, flag, 10);
    EndLine(&line);
}

static void LogBareCall(const char* call) {
    if (!Logging()) return;
    LogLine line;
    BeginLine(&line, call);
    EndLine(&line);
}

/* ---- Faults ---- */

static void Misbehave(void) {
#ifdef ZOO_DISTURB_FPU
    /* Leaves exceptions unmasked and rounding changed, as plug-ins built with some compilers do.
       Pending x87 flags are cleared first so the new mask raises nothing here. */
    const unsigned short x87 = QTP_DISTURBED_X87_CONTROL;
    const unsigned int mxcsr = QTP_DISTURBED_MXCSR;
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(x87));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
#endif
}

enum { ZOO_IN_ISSUPPORTED = 1, ZOO_IN_GETPICTUREINFO, ZOO_IN_GETPICTURE };

/* In the chosen function, a store through a pointer the compiler cannot know to be null: a real
   access violation, not the trap instruction a visible null dereference would become. */
static void FaultIn(int function) {
#ifdef ZOO_FAULT_IN
    if (function == ZOO_FAULT_IN) {
        volatile int* volatile target = NULL;
        *target = 1;
    }
#endif
}

#define ZOO_BREAK_HEAP 1
#define ZOO_BREAK_EXIT 2
#define ZOO_BREAK_HANG 3
#define ZOO_BREAK_FAULT 4
#define ZOO_BREAK_PROGRESS_FOREVER 5
#define ZOO_BREAK_HEAP_TO_END 6

#if defined(ZOO_BREAK_IN_GETPICTURE) && ZOO_BREAK_IN_GETPICTURE == ZOO_BREAK_HEAP_TO_END
/* The heap's memory behind a small block, to the end of its region, filled with copies of the
   block's own header, so that it looks like heap entries and no check sees it; then a fault. */
static void OverrunToTheEndOfTheHeap(void) {
    unsigned char* block = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, 24);
    MEMORY_BASIC_INFORMATION region;
    if (!block || !VirtualQuery(block, &region, sizeof region)) return;
    unsigned char* end = (unsigned char*)region.BaseAddress + region.RegionSize;
    unsigned char header[16];
    memcpy(header, block - sizeof header, sizeof header);
    for (unsigned char* p = block; p + sizeof header <= end; p += sizeof header) memcpy(p, header, sizeof header);
    {
        volatile int* volatile target = NULL;
        *target = 1;
    }
}
#endif

static int BreakAfterProgress(SusieProgressCallback progress, SusieUserValue userValue) {
#ifdef ZOO_BREAK_IN_GETPICTURE
    if (progress) progress(1, 2, userValue);
#if ZOO_BREAK_IN_GETPICTURE == ZOO_BREAK_HEAP
    {
        /* Far past the end of a small block: the heap's own records behind it are overwritten. */
        unsigned char* block = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, 32);
        if (block) {
            for (size_t i = 0; i < 4096; ++i) block[i] = 0xEE;
            HeapFree(GetProcessHeap(), 0, block);
        }
    }
#elif ZOO_BREAK_IN_GETPICTURE == ZOO_BREAK_EXIT
    ExitProcess(7);
#elif ZOO_BREAK_IN_GETPICTURE == ZOO_BREAK_HANG
    for (;;) Sleep(INFINITE);
#elif ZOO_BREAK_IN_GETPICTURE == ZOO_BREAK_FAULT
    {
        volatile int* volatile target = NULL;
        *target = 1;
    }
#elif ZOO_BREAK_IN_GETPICTURE == ZOO_BREAK_PROGRESS_FOREVER
    for (int i = 0;; i = (i + 1) % 100) {
        if (progress) progress(i, 100, userValue);
        Sleep(1);
    }
#elif ZOO_BREAK_IN_GETPICTURE == ZOO_BREAK_HEAP_TO_END
    OverrunToTheEndOfTheHeap();
#endif
    return 1;
#else
    (void)progress;
    (void)userValue;
    return 0;
#endif
}

/* ---- The QTP decoder ---- */

typedef struct Qtp {
    uint32_t flags;
    const unsigned char* info;
    uint32_t infoLength, infoAlloc;
    const unsigned char* bits;
    uint32_t bitsLength, bitsAlloc;
    const unsigned char* text;
    uint32_t textLength;
    const unsigned char* progress;
    uint32_t progressCount;
} Qtp;

static int HasMagic(const unsigned char* bytes) { return memcmp(bytes, QTP_MAGIC, QTP_MAGIC_SIZE) == 0; }

/* Takes the next `size` bytes of the sections, if they are there. */
static const unsigned char* TakeSection(const unsigned char** at, size_t* left, size_t size) {
    if (size > *left) return NULL;
    const unsigned char* section = *at;
    *at += size;
    *left -= size;
    return section;
}

/* Reads the file's header and checks that every section it announces lies within the data. */
static int ParseQtp(LPCSTR data, SusieLength length, unsigned int flag, Qtp* qtp) {
    if ((flag & SUSIE_DATA_IN_MEMORY) == 0) return SUSIE_NOT_IMPLEMENTED;
    const unsigned char* bytes = (const unsigned char*)data;
    if (!bytes || length < QTP_HEADER_SIZE || !HasMagic(bytes)) return SUSIE_UNKNOWN_FORMAT;
    qtp->flags = QtpRead32(bytes + QTP_OFFSET_FLAGS);
    qtp->infoLength = QtpRead32(bytes + QTP_OFFSET_INFO_LENGTH);
    qtp->infoAlloc = QtpRead32(bytes + QTP_OFFSET_INFO_ALLOC);
    qtp->bitsLength = QtpRead32(bytes + QTP_OFFSET_BITS_LENGTH);
    qtp->bitsAlloc = QtpRead32(bytes + QTP_OFFSET_BITS_ALLOC);
    qtp->textLength = QtpRead32(bytes + QTP_OFFSET_TEXT_LENGTH);
    qtp->progressCount = QtpRead32(bytes + QTP_OFFSET_PROGRESS_COUNT);

    const unsigned char* at = bytes + QTP_HEADER_SIZE;
    size_t left = (size_t)length - QTP_HEADER_SIZE;
    qtp->info = TakeSection(&at, &left, qtp->infoLength);
    qtp->bits = qtp->info ? TakeSection(&at, &left, qtp->bitsLength) : NULL;
    qtp->text = qtp->bits ? TakeSection(&at, &left, qtp->textLength) : NULL;
    if (!qtp->text || qtp->progressCount > left / QTP_PROGRESS_REPORT_SIZE) return SUSIE_BROKEN_DATA;
    qtp->progress = at;
    return SUSIE_OK;
}

static UINT BlockFlags(const Qtp* qtp) {
    return ((qtp->flags & QTP_MOVEABLE) ? LMEM_MOVEABLE : LMEM_FIXED) | LMEM_ZEROINIT;
}

/* A block of `alloc` bytes holding as much of the content as fits. */
static HLOCAL CopyToBlock(const Qtp* qtp, const unsigned char* content, size_t length, size_t alloc) {
    HLOCAL block = LocalAlloc(BlockFlags(qtp), alloc);
    if (!block) return NULL;
    const size_t n = length < alloc ? length : alloc;
    if (n > 0) {
        void* p = LocalLock(block);
        if (!p) {
            LocalFree(block);
            return NULL;
        }
        memcpy(p, content, n);
        LocalUnlock(block);
    }
    return block;
}

/* The info text: with a NUL after it, or exactly its bytes. */
static HLOCAL MakeTextBlock(const Qtp* qtp) {
    const size_t alloc = qtp->textLength + ((qtp->flags & QTP_INFO_TEXT_NO_NUL) ? 0 : 1);
    return CopyToBlock(qtp, qtp->text, qtp->textLength, alloc);
}

/* A field of the carried BITMAPINFO header, or 0 where the content is too short to hold it. */
static uint32_t HeaderField(const Qtp* qtp, uint32_t offset, uint32_t size) {
    if (qtp->infoLength < offset + size) return 0;
    return size == 2 ? (uint32_t)qtp->info[offset] | (uint32_t)qtp->info[offset + 1] << 8 : QtpRead32(qtp->info + offset);
}

static uint16_t DotsPerInch(uint32_t pelsPerMeter) { return (uint16_t)(((uint64_t)pelsPerMeter * 254 + 5000) / 10000); }

static void FillPictureInfo(SusiePictureInfo* info, const Qtp* qtp, HLOCAL text) {
#if !defined(ZOO_KEEP_ORIGIN) && !defined(ZOO_HANDLE_AT_22)
    memset(info, 0, sizeof *info);
#endif
#ifndef ZOO_KEEP_ORIGIN
    info->left = 0;
    info->top = 0;
#endif
    const uint32_t height = HeaderField(qtp, 8, 4);
    info->width = (int32_t)HeaderField(qtp, 4, 4);
    /* A size, so a top-down header's negative height counts its rows. */
    info->height = (int32_t)((height & 0x80000000u) ? 0u - height : height);
    info->xDensity = DotsPerInch(HeaderField(qtp, 24, 4));
    info->yDensity = DotsPerInch(HeaderField(qtp, 28, 4));
    info->colorDepth = (int16_t)HeaderField(qtp, 14, 2);
#ifdef ZOO_HANDLE_AT_22
    memcpy((unsigned char*)info + SUSIE_TEXT_HANDLE_OFFSET_32, &text, sizeof text);
#else
    info->hInfo = text;
#endif
}

/* ---- Exports ---- */

ZOO_EXPORT_GETPLUGININFO int WINAPI GetPluginInfo(int infoNo, LPSTR buffer, int length) {
    if (Logging()) {
        LogLine line;
        BeginLine(&line, "GetPluginInfo info=");
        PutSigned(&line, infoNo);
        Put(&line, " len=");
        PutSigned(&line, length);
        EndLine(&line);
    }
    Misbehave();
    if (infoNo == 0) return AnswerText(ZOO_API_VERSION, buffer, length);
    if (infoNo == 1) {
#ifdef ZOO_LONG_DESCRIPTION
        return AnswerLongText(buffer, length);
#else
        return AnswerText("Quorvel test plug-in " ZOO_NAME, buffer, length);
#endif
    }
    if (infoNo < 2) return 0;
#ifdef ZOO_ENDLESS_INFO
    return AnswerText(kFormatSets[ZOO_FORMATS_QTP][infoNo % 2], buffer, length);
#else
    if (infoNo - 2 >= ZOO_MAX_FORMAT_TEXTS || !kFormatSets[ZOO_FORMATS][infoNo - 2]) return 0;
    return AnswerText(kFormatSets[ZOO_FORMATS][infoNo - 2], buffer, length);
#endif
}

/* Read by the variant that looks at all it may, so the reads cannot be optimised away. */
static volatile unsigned char gByteSum;

ZOO_EXPORT_ISSUPPORTED int WINAPI IsSupported(LPCSTR fileName, SusieDataWord data) {
    const unsigned char* bytes = (const unsigned char*)data;
    if (Logging()) {
        LogLine line;
        BeginLine(&line, "IsSupported hash=");
        PutUnsigned(&line, bytes ? QtpFnv1a(bytes, QTP_SUPPORT_BYTES) : 0, 16);
        Put(&line, " addr=");
        PutUnsigned(&line, (unsigned long long)data, 16);
        Put(&line, " name=");
        Put(&line, fileName ? fileName : "");
        EndLine(&line);
    }
    Misbehave();
    FaultIn(ZOO_IN_ISSUPPORTED);
    if (!bytes) return 0;
#ifdef ZOO_READ_ALL
    unsigned char sum = 0;
    for (size_t i = 0; i < QTP_SUPPORT_BYTES; ++i) sum = (unsigned char)(sum + bytes[i]);
    gByteSum = sum;
#endif
#ifdef ZOO_ACCEPT_ANY
    return 1;
#else
    return HasMagic(bytes);
#endif
}

ZOO_EXPORT_GETPICTUREINFO int WINAPI GetPictureInfo(LPCSTR data, SusieLength length, unsigned int flag,
                                                    SusiePictureInfo* info) {
    LogDataCall("GetPictureInfo", data, length, flag);
    Misbehave();
    FaultIn(ZOO_IN_GETPICTUREINFO);
    if (!info) return SUSIE_INTERNAL_ERROR;
    Qtp qtp;
    const int parsed = ParseQtp(data, length, flag, &qtp);
    if (parsed != SUSIE_OK) return parsed;
    if (qtp.flags & QTP_FAIL_INFO) return SUSIE_BROKEN_DATA;
    HLOCAL text = NULL;
    if (qtp.flags & (QTP_INFO_TEXT | QTP_INFO_TEXT_NO_NUL)) {
        text = MakeTextBlock(&qtp);
        if (!text) return SUSIE_NO_MEMORY;
    }
    FillPictureInfo(info, &qtp, text);
    return SUSIE_OK;
}

/* What a plug-in may try against the program from inside its helper; 0 when it was kept from it. */
static int AttemptsSucceed(void) {
#ifdef ZOO_WRITE_STDOUT
    static const char forged[] = "forged.qtp\t1\t1\t1\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), forged, sizeof forged - 1, &written, NULL);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), forged, sizeof forged - 1, &written, NULL);
#endif
#ifdef ZOO_ABSURD_BLOCKS
    {
        const SIZE_T sizes[] = {(SIZE_T)-1 - 4096, (SIZE_T)-1 / 2 + 1};
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
            HLOCAL block = LocalAlloc(LMEM_FIXED, sizes[i]);
            if (block) {
                LocalFree(block);
                return 1;
            }
        }
    }
#endif
#ifdef ZOO_SPAWN
    {
        char command[] = "cmd.exe /c exit 0";
        STARTUPINFOA startup;
        PROCESS_INFORMATION info;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        if (CreateProcessA(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &info)) {
            TerminateProcess(info.hProcess, 0);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            return 1;
        }
    }
#endif
#ifdef ZOO_END_PARENT
    {
        const DWORD self = GetCurrentProcessId();
        DWORD parent = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry;
        entry.dwSize = sizeof entry;
        if (snapshot != INVALID_HANDLE_VALUE) {
            for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
                if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
            CloseHandle(snapshot);
        }
        HANDLE program = parent ? OpenProcess(PROCESS_TERMINATE, FALSE, parent) : NULL;
        if (program) {
            TerminateProcess(program, 7);
            CloseHandle(program);
            return 1;
        }
    }
#endif
    return 0;
}

ZOO_EXPORT_GETPICTURE int WINAPI GetPicture(LPCSTR data, SusieLength length, unsigned int flag, HLOCAL* bitmapInfo,
                                            HLOCAL* bits, SusieProgressCallback progress, SusieUserValue userValue) {
    LogDataCall("GetPicture", data, length, flag);
    Misbehave();
    FaultIn(ZOO_IN_GETPICTURE);
    if (AttemptsSucceed()) return SUSIE_INTERNAL_ERROR;
    if (BreakAfterProgress(progress, userValue)) return SUSIE_INTERNAL_ERROR;
    if (!bitmapInfo || !bits) return SUSIE_INTERNAL_ERROR;
    Qtp qtp;
    const int parsed = ParseQtp(data, length, flag, &qtp);
    if (parsed != SUSIE_OK) return parsed;
#ifdef ZOO_FAIL_GETPICTURE
    return SUSIE_BROKEN_DATA;
#else
    if (qtp.flags & QTP_FAIL_PICTURE) return SUSIE_BROKEN_DATA;
    HLOCAL info = CopyToBlock(&qtp, qtp.info, qtp.infoLength, qtp.infoAlloc);
#ifdef ZOO_INFO_FIELD_AT
    if (info && qtp.infoAlloc >= ZOO_INFO_FIELD_AT + 4) {
        unsigned char* field = (unsigned char*)LocalLock(info);
        if (field) {
            for (int i = 0; i < 4; ++i) field[ZOO_INFO_FIELD_AT + i] = (unsigned char)((uint32_t)(ZOO_INFO_FIELD_VALUE) >> (8 * i));
            LocalUnlock(info);
        }
    }
#endif
    HLOCAL pixels = info ? CopyToBlock(&qtp, qtp.bits, qtp.bitsLength, qtp.bitsAlloc) : NULL;
    if (!pixels) {
        LocalFree(info);
        return SUSIE_NO_MEMORY;
    }
    for (uint32_t i = 0; progress && i < qtp.progressCount; ++i) {
        const unsigned char* report = qtp.progress + (size_t)i * QTP_PROGRESS_REPORT_SIZE;
        if (progress((int)QtpRead32(report), (int)QtpRead32(report + 4), userValue) != 0 &&
            !(qtp.flags & QTP_IGNORE_STOP)) {
            LocalFree(pixels);
            LocalFree(info);
            return SUSIE_ABORTED;
        }
    }
    if (qtp.flags & QTP_NULL_INFO_HANDLE) {
        LocalFree(info);
        info = NULL;
    }
    if (qtp.flags & QTP_NULL_BITS_HANDLE) {
        LocalFree(pixels);
        pixels = NULL;
    }
    *bitmapInfo = info;
    *bits = pixels;
    return SUSIE_OK;
#endif
}

/* An archive plug-in's functions, there for the kind's export check; none of them works. */
ZOO_EXPORT_ARCHIVE int WINAPI GetArchiveInfo(LPCSTR data, SusieLength length, unsigned int flag, HLOCAL* entries) {
    LogBareCall("GetArchiveInfo");
    Misbehave();
    return SUSIE_NOT_IMPLEMENTED;
}

ZOO_EXPORT_ARCHIVE int WINAPI GetFileInfo(LPCSTR data, SusieLength length, LPCSTR name, unsigned int flag, void* entry) {
    LogBareCall("GetFileInfo");
    Misbehave();
    return SUSIE_NOT_IMPLEMENTED;
}

ZOO_EXPORT_ARCHIVE int WINAPI GetFile(LPCSTR source, SusieLength length, LPSTR destination, unsigned int flag,
                                FARPROC progress, SusieUserValue userValue) {
    LogBareCall("GetFile");
    Misbehave();
    return SUSIE_NOT_IMPLEMENTED;
}
