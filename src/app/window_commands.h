// What the page and the global shortcut ask of the window "main": the
// animated and the direct resize, the native resize drag, and showing or
// hiding it on Alt+Space. Each looks the window up through the application
// handle at every call and quietly does nothing without it; errors of the
// window operations are dropped.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/app_handle.h"
#include "platform/web_window.h"

namespace kelo {

// Waits between animation steps; tests pass one that returns at once.
using StepWait = std::function<void(std::chrono::milliseconds)>;
void sleep_for_step(std::chrono::milliseconds pause);

inline constexpr int k_resize_steps = 9;
inline constexpr std::chrono::milliseconds k_resize_step_pause{13};

// The size of animation step `step` (1..9) from `from` to `to`: ease-out
// cubic, no rounding.
LogicalSize resize_step_size(LogicalSize from, LogicalSize to, int step);

// Grows or shrinks the window to `to` about its centre in nine eased steps,
// then sets `to` once more. No clamping: the platform's own limits apply.
void resize_window(const AppHandle& app, LogicalSize to, const StepWait& wait = sleep_for_step);

// Width into 380..1400 and height into 76..980 (lower bound first).
LogicalSize clamp_direct_size(LogicalSize size);
// One size change to the clamped size, keeping the position.
void resize_window_direct(const AppHandle& app, LogicalSize size);

// "n", "s", "e", "w", "ne", "nw", "se", "sw", exactly; none for anything else.
std::optional<ResizeEdge> resize_edge(std::string_view dir);
void start_resize(const AppHandle& app, std::string_view dir);

enum class KeyState { Pressed, Released };
// Alt+Space: on a press, hides a visible window, else shows and focuses it
// (also when its visibility cannot be told); a release does nothing.
void toggle_main_window(const AppHandle& app, KeyState state);

} // namespace kelo
