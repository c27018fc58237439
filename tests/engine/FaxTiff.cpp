/*
 * Produces Group 3 fax data by running libtiff's command-line tools over a bilevel image.
 * group3_data writes the image as PBM into a fresh temporary directory, has it converted to TIFF
 * and recoded, then takes the compressed bytes out through read_tiff_strip. A tool that fails is
 * recorded as a gtest failure, and the directory is removed either way.
 */
#include "FaxTiff.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace fs = std::filesystem;

namespace quarnel::fax_test {

::testing::AssertionResult run_tool(const std::vector<std::string>& args)
{
    // The pointers borrow from args, which must hold at least the program name; the array needs a
    // closing null.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
        return ::testing::AssertionFailure() << args[0] << " could not be started (" << std::strerror(error)
                                             << "); libtiff-tools is in deps/apt-packages.txt";
    int status = 0;
    // WEXITSTATUS means something only after a normal exit, so a tool killed by a signal already
    // fails at WIFEXITED.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << args[0] << " failed on " << args.back();
    return ::testing::AssertionSuccess();
}

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_pbm(const fs::path& path, std::uint32_t width, std::uint32_t height, const Bytes& bits)
{
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << width << ' ' << height << '\n';
    out.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
}

std::optional<TiffStrip> read_tiff_strip(const Bytes& file)
{
    if (file.size() < 8)
        return std::nullopt;
    const bool little = file[0] == 'I';
    // Reads past the end give 0, so a directory offset beyond the file yields zero entries.
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        if (at + 2 > file.size())
            return 0;
        return little ? file[at] | file[at + 1] << 8 : file[at] << 8 | file[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        if (at + 4 > file.size())
            return 0;
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return std::nullopt;
    const std::size_t ifd = u32(4);
    TiffStrip strip;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    for (std::uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        const std::uint32_t tag = u16(entry);
        // Type 3 is SHORT, left-justified in the four-byte field: a big-endian 1 is stored as 00
        // 01 00 00, which u32 would read as 65536.
        const std::uint32_t type = u16(entry + 2);
        const std::uint32_t count = u32(entry + 4);
        // SHORT and LONG values of one element sit in the entry itself.
        const std::uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        switch (tag) {
        case 256: strip.width = value; break;
        case 257: strip.height = value; break;
        case 259: strip.compression = value; break;
        case 262: strip.photometric = value; break;
        case 266: strip.fill_order = value; break;
        // The count is the number of strips; the value is the data offset itself only when that
        // count is 1.
        case 273: offset = value; strip.strips = count; break;
        case 279: length = value; break;
        default: break;
        }
    }
    // With a 64-bit size_t, widening keeps offset + length from wrapping at 32 bits.
    if (strip.strips != 1 || std::size_t{offset} + length > file.size())
        return std::nullopt;
    strip.data.assign(file.begin() + offset, file.begin() + offset + length);
    return strip;
}

std::optional<Bytes> group3_data(std::uint32_t width, std::uint32_t height, const Bytes& bits)
{
    std::string pattern = (fs::temp_directory_path() / "velmora-fax-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern, so it names the real directory only after this
    // call.
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "no temporary directory";
        return std::nullopt;
    }
    const fs::path dir = pattern;
    write_pbm(dir / "in.pbm", width, height, bits);
    std::optional<TiffStrip> strip;
    ::testing::AssertionResult made = run_tool({"ppm2tiff", (dir / "in.pbm").string(), (dir / "in.tif").string()});
    // Setting rows per strip to the full height yields the single strip that read_tiff_strip
    // insists on.
    if (made)
        made = run_tool({"tiffcp", "-c", "g3:1d", "-r", std::to_string(height), (dir / "in.tif").string(),
                         (dir / "g3.tif").string()});
    EXPECT_TRUE(made);
    if (made)
        strip = read_tiff_strip(read_file(dir / "g3.tif"));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!strip)
        return std::nullopt;
    return std::move(strip->data);
}

}  // namespace quarnel::fax_test
