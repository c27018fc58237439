/*
 * Defines fakes of the C library's seeks and PDFium's progressive render calls, which look at
 * shared fault state on each call and otherwise forward to the real function. The functions in
 * faults arm and clear that state. The lock is released before a real call runs, so a long render
 * does not hold up other threads.
 */
#include "FaultInjection.h"

#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "PdfiumApi.h"

namespace {

QMutex g_mutex;   // guards the fault state below; fakes run on any thread
// Negative means no seek fault is armed, as 0 is an offset a test may choose.
off_t g_seekOffset = -1;
std::vector<int> g_statuses;
size_t g_nextStatus = 0;

bool seekFails(off_t offset, int whence)
{
    QMutexLocker guard(&g_mutex);
    return g_seekOffset >= 0 && whence == SEEK_SET && offset == g_seekOffset;
}

// The next faked render status, or false when the real render is to run.
bool nextStatus(int* status)
{
    QMutexLocker guard(&g_mutex);
    // Statuses {1, 2} give 1, 2, 2, 2 and so on. Without this check, size() - 1 below would wrap
    // around on an empty list.
    if (g_statuses.empty())
        return false;
    *status = g_statuses[std::min(g_nextStatus, g_statuses.size() - 1)];
    ++g_nextStatus;
    return true;
}

template <typename Fn>
Fn realPdfium(const char* name)
{
    // RTLD_NEXT skips this program's own definition; a default lookup could return the fake, which
    // would then call itself.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

off_t seekOrFail(int fd, off_t offset, int whence)
{
    if (seekFails(offset, whence)) {
        errno = EIO;
        return -1;
    }
    // A direct system call, because lseek here would lead back to the fake below and recurse.
    return static_cast<off_t>(::syscall(SYS_lseek, fd, offset, whence));
}

}  // namespace

namespace faults {

void failSeeksTo(off_t offset)
{
    QMutexLocker guard(&g_mutex);
    g_seekOffset = offset;
}

void fakeRenderStatuses(std::vector<int> statuses)
{
    QMutexLocker guard(&g_mutex);
    g_statuses = std::move(statuses);
    g_nextStatus = 0;
}

void clear()
{
    QMutexLocker guard(&g_mutex);
    g_seekOffset = -1;
    g_statuses.clear();
    g_nextStatus = 0;
}

}  // namespace faults

extern "C" {

off_t lseek(int fd, off_t offset, int whence) noexcept
{
    return seekOrFail(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) noexcept
{
    return seekOrFail(fd, offset, whence);
}

int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                int size_y, int rotate, int flags, IFSDK_PAUSE* pause)
{
    int status = 0;
    if (nextStatus(&status))
        return status;
    static const auto real = realPdfium<decltype(&FPDF_RenderPageBitmap_Start)>("FPDF_RenderPageBitmap_Start");
    return real(bitmap, page, start_x, start_y, size_x, size_y, rotate, flags, pause);
}

int FPDF_RenderPage_Continue(FPDF_PAGE page, IFSDK_PAUSE* pause)
{
    int status = 0;
    if (nextStatus(&status))
        return status;
    static const auto real = realPdfium<decltype(&FPDF_RenderPage_Continue)>("FPDF_RenderPage_Continue");
    return real(page, pause);
}

}  // extern "C"
