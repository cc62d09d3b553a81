// A window "main" that records every operation as one line ("set_size
// 521.67x180.20", "center", "show") and answers its queries from settable
// state, each of which can be made to fail.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/web_window.h"

namespace kelo::testing {

class RecordingMainWindow : public MainWindow {
public:
    Result<void> show() override { return act("show", [&] { m_visible = true; }); }
    Result<void> hide() override { return act("hide", [&] { m_visible = false; }); }
    Result<void> set_focus() override { return act("set_focus", [] {}); }
    Result<bool> is_visible() override {
        std::lock_guard lock(m_mutex);
        if (fail_queries) return make_error("window: visibility unknown");
        return m_visible;
    }
    Result<double> scale_factor() override {
        std::lock_guard lock(m_mutex);
        if (fail_queries) return make_error("window: scale unknown");
        return scale;
    }
    Result<PhysicalSize> inner_size() override {
        std::lock_guard lock(m_mutex);
        if (fail_queries) return make_error("window: size unknown");
        return physical_size;
    }
    Result<void> set_size(LogicalSize size) override {
        char line[96];
        std::snprintf(line, sizeof line, "set_size %.2fx%.2f", size.width, size.height);
        return act(line, [] {});
    }
    Result<void> center() override { return act("center", [] {}); }
    Result<void> start_resize_drag(ResizeEdge edge) override {
        static const char* const names[] = {"n", "s", "e", "w", "ne", "nw", "se", "sw"};
        return act(std::string("start_resize_drag ") + names[static_cast<int>(edge)], [] {});
    }

    void set_visible(bool visible) {
        std::lock_guard lock(m_mutex);
        m_visible = visible;
    }
    std::vector<std::string> operations() const {
        std::lock_guard lock(m_mutex);
        return m_operations;
    }

    // Read by the queries; set them before the window is used.
    double scale = 1.0;
    PhysicalSize physical_size{480, 104};
    bool fail_queries = false;
    // Every action is recorded, then fails.
    bool fail_actions = false;

private:
    template <typename Change>
    Result<void> act(std::string line, Change change) {
        std::lock_guard lock(m_mutex);
        m_operations.push_back(std::move(line));
        if (fail_actions) return make_error("window: operation failed");
        change();
        return Result<void>::success();
    }

    mutable std::mutex m_mutex;
    bool m_visible = false;
    std::vector<std::string> m_operations;
};

} // namespace kelo::testing
