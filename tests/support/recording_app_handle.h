// An application handle that records every event, for tests of the turn loop
// and the background jobs.
#pragma once

#include <mutex>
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
};

} // namespace kelo::testing
