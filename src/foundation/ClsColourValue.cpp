/*
 * Converts between HSV (hue in degrees, saturation and value as fractions) and 8-bit RGB. It
 * builds a ClsColourValue from either side by storing the given channels as they are and computing
 * the other three.
 */
#include "foundation/ClsColourValue.h"

#include <algorithm>
#include <cmath>

namespace {

uint8_t Channel(float fraction)
{
    float scaled = fraction * 255.0f;
    // NaN and negative values give 0, and anything from 1 up gives 255. Values in between are
    // truncated, so 0.5 gives 127, not 128.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

} // namespace

void HsvToRgb(float hue, float saturation, float value, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    float c = value * saturation;
    // The hue picks one of six 60-degree sectors. E.g. hue 120, saturation 1, value 1 gives c 1
    // and x 0 in the 120 to 180 sector, so red 0, green 255, blue 0.
    float x = c * (1.0f - std::fabs(std::fmod(hue / 60.0f, 2.0f) - 1.0f));
    float m = value - c;
    float r, g, b;
    if (hue >= 0.0f && hue < 60.0f) {
        r = c, g = x, b = 0;
    } else if (hue >= 60.0f && hue < 120.0f) {
        r = x, g = c, b = 0;
    } else if (hue >= 120.0f && hue < 180.0f) {
        r = 0, g = c, b = x;
    } else if (hue >= 180.0f && hue < 240.0f) {
        r = 0, g = x, b = c;
    } else if (hue >= 240.0f && hue < 300.0f) {
        r = x, g = 0, b = c;
    } else {
        // Hues from 300 up to 360, and any hue outside 0 to 360, take this last sector.
        r = c, g = 0, b = x;
    }
    red = Channel(r + m);
    green = Channel(g + m);
    blue = Channel(b + m);
}

void RgbToHsv(uint8_t red, uint8_t green, uint8_t blue, float& hue, float& saturation, float& value)
{
    float r = red / 255.0f, g = green / 255.0f, b = blue / 255.0f;
    float high = std::max({r, g, b});
    float low = std::min({r, g, b});
    float delta = high - low;
    value = high;
    saturation = high > 0.0f ? delta / high : 0.0f;
    if (delta <= 0.0f)
        hue = 0.0f;
    else if (high == r)
        hue = 60.0f * std::fmod((g - b) / delta, 6.0f);
    else if (high == g)
        hue = 60.0f * ((b - r) / delta + 2.0f);
    else
        hue = 60.0f * ((r - g) / delta + 4.0f);
    // fmod keeps the sign of g - b, so the hue can come out negative and is moved into 0 to 360;
    // e.g. 255, 0, 255 gives -60 and then 300.
    if (hue < 0.0f)
        hue += 360.0f;
}

ClsColourValue ClsColourValue::FromHsv(float hue, float saturation, float value)
{
    ClsColourValue colour;
    colour.hue = hue;
    colour.saturation = saturation;
    colour.value = value;
    // The given HSV is kept as it is, so passing the RGB back through RgbToHsv need not give the
    // same numbers.
    HsvToRgb(hue, saturation, value, colour.red, colour.green, colour.blue);
    return colour;
}

ClsColourValue ClsColourValue::FromRgb(uint8_t red, uint8_t green, uint8_t blue)
{
    ClsColourValue colour;
    colour.red = red;
    colour.green = green;
    colour.blue = blue;
    RgbToHsv(red, green, blue, colour.hue, colour.saturation, colour.value);
    return colour;
}
