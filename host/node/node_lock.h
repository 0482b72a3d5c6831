// One session per node and system directory: two doorhost processes on one node would share
// the node's files (its request, its upload log).
#pragma once

#include <filesystem>
#include <string>

namespace doorhost {

class NodeLock {
  public:
    enum class Result { Held, Busy, Failed };
    // Takes an flock on <systemDir>/doorhost.NNN.lock; `why` says what went wrong otherwise.
    NodeLock(const std::filesystem::path& systemDir, int node);
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

    Result result() const { return result_; }
    const std::string& why() const { return why_; }
    static std::filesystem::path PathFor(const std::filesystem::path& systemDir, int node);

  private:
    int fd_ = -1;
    Result result_ = Result::Failed;
    std::string why_;
};

}  // namespace doorhost
