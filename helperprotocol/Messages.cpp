// Messages.cpp: the encoding of every message. Numbers are little-endian and of fixed width;
// a text or a block of bytes is a 32-bit length and its bytes; an optional one has a 32-bit
// length of 0xFFFFFFFF when it is absent.
#include "helperprotocol/Messages.h"

#include <algorithm>
#include <atomic>

#include "core/ByteReader.h"

namespace plugins::helper {
namespace {

// An empty text has length 0, so it stays distinct from an absent one.
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

// Writes a message's fields one after another straight into the mailbox. A failed range check
// stays recorded in the writer, so encoders need not test each field: PutWith asks Ok once at the
// end.
class Out {
public:
    explicit Out(Mailbox& box) : FWriter(box.Message(), kMessageCapacity) {}
    bool Ok() const { return FWriter.Ok(); }
    std::size_t Used() const { return FAt; }
    // Marks the message as one that cannot be written.
    void Refuse() { FWriter.Has(FWriter.Size(), 1); }

    void U32(std::uint32_t v) { Advance(4, [&] { FWriter.U32(FAt, v); }); }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void U16(std::uint16_t v) { Advance(2, [&] { FWriter.U16(FAt, v); }); }
    void U64(std::uint64_t v) { Advance(8, [&] { FWriter.U64(FAt, v); }); }
    void Raw(const void* p, std::size_t n) { Advance(n, [&] { FWriter.Bytes(FAt, p, n); }); }
    // The bytes "abc" become 03 00 00 00 61 62 63. A length equal to kAbsent would read back as an
    // absent text, hence the refusal.
    void Bytes(const void* p, std::size_t n) {
        if (n >= kAbsent) return Refuse();
        U32(static_cast<std::uint32_t>(n));
        Raw(p, n);
    }
    void Text(const std::string& s) { Bytes(s.data(), s.size()); }
    void Text(const std::optional<std::string>& s) {
        if (!s) return U32(kAbsent);
        Text(*s);
    }
    // The length counts characters, not bytes: four characters take 4 + 4 * 2 = 12 bytes.
    void Wide(const std::wstring& s) {
        if (s.size() > kMaxPathChars) return Refuse();
        U32(static_cast<std::uint32_t>(s.size()));
        for (wchar_t c : s) U16(static_cast<std::uint16_t>(c));
    }

private:
    // The check comes before the write, and FAt moves only after it, so a field that does not fit
    // leaves the position alone.
    template <class F>
    void Advance(std::size_t n, F write) {
        if (!FWriter.Has(FAt, n)) return;
        write();
        FAt += n;
    }
    core::ByteWriter FWriter;
    std::size_t FAt = 0;
};

// Reads fields in the order Out wrote them. It keeps only a pointer into the vector, which must
// therefore outlive it.
class In {
public:
    explicit In(const std::vector<std::uint8_t>& bytes) : FReader(bytes.data(), bytes.size()) {}
    // Every byte read, none left over: a message is exactly its fields.
    bool Ok() { return FReader.Ok() && FAt == FReader.Size(); }
    // Marks the message as one that is no message of its kind.
    void Refuse() { FReader.Has(FReader.Size(), 1); }

    // The value is read before Advance checks the range, so this relies on the reader bounding its
    // own reads.
    std::uint32_t U32() { return Advance(4, FReader.U32(FAt)); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint16_t U16() { return Advance(2, FReader.U16(FAt)); }
    std::uint64_t U64() { return Advance(8, FReader.U64(FAt)); }
    void Raw(void* to, std::size_t n) {
        if (FReader.Copy(FAt, to, n)) FAt += n;
    }
    std::vector<std::uint8_t> Bytes(std::size_t max) {
        const std::uint32_t n = U32();
        // The length is the sender's claim, so it is held to both the caller's limit and the bytes
        // left before memory is allocated for it.
        if (n > max || !FReader.Has(FAt, n)) return Fail<std::vector<std::uint8_t>>();
        std::vector<std::uint8_t> out(FReader.At(FAt), FReader.At(FAt) + n);
        FAt += n;
        return out;
    }
    std::string Text(std::size_t max) {
        const std::vector<std::uint8_t> b = Bytes(max);
        return std::string(b.begin(), b.end());
    }
    std::optional<std::string> OptionalText(std::size_t max) {
        // Only looks at the length. When it is not kAbsent, FAt stays put and Text reads the same
        // four bytes again.
        if (FReader.Has(FAt, 4) && FReader.U32(FAt) == kAbsent) {
            FAt += 4;
            return std::nullopt;
        }
        return Text(max);
    }
    std::wstring Wide(std::size_t max) {
        const std::uint32_t n = U32();
        // Compared before it is multiplied: no count wraps a size on 32-bit.
        if (n > max || n > (FReader.Size() - std::min(FAt, FReader.Size())) / 2) return Fail<std::wstring>();
        // With 10 bytes left, at most 5 characters get this far, so the U16 calls below cannot run
        // out of input.
        std::wstring out(n, L'\0');
        for (auto& c : out) c = static_cast<wchar_t>(U16());
        return out;
    }

private:
    template <class T>
    T Advance(std::size_t n, T v) {
        if (FReader.Has(FAt, n)) FAt += n;
        return v;
    }
    // Hands back an empty value so that a decoder can run on to its end; the refusal then shows in
    // Ok.
    template <class T>
    T Fail() {
        Refuse();
        return T();
    }

    core::ByteReader FReader;
    std::size_t FAt = 0;
};

// The mailbox's message as a copy of our own. The size is read once and held to the mailbox.
std::vector<std::uint8_t> CopyOut(const Mailbox& box) {
    const std::uint32_t size = std::atomic_ref<const std::uint32_t>(box.header.size).load();
    // A size above 1048560 counts as 0, which keeps the copy inside the mailbox.
    const std::size_t n = size <= kMessageCapacity ? size : 0;
    return std::vector<std::uint8_t>(box.Message(), box.Message() + n);
}

// The fields go directly into the mailbox, but size and op are set only once all of them fit.
// After false, the message area may be partly overwritten while the header still holds its former
// values. The turn is not handed over here.
template <class T, class Encode>
bool PutWith(Mailbox& box, Encode encode) {
    Out out(box);
    encode(out);
    if (!out.Ok()) return false;
    box.header.size = static_cast<std::uint32_t>(out.Used());
    box.header.op = static_cast<std::uint32_t>(T::kOp);
    return true;
}

// Decodes from the private copy, so the other side cannot change a value between its check and its
// use. The op is not compared with the kind asked for; the caller chooses by OpOf. After false,
// the target may be partly filled.
template <class Decode>
bool TakeWith(const Mailbox& box, Decode decode) {
    const std::vector<std::uint8_t> bytes = CopyOut(box);
    In in(bytes);
    decode(in);
    return in.Ok();
}

void Encode(Out& out, const PictureData& m) {
    out.U32(m.id);
    out.U32(m.flag);
    out.U64(m.section);
    out.U64(m.offset);
    out.U64(m.length);
    out.Text(m.name);
}

// Must read in exactly the order Encode writes; separate statements fix that order.
void Decode(In& in, PictureData& m) {
    m.id = in.U32();
    m.flag = in.U32();
    m.section = in.U64();
    m.offset = in.U64();
    m.length = in.U64();
    m.name = in.Text(kMaxNameBytes);
}

}  // namespace

// Each call reads the mailbox afresh, and the number may match no enumerator.
Op OpOf(const Mailbox& box) noexcept {
    return static_cast<Op>(std::atomic_ref<const std::uint32_t>(box.header.op).load());
}

// PUT opens Put and its encoding lambda, TAKE closes both and opens Take with its decoding lambda,
// and END closes those. A return in a body therefore leaves only the lambda, and Ok is still asked
// afterwards.
#define PUT(T) bool Put(Mailbox& box, const T& m) { return PutWith<T>(box, [&](Out& out) {
#define TAKE(T) }); } bool Take(const Mailbox& box, T& m) { return TakeWith(box, [&](In& in) {
#define END }); }

PUT(LoadRequest) out.Wide(m.path);
TAKE(LoadRequest) m.path = in.Wide(kMaxPathChars);
END

PUT(UnloadRequest) out.U32(m.id);
TAKE(UnloadRequest) m.id = in.U32();
END

PUT(PluginInfoRequest) out.U32(m.id); out.I32(m.infoNo); out.I32(m.length);
TAKE(PluginInfoRequest) m.id = in.U32(); m.infoNo = in.I32(); m.length = in.I32();
END

PUT(SupportRequest)
    if (m.probe.size() != kProbeSize) out.Refuse();
    // The probe goes without a length, as both sides fix it at kProbeSize.
    out.U32(m.id); out.Raw(m.probe.data(), m.probe.size()); out.Text(m.name);
TAKE(SupportRequest)
    m.id = in.U32(); m.probe.assign(kProbeSize, 0); in.Raw(m.probe.data(), kProbeSize); m.name = in.Text(kMaxNameBytes);
END

PUT(PictureInfoRequest) Encode(out, m);
TAKE(PictureInfoRequest) Decode(in, m);
END

PUT(PictureRequest) Encode(out, m);
TAKE(PictureRequest) Decode(in, m);
END

PUT(ProgressAnswer) out.I32(m.answer);
TAKE(ProgressAnswer) m.answer = in.I32();
END

PUT(BlockAnswer) out.U32(m.index); out.U64(m.section);
TAKE(BlockAnswer) m.index = in.U32(); m.section = in.U64();
END

PUT(Ready) out.U32(m.version); out.U32(m.pointerSize);
TAKE(Ready) m.version = in.U32(); m.pointerSize = in.U32();
END

PUT(Loaded)
    out.U32(m.id); out.U32(m.exports); out.Wide(m.modulePath);
    if (m.infos.size() > kMaxInfoTexts) out.Refuse();
    out.U32(static_cast<std::uint32_t>(m.infos.size()));
    for (const auto& text : m.infos) out.Text(text);
TAKE(Loaded)
    m.id = in.U32(); m.exports = in.U32(); m.modulePath = in.Wide(kMaxPathChars);
    const std::uint32_t count = in.U32();
    // Bounds the loop below, which does not stop early when a read fails.
    if (count > kMaxInfoTexts) return in.Refuse();
    m.infos.clear();
    for (std::uint32_t i = 0; i < count; ++i) m.infos.push_back(in.OptionalText(kInfoTextLength));
END

PUT(NotLoaded) (void)m; (void)out;
// Without fields, Ok holds only when the copied message is empty.
TAKE(NotLoaded) (void)m; (void)in;
END

PUT(Result) out.I32(m.result);
TAKE(Result) m.result = in.I32();
END

PUT(PluginInfo) out.I32(m.result); out.Text(m.bytes);
TAKE(PluginInfo) m.result = in.I32(); m.bytes = in.Text(kMessageCapacity);
END

PUT(PictureInfo)
    out.I32(m.result);
    const PictureRecord& r = m.record;
    out.I32(r.left); out.I32(r.top); out.I32(r.width); out.I32(r.height);
    out.U16(r.xDensity); out.U16(r.yDensity); out.U16(static_cast<std::uint16_t>(r.colorDepth));
    out.Text(m.text);
TAKE(PictureInfo)
    m.result = in.I32();
    PictureRecord& r = m.record;
    r.left = in.I32(); r.top = in.I32(); r.width = in.I32(); r.height = in.I32();
    // The signed depth travels as its 16-bit pattern: -1 is sent as 65535 and comes back as -1.
    r.xDensity = in.U16(); r.yDensity = in.U16(); r.colorDepth = static_cast<std::int16_t>(in.U16());
    m.text = in.OptionalText(kMessageCapacity);
END

PUT(Picture)
    out.I32(m.result); out.Bytes(m.info.data(), m.info.size()); out.U32(m.block); out.U64(m.bitsOffset); out.U64(m.bitsSize);
// Block, offset and size are passed on as sent; decoding checks that the message is complete, not
// that these values fit a block.
TAKE(Picture)
    m.result = in.I32(); m.info = in.Bytes(kMaxInfoBlock); m.block = in.U32(); m.bitsOffset = in.U64(); m.bitsSize = in.U64();
END

PUT(Progress) out.I32(m.num); out.I32(m.denom);
TAKE(Progress) m.num = in.I32(); m.denom = in.I32();
END

PUT(NeedBlock) out.U64(m.size);
TAKE(NeedBlock) m.size = in.U64();
END

PUT(Faulted) out.U32(m.code); out.U64(m.address);
TAKE(Faulted) m.code = in.U32(); m.address = in.U64();
END

PUT(BadRequest) (void)m; (void)out;
TAKE(BadRequest) (void)m; (void)in;
END

#undef PUT
#undef TAKE
#undef END

}  // namespace plugins::helper
