// SPDX-License-Identifier: MIT
// Device contexts of windows' client areas, text output and the stock white brush, drawn by the
// display back end.
#include <memory>
#include <mutex>
#include <unordered_set>

#include "display.h"
#include "win32_api.h"
#include "window_table.h"

namespace win32 {
namespace {

struct DeviceContext {
    std::shared_ptr<WindowRecord> window;
};

struct StockBrush {
    unsigned long colour;
};

StockBrush white_brush{0xFFFFFF};

struct ContextTable {
    std::mutex mutex;
    std::unordered_set<DeviceContext*> live;
};

// Never destroyed: another thread may still draw while the process exits.
ContextTable& contexts() {
    static ContextTable* table = new ContextTable;
    return *table;
}

std::shared_ptr<WindowRecord> window_of(HDC hdc) {
    std::lock_guard<std::mutex> lock(contexts().mutex);
    const auto context = contexts().live.find(reinterpret_cast<DeviceContext*>(hdc));
    return context == contexts().live.end() ? nullptr : (*context)->window;
}

}  // namespace

void erase_to_background(WindowRecord& window, const display::Area& area) {
    if (!window.erases_background || area.empty()) return;
    // The display window's background is the class brush's white.
    display::clear_area(window.display_window, area);
}

}  // namespace win32

using namespace win32;

HGDIOBJ WINAPI GetStockObject(int i) { return i == WHITE_BRUSH ? reinterpret_cast<HGDIOBJ>(&white_brush) : nullptr; }

HDC WINAPI GetDC(HWND hWnd) {
    std::shared_ptr<WindowRecord> window = find_window(hWnd);
    if (window == nullptr) return nullptr;
    auto* context = new DeviceContext{std::move(window)};
    std::lock_guard<std::mutex> lock(contexts().mutex);
    contexts().live.insert(context);
    return reinterpret_cast<HDC>(context);
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    (void)hWnd;  // the context knows its window
    DeviceContext* context = reinterpret_cast<DeviceContext*>(hDC);
    {
        std::lock_guard<std::mutex> lock(contexts().mutex);
        if (contexts().live.erase(context) == 0) return 0;
    }
    const std::shared_ptr<WindowRecord> window = context->window;
    delete context;
    wake_window_thread(*window);
    return 1;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    const std::shared_ptr<WindowRecord> window = window_of(hdc);
    if (window == nullptr || c < 0 || (c > 0 && lpString == nullptr)) return 0;
    if (c == 0) return 1;
    if (!display::draw_text(window->display_window, x, y, lpString, c)) return 0;
    wake_window_thread(*window);
    return 1;
}
