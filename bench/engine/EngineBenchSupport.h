// Timing, memory and peer-program helpers of the engine benchmarks (no Qt, like the
// engine itself).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace enginebench {

// The fastest of runs timings of body, in milliseconds.
double best_ms(int runs, const std::function<void()>& body);
// A figure of /proc/self/status in KiB ("VmRSS:" by default), or -1.
long status_kib(const char* key = "VmRSS:");
// The program's path on PATH, or empty when it is not installed.
std::string find_program(const std::string& name);
// Runs a command with its output discarded; false when it could not run or failed.
bool run_quietly(const std::vector<std::string>& argv);

// A new folder under the temporary directory, named prefix and a unique suffix, removed
// with all it holds when the object goes, however the scope is left. Its path is empty
// when the folder could not be made.
class ScratchDir
{
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace enginebench
