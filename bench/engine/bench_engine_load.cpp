// Times Document::load and the resolution of every object on generated documents of
// 100, 1000 and 5000 pages, with a classic table and with object streams, and runs
// `qpdf --show-npages` and `mutool info` on the same files as peers. A peer that is not
// installed is skipped. The peers are whole processes: their start-up (a run that only
// prints the version) is printed apart, and each ratio is given with and without it.
// Prints one table; the target is a load no slower than qpdf's work on the file.
#include "EngineBenchSupport.h"
#include "GeneratedPdf.h"
#include "document.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using enginebench::best_ms;
using enginebench::find_program;
using enginebench::run_quietly;

// Brings the resident-set high-water mark (VmHWM) down to the current size.
bool reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// A peer program with what it costs to start: the best time of a run that only prints
// its version, which a whole process pays before it reads a byte of the file.
struct Peer
{
    std::string program;
    double startMs = -1;
};

Peer find_peer(const std::string& name, const std::string& versionOption)
{
    Peer peer{find_program(name)};
    if (peer.program.empty())
        return peer;
    bool ok = true;
    const double ms = best_ms(5, [&] { ok = run_quietly({peer.program, versionOption}) && ok; });
    peer.startMs = ok ? ms : -1;
    return peer;
}

// The peer's time, the ratio of ours to it, and the ratio to it without its start, so
// that work in this process is set beside the same work in the peer's.
std::string peer_cell(const Peer& peer, std::vector<std::string> argv, double loadMs)
{
    if (peer.program.empty())
        return "skipped";
    argv.insert(argv.begin(), peer.program);
    bool ok = true;
    const double ms = best_ms(3, [&] { ok = run_quietly(argv) && ok; });
    if (!ok)
        return "failed";
    char cell[80];
    const double work = ms - peer.startMs;
    if (peer.startMs >= 0 && work > 0)
        std::snprintf(cell, sizeof cell, "%.1f ms (%.2fx; %.2fx)", ms, loadMs / ms, loadMs / work);
    else
        std::snprintf(cell, sizeof cell, "%.1f ms (%.2fx; -)", ms, loadMs / ms);
    return cell;
}

// Loads the file in this fresh process and answers the resident memory the load added
// at its peak, in KiB (-1 when the kernel cannot reset the high-water mark).
long measure_peak_here(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const quarnel::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!reset_peak())
        return -1;
    const long before = enginebench::status_kib();
    auto r = quarnel::Document::load(quarnel::Bytes(bytes));
    const long peak = enginebench::status_kib("VmHWM:");
    return std::holds_alternative<quarnel::Document>(r) ? peak - before : -1;
}

// A load's peak needs a process whose heap holds nothing freed by earlier loads.
long measure_peak(const std::filesystem::path& file)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --peak '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long kib = -1;
    if (std::fscanf(pipe, "%ld", &kib) != 1)
        kib = -1;
    ::pclose(pipe);
    return kib;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak") {
        std::printf("%ld\n", measure_peak_here(argv[2]));
        return 0;
    }

    const enginebench::ScratchDir scratch("quarnel_bench_load");
    if (scratch.path().empty()) {
        std::fprintf(stderr, "bench_engine_load: cannot make a temporary folder\n");
        return 1;
    }
    const std::filesystem::path& dir = scratch.path();
    const Peer qpdf = find_peer("qpdf", "--version");
    const Peer mutool = find_peer("mutool", "-v");
    std::printf("peer start-up (a run that prints the version, best of 5): qpdf %.1f ms, mutool %.1f ms\n", qpdf.startMs,
                mutool.startMs);

    std::printf("%-7s %-8s %9s %10s %10s %11s  %-28s %-28s\n", "pages", "objstm", "file KiB", "load ms", "peak KiB",
                "resolve ms", "qpdf --show-npages", "mutool info");
    for (int pages : {100, 1000, 5000}) {
        for (bool objectStreams : {false, true}) {
            const std::string bytes = generate_pdf(pages, objectStreams);
            const std::filesystem::path file =
                dir / ("gen_" + std::to_string(pages) + (objectStreams ? "_objstm" : "_classic") + ".pdf");
            std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

            std::size_t loadedPages = 0;
            const double loadMs = best_ms(5, [&] {
                auto r = quarnel::Document::load(quarnel::Bytes(bytes.begin(), bytes.end()));
                loadedPages = std::holds_alternative<quarnel::Document>(r)
                                  ? std::get<quarnel::Document>(r).pages().size()
                                  : 0;
            });
            if (loadedPages != static_cast<std::size_t>(pages)) {
                std::fprintf(stderr, "load of %s gave %zu pages\n", file.c_str(), loadedPages);
                return 1;
            }

            const long peak = measure_peak(file);
            std::optional<quarnel::Document> doc;
            doc.emplace(std::move(std::get<quarnel::Document>(
                quarnel::Document::load(quarnel::Bytes(bytes.begin(), bytes.end())))));
            // In number order: the object-stream cache favours neighbours.
            const std::vector<std::uint32_t> numbers = doc->xref().numbers();
            std::size_t resolved = 0;
            const double resolveMs = best_ms(3, [&] {
                resolved = 0;
                for (std::uint32_t number : numbers)
                    resolved += doc->resolve(number).has_value();
            });

            std::printf("%-7d %-8s %9zu %10.2f %10ld %11.2f  %-28s %-28s\n", pages, objectStreams ? "yes" : "no",
                        bytes.size() / 1024, loadMs, peak, resolveMs,
                        peer_cell(qpdf, {"--show-npages", file.string()}, loadMs).c_str(),
                        peer_cell(mutool, {"info", file.string()}, loadMs).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\npeer cells: the peer's time and (load ms / peer ms; load ms / (peer ms - its start-up)); below\n"
                "1.00x the engine loads faster. The second ratio sets the load beside the peer's own work on the file;\n"
                "goal: a load no slower than qpdf's, that is at most 1.00x without its start-up.\n"
                "peak KiB: resident memory added during one load (above the bytes already held).\n");
    return 0;
}
