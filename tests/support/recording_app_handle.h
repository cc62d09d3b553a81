// An application handle that records every event, for tests of the turn loop
// and the background jobs. Its resource folder is none until a test sets one
// (a temporary folder), so no test reads an installed one.
#pragma once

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
};

} // namespace kelo::testing
