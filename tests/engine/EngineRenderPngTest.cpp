// engine_render_png as a person uses it: a generated page in, two PNG files out.
#include "RenderFixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Drives the command-line tool through the shell and judges it by its exit code and the files it
// leaves. Each test writes its input PDFs into the fixture's own directory, passes their paths in
// an argument string, then looks at the outputs before TearDown deletes the directory. The codes
// expected are 0 for success, 1 for bad arguments or a missing input file, and 2 for a page that
// cannot be rendered.
int run(const std::string& arguments)
{
    const int status = std::system((std::string(ENGINE_RENDER_PNG) + " " + arguments + " 2>/dev/null").c_str());
    // A tool ended by a signal gives -1 or the shell's own code above 128, so a crash cannot pass
    // for an expected 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The width and height from a PNG's IHDR; 0 × 0 when the file is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 24 bytes reach just past the height: signature 0 to 7, chunk length 8 to 11, type 12 to 15,
    // width 16 to 19, height 20 to 23.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    // Big-endian. The cast to uint8_t comes first because char may be signed: 200 is byte 0xC8,
    // which would otherwise widen to 0xFFFFFFC8.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return {u32(16), u32(20)};
}

class EngineRenderPng : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("engine_render_png_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const char* name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

TEST_F(EngineRenderPng, WritesTheEngineAndPdfiumRendersOfAFixture)
{
    const std::string pdf = render_fixtures::feature_pdf(render_fixtures::Feature::AxialShadingPattern);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it.
    std::ofstream(path("page.pdf"), std::ios::binary) << pdf;
    EXPECT_EQ(run(path("page.pdf") + " 0 200 150 " + path("engine.png") + " --pdfium " + path("pdfium.png")), 0);
    EXPECT_EQ(png_size(path("engine.png")), std::make_pair(200u, 150u));
    EXPECT_EQ(png_size(path("pdfium.png")), std::make_pair(200u, 150u));
}

TEST_F(EngineRenderPng, RefusesBadArgumentsAndReportsAPageItCannotRender)
{
    const std::string pdf = render_fixtures::feature_pdf(render_fixtures::Feature::MultiplyBlend);
    std::ofstream(path("page.pdf"), std::ios::binary) << pdf;
    std::ofstream(path("junk.pdf"), std::ios::binary) << "not a PDF";
    EXPECT_EQ(run(path("page.pdf") + " 0 0 150 " + path("a.png")), 1);
    EXPECT_EQ(run(path("page.pdf") + " 0 x 150 " + path("a.png")), 1);
    EXPECT_EQ(run(path("page.pdf") + " 0 200 150 " + path("a.png") + " --other " + path("b.png")), 1);
    EXPECT_EQ(run(path("missing.pdf") + " 0 200 150 " + path("a.png")), 1);
    // A page past the end: nothing from the engine, but PDFium's failure is reported too.
    EXPECT_EQ(run(path("page.pdf") + " 3 200 150 " + path("a.png") + " --pdfium " + path("b.png")), 2);
    // Covers all the calls above, since each named a.png as its output.
    EXPECT_FALSE(std::filesystem::exists(path("a.png")));
    EXPECT_FALSE(std::filesystem::exists(path("b.png")));
    EXPECT_EQ(run(path("junk.pdf") + " 0 200 150 " + path("a.png")), 2);
}

}  // namespace
