// bench_merge's measure of PDFium's own part of a merge, as a whole process of its own:
// `bench_merge_pdfium_alone OUTPUT INPUT...` reads each input into memory, imports all its
// pages into one new document with PDFium and saves that to OUTPUT; nothing else (no
// outline, no form fields, no flush to disk, no document taken apart). It starts the way
// the program's merge does (the same PDFium, jemalloc with the same options) and links
// nothing else, so its time is what no change to the program's own work can take off a
// merge that imports through PDFium. Exit 0 when the file was written, 1 otherwise.
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PdfiumApi.h"

extern "C" {
// jemalloc's options, as the program's merge chooses them.
const char* malloc_conf = "thp:always,metadata_thp:always";
}

namespace {

int output = -1;
bool writeFailed = false;

int writeBlock(FPDF_FILEWRITE*, const void* data, unsigned long size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(output, bytes, size);
        if (n <= 0) {
            writeFailed = true;
            return 0;
        }
        bytes += n;
        size -= static_cast<unsigned long>(n);
    }
    return 1;
}

// The whole file, or empty when it cannot be read.
std::vector<char> readFile(const char* path)
{
    std::vector<char> bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        return bytes;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT INPUT...\n", argv[0]);
        return 1;
    }
    FPDF_InitLibrary();
    FPDF_DOCUMENT merged = FPDF_CreateNewDocument();
    // The inputs' bytes stay until the end, as the documents read from them do.
    std::vector<std::vector<char>> inputs;
    inputs.reserve(static_cast<size_t>(argc));
    int pages = 0;
    for (int i = 2; i < argc; ++i) {
        inputs.push_back(readFile(argv[i]));
        FPDF_DOCUMENT input = FPDF_LoadMemDocument64(inputs.back().data(), inputs.back().size(), nullptr);
        if (!input || !FPDF_ImportPagesByIndex(merged, input, nullptr, 0, pages)) {
            std::fprintf(stderr, "cannot import %s\n", argv[i]);
            return 1;
        }
        pages += FPDF_GetPageCount(input);
    }
    output = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FPDF_FILEWRITE writer{};
    writer.version = 1;
    writer.WriteBlock = &writeBlock;
    const bool saved = output >= 0 && FPDF_SaveAsCopy(merged, &writer, 0) && !writeFailed;
    if (output >= 0 && ::close(output) != 0)
        return 1;
    return saved ? 0 : 1;
}
