#include "host/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace doorhost {
namespace fs = std::filesystem;

namespace {

// A descriptor closed on every way out of the checks.
struct ImageFile {
    int fd;
    ~ImageFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Whether `size` bytes at `offset` lie inside a file of `fileSize` bytes.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

// The loader maps what the headers describe and touches it: past the end of a short file that
// is SIGBUS inside dlopen, so the file must hold all of it first. Other ELF classes and types
// are left to dlopen, which refuses them with its own words before it maps anything.
void CheckElfHeaders(int fd, std::uint64_t fileSize, const std::string& name) {
    unsigned char ident[EI_NIDENT] = {};
    ssize_t got = ::pread(fd, ident, sizeof ident, 0);
    if (got < 0)
        throw BadImage(name + ": cannot be read: " + std::strerror(errno));
    if (got < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        throw BadImage(name + ": not a module image (not a shared object)");
    if (got < static_cast<ssize_t>(sizeof ident))
        throw BadImage(name + ": not a module image (truncated)");
    if (ident[EI_CLASS] != ELFCLASS64)
        return;
    Elf64_Ehdr header;
    if (fileSize < sizeof header ||
        ::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        throw BadImage(name + ": not a module image (truncated)");
    if (header.e_phentsize != sizeof(Elf64_Phdr))
        return;
    if (!Inside(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), fileSize) ||
        (header.e_shoff != 0 &&
         !Inside(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, fileSize)))
        throw BadImage(name + ": not a module image (truncated)");
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr program;
        if (::pread(fd, &program, sizeof program,
                    static_cast<off_t>(header.e_phoff + i * sizeof program)) !=
            static_cast<ssize_t>(sizeof program))
            throw BadImage(name + ": not a module image (truncated)");
        if (!Inside(program.p_offset, program.p_filesz, fileSize))
            throw BadImage(name + ": not a module image (truncated)");
    }
}

}  // namespace

bool IsModuleName(const std::string& given) {
    return given.find('/') == std::string::npos && !given.ends_with(".so");
}

fs::path InstalledModule(const std::string& name, const fs::path& executable) {
    return (executable.parent_path() / InstalledModuleDir).lexically_normal() / (name + ".so");
}

ModuleImage::ModuleImage(const fs::path& file) {
    const std::string name = file.string();
    // Non-blocking, so that a FIFO without a writer is refused rather than waited on.
    ImageFile image{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (image.fd < 0) {
        if (errno == ENOENT)
            throw BadImage(name + ": no such file");
        throw BadImage(name + ": cannot be opened: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(image.fd, &st) != 0)
        throw BadImage(name + ": cannot be read: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw BadImage(name + ": not a file");
    CheckElfHeaders(image.fd, static_cast<std::uint64_t>(st.st_size), name);

    std::error_code ec;
    // A path without a slash would make dlopen search the library path.
    fs::path absolute = fs::absolute(file, ec);
    handle_ = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        throw BadImage(name + ": cannot be loaded: " + (why ? why : "unknown error"));
    }
    try {
        header_ = static_cast<ModuleHeaderLayout*>(::dlsym(handle_, ModuleHeaderSymbol));
        if (header_ == nullptr)
            throw BadImage(name + ": not a module image (no " + ModuleHeaderSymbol + ")");
        if (header_->signature != ModuleSignature) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "0x%04X", header_->signature);
            throw BadImage(name + ": not a module image (signature " + shown + ", not \"QV\")");
        }
        if (header_->kitVersion != ModuleKitVersion)
            throw BadImage(name + ": built for kit version " + std::to_string(header_->kitVersion) +
                           "; this host runs kit version " + std::to_string(ModuleKitVersion));
        if (header_->initEntry == nullptr || header_->mainEntry == nullptr ||
            header_->exitEntry == nullptr || header_->serviceTable == nullptr ||
            header_->hostVars == nullptr)
            throw BadImage(name + ": a module image with a missing entry or table");
    } catch (...) {
        ::dlclose(handle_);
        throw;
    }
}

ModuleImage::~ModuleImage() {
    ::dlclose(handle_);
}

}  // namespace doorhost
