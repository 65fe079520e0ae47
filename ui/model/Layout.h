// The main window's layout in twips (15 twips make one pixel at 96 dots per inch): its size,
// caption and every control's place, size, visibility and focus order.
#pragma once

#include <array>
#include <string_view>

namespace skorvane::ui {

// Dividing by this turns the twip figures below into pixels: the client area of 8055 by 3495 comes
// to 537 by 233.
inline constexpr int kTwipsPerPixel = 15;

inline constexpr std::string_view kCaption = "Skorvane    v1.0";
inline constexpr int kClientWidth = 8055;
inline constexpr int kClientHeight = 3495;
// 295 / 15 is 19.67, so the 20 holds only with rounding; plain integer division would give 19.
inline constexpr int kTabHeight = 295;  // 20 pixels

// Indexed by the Page values below, so a caption and its enumerator must move together.
inline constexpr std::array<std::string_view, 4> kPageCaptions = {"说明", "扫描", "病毒",
                                                                  "可疑文件"};
enum Page { kPageReadMe = 0, kPageScan = 1, kPageVirus = 2, kPageSuspicious = 3 };

inline constexpr std::string_view kStartCaption = "开始扫描";
inline constexpr std::string_view kBusyCaption = "请稍等…";

inline constexpr std::string_view kReadMeFont = "宋体";
inline constexpr int kReadMePointSize = 15;

inline constexpr std::array<std::string_view, 12> kReadMe = {
    "说明：",
    "    本程序可以查出绝大多数含有病毒、木马、恶意代码",
    "的网页，并能及时发现未知病毒、可疑文件，为广大用户",
    "及时发现含有病毒、木马、恶意代码的文件，保障广大用",
    "户的安全。",
    "    本程序由 Orvanta制作，目前免费，希望广大用户多",
    "提些宝贵意见。",
    "",
    "声明：",
    "    本程序并不保证100%发现病毒，并存在误报的可能。",
    "",
    "作者邮箱：orvanta@example.com",
};

// The table below fills this by position, so reordering the fields would shift its values without
// an error wherever the types still fit.
struct ControlLayout {
    std::string_view name;
    int page;  // the page it stands on; -1 for the window itself
    int left, top, width, height;
    bool shown;
    int focusOrder;
};

inline constexpr int kOnWindow = -1;

// The focus orders 0 to 10 each occur once, counted across all pages and the window together; a
// new control needs a number of its own.
inline constexpr std::array<ControlLayout, 11> kControls = {{
    {"SSTab1", kOnWindow, 0, 0, 8055, 3495, true, 2},
    {"LstReadMe", kPageReadMe, 120, 600, 7815, 2760, true, 10},
    {"Drive1", kPageScan, 240, 600, 5655, 300, true, 3},
    {"Dir1", kPageScan, 240, 1080, 7575, 2190, true, 4},
    {"Cmd1", kPageScan, 6120, 600, 1695, 375, true, 5},
    {"LstVir", kPageVirus, 120, 600, 7815, 2580, true, 6},
    {"LstPath", kPageVirus, 4320, 1080, 3495, 600, false, 8},
    {"LstVirName", kPageVirus, 4320, 1680, 3495, 420, false, 9},
    {"LstKY", kPageSuspicious, 120, 600, 7815, 2580, true, 7},
    {"List1", kOnWindow, 240, 2880, 255, 240, false, 0},
    {"File1", kOnWindow, 480, 2880, 255, 270, false, 1},
}};

// Compares names exactly, case included, and returns a reference into the static table. A name
// that is not listed yields the first row, SSTab1, so that row must stay first.
constexpr const ControlLayout& layoutOf(std::string_view name) {
    for (const auto& control : kControls)
        if (control.name == name) return control;
    return kControls[0];
}

}  // namespace skorvane::ui
