// Times the picture view of the real main window on a generated 20-megapixel photograph: one pan
// step redrawn at every zoom from fit to 32x (the whole view is drawn again for each), one zoom
// step between neighbouring zooms, the first step to a reduced zoom (which makes the reduced
// copies), the same with highlighting on, the memory the view holds beside the picture, and how
// long closing the window takes.
// Medians of several rounds. Not a test.
//   view_bench [rounds]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/MainUnit1.h"
#include "bench/BenchUtil.h"
#include "bench/WinBench.h"

using namespace platform;

namespace {

constexpr int kWidth = 5472, kHeight = 3648;  // 19.96 megapixels, a camera's 3:2

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TColorCountMain* MakeWindow() {
    SetParamsForTesting({L"view_bench.exe"});
    InitializeApplication();
    Application->Initialize();
    Application->OnException = [](TObject*, const std::exception& e) { std::printf("error: %s\n", e.what()); };
    auto* form = Application->CreateForm<TColorCountMain>();
    form->Show();
    Application->ProcessMessages();
    return form;
}

std::string ZoomName(core::Zoom z) {
    char text[32];
    if (z.den == 1)
        std::snprintf(text, sizeof text, "%lldx", static_cast<long long>(z.num));
    else
        std::snprintf(text, sizeof text, "%lld/%lld", static_cast<long long>(z.num), static_cast<long long>(z.den));
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(3, _wtoi(argv[1])) : 15;
    bmptest::BmpRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.bitCount = 24;
    recipe.rawPixels = bench::PhotographLike(kWidth, kHeight);
    const std::wstring file = bench::WriteTempBmp(L"quorvel-view-bench.bmp", recipe);
    recipe.rawPixels.reset();

    TColorCountMain* form = MakeWindow();
    // A large window: the view is what a maximised window on a small screen shows.
    form->SetBounds(0, 0, 1200, 900);
    Application->ProcessMessages();
    const size_t before = bench::WorkingSet(false);
    form->LoadImageFile(file);
    Application->ProcessMessages();
    TPictureView* view = form->PictureView();
    TScrollBox* box = form->ScrollBox1;
    HWND wnd = view->Handle();
    // Everything a step leaves to paint: the view, the box and its scroll bars.
    auto redraw = [&] { RedrawWindow(box->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); };
    const size_t pictureBytes = static_cast<size_t>((kWidth * 3 + 3) & ~3) * kHeight;
    std::printf("picture %d x %d, 24 bits (%.1f MiB); view %d x %d screen pixels; %d rounds\n", kWidth, kHeight,
                pictureBytes / 1048576.0, box->ClientWidth(), box->ClientHeight(), rounds);

    // The first step to a reduced zoom after a load, which makes the copies it draws from.
    std::vector<double> firstHalf, firstFit;
    for (int r = 0; r < std::max(3, rounds / 3); ++r) {
        form->LoadImageFile(file);
        Application->ProcessMessages();
        firstHalf.push_back(Ms([&] {
            view->SetZoom({1, 2});
            redraw();
        }));
        form->LoadImageFile(file);
        Application->ProcessMessages();
        firstFit.push_back(Ms([&] {
            view->ZoomToFit();
            redraw();
        }));
    }
    std::printf("first step to a reduced zoom (copies made, first touch of their pages included): "
                "1/2 %.1f ms, fit (%.2f%%) %.1f ms (medians)\n",
                Median(firstHalf), core::ZoomPercent(view->Zoom()), Median(firstFit));

    // Every zoom from fit up: a pan step (the whole view drawn again), medians.
    std::vector<core::Zoom> zooms{view->Zoom()};
    for (const core::Zoom& z : core::kZoomSteps)
        if (z.Compare(zooms.front()) > 0) zooms.push_back(z);
    std::vector<std::uint32_t> one{0x808080};
    std::printf("%-8s %12s %12s %16s\n", "zoom", "pan step ms", "grid on ms", "highlight on ms");
    double worstPan = 0;
    for (size_t i = 0; i < zooms.size(); ++i) {
        if (i == 0)
            view->ZoomToFit();
        else
            view->SetZoom(zooms[i]);
        redraw();
        // From the middle, back and forth by a few pixels, as a drag moves.
        box->SetHorzPosition(box->HorzRange() / 2);
        box->SetVertPosition(box->VertRange() / 2);
        redraw();
        auto panRounds = [&] {
            std::vector<double> steps;
            for (int r = 0; r < rounds; ++r) {
                steps.push_back(Ms([&] {
                    const int d = (r % 2 == 0) ? 7 : -7;
                    if (box->HorzRange() > box->ClientWidth()) {
                        box->SetHorzPosition(box->HorzPosition() + d);
                        box->SetVertPosition(box->VertPosition() + d);
                    } else {
                        // Nothing to pan at fit: the view is drawn again all the same.
                        InvalidateRect(wnd, nullptr, FALSE);
                    }
                    redraw();
                }));
            }
            return Median(steps);
        };
        const double pan = panRounds();
        view->SetGrid(true);
        const double grid = panRounds();
        view->SetGrid(false);
        view->SetHighlightColors(one);
        const double highlight = panRounds();
        view->SetHighlightColors({});
        worstPan = std::max({worstPan, pan, grid, highlight});
        std::printf("%-8s %12.2f %12.2f %16.2f\n", i == 0 ? "fit" : ZoomName(zooms[i]).c_str(), pan, grid, highlight);
    }
    // The scroll bars follow a pan at most every 30 ms; what drawing them once costs.
    std::vector<double> bars;
    for (int r = 0; r < rounds; ++r)
        bars.push_back(Ms([&] {
            RedrawWindow(box->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN | RDW_UPDATENOW);
        }));
    std::printf("slowest pan step: %.2f ms; the scroll bars, drawn at most every 30 ms while panning: %.2f ms\n",
                worstPan, Median(bars));

    // Zoom steps between neighbours, copies made already: up and down about the centre.
    std::vector<double> zoomSteps;
    double worstZoom = 0;
    for (size_t i = 1; i + 1 < zooms.size(); ++i) {
        std::vector<double> pair;
        for (int r = 0; r < std::max(3, rounds / 3); ++r) {
            view->SetZoom(zooms[i]);
            redraw();
            pair.push_back(Ms([&] {
                view->ZoomStep(1);
                redraw();
            }));
            pair.push_back(Ms([&] {
                view->ZoomStep(-1);
                redraw();
            }));
        }
        const double m = Median(pair);
        worstZoom = std::max(worstZoom, m);
        zoomSteps.push_back(m);
    }
    std::printf("zoom step (copies made): median %.2f ms, slowest pair %.2f ms\n", Median(zoomSteps), worstZoom);

    // Memory beside the picture.
    view->ZoomToFit();
    redraw();
    const size_t copies = view->ReducedCopyBytes(), buffer = view->BufferBytes();
    std::printf("memory: reduced copies %.1f MiB (%.1f%% of the picture's %.1f MiB, %.1f%% of its pixels), "
                "view buffer %.1f MiB; working set grew by %.1f MiB with the picture loaded\n",
                copies / 1048576.0, 100.0 * copies / pictureBytes, pictureBytes / 1048576.0,
                100.0 * static_cast<double>(view->ReducedCopyPixels()) / (static_cast<double>(kWidth) * kHeight),
                buffer / 1048576.0,
                (static_cast<double>(bench::WorkingSet(false)) - static_cast<double>(before)) / 1048576.0);

    // Closing: from the close to the window and everything it owns gone.
    const double close = Ms([&] {
        form->Close();
        Application->ProcessMessages();
        delete Application;
    });
    std::printf("closing the window with the picture: %.1f ms\n", close);
    DeleteFileW(file.c_str());
    return 0;
}
