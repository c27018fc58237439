// Moving and deleting annotations already on the page, in the window under Xvfb: a move
// follows the pointer on every rotation, a refused move changes nothing, a deletion finds
// its annotation by unique id.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "AnnotationManager.h"
#include "MarkupToolId.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "RawPdf.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

// Draws a shape with the tool in use. The coordinates are points of the page as shown, with y
// downwards, and the page has to be on view. The middle move makes it a drag with a stop on the
// way rather than a single jump.
void dragShape(PdfGpuView* view, QPointF fromPt, QPointF toPt)
{
    const QPointF a = view->pageToWidget(fromPt), b = view->pageToWidget(toPt);
    const auto send = [view](QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, view->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    // Written at once, or (the PDFium mutex held for a moment elsewhere) a moment later.
    EXPECT_TRUE(editsWrittenFor(view));
}

// Picks the page's annotation at index by a click on its middle.
void pick(MainWindow& w, DocTab* tab, int index)
{
    // Looks at the first page only. Where annotations overlap the later one takes the click, so
    // the middle of the wanted one must be free; otherwise the last check fails. As this is a
    // helper, a failed ASSERT does not stop the calling test.
    const QList<AnnotInfo>& annots = annotsNow(w, tab, 0);
    ASSERT_LT(index, annots.size());
    emit tab->view->annotationPickRequested(0, annots[index].rect.center());
    ASSERT_EQ(w.selectedAnnotationIndex(), index);
}

// The snapshot is in user space, where y grows upwards. The lower edge is put first, so top() of
// the result is the smaller y: a box from 300 to 380 has top() 300, and a move up makes top()
// larger.
QRectF userRect(const AnnotSnapshot& s)
{
    return QRectF(QPointF(s.rect.left, s.rect.bottom), QPointF(s.rect.right, s.rect.top)).normalized();
}

}  // namespace

TEST(WindowEditing, AMovedRectangleFollowsThePointerOnEveryRotation)
{
    struct Case {
        int rotate;
        QPointF userShift;   // of a move 30 right and 20 up on screen
    };
    // At 90 the page is shown turned clockwise: its y axis points right on screen and its x axis
    // down. So 30 right is +30 in y, and 20 up is -20 in x. At 270 both axes point the other way,
    // giving +20 in x and -30 in y; at 180 both parts of the unturned shift change sign.
    for (const Case c : {Case{0, {30, 20}}, Case{90, {-20, 30}}, Case{180, {-30, -20}}, Case{270, {20, -30}}}) {
        SCOPED_TRACE(c.rotate);
        WindowFixture f;
        PdfBuilder b;
        b.addPage(612, 792, c.rotate);
        b.addAnnotation(0, 5 /* Square */, QRectF(200, 300, 120, 80), {}, Qt::red);
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("rot%1.pdf").arg(c.rotate), b.bytes()));
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0, kWaitMs));
        MainWindow& w = f.window();
        // The place is taken twice, as shown and in user space, because a move can look right on
        // screen only if the stored rectangle shifts along other axes on a turned page.
        const QRectF shownBefore = annotsNow(w, tab, 0).first().rect;
        const QRectF userBefore = userRect(tab->annotations->readAnnotInfo(0, 0));
        // The move signal carries a page and a distance but no index, so it applies to whatever is
        // selected.
        pick(w, tab, 0);

        f.log.clear();
        // In this signal a positive dy means up, while the rectangles shown have y downwards. That
        // is why the check below expects -20 for a dy of 20.
        emit tab->view->annotationMoveRequested(0, 30, 20);
        EXPECT_TRUE(f.log.contains(QStringLiteral("[markup] signal=annotationMoveRequested page= 0 dx= 30 dy= 20")));
        EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] markup move FAST path page= 0")));
        EXPECT_TRUE(tab->modified);

        const QList<AnnotInfo>& after = annotsNow(w, tab, 0);
        ASSERT_EQ(after.size(), 1);
        // The annotation keeps its index and stays selected, so a second move could follow without
        // a new click.
        EXPECT_EQ(w.selectedAnnotationIndex(), 0);
        // On screen: 30 to the right, 20 up.
        EXPECT_NEAR(after.first().rect.center().x() - shownBefore.center().x(), 30, 0.01);
        EXPECT_NEAR(after.first().rect.center().y() - shownBefore.center().y(), -20, 0.01);
        const QRectF userAfter = userRect(tab->annotations->readAnnotInfo(0, 0));
        EXPECT_NEAR(userAfter.left() - userBefore.left(), c.userShift.x(), 0.01);
        EXPECT_NEAR(userAfter.top() - userBefore.top(), c.userShift.y(), 0.01);
        // The width stays the same, so the rectangle was shifted and not stretched by moving one
        // edge.
        EXPECT_NEAR(userAfter.width(), userBefore.width(), 0.01);
        // The overlay and the frame are at the new place.
        ASSERT_EQ(tab->view->overlayVisuals().size(), 1);
        // The overlay and the selection frame are kept apart from the list of annotations, so each
        // is compared with it: one left behind would still be drawn at the old place.
        EXPECT_NEAR(tab->view->overlayVisuals().first().rect.center().x(), after.first().rect.center().x(), 0.01);
        EXPECT_NEAR(tab->view->selectedAnnotRect().center().y(), after.first().rect.center().y(), 0.01);
        if (c.rotate == 90) {
            // Lets the view repaint before its picture is taken. The picture is for looking at; no
            // check reads it.
            QApplication::processEvents();
            tab->view->grabFramebuffer().save(
                QDir(testfiles::artifactsDir()).filePath(QStringLiteral("window_markup_moved_rot90.png")));
        }
    }
}

TEST(WindowEditing, TheSignatureDraftKeepsItsMarkerWhenMoved)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("draft.pdf"), PdfBuilder::pagesOfSize(1, 612, 792)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    // The text box is added through the manager, behind the window's back. The next line drops the
    // window's list for the page, so that the pick finds the new annotation.
    ASSERT_TRUE(tab->annotations->addTextBox(0, QStringLiteral("Signature"), QRectF(100, 100, 150, 40)));
    w.invalidateAnnotCache(tab, 0);
    // Starts at -1, so the check for 0 or more shows that the draft was really found.
    int index = -1;
    const QRectF before = tab->annotations->findSignatureDraft(0, &index);
    ASSERT_GE(index, 0);
    pick(w, tab, index);
    emit tab->view->annotationMoveRequested(0, 50, -10);
    // Looked up again by its marker and not by the old index: if the move had lost the marker,
    // there would be no draft to find.
    const QRectF after = tab->annotations->findSignatureDraft(0, &index);
    ASSERT_GE(index, 0);
    EXPECT_NEAR(after.left() - before.left(), 50, 0.01);
    // A dy of -10 is a move down, so the top edge as shown grows by 10.
    EXPECT_NEAR(after.top() - before.top(), 10, 0.01);
}

TEST(WindowEditing, AHandWrittenLineRefusesTheMoveAndStaysAsItWas)
{
    // Objects are numbered in the order they are added, which is what "2 0 R", "3 0 R" and "4 0 R"
    // rely on; another order would break the references. A Line holds its place twice, in /Rect
    // and in the end points /L.
    RawPdf raw;
    const int catalog = raw.add("<< /Type /Catalog /Pages 2 0 R >>");
    raw.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    raw.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>");
    raw.add("<< /Type /Annot /Subtype /Line /Rect [100 100 300 200] /L [100 100 300 200] /C [1 0 0] /Border [0 0 3] >>");
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("line.pdf"), raw.build(catalog)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    // Taken from the document before the attempt, to be compared with what is there afterwards.
    const AnnotSnapshot before = tab->annotations->readAnnotInfo(0, 0);
    ASSERT_TRUE(before.valid);
    pick(w, tab, 0);
    emit tab->view->annotationMoveRequested(0, 40, 40);
    // A refused move must not mark the document as changed, or the user would be asked to save
    // nothing.
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("This annotation cannot be changed"));
    const AnnotSnapshot after = tab->annotations->readAnnotInfo(0, 0);
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.subtype, before.subtype);
    // Compared exactly, without a tolerance, as nothing may have been written at all.
    EXPECT_TRUE(after.rect == before.rect);
    EXPECT_EQ(w.selectedAnnotationIndex(), 0);
}

TEST(WindowEditing, DeleteFindsTheSelectedAnnotationByItsUniqueId)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("three.pdf"), PdfBuilder::pagesOfSize(1, 612, 792)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();

    // Nothing selected: the Delete key does nothing.
    w.onDeleteShortcut();
    EXPECT_FALSE(tab->modified);

    emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
    // The three span 100 to 200, 250 to 350 and 400 to 500 across the page. They do not overlap,
    // so a click on the middle of one cannot pick another.
    for (int i = 0; i < 3; ++i)
        dragShape(tab->view, QPointF(100 + i * 150, 100), QPointF(200 + i * 150, 200));
    emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
    // A copy, not a reference: the ids are needed at the end, after the window's own list has
    // changed.
    const QList<AnnotInfo> made = annotsNow(w, tab, 0);
    ASSERT_EQ(made.size(), 3);
    ASSERT_FALSE(made[2].uid.isEmpty());
    pick(w, tab, 2);

    // Another edit places the first again at the end of the list (as a note moved goes);
    // the window's list is not read again, so index 2 would now name the first one.
    const AnnotSnapshot first = tab->annotations->readAnnotInfo(0, 0);
    ASSERT_TRUE(tab->annotations->createFromInfo(0, first));
    // With the three called A, B and C, the list goes from A B C to A B C A and then to B C A. The
    // selected C is now at index 1, and index 2 is A.
    ASSERT_TRUE(tab->annotations->deleteAnnotation(0, 0));
    w.onDeleteShortcut();

    // Read through the manager and not from the window's list, so this is what the document really
    // holds.
    const QList<AnnotInfo> left = tab->annotations->listPageAnnots(0);
    ASSERT_EQ(left.size(), 2);
    QStringList uids;
    for (const AnnotInfo& info : left)
        uids << info.uid;
    EXPECT_TRUE(uids.contains(made[0].uid));
    EXPECT_TRUE(uids.contains(made[1].uid));
    // Deleting by the remembered index 2 would have removed the first rectangle and left this one.
    EXPECT_FALSE(uids.contains(made[2].uid));
    EXPECT_EQ(w.selectedAnnotationIndex(), -1);
    EXPECT_FALSE(tab->view->hasSelectedAnnot());
    EXPECT_EQ(tab->view->overlayVisuals().size(), 2);
}

namespace {

// The annotations of the first page of a saved file, as qpdf reads them.
QList<QJsonObject> savedAnnotations(const QString& path)
{
    // In qpdf's JSON an object is found under a key such as "obj:4 0 R", and its contents under
    // "value".
    const QJsonObject objects = pdforacle::qpdfObjects(path);
    // A string ending in " R" is taken as a reference and followed one step; anything else is
    // returned as it is. This way /Annots may be an array in the page itself or an object of its
    // own.
    const auto resolve = [&objects](const QJsonValue& value) {
        if (value.isString() && value.toString().endsWith(QStringLiteral(" R")))
            return objects.value(QStringLiteral("obj:") + value.toString()).toObject().value(QStringLiteral("value"));
        return value;
    };
    QList<QJsonObject> annots;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject value = it.value().toObject().value(QStringLiteral("value")).toObject();
        if (value.value(QStringLiteral("/Type")).toString() != QStringLiteral("/Page"))
            continue;
        // A page without /Annots gives an empty array and so adds nothing. The annotations of one
        // page come in the order of its array, which the test below counts on.
        for (const QJsonValue& ref : resolve(value.value(QStringLiteral("/Annots"))).toArray())
            annots << resolve(ref).toObject();
    }
    return annots;
}

}  // namespace

// A sticky note and a rectangle another program made, moved through the window and saved:
// each keeps what it was (the note its icon, author and id, and no page content of this
// program's; the rectangle its border style) and only its place changes.
TEST(WindowEditing, AnotherProgramsAnnotationsMovedKeepWhatTheyHold)
{
    // Here too the numbers follow the order of adding: the note is object 4 and the square object
    // 5. The page has no /Contents, so text found in it after the save could only have been put
    // there on the way.
    RawPdf raw;
    const int catalog = raw.add("<< /Type /Catalog /Pages 2 0 R >>");
    raw.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    raw.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R] >>");
    raw.add("<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Name /Comment /Contents (theirs) "
            "/T (Ann) /NM (note-1) /F 24 /C [0 0 1] >>");
    raw.add("<< /Type /Annot /Subtype /Square /Rect [200 300 320 380] /C [1 0 0] /BS << /W 4 /S /S >> "
            "/T (Ann) /NM (square-1) >>");
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("theirs.pdf"), raw.build(catalog));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0, kWaitMs));
    MainWindow& w = f.window();
    // Both are moved in one session, the note first. If moving it put it at the end of the list,
    // index 1 would no longer be the square.
    for (int index : {0, 1}) {
        pick(w, tab, index);
        emit tab->view->annotationMoveRequested(0, 30, 20);
        // A write may be put off while the mutex is held elsewhere, so it has to be finished
        // before the index is checked and the file saved.
        ASSERT_TRUE(editsWritten(w, tab));
        ASSERT_EQ(w.selectedAnnotationIndex(), index) << "moved where it is in the list";
    }
    ASSERT_TRUE(tab->modified);
    w.onSaveFile();
    // Stops here if the save did not go through, as the checks below read the file from the path
    // it was opened from.
    ASSERT_FALSE(tab->modified);
    EXPECT_TRUE(pdforacle::qpdfCheck(path));

    const QList<QJsonObject> annots = savedAnnotations(path);
    ASSERT_EQ(annots.size(), 2);
    const QJsonObject note = annots[0];
    EXPECT_EQ(note.value("/Subtype").toString(), "/Text");
    EXPECT_EQ(note.value("/Name").toString(), "/Comment");
    // The "u:" is how qpdf's JSON marks a text string and is not part of the id in the file.
    EXPECT_EQ(note.value("/NM").toString(), "u:note-1");
    EXPECT_EQ(note.value("/T").toString(), "u:Ann");
    // 24 is the flags NoZoom (8) and NoRotate (16) together; both must survive the move.
    EXPECT_EQ(note.value("/F").toInt(), 24);
    EXPECT_FALSE(note.contains("/VLID")) << "not made into a note of this program";
    QList<double> rect;
    for (const QJsonValue& v : note.value("/Rect").toArray())
        rect << v.toDouble();
    // The stored [100 600 120 620] shifted by 30 and 20: both x values grow by 30 and both y
    // values by 20, so the icon stays 20 by 20.
    EXPECT_EQ(rect, (QList<double>{130, 620, 150, 640}));
    const QJsonObject square = annots[1];
    EXPECT_EQ(square.value("/NM").toString(), "u:square-1");
    // The border width sits in the /BS dictionary, which the move has to carry over along with the
    // rest.
    EXPECT_EQ(square.value("/BS").toObject().value("/W").toDouble(), 4);
    rect.clear();
    for (const QJsonValue& v : square.value("/Rect").toArray())
        rect << v.toDouble();
    // From [200 300 320 380] by the same 30 and 20; the size stays 120 by 80.
    EXPECT_EQ(rect, (QList<double>{230, 320, 350, 400}));
    EXPECT_EQ(pdforacle::extractText(path).trimmed(), QString()) << "no page content was added";
}
