#include "common/record_failures.h"

namespace kelo {

void RecordFailures::report(RecordFile file, std::string_view path, std::string_view error) {
    {
        std::lock_guard lock(m_mutex);
        bool& told = m_told[static_cast<size_t>(file)];
        if (told) return;
        told = true;
    }
    if (m_notice) m_notice(RecordFailure{file, std::string(path), std::string(error)});
}

void report_record_failure(RecordFailures* failures, RecordFile file, std::string_view path, const Error& error) {
    if (failures) failures->report(file, path, error.text);
}

} // namespace kelo
