// A file system over one folder that passes every operation through to the
// folder beneath it, except the faults a test chooses: an error at close
// (FUSE's flush), at fsync, on reads or on renames, once or every time, and
// writes that are answered as done and lost, as a network share over its
// quota takes them before it tells the error at close. It is FUSE, served
// by a thread of the test process and mounted in the mount namespace the
// test process takes for itself (support/mount_namespace): the programs the
// test starts see it, nobody else does. Lookups and attributes are never
// cached, so every operation reaches it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace kelo::testing {

enum class FsOperation {
    Read,
    Write,
    // Sent at every close(2) of a descriptor: where a share tells its errors.
    Flush,
    Fsync,
    Rename,
};

enum class FaultEffect {
    // The operation fails with EIO.
    Fail,
    // A write is answered as whole and nothing of it is stored.
    Lose,
};

struct FsFault {
    FsOperation operation = FsOperation::Read;
    // Strikes operations on a path below the mount that holds this text
    // ("sessions/", ".jsonl"); a rename when either of its names does.
    std::string path_part;
    FaultEffect effect = FaultEffect::Fail;
    // How often it strikes; none: every time.
    std::optional<int> times{};
};

class FaultyFs {
public:
    // Mounts it over `folder` (made when missing), whose files it then
    // serves. The error says why it cannot be had (no namespace, no
    // /dev/fuse, no right to mount): the caller skips with it. Call it
    // before the test starts any thread of its own.
    static Result<std::unique_ptr<FaultyFs>> mount_over(const std::string& folder);
    ~FaultyFs();
    FaultyFs(const FaultyFs&) = delete;
    FaultyFs& operator=(const FaultyFs&) = delete;

    // Adds a fault; the answer names it for strikes().
    size_t add(FsFault fault);
    // Takes every fault away.
    void clear();
    // How often the fault has struck.
    int strikes(size_t fault) const;

    // For the file system's own thread.
    struct State;

private:
    FaultyFs() = default;

    std::unique_ptr<State> m_state;
    std::thread m_loop;
};

} // namespace kelo::testing
