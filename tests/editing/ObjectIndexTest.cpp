// The program's own reader of a written file's objects, on files it must refuse: each is
// refused at once with a reason, never followed in a loop or read past its bytes (the
// reader then hands the file to qpdf, which mends what it can).
#include <gtest/gtest.h>

#include <string>

#include "ObjectIndex.h"
#include "RawPdf.h"

namespace {

// A one-page file whose catalogue is object 1, then the bytes after it replaced by tail
// (a section of its own, or nothing).
QByteArray onePage()
{
    RawPdf raw;
    return raw.build(raw.addCatalogWithPages({QSizeF(100, 100)}));
}

QByteArray withTail(const QByteArray& file, const QByteArray& tail)
{
    return file + tail;
}

}  // namespace

TEST(ObjectIndex, RefusesFilesItCannotFollowAndReadsTheOthers)
{
    const QByteArray good = onePage();
    const qsizetype table = good.lastIndexOf("xref");
    const QByteArray nested = "1 0 obj\n" + QByteArray(100000, '[') + "\nendobj\n";
    const struct {
        const char* name;
        QByteArray file;
        int object;   // read after the sections: its value, or the refusal
        bool readable;
    } cases[] = {
        {"a plain file", good, 1, true},
        {"no startxref", good.left(table), 1, false},
        {"a section whose /Prev leads back to itself",
         withTail(good, "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 1 /Prev " +
                            QByteArray::number(good.size()) + " >>\nstartxref\n" + QByteArray::number(good.size()) +
                            "\n%%EOF\n"),
         1, false},
        {"an object nested past the limit",
         withTail(good, nested + "xref\n1 1\n" + QByteArray::number(good.size()).rightJustified(10, '0') +
                            " 00000 n\r\ntrailer\n<< /Size 2 /Prev " + QByteArray::number(table) + " >>\nstartxref\n" +
                            QByteArray::number(good.size() + nested.size()) + "\n%%EOF\n"),
         1, false},
        {"an object number past the file's size",
         withTail(good, "xref\n90000000 1\n0000000010 00000 n\r\ntrailer\n<< /Size 90000001 /Prev " +
                            QByteArray::number(table) + " >>\nstartxref\n" + QByteArray::number(good.size()) +
                            "\n%%EOF\n"),
         1, false},
        {"an object that is not where the table places it",
         withTail(good, "xref\n1 1\n0000000001 00000 n\r\ntrailer\n<< /Size 2 /Prev " + QByteArray::number(table) +
                            " >>\nstartxref\n" + QByteArray::number(good.size()) + "\n%%EOF\n"),
         1, false},
        {"a cross-reference stream that is shorter than its entries",
         withTail(good, "9 0 obj\n<< /Type /XRef /W [1 2 1] /Size 50 /Length 4 >>\nstream\n" +
                            QByteArray("\x01\x00\x10\x00", 4) + "\nendstream\nendobj\nstartxref\n" +
                            QByteArray::number(good.size()) + "\n%%EOF\n"),
         1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool read = false;
        std::string why;
        try {
            ObjectIndex index(c.file);
            read = index.object(c.object).isDictionary();
        } catch (const ObjectIndex::Unreadable& e) {
            why = e.what();
        }
        EXPECT_EQ(read, c.readable) << why;
        if (!c.readable) {
            EXPECT_FALSE(why.empty());
        }
    }
}
