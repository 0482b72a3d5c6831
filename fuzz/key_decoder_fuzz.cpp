// Arbitrary keys from the caller, each with its answer to service 187 and a delay, through the
// door's key input: no crash, no endless wait, never more keys out than went in, never key 0,
// and keys that need no decoding come out unchanged and in order.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/session_host.h"
#include "module/terminal/key_input.h"
#include "module/terminal/static_objects.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "key decoder: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testhost::TestHost& host = fuzz::SessionHost();
    host.idleLimitNanos = ~0ull;
    std::vector<KeyCode> plain;
    bool anyDecoded = false;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        char c = static_cast<char>(data[i]);
        if (c == '\0')
            continue;  // a host never delivers 0: it means "no key"
        bool decode = data[i + 1] & 1;
        host.type(std::string(1, c), decode, (data[i + 1] >> 1) % 6 / 2.0);
        if (decode)
            anyDecoded = true;
        else
            plain.push_back(static_cast<std::uint8_t>(c));
    }
    const std::size_t sent = host.keysLeft();
    StartKeyInput();
    std::vector<KeyCode> out;
    int idle = 0;
    for (std::size_t polls = 0; idle < 8; ++polls) {
        if (polls > 100 + sent * 100)
            Fail("the keys never came out");
        KeyCode key = keyInput.get();
        if (key == 0)
            Fail("key 0");
        if (key == NoKey) {
            idle = host.keysLeft() == 0 ? idle + 1 : 0;
            continue;
        }
        idle = 0;
        out.push_back(key);
    }
    StopKeyInput();
    if (out.size() > sent)
        Fail("more keys out than in");
    // The queues hold 64 keys; a burst beyond that may lose keys, so only short scripts are exact.
    if (!anyDecoded && sent <= 64 && out != plain)
        Fail("plain keys changed or reordered");
    if (host.blocks() != 0)
        Fail("blocks left on the host heap");
    return 0;
}
