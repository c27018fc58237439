// bench_engine_budget: the hostile pages that once cost seconds and gigabytes, each rendered
// at 850 x 1100 (and its text extracted) in a process of its own, with that process's CPU
// time and peak resident memory; then eight threads rendering the eight pages of one
// document whose pages each draw a 6000 x 6000 image, and eight threads on one page of
// each file whose streams inflate far. The aim: every row within 2 s of CPU and 512 MiB,
// eight threads within 1 GiB.
#include "HostilePages.h"
#include "quarnel.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one child process cost. CPU time adds up over the child's threads, so it can exceed the
// time that passed; ok is false when the job answered false or a signal ended the child.
struct Figures {
    double cpuSeconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs job in a child process and answers the child's CPU time and peak resident memory.
Figures in_child(const std::function<bool()>& job)
{
    const pid_t child = fork();
    // The child works on its own copy of the parent's memory, so the job can use what it captured
    // by reference. _exit skips the flush of stdio, without which table rows still buffered from
    // the parent could be printed twice.
    if (child == 0)
        _exit(job() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so an earlier row's peak cannot carry over into
    // this one.
    wait4(child, &status, 0, &usage);
    Figures f;
    // User and system time together: 1.9 s and 0.3 s sum to 1 whole second and 1200000
    // microseconds, which gives 2.2.
    f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // Linux gives ru_maxrss in KiB, so 524288 becomes 512 MiB. It is the peak of the whole
    // process, not only what the job added.
    f.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

// Opens the document inside the job, so that parsing counts towards the child's figures along with
// the render.
bool render(const std::string& file, std::uint32_t page)
{
    QuarnelDoc* doc = quarnel_open(reinterpret_cast<const unsigned char*>(file.data()), static_cast<std::uint32_t>(file.size()));
    if (!doc)
        return false;
    // Four bytes a pixel, 3740000 in all; the size_t operand makes the whole product a size_t.
    std::vector<unsigned char> rgba(std::size_t{850} * 1100 * 4);
    const bool ok = quarnel_render_page(doc, page, 850, 1100, rgba.data());
    quarnel_close(doc);
    return ok;
}

bool text(const std::string& file)
{
    QuarnelDoc* doc = quarnel_open(reinterpret_cast<const unsigned char*>(file.data()), static_cast<std::uint32_t>(file.size()));
    if (!doc)
        return false;
    // No buffer is passed and the result is not looked at, so a true answer means that the
    // document opened and the extraction returned.
    quarnel_page_text(doc, 0, nullptr, 0);
    quarnel_close(doc);
    return true;
}

// Each thread renders a different page through one shared handle, so the peak covers eight renders
// in progress and whatever the handle keeps for them.
bool eight_threads(const std::string& file)
{
    QuarnelDoc* doc = quarnel_open(reinterpret_cast<const unsigned char*>(file.data()), static_cast<std::uint32_t>(file.size()));
    if (!doc)
        return false;
    std::atomic<int> rendered{0};
    std::vector<std::thread> threads;
    // page is captured by value because the loop changes it while earlier threads may still be
    // starting; doc and rendered are shared by reference.
    for (std::uint32_t page = 0; page < 8; ++page)
        threads.emplace_back([&, page] {
            // A buffer per thread, so no two renders write to the same pixels; the eight together
            // take about 28.5 MiB of the peak.
            std::vector<unsigned char> rgba(std::size_t{850} * 1100 * 4);
            rendered += quarnel_render_page(doc, page, 850, 1100, rgba.data()) ? 1 : 0;
        });
    // The threads use doc, rendered and this stack frame, so all must be joined before the handle
    // is closed and the count is read.
    for (std::thread& t : threads)
        t.join();
    quarnel_close(doc);
    return rendered == 8;
}

// Eight threads rendering the first page of one document at once (within 1 GiB together).
bool one_page_on_eight_threads(const std::string& file)
{
    QuarnelDoc* doc = quarnel_open(reinterpret_cast<const unsigned char*>(file.data()), static_cast<std::uint32_t>(file.size()));
    if (!doc)
        return false;
    std::atomic<int> rendered{0};
    std::vector<std::thread> threads;
    // The counter only sets the number of threads: all of them ask for page 0, so they need the
    // same streams at the same time.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            std::vector<unsigned char> rgba(std::size_t{850} * 1100 * 4);
            rendered += quarnel_render_page(doc, 0, 850, 1100, rgba.data()) ? 1 : 0;
        });
    for (std::thread& t : threads)
        t.join();
    quarnel_close(doc);
    return rendered == 8;
}

// The column widths match those of the heading printed in main; a name longer than 58 characters
// would push its row out of line.
void row(const char* name, std::size_t bytes, const Figures& f)
{
    std::printf("%-58s %8zu  %7.3f  %8.1f  %s\n", name, bytes, f.cpuSeconds, f.peakMiB, f.ok ? "" : "failed");
}

}  // namespace

int main()
{
    // build is a plain function pointer, so a case that needs an argument is wrapped in a lambda
    // without captures, which converts to one. Where withText is false, the row for text
    // extraction is left out.
    const struct {
        const char* name;
        std::string (*build)();
        bool withText;
    } pages[] = {
        {"1000 q Q pairs in a form drawn 20000 times", hostile_pages::save_restore_pairs_in_forms, true},
        {"1000 empty clips in a form drawn 20000 times", hostile_pages::empty_clips_in_forms, true},
        {"95 KB of inline images at a zero matrix, drawn 1000 times", hostile_pages::inline_images_at_a_zero_matrix,
         false},
        {"form of 250000 `1 w` drawn 1000 times", hostile_pages::line_widths_in_a_form_drawn_often, true},
        {"forms ten wide and five deep setting the line width",
         hostile_pages::forms_ten_wide_five_deep_painting_nothing, true},
        {"inline image of 8192 keys in a form drawn 3000 times", hostile_pages::inline_image_of_8192_keys_drawn_often,
         false},
        {"Type 1 glyph of 8^10 subroutine calls at 52 sizes", [] { return hostile_pages::type1_glyph_at_sizes(false); },
         true},
        {"Type 1 glyph of 8^10 calls before its width", [] { return hostile_pages::type1_glyph_at_sizes(true); }, true},
        {"Type 1 program with a comment holding } in a procedure",
         [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::CommentInProcedure); }, true},
        {"Type 1 program with more glyphs than it declares",
         [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::GlyphsPastDeclared); }, true},
        {"Type 1 program whose private part follows eexecX",
         [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::EexecPrefix); }, true},
        {"/Contents naming one 8 MiB stream 130 times", hostile_pages::content_stream_named_often, true},
        {"31 Tj of 1 MiB strings", hostile_pages::long_strings_shown, true},
        {"300 TJ arrays of 4096 strings", hostile_pages::long_tj_arrays, true},
    };
    std::printf("%-58s %8s  %7s  %8s\n", "page (850 x 1100)", "bytes", "CPU s", "peak MiB");
    for (const auto& p : pages) {
        // Built in the parent, so the work of generating the file is not charged to the child's
        // CPU time. The string outlives each in_child call, which waits for its child to end.
        const std::string file = p.build();
        row(p.name, file.size(), in_child([&] { return render(file, 0); }));
        if (p.withText)
            row("  its text", file.size(), in_child([&] { return text(file); }));
    }
    // No withText here: each of these files gets all three rows, the render, the text and the
    // eight threads.
    const struct {
        const char* name;
        std::string (*build)();
    } inflating[] = {
        {"Indexed lookup inflating to 256 MiB, 40 images", hostile_pages::indexed_lookup_inflating_far},
        {"ICC profile inflating to 256 MiB, a fill and 40 images", hostile_pages::icc_profile_inflating_far},
        {"sampled functions of 256 MiB of samples", hostile_pages::sampled_function_inflating_far},
        {"ToUnicode map inflating to 256 MiB", hostile_pages::to_unicode_inflating_far},
        {"page and form content inflating to 256 MiB", hostile_pages::content_inflating_far},
        {"FontFile2 inflating to 256 MiB", hostile_pages::font_file_inflating_far},
        {"eight 1 x 1 images whose data inflate to 256 MiB", hostile_pages::image_data_inflating_far},
    };
    for (const auto& p : inflating) {
        const std::string file = p.build();
        row(p.name, file.size(), in_child([&] { return render(file, 0); }));
        row("  its text", file.size(), in_child([&] { return text(file); }));
        // A new child again, so the threads start with nothing that the two rows above decoded.
        row("  eight threads on that page", file.size(), in_child([&] { return one_page_on_eight_threads(file); }));
    }
    // Both rows below use this one file, so the cost of a single page can be set beside that of
    // all eight at once.
    const std::string images = hostile_pages::eight_pages_of_large_images();
    row("one page of a 6000 x 6000 image", images.size(), in_child([&] { return render(images, 0); }));
    row("its eight pages on eight threads of one document", images.size(),
        in_child([&] { return eight_threads(images); }));
    // A failed job shows only as a mark in its row, and the figures are not compared with the aims
    // here, so the exit status does not tell how the rows came out.
    return 0;
}
