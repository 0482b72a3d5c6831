#include "host/node/exit_removals.h"

#include <map>
#include <mutex>
#include <system_error>

namespace doorhost {
namespace {

struct Registry {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::filesystem::path> paths;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

RemovalOnExit::RemovalOnExit(const std::filesystem::path& path) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    id_ = r.next++;
    r.paths.emplace(id_, path);
}

RemovalOnExit::~RemovalOnExit() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.paths.erase(id_);
}

void RemoveRegisteredPaths() noexcept {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [id, path] : r.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    r.paths.clear();
}

}  // namespace doorhost
