// Runs without the shared test main, which would hold a PDFium reference of its own:
// here the editors are the only holders.
#include <gtest/gtest.h>

#include <memory>

#include "PdfEditor.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace {

bool pdfiumWorks()
{
    PdfiumLocker lock;
    pdfium::ScopedDocument doc(FPDF_CreateNewDocument());
    return doc && FPDF_GetPageCount(doc.get()) == 0;
}

TEST(PdfEditorLibrary, EditorsKeepPdfiumInitialisedExactlyWhileOneExists)
{
    ASSERT_EQ(pdfiumReferenceCount(), 0);
    auto first = std::make_unique<PdfEditor>();
    EXPECT_EQ(pdfiumReferenceCount(), 1);
    EXPECT_TRUE(pdfiumWorks());
    auto second = std::make_unique<PdfEditor>();
    first.reset();
    EXPECT_EQ(pdfiumReferenceCount(), 1);
    EXPECT_TRUE(pdfiumWorks());
    second.reset();
    EXPECT_EQ(pdfiumReferenceCount(), 0);

    // The library comes back for the next editor.
    PdfEditor third;
    EXPECT_EQ(pdfiumReferenceCount(), 1);
    EXPECT_TRUE(pdfiumWorks());
}

}  // namespace
