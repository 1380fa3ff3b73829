#pragma once
// A plain colour: hue, saturation and value with the red, green and blue that follow
// from them. The program's theme colours start as these values; the display's animated
// colours are built from them and convert with the same rules.

#include <cstdint>

struct ClsColourValue {
    float hue = 0;        // degrees
    float saturation = 0; // 0..1
    float value = 0;      // 0..1
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    static ClsColourValue FromHsv(float hue, float saturation, float value);
    // Hue, saturation and value derived from the channels.
    static ClsColourValue FromRgb(uint8_t red, uint8_t green, uint8_t blue);
};

// Chroma c = value x saturation, x = c x (1 - |((hue / 60) mod 2) - 1|), m = value - c;
// the hue's 60-degree sector picks the order of (c, x, 0); each channel is
// (channel + m) x 255, truncated.
void HsvToRgb(float hue, float saturation, float value, uint8_t& red, uint8_t& green, uint8_t& blue);
void RgbToHsv(uint8_t red, uint8_t green, uint8_t blue, float& hue, float& saturation, float& value);
