// The kind of task a request is, as the classifier in agent/task_kind.h
// decides it. Declared down here so the task state can be handed the answer
// as a value without reaching up to the classifier.
#pragma once

#include <string>

namespace kelo {

struct TaskKind {
    std::string kind;
    std::string rule;
};

} // namespace kelo
