// signPdf on a generated document (a line of text and an uncompressed noise image of
// 256 x 256 pixels on each page, about 200 KB a page), beside the same work done by the
// tools: qpdf rewriting the file without object streams, `openssl cms -sign` over it and
// `openssl cms -verify` (signPdf checks its own output too). Prints the median times, the
// ratio to the tools' total with and without the tools' start-up (each is a whole process;
// signPdf runs in this one), and the peak memory of one signature as a multiple of the
// file size (measured in a child process, so nothing else inflates it).
//
//   bench_sign [pages] [runs]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "PdfiumLibrary.h"
#include "ProcessStats.h"
#include "SignPdf.h"
#include "BenchSigner.h"
#include "ImagePagesDocument.h"

namespace {

using bench::median;
using bench::runTool;
using bench::timed;

const QString kPassword = QStringLiteral("bench");

// Child mode: one signature, then the memory figures of this process.
int signOnce(const QString& in, const QString& out, const QString& pfx)
{
    PdfiumLibraryScope pdfium;
    SignParams params;
    params.pfxPath = pfx;
    params.password = SecretText(kPassword);
    const long before = rssKiB("VmRSS:");
    QString error;
    if (!signPdf(in, out, params, &error)) {
        std::fprintf(stderr, "signPdf failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%ld %ld\n", before, rssKiB("VmHWM:"));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--sign-once"))
        return signOnce(args.value(2), args.value(3), args.value(4));

    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("bench-in.pdf"));
    {
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(imagePagesDocument(pages, " of the signing benchmark")) < 0)
            return 1;
    }
    const qint64 size = QFileInfo(in).size();

    BenchSigner signer;
    if (!makeBenchSigner(dir.path(), kPassword, &signer))
        return 1;
    const QString pfx = signer.pfx;
    const QString &key = signer.key, &cert = signer.cert;

    PdfiumLibraryScope pdfium;
    SignParams params;
    params.pfxPath = pfx;
    params.password = SecretText(kPassword);

    bool ok = true;
    // The tools' start-up: three whole processes, each paying for it before its work.
    std::vector<double> qpdfStart, opensslStart;
    for (int r = 0; r < 5; ++r) {
        qpdfStart.push_back(timed([&] { return runTool("qpdf", {"--version"}); }, &ok));
        opensslStart.push_back(timed([&] { return runTool("openssl", {"version"}); }, &ok));
    }
    std::vector<double> ours, rewrite, sign, verify, tools;
    for (int r = 0; r < runs; ++r) {
        const QString out = dir.filePath(QStringLiteral("signed.pdf"));
        QString error;
        ours.push_back(timed([&] {
            const bool signedOk = signPdf(in, out, params, &error);
            if (!signedOk)
                std::fprintf(stderr, "signPdf failed: %s\n", qPrintable(error));
            return signedOk;
        }, &ok));

        const QString rewritten = dir.filePath("tools.pdf"), der = dir.filePath("tools.der");
        rewrite.push_back(timed([&] {
            return runTool("qpdf", {"--object-streams=disable", "--stream-data=preserve", in, rewritten});
        }, &ok));
        sign.push_back(timed([&] {
            return runTool("openssl", {"cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256", "-nosmimecap",
                                   "-signer", cert, "-inkey", key, "-in", rewritten, "-out", der});
        }, &ok));
        verify.push_back(timed([&] {
            return runTool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-content",
                                   rewritten, "-noverify", "-out", "/dev/null"});
        }, &ok));
        tools.push_back(rewrite.back() + sign.back() + verify.back());
    }
    if (!ok)
        return 1;

    QByteArray figures;
    if (!runTool(QCoreApplication::applicationFilePath(),
             {"--sign-once", in, dir.filePath("peak.pdf"), pfx}, &figures))
        return 1;
    const QList<QByteArray> kib = figures.trimmed().split(' ');
    const double baseMiB = kib.value(0).toLong() / 1024.0, peakMiB = kib.value(1).toLong() / 1024.0;
    const double fileMiB = size / (1024.0 * 1024.0);

    std::printf("document: %d pages, %.1f MiB; median of %d runs\n", pages, fileMiB, runs);
    std::printf("signPdf (write, sign, self-check)   %8.1f ms\n", median(ours));
    std::printf("qpdf rewrite                        %8.1f ms\n", median(rewrite));
    std::printf("openssl cms -sign                   %8.1f ms\n", median(sign));
    std::printf("openssl cms -verify                 %8.1f ms\n", median(verify));
    std::printf("tools total                         %8.1f ms\n", median(tools));
    const double startMs = median(qpdfStart) + 2 * median(opensslStart);
    std::printf("tools' start-up (qpdf, 2 x openssl)    %8.1f ms   (--version, version)\n", startMs);
    std::printf("tools total without their start-up  %8.1f ms\n", median(tools) - startMs);
    std::printf("signPdf / tools                     %8.2f   (target <= 1.50)\n", median(ours) / median(tools));
    std::printf("signPdf / tools without start-up    %8.2f   (target <= 1.50; our work beside theirs)\n",
                median(ours) / (median(tools) - startMs));
    std::printf("peak memory of one signature        %8.1f MiB over a %.1f MiB start = %.2f x the file "
                "(%.2f x with the start)\n",
                peakMiB - baseMiB, baseMiB, (peakMiB - baseMiB) / fileMiB, peakMiB / fileMiB);
    return 0;
}
