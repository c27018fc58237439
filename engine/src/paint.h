// The engine's colour value, shared by the display list and the shadings.
#pragma once

namespace quarnel {

// One colour: red, green, blue and alpha, each meant to lie in [0, 1]. Alpha is straight
// (not premultiplied). An optional colour is std::optional<Paint>.
struct Paint
{
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
    bool operator==(const Paint&) const = default;
};

}  // namespace quarnel
