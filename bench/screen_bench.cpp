// What the door's output costs the host on its way to the caller, beside what keeping the
// caller's screen costs: the 16384 refused lines of a 64 KiB request, as the door prints them.
// The pipeline's translation is on the caller's path; the screen model reads the same text
// after it was written. Beside them, libvterm's state alone (the cursor, all that service 52
// needs) and a plain copy of the bytes (what holding them costs).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/screen/output_pipeline.h"
#include "host/screen/screen_model.h"

extern "C" {
#include <vterm.h>
}

namespace {

constexpr int RefusedLines = 16384;

std::vector<std::string> DoorPrints() {
    return std::vector<std::string>(RefusedLines,
                                    "\x01   Not allowed: \x06"
                                    "C:X\n\n");
}

std::string ModelText() {
    doorhost::OutputPipeline pipeline({true, doorhost::Charset::Utf8});
    std::string all;
    for (const std::string& print : DoorPrints()) all += pipeline.translate(print).toModel;
    return all;
}

void PipelineTranslate(benchmark::State& state) {
    std::vector<std::string> prints = DoorPrints();
    doorhost::OutputPipeline pipeline({true, doorhost::Charset::Utf8});
    for (auto _ : state) {
        for (const std::string& print : prints) benchmark::DoNotOptimize(pipeline.translate(print));
    }
}
BENCHMARK(PipelineTranslate)->Unit(benchmark::kMillisecond);

void HeldCopy(benchmark::State& state) {
    std::string text = ModelText();
    for (auto _ : state) {
        std::string held;
        held += text;
        benchmark::DoNotOptimize(held.data());
    }
}
BENCHMARK(HeldCopy)->Unit(benchmark::kMillisecond);

void ScreenModelCells(benchmark::State& state) {
    std::string text = ModelText();
    for (auto _ : state) {
        doorhost::ScreenModel model(25, 80);
        model.write(text);
        benchmark::DoNotOptimize(model.cursorRow());
    }
}
BENCHMARK(ScreenModelCells)->Unit(benchmark::kMillisecond);

void CursorOnly(benchmark::State& state) {
    std::string text = ModelText();
    for (auto _ : state) {
        VTerm* vterm = vterm_new(25, 80);
        vterm_set_utf8(vterm, 1);
        VTermState* vstate = vterm_obtain_state(vterm);
        vterm_state_reset(vstate, 1);
        vterm_input_write(vterm, text.data(), text.size());
        VTermPos pos{};
        vterm_state_get_cursorpos(vstate, &pos);
        benchmark::DoNotOptimize(pos);
        vterm_free(vterm);
    }
}
BENCHMARK(CursorOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
