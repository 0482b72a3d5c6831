// What runs when the image is started by itself rather than loaded by a host: the kit's banner
// and exit code 1, as the DOS stub of a PC image does. It is the ELF entry point of the shared
// object, so it runs before any C library start-up and speaks to the kernel directly.
#ifdef FILEREQ_IMAGE

#include <cstddef>

#if defined(__x86_64__)
#define FILEREQ_INTERPRETER "/lib64/ld-linux-x86-64.so.2"
#elif defined(__aarch64__)
#define FILEREQ_INTERPRETER "/lib/ld-linux-aarch64.so.1"
#else
#error "no dynamic loader path known for this architecture"
#endif

// A shared object runs as a program only when it names its loader.
extern "C" __attribute__((used, section(".interp"))) const char DosStubInterpreter[] =
    FILEREQ_INTERPRETER;

namespace {
// DOS function 9 prints up to the '$'.
constexpr char Banner[] = "Quorvale SDK 2.01\r\n$";
constexpr std::size_t BannerLength = sizeof Banner - 2;
}  // namespace

extern "C" [[noreturn]] void DosStub() {
#if defined(__x86_64__)
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(1L), "D"(1L), "S"(Banner), "d"(BannerLength)
                 : "rcx", "r11", "memory");
    asm volatile("syscall" : : "a"(231L), "D"(1L) : "rcx", "r11", "memory");
#elif defined(__aarch64__)
    register long x0 asm("x0") = 1;
    register const char* x1 asm("x1") = Banner;
    register long x2 asm("x2") = BannerLength;
    register long x8 asm("x8") = 64;
    asm volatile("svc 0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(x8) : "memory");
    x0 = 1;
    x8 = 94;
    asm volatile("svc 0" : : "r"(x0), "r"(x8) : "memory");
#endif
    __builtin_unreachable();
}

#endif
