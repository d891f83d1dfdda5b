// SPDX-License-Identifier: GPL-3.0-or-later
// The layout of a program's main window as plain data (sizes in twips, 15
// twips to a pixel); the platform layer builds the window from it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace caltrim {

inline constexpr int kTwipsPerPixel = 15;

struct TwipRect {
    int left = 0, top = 0, width = 0, height = 0;
};

enum class Picture { CalibratorPanel, LeadSet };

struct PictureLayout {
    std::string name; // Image1, Image2, ...
    Picture picture;
    TwipRect rect;
};

// A heading label (Label1) above the status text.
struct HeadingLayout {
    std::string text;
    TwipRect rect;
    double pointSize = 8.25;
    bool bold = false;
    bool inverse = false; // white on black
    bool centred = false;
};

struct WindowLayout {
    int width = 0, height = 0;
    std::string storedCaption;
    TwipRect actionLab;
    std::vector<PictureLayout> pictures;
    // The transparent dark-blue label under the lead-set picture.
    bool label2 = false;
    std::string label2Text = "0.5R Current Shunt ";
    TwipRect label2Rect{240, 1380, 1485, 255};
    std::optional<HeadingLayout> label1{};
};

// The calibrator front panel above the current shunt with its leads.
inline WindowLayout twoPictureWindow(std::string storedCaption) {
    return WindowLayout{
        5415,
        2205,
        std::move(storedCaption),
        TwipRect{1905, 135, 3405, 1965},
        {PictureLayout{"Image1", Picture::CalibratorPanel, TwipRect{15, 45, 1680, 1065}},
         PictureLayout{"Image2", Picture::LeadSet, TwipRect{90, 1050, 1680, 1065}}},
        true};
}

} // namespace caltrim
