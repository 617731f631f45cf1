// What the stamp path accepts of an SVG before librsvg sees it: librsvg
// follows <use> and url(#...) references without a budget of its own short
// of hundreds of thousands of copies, so a small text can cost gigabytes.
#pragma once

#include <cstddef>
#include <string>

// The bounds, as the README states them.
inline constexpr std::size_t kMaxSvgBytes = 4u << 20;     // the SVG text
inline constexpr std::size_t kMaxSvgElements = 100000;    // elements drawn, references followed
inline constexpr std::size_t kMaxSvgNesting = 128;        // levels, references followed

// Why the SVG is refused, translated and ready to print; empty when it is
// within the bounds. Text that is not well-formed XML is refused here too.
std::string svgRefusal(const std::string& svg);
