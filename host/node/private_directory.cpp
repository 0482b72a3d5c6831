#include "host/node/private_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace doorhost {
namespace fs = std::filesystem;

std::unique_ptr<PrivateDirectory> PrivateDirectory::Make(const std::string& prefix,
                                                         std::string& why) {
    std::error_code ec;
    // Canonical: sz refuses a path with "../" in it when it runs restricted.
    fs::path base = fs::canonical(fs::temp_directory_path(ec), ec);
    if (ec) {
        why = ec.message();
        return nullptr;
    }
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<PrivateDirectory>(new PrivateDirectory(pattern));
}

PrivateDirectory::PrivateDirectory(fs::path path) : path_(std::move(path)), removal_(path_) {}

PrivateDirectory::~PrivateDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace doorhost
