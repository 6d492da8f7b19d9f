// Analysis throughput: captured message heads per second through the whole analysis (the yield
// itself left out), against the cheapest scan any analysis must make, one search for the Host
// header, over the same corpus.
#include "Corpus.h"
#include "core/detect/TrafficAnalysis.h"

#include <benchmark/benchmark.h>

namespace {

// The list ends with ';', so splitting it yields one trailing empty entry, which nFileTypes leaves
// out.
constexpr char kTypes[] =
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;";

// The corpus is built once, on the first call, and both benchmarks share it, so its construction
// stays out of every timed loop and both scan the same messages.
const QStringList &corpus() {
    static const QStringList messages = DetectCorpus::messages();
    return messages;
}

void Analysis(benchmark::State &st) {
    const QStringList &messages = corpus();
    bool enabled = true;
    const QString keyword = QStringLiteral("quillo");
    const QStringList vSites{keyword};
    const std::int32_t nSites = 0;
    const QStringList vFileTypes = QString::fromLatin1(kTypes).split(QLatin1Char(';'));
    // Nineteen extensions plus the empty trailing entry give a size of 20, so the count is 19.
    const auto nFileTypes = static_cast<std::int32_t>(vFileTypes.size()) - 1;
    QString LastURL;
    TrafficAnalysis::State state{enabled, keyword, vSites, nSites, vFileTypes, nFileTypes, LastURL};
    std::int64_t probed = 0;
    // The first hook is left empty, which keeps the yield out of the timing; the second only
    // counts its calls, which gives probed_share.
    const TrafficAnalysis::Hooks hooks{{}, [&probed](const QString &) { ++probed; }};
    for (auto _ : st) {
        for (const QString &m : messages) {
            TrafficAnalysis::Sniffer1_OnPacket(m, state, hooks);
        }
    }
    // Each item is one message, so items_per_second reads as messages per second, the figure main
    // compares with the peer.
    st.SetItemsProcessed(st.iterations() * messages.size());
    // probed accumulates over every iteration, so dividing by iterations times corpus size gives a
    // per-message share: 40 calls over 10 iterations of 100 messages give 0.04.
    st.counters["probed_share"] =
        static_cast<double>(probed) / static_cast<double>(st.iterations() * messages.size());
}

// The peer: one search for "Host: " per message.
void PeerHostSearch(benchmark::State &st) {
    const QStringList &messages = corpus();
    qsizetype sum = 0;
    for (auto _ : st) {
        for (const QString &m : messages) {
            // The positions are summed and handed to DoNotOptimize so the searches are not dropped
            // as unused.
            sum += m.indexOf(u"Host: ");
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * messages.size());
}

BENCHMARK(Analysis);
BENCHMARK(PeerHostSearch);

} // namespace

// Prints Google Benchmark's table, then the figures against their targets and the peer.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    struct Reporter : benchmark::ConsoleReporter {
        double analysis = 0;
        double peer = 0;
        // A run without items_per_second is skipped, and any run not named Analysis is taken as
        // the peer.
        void ReportRuns(const std::vector<Run> &runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run &r : runs) {
                const auto it = r.counters.find("items_per_second");
                if (it == r.counters.end()) {
                    continue;
                }
                (r.benchmark_name() == "Analysis" ? analysis : peer) = it->second.value;
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The comparison is printed only when both benchmarks reported a rate; a filter that runs only
    // one of them leaves the other at 0.
    if (reporter.analysis > 0 && reporter.peer > 0) {
        std::printf("\nanalysis: %.0f messages/s (target >= 1000000: %s)\n", reporter.analysis,
                    reporter.analysis >= 1e6 ? "met" : "NOT met");
        std::printf(
            "peer (one Host search per message): %.0f messages/s; analysis takes %.2fx the peer's time\n",
            reporter.peer, reporter.peer / reporter.analysis);
    }
    return 0;
}
