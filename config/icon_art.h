#pragma once
// The Vantrel mark: a near-black rounded square with four white view-finder
// corner brackets and an accent-coloured dot in the centre. Drawn at any
// size from one description, so the built-in 32 x 32 window icon and every
// bundle icon are the same picture. Output is 8-bit RGBA with straight
// alpha, rows top to bottom. Usable in constant expressions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::icon_art {

inline constexpr uint8_t kAccent[3] = {255, 90, 54};
inline constexpr uint8_t kBody[3] = {10, 10, 10};

namespace detail {

// Coordinates in units of the 32-pixel design grid.
inline constexpr double kCornerRadius = 7.0;
inline constexpr double kBracketInset = 7.0;
inline constexpr double kBracketLength = 7.0;
inline constexpr double kBracketThickness = 2.0;
inline constexpr double kDotRadius = 4.0;

constexpr bool in_rounded_square(double x, double y) {
    if (x < 0 || y < 0 || x > 32 || y > 32) return false;
    const double r = kCornerRadius;
    const double cx = x < r ? r : (x > 32 - r ? 32 - r : x);
    const double cy = y < r ? r : (y > 32 - r ? 32 - r : y);
    const double dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

constexpr bool in_rect(double x, double y, double x0, double y0, double w, double h) {
    return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
}

constexpr bool in_brackets(double x, double y) {
    // Fold the four corners onto the top-left one.
    const double fx = x < 16 ? x : 32 - x;
    const double fy = y < 16 ? y : 32 - y;
    const double i = kBracketInset, l = kBracketLength, t = kBracketThickness;
    return in_rect(fx, fy, i, i, l, t) || in_rect(fx, fy, i, i, t, l);
}

constexpr bool in_dot(double x, double y) {
    const double dx = x - 16, dy = y - 16;
    return dx * dx + dy * dy <= kDotRadius * kDotRadius;
}

}  // namespace detail

// Writes size*size*4 bytes into out (which must hold them).
constexpr void render_mark_into(std::span<uint8_t> out, int size) {
    constexpr int kSamples = 4;  // per axis
    const double unit = 32.0 / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            uint32_t sum_r = 0, sum_g = 0, sum_b = 0, sum_a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) * unit;
                    const double y = (py + (sy + 0.5) / kSamples) * unit;
                    if (!detail::in_rounded_square(x, y)) continue;
                    const uint8_t* c = kBody;
                    constexpr uint8_t white[3] = {255, 255, 255};
                    if (detail::in_brackets(x, y)) c = white;
                    if (detail::in_dot(x, y)) c = kAccent;
                    sum_r += c[0];
                    sum_g += c[1];
                    sum_b += c[2];
                    sum_a += 1;
                }
            }
            const std::size_t at = (static_cast<std::size_t>(py) * size + px) * 4;
            if (sum_a == 0) {
                out[at] = out[at + 1] = out[at + 2] = out[at + 3] = 0;
                continue;
            }
            constexpr uint32_t n = kSamples * kSamples;
            out[at] = static_cast<uint8_t>((sum_r + sum_a / 2) / sum_a);
            out[at + 1] = static_cast<uint8_t>((sum_g + sum_a / 2) / sum_a);
            out[at + 2] = static_cast<uint8_t>((sum_b + sum_a / 2) / sum_a);
            out[at + 3] = static_cast<uint8_t>((sum_a * 255 + n / 2) / n);
        }
    }
}

template <int Size>
constexpr std::array<uint8_t, static_cast<std::size_t>(Size) * Size * 4> render_mark() {
    std::array<uint8_t, static_cast<std::size_t>(Size) * Size * 4> out{};
    render_mark_into(out, Size);
    return out;
}

}  // namespace vantrel::icon_art
