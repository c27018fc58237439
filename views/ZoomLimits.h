#pragma once

// The zoom range (widget pixels per point) of every page view and of the window's zoom
// field and fitted zoom: one range, so the zoom shown is always the zoom drawn.
namespace zoomlimits {

constexpr double kMin = 0.1;
constexpr double kMax = 10.0;

}  // namespace zoomlimits
