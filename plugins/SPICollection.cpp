// SPICollection.cpp: the plug-in collection TSPIs: keeping the plug-ins, registering their picture
// formats, and choosing the candidates for a file.
#include "plugins/SPIs.h"

#include <algorithm>
#include <utility>

#include "core/FileMasks.h"
#include "core/FileNames.h"

using namespace platform;

namespace {

TSPIs* g_globalSPIs = nullptr;

bool AsciiEqualNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && core::AsciiUpper(a) == core::AsciiUpper(b);
}

}  // namespace

TGraphicClass SPIGraphicClass = nullptr;

TSPIs* GlobalSPIs() noexcept { return g_globalSPIs; }

void TSPIs::SetSPIGraphicClass(TGraphicClass AClass) { SPIGraphicClass = AClass; }

TSPIs::TSPIs(TComponent* AOwner) : TComponent(AOwner) {
    // Raised before anything is set up: the base's destructor takes us off the owner's list,
    // and the collection that exists stays the global one.
    if (g_globalSPIs) throw ESPIDupCreateSPIs(L"TSPIs は複数生成できません");
    g_globalSPIs = this;
}

TSPIs::~TSPIs() {
    if (g_globalSPIs == this) g_globalSPIs = nullptr;
    Clear();
}

void TSPIs::Loaded() {
    TComponent::Loaded();
    if (FAutoSearch)
        for (const wchar_t* mask : SPIFileMasks) Search(mask);
}

TSPI* TSPIs::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(Format(L"リストのインデックスが範囲外です (%d)", {Index}));
    return FList[static_cast<std::size_t>(Index)].get();
}

void TSPIs::Insert(int Index, std::unique_ptr<TSPI> ASPI) {
    if (Index < 0 || Index > Count())
        throw EListError(Format(L"リストのインデックスが範囲外です (%d)", {Index}));
    TSPI* spi = ASPI.get();
    FList.insert(FList.begin() + Index, std::move(ASPI));
    if (auto* in = dynamic_cast<TInSPI*>(spi)) RegisterFormats(in);
}

void TSPIs::RegisterFormats(TInSPI* ASPI) {
    const int entries = ASPI->ExtMasks().Count();
    for (int i = 0; i < entries; ++i) {
        TGraphicClass graphicClass = SPIGraphicClass;  // per entry: a veto carries to its next masks
        const std::wstring& masks = ASPI->ExtMasks().Strings(i);
        const std::wstring& description = ASPI->FormatNames().Strings(i);
        const std::vector<std::wstring_view> pieces = core::SplitMasks(masks);
        // The masks of an entry are taken last first.
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            const std::wstring extension(core::MaskExtension(*piece));
            if (OnPictureRegister) OnPictureRegister(this, ASPI, extension, description, graphicClass);
            // An empty extension ("*.png;" ends in one) names no file type: nothing to open by it.
            if (graphicClass && !extension.empty()) TPicture::RegisterFileFormat(extension, description, graphicClass);
        }
    }
}

void TSPIs::Delete(int Index) {
    Items(Index);  // raises for a bad index
    // Freed first, then its entry goes: the plug-in never sees a list without itself.
    FList[static_cast<std::size_t>(Index)].reset();
    FList.erase(FList.begin() + Index);
}

void TSPIs::Clear() {
    while (Count() > 0) Delete(0);
}

int TSPIs::IndexOfFile(const std::wstring& FileName) const {
    for (int i = 0; i < Count(); ++i)
        if (AsciiEqualNoCase(FList[static_cast<std::size_t>(i)]->FileName(), FileName)) return i;
    return -1;
}

void TSPIs::CollectSPIs(const std::vector<TSPIClass>& Classes, const std::wstring& FileName,
                        std::vector<TSPI*>& List) const {
    const std::wstring ext = core::ExtractFileExt(FileName);
    for (const auto& owned : FList) {
        TSPI* spi = owned.get();
        const bool wanted = std::any_of(Classes.begin(), Classes.end(),
                                        [&](TSPIClass c) { return c && c->IsInstance(spi); });
        if (!wanted) continue;
        bool declares = false;
        if (!ext.empty()) {
            for (int i = 0; i < spi->ExtMasks().Count() && !declares; ++i)
                // Only an entry's last mask decides the order ("*.jpg;*.jpeg" declares .jpeg); its other
                // masks still register their formats.
                declares = AsciiEqualNoCase(core::LastMaskExtension(spi->ExtMasks().Strings(i)), ext);
        }
        if (declares)
            List.insert(List.begin(), spi);
        else
            List.push_back(spi);
    }
}
