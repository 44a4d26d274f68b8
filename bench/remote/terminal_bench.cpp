// 1 MiB of console output, in the 32 KiB reads a shell delivers, fed into the
// terminal with its scroll-back and soft-wrap tracking (limit 1 s). The
// figure is printed with its limit as the counter "limit_ms".
#include "features/winbox_terminal/model/vterm_terminal.h"

#include <benchmark/benchmark.h>

namespace terminal_bench {

QByteArray consoleOutput() {
    QByteArray out;
    int i = 0;
    while (out.size() < 1024 * 1024) {
        out += "\x1b[32m" + QByteArray::number(i) + "\x1b[0m   ;;; hotspot user qm" +
               QByteArray::number(i * 7919 % 100000) + " profile=1Day uptime=" + QByteArray::number(i % 86400) +
               "s bytes-in=" + QByteArray::number(i * 1543) + (i % 5 == 0 ? QByteArray(90, 'x') : QByteArray()) +
               "\r\n";
        ++i;
    }
    return out;
}

void BM_TerminalOutput(benchmark::State& state) {
    const QByteArray output = consoleOutput();
    for (auto _ : state) {
        qm::VtermTerminal terminal(24, 80);
        for (qsizetype at = 0; at < output.size(); at += 32768) terminal.feed(output.mid(at, 32768));
        benchmark::DoNotOptimize(terminal.lineCount());
    }
    state.counters["limit_ms"] = 1000;
    state.SetBytesProcessed(state.iterations() * output.size());
}
BENCHMARK(BM_TerminalOutput)->Unit(benchmark::kMillisecond);

} // namespace terminal_bench

BENCHMARK_MAIN();
