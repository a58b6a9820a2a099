// The plug-in leaves the COM state of the calling thread as it found it, whatever that was.
#include <gtest/gtest.h>

#include "Fixtures.h"

#include <future>
#include <optional>
#include <thread>

using namespace wictest;

namespace {

enum class Apartment { None, SingleThreaded, MultiThreaded, ImplicitMultiThreaded };

struct ComState {
    HRESULT hr;
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    bool operator==(const ComState&) const = default;
};

ComState CurrentState() {
    ComState s{};
    s.hr = CoGetApartmentType(&s.type, &s.qualifier);
    if (FAILED(s.hr)) s.type = APTTYPE_CURRENT, s.qualifier = APTTYPEQUALIFIER_NONE;
    return s;
}

std::string Describe(const ComState& s) {
    return "hr " + std::to_string(static_cast<unsigned long>(s.hr)) + ", type " + std::to_string(s.type) + ", qualifier " +
           std::to_string(s.qualifier);
}

// Another thread holds the process's multithreaded apartment open for as long as this lives, so
// that threads which never initialised COM belong to it implicitly.
class MultiThreadedApartmentHolder {
public:
    MultiThreadedApartmentHolder() {
        FThread = std::thread([this] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            FReady.set_value();
            FDone.get_future().wait();
            CoUninitialize();
        });
        FReady.get_future().wait();
    }
    ~MultiThreadedApartmentHolder() {
        FDone.set_value();
        FThread.join();
    }

private:
    std::promise<void> FReady, FDone;
    std::thread FThread;
};

}  // namespace

TEST(WicComState, CallsLeaveTheThreadsApartmentAsItWas) {
    // One module for every row, loaded here: the formats are read on the first call, in the first
    // row's uninitialised thread, and must still serve after that thread's COM is gone.
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const Bytes png = PaddedHeader(Encode(GUID_ContainerFormatPng, {TrueColorFrame(AlphaRows(), true)}));
    const struct {
        const char* name;
        Apartment apartment;
    } rows[] = {
        {"uninitialised thread", Apartment::None},
        {"single-threaded apartment", Apartment::SingleThreaded},
        {"multithreaded apartment", Apartment::MultiThreaded},
        {"implicit member of the multithreaded apartment", Apartment::ImplicitMultiThreaded},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<MultiThreadedApartmentHolder> holder;
        if (row.apartment == Apartment::ImplicitMultiThreaded) holder.emplace();
        ComState before{}, after{}, afterOwnUninitialize{};
        char info[16] = {};
        int supported = 0, described = -100;
        Picture picture;
        std::thread([&] {
            if (row.apartment == Apartment::SingleThreaded) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            if (row.apartment == Apartment::MultiThreaded) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            before = CurrentState();
            plugin.GetPluginInfo(2, info, sizeof info);
            supported = plugin.IsSupported("", reinterpret_cast<SusieDataWord>(png.data()));
            SusiePictureInfo record{};
            described = plugin.GetPictureInfo(reinterpret_cast<LPCSTR>(png.data()), static_cast<SusieLength>(png.size()),
                                              SUSIE_DATA_IN_MEMORY, &record);
            picture = Decode(plugin, png);
            after = CurrentState();
            // The thread's own CoUninitialize must be the one that ends its apartment: the plug-in
            // neither left an initialisation behind nor took one away.
            if (row.apartment == Apartment::SingleThreaded || row.apartment == Apartment::MultiThreaded) {
                CoUninitialize();
                afterOwnUninitialize = CurrentState();
            }
        }).join();
        EXPECT_NE(info[0], '\0');
        EXPECT_NE(supported, 0);
        EXPECT_EQ(described, SUSIE_OK);
        EXPECT_EQ(picture.result, SUSIE_OK);
        EXPECT_EQ(after, before) << Describe(before) << " became " << Describe(after);
        switch (row.apartment) {
        case Apartment::None:
            EXPECT_EQ(after.hr, CO_E_NOTINITIALIZED);
            break;
        case Apartment::SingleThreaded:
        case Apartment::MultiThreaded:
            EXPECT_EQ(after.type, row.apartment == Apartment::SingleThreaded ? APTTYPE_STA : APTTYPE_MTA);
            EXPECT_EQ(afterOwnUninitialize.hr, CO_E_NOTINITIALIZED);
            break;
        case Apartment::ImplicitMultiThreaded:
            EXPECT_EQ(after.type, APTTYPE_MTA);
            EXPECT_EQ(after.qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
            break;
        }
    }
}
