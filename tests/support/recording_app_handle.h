// An application handle that records every event, for tests of the turn loop,
// the background jobs and the page commands. Its resource folder and its
// window are none until a test sets them (a temporary folder, a recording
// window), so no test reads an installed folder.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_handle.h"

namespace kelo::testing {

class RecordingAppHandle : public AppHandle {
public:
    bool emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), payload);
        return true;
    }

    std::optional<std::string> resource_dir() const override {
        std::lock_guard lock(m_mutex);
        return m_resource_dir;
    }
    void set_resource_dir(std::optional<std::string> folder) {
        std::lock_guard lock(m_mutex);
        m_resource_dir = std::move(folder);
    }

    std::shared_ptr<MainWindow> main_window() const override {
        std::lock_guard lock(m_mutex);
        return m_window;
    }
    void set_main_window(std::shared_ptr<MainWindow> window) {
        std::lock_guard lock(m_mutex);
        m_window = std::move(window);
    }

    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // Payloads of one event name, in order.
    std::vector<Json> payloads(std::string_view event) const {
        std::lock_guard lock(m_mutex);
        std::vector<Json> out;
        for (const auto& [name, payload] : m_events)
            if (name == event) out.push_back(payload);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
    std::optional<std::string> m_resource_dir;
    std::shared_ptr<MainWindow> m_window;
};

} // namespace kelo::testing
