// Our own declarations of the parts of PDFium's public C API that Velmora calls.
// Written from the API documentation; every signature is checked against the pinned
// wheel's ctypes bindings by scripts/check-pdfium-decls (run as a test).
//
// Conventions of this header, relied on by the checker:
//  - one function per line, "RET NAME(ARGS);"
//  - FPDF_DWORD is unsigned long on Linux, FPDF_WCHAR is 16 bits, FPDF_WIDESTRING is UTF-16LE.
#pragma once

#include <cstddef>

extern "C" {

// An int, not a C++ bool: out-parameters such as hasXVal or stroke are written as four bytes, so a
// caller must pass the address of an FPDF_BOOL, never of a bool.
typedef int FPDF_BOOL;
typedef int FPDF_RESULT;
// Eight bytes on LP64. The static_assert further down stops the build on a target where unsigned
// long is four bytes, because FPDF_DWORD parameters and callback signatures would then no longer
// match.
typedef unsigned long FPDF_DWORD;
typedef float FS_FLOAT;
// Two bytes, unlike wchar_t, which has four on Linux. An L"..." literal therefore can't be passed
// as FPDF_WIDESTRING; the text has to be converted to UTF-16LE with a terminating zero unit first.
typedef unsigned short FPDF_WCHAR;
typedef const FPDF_WCHAR* FPDF_WIDESTRING;
typedef const char* FPDF_BYTESTRING;
typedef const char* FPDF_STRING;
// These four aliases stay plain ints, so the constants of the unnamed enum below convert to them
// without a cast. The price is that the compiler accepts a constant of the wrong group.
typedef int FPDF_ANNOTATION_SUBTYPE;
typedef int FPDF_ANNOT_APPEARANCEMODE;
typedef int FPDF_OBJECT_TYPE;
typedef int FPDFANNOT_COLORTYPE;

// Gives each handle its own incomplete struct: FPDF_PAGE becomes a pointer to struct
// FPDF_PAGE_t__. Passing a page where a document is expected then fails to compile, which void*
// would let through. The struct is never defined, so a handle can't be dereferenced; it is
// released through the matching PDFium call.
#define VELMORA_PDFIUM_HANDLE(name) \
    struct name##_t__;              \
    typedef struct name##_t__* name;

// No semicolons follow these uses because the macro body already ends with one.
VELMORA_PDFIUM_HANDLE(FPDF_ACTION)
VELMORA_PDFIUM_HANDLE(FPDF_ANNOTATION)
VELMORA_PDFIUM_HANDLE(FPDF_BITMAP)
VELMORA_PDFIUM_HANDLE(FPDF_BOOKMARK)
VELMORA_PDFIUM_HANDLE(FPDF_CLIPPATH)
VELMORA_PDFIUM_HANDLE(FPDF_DEST)
VELMORA_PDFIUM_HANDLE(FPDF_DOCUMENT)
VELMORA_PDFIUM_HANDLE(FPDF_FONT)
VELMORA_PDFIUM_HANDLE(FPDF_FORMHANDLE)
VELMORA_PDFIUM_HANDLE(FPDF_LINK)
VELMORA_PDFIUM_HANDLE(FPDF_PAGE)
VELMORA_PDFIUM_HANDLE(FPDF_PAGELINK)
VELMORA_PDFIUM_HANDLE(FPDF_PAGEOBJECT)
VELMORA_PDFIUM_HANDLE(FPDF_PAGEOBJECTMARK)
VELMORA_PDFIUM_HANDLE(FPDF_PATHSEGMENT)
VELMORA_PDFIUM_HANDLE(FPDF_SCHHANDLE)
VELMORA_PDFIUM_HANDLE(FPDF_SIGNATURE)
VELMORA_PDFIUM_HANDLE(FPDF_TEXTPAGE)
VELMORA_PDFIUM_HANDLE(FPDF_WIDGET)
VELMORA_PDFIUM_HANDLE(FPDF_XOBJECT)
#undef VELMORA_PDFIUM_HANDLE

struct FS_MATRIX { float a, b, c, d, e, f; };
// The member order is left, top, right, bottom, while the page box functions below take left,
// bottom, right, top as separate arguments. Assign by name when moving values between the two, or
// top and bottom swap silently.
struct FS_RECTF { float left, top, right, bottom; };
struct FS_SIZEF { float width, height; };
struct FS_POINTF { float x, y; };
// Four corners as consecutive x, y pairs: 8 floats of 4 bytes give the 32 bytes asserted below.
struct FS_QUADPOINTSF { FS_FLOAT x1, y1, x2, y2, x3, y3, x4, y4; };

// Library configuration, current layout (version 2 reads the first four members; the
// rest must be zero).
struct FPDF_LIBRARY_CONFIG {
    // Four bytes of padding follow this int, because the next member is a pointer aligned to 8.
    // The same happens after m_v8EmbedderSlot.
    int version;
    // An array of C strings ended by a null pointer; a null array leaves PDFium with its default
    // font locations.
    const char** m_pUserFontPaths;
    void* m_pIsolate;
    unsigned int m_v8EmbedderSlot;
    void* m_pPlatform;
    int m_RendererType;      // FPDF_RENDERER_TYPE
    int m_FontLibraryType;   // FPDF_FONT_BACKEND_TYPE
    FPDF_BOOL m_BrotliEnabled;
    FPDF_BOOL m_IsolatePerDocument;
};

// Lets PDFium pull a document's bytes on demand. It keeps reading through this after
// FPDF_LoadCustomDocument returns, so the struct and whatever m_Param points to must outlive the
// document.
struct FPDF_FILEACCESS {
    unsigned long m_FileLen;
    // Must fill pBuf with exactly size bytes from the given byte offset and return nonzero; zero
    // reports a read failure.
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
    // Handed back unchanged as the first argument of m_GetBlock, so the callback can reach its own
    // state without globals.
    void* m_Param;
};

// A sink for saving. There is no user pointer here, but WriteBlock receives the struct itself, so
// a caller can derive from it or embed it as the first member and cast pThis back to reach its own
// state.
struct FPDF_FILEWRITE {
    int version;
    // May be called many times per save, with consecutive pieces of the output. Return nonzero to
    // go on; zero makes the save fail.
    int (*WriteBlock)(FPDF_FILEWRITE* pThis, const void* pData, unsigned long size);
};

struct IFSDK_PAUSE {
    int version;
    // Polled during progressive rendering. A nonzero result makes the render call return early
    // with FPDF_RENDER_TOBECONTINUED; the page can then be resumed with FPDF_RenderPage_Continue.
    FPDF_BOOL (*NeedToPauseNow)(IFSDK_PAUSE* pThis);
    void* user;
};

// Returned by value from FFI_GetLocalTime, so its size and member types are part of the calling
// convention and not just of a memory layout.
struct FPDF_SYSTEMTIME {
    unsigned short wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
struct FPDF_BSTR { char* str; int len; };
struct FPDF_FILEHANDLER;   // only passed through by pointer
struct IPDF_JSPLATFORM;    // only passed through by pointer

// Form-fill environment callbacks. Velmora fills none of them: the environment exists
// so that form widgets are drawn into page renders.
struct FPDF_FORMFILLINFO {
    // Tells PDFium how much of the struct it may use: version 2 adds the members from xfa_disabled
    // on. PDFium keeps the pointer given to FPDFDOC_InitFormFillEnvironment, so the struct must
    // stay alive until FPDFDOC_ExitFormFillEnvironment returns.
    int version;
    void (*Release)(FPDF_FORMFILLINFO*);
    void (*FFI_Invalidate)(FPDF_FORMFILLINFO*, FPDF_PAGE, double, double, double, double);
    void (*FFI_OutputSelectedRect)(FPDF_FORMFILLINFO*, FPDF_PAGE, double, double, double, double);
    void (*FFI_SetCursor)(FPDF_FORMFILLINFO*, int);
    // The last parameter is a function PDFium wants called with the timer's id each time it fires;
    // the returned id is what FFI_KillTimer gets later.
    int (*FFI_SetTimer)(FPDF_FORMFILLINFO*, int, void (*)(int));
    void (*FFI_KillTimer)(FPDF_FORMFILLINFO*, int);
    FPDF_SYSTEMTIME (*FFI_GetLocalTime)(FPDF_FORMFILLINFO*);
    void (*FFI_OnChange)(FPDF_FORMFILLINFO*);
    FPDF_PAGE (*FFI_GetPage)(FPDF_FORMFILLINFO*, FPDF_DOCUMENT, int);
    FPDF_PAGE (*FFI_GetCurrentPage)(FPDF_FORMFILLINFO*, FPDF_DOCUMENT);
    int (*FFI_GetRotation)(FPDF_FORMFILLINFO*, FPDF_PAGE);
    void (*FFI_ExecuteNamedAction)(FPDF_FORMFILLINFO*, FPDF_BYTESTRING);
    void (*FFI_SetTextFieldFocus)(FPDF_FORMFILLINFO*, FPDF_WIDESTRING, FPDF_DWORD, FPDF_BOOL);
    void (*FFI_DoURIAction)(FPDF_FORMFILLINFO*, FPDF_BYTESTRING);
    void (*FFI_DoGoToAction)(FPDF_FORMFILLINFO*, int, int, float*, int);
    // At offset 128: the padded version takes 8 bytes and the 15 callbacks above take 120.
    // Inserting, dropping or reordering a member shifts the ones after it, and PDFium would call
    // through the wrong slot.
    IPDF_JSPLATFORM* m_pJsPlatform;
    // Only four bytes wide, but padded to eight because a function pointer follows, so
    // FFI_DisplayCaret sits at offset 144.
    FPDF_BOOL xfa_disabled;
    void (*FFI_DisplayCaret)(FPDF_FORMFILLINFO*, FPDF_PAGE, FPDF_BOOL, double, double, double, double);
    int (*FFI_GetCurrentPageIndex)(FPDF_FORMFILLINFO*, FPDF_DOCUMENT);
    void (*FFI_SetCurrentPage)(FPDF_FORMFILLINFO*, FPDF_DOCUMENT, int);
    void (*FFI_GotoURL)(FPDF_FORMFILLINFO*, FPDF_DOCUMENT, FPDF_WIDESTRING);
    void (*FFI_GetPageViewRect)(FPDF_FORMFILLINFO*, FPDF_PAGE, double*, double*, double*, double*);
    void (*FFI_PageEvent)(FPDF_FORMFILLINFO*, int, FPDF_DWORD);
    FPDF_BOOL (*FFI_PopupMenu)(FPDF_FORMFILLINFO*, FPDF_PAGE, FPDF_WIDGET, int, float, float);
    FPDF_FILEHANDLER* (*FFI_OpenFile)(FPDF_FORMFILLINFO*, int, FPDF_WIDESTRING, const char*);
    void (*FFI_EmailTo)(FPDF_FORMFILLINFO*, FPDF_FILEHANDLER*, FPDF_WIDESTRING, FPDF_WIDESTRING,
                        FPDF_WIDESTRING, FPDF_WIDESTRING, FPDF_WIDESTRING);
    void (*FFI_UploadTo)(FPDF_FORMFILLINFO*, FPDF_FILEHANDLER*, int, FPDF_WIDESTRING);
    int (*FFI_GetPlatform)(FPDF_FORMFILLINFO*, void*, int);
    int (*FFI_GetLanguage)(FPDF_FORMFILLINFO*, void*, int);
    FPDF_FILEHANDLER* (*FFI_DownloadFromURL)(FPDF_FORMFILLINFO*, FPDF_WIDESTRING);
    FPDF_BOOL (*FFI_PostRequestURL)(FPDF_FORMFILLINFO*, FPDF_WIDESTRING, FPDF_WIDESTRING, FPDF_WIDESTRING,
                                    FPDF_WIDESTRING, FPDF_WIDESTRING, FPDF_BSTR*);
    FPDF_BOOL (*FFI_PutRequestURL)(FPDF_FORMFILLINFO*, FPDF_WIDESTRING, FPDF_WIDESTRING, FPDF_WIDESTRING);
    void (*FFI_OnFocusChange)(FPDF_FORMFILLINFO*, FPDF_ANNOTATION, int);
    void (*FFI_DoURIActionWithKeyboardModifier)(FPDF_FORMFILLINFO*, FPDF_BYTESTRING, int);
};

// These checks compare sizes only. A missing or extra member is caught, but two swapped members of
// equal type, such as top and bottom in FS_RECTF, would still pass.
static_assert(sizeof(FS_MATRIX) == 24, "FS_MATRIX layout");
static_assert(sizeof(FS_RECTF) == 16, "FS_RECTF layout");
static_assert(sizeof(FS_SIZEF) == 8, "FS_SIZEF layout");
static_assert(sizeof(FS_POINTF) == 8, "FS_POINTF layout");
static_assert(sizeof(FS_QUADPOINTSF) == 32, "FS_QUADPOINTSF layout");
// Offsets 0, 8, 16, 24 and 32 for the first five members, with padding after both 4-byte ones,
// then four 4-byte members from 40 to 55: 56 bytes.
static_assert(sizeof(FPDF_LIBRARY_CONFIG) == 56, "FPDF_LIBRARY_CONFIG layout");
static_assert(sizeof(FPDF_FILEACCESS) == 24, "FPDF_FILEACCESS layout");
static_assert(sizeof(FPDF_FILEWRITE) == 16, "FPDF_FILEWRITE layout");
static_assert(sizeof(IFSDK_PAUSE) == 24, "IFSDK_PAUSE layout");
static_assert(sizeof(FPDF_SYSTEMTIME) == 16, "FPDF_SYSTEMTIME layout");
// 35 slots of 8 bytes: the padded version, 15 callbacks, the JavaScript platform pointer, the
// padded xfa_disabled and 17 more callbacks.
static_assert(sizeof(FPDF_FORMFILLINFO) == 280, "FPDF_FORMFILLINFO layout");
static_assert(sizeof(FPDF_WCHAR) == 2, "FPDF_WCHAR is UTF-16");
// Also guards the other unsigned long parameters and results in this header, which have the same
// width as FPDF_DWORD.
static_assert(sizeof(FPDF_DWORD) == 8, "FPDF_DWORD is unsigned long on LP64");

// ---- constants -------------------------------------------------------------------------
enum : int {
    // FPDF_GetLastError
    FPDF_ERR_SUCCESS = 0, FPDF_ERR_UNKNOWN = 1, FPDF_ERR_FILE = 2, FPDF_ERR_FORMAT = 3,
    // FPDF_GetLastError returns unsigned long while these are ints; they are non-negative, so
    // comparing them gives the expected result, though a compiler may warn about the mixed signs.
    FPDF_ERR_PASSWORD = 4, FPDF_ERR_SECURITY = 5, FPDF_ERR_PAGE = 6,
    // render flags
    FPDF_ANNOT = 0x01, FPDF_LCD_TEXT = 0x02, FPDF_NO_NATIVETEXT = 0x04, FPDF_GRAYSCALE = 0x08,
    // The render flags are single bits, meant to be combined with |. They aren't listed in numeric
    // order: 0x10 and 0x20 come last. FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER, for example, is 0x11.
    FPDF_DEBUG_INFO = 0x80, FPDF_NO_CATCH = 0x100, FPDF_RENDER_LIMITEDIMAGECACHE = 0x200,
    FPDF_RENDER_FORCEHALFTONE = 0x400, FPDF_PRINTING = 0x800, FPDF_RENDER_NO_SMOOTHTEXT = 0x1000,
    FPDF_RENDER_NO_SMOOTHIMAGE = 0x2000, FPDF_RENDER_NO_SMOOTHPATH = 0x4000,
    // FPDF_REVERSE_BYTE_ORDER makes the renderer write red first instead of blue first. The
    // bitmap's format value doesn't change, so the code that reads the pixels has to know which
    // flag was used.
    FPDF_REVERSE_BYTE_ORDER = 0x10, FPDF_CONVERT_FILL_TO_STROKE = 0x20,
    // bitmap formats
    FPDFBitmap_Unknown = 0, FPDFBitmap_Gray = 1, FPDFBitmap_BGR = 2, FPDFBitmap_BGRx = 3,
    // Bytes per pixel are 1 for Gray, 3 for BGR and 4 for BGRx, BGRA and BGRA_Premul. In the
    // premultiplied format the colour bytes are already scaled by alpha, so blending them as plain
    // BGRA would darken translucent edges.
    FPDFBitmap_BGRA = 4, FPDFBitmap_BGRA_Premul = 5,
    // progressive render status
    FPDF_RENDER_READY = 0, FPDF_RENDER_TOBECONTINUED = 1, FPDF_RENDER_DONE = 2,
    FPDF_RENDER_FAILED = 3,
    // save flags
    FPDF_INCREMENTAL = 1, FPDF_NO_INCREMENTAL = 2, FPDF_REMOVE_SECURITY = 3,
    // text search flags
    FPDF_MATCHCASE = 0x00000001, FPDF_MATCHWHOLEWORD = 0x00000002, FPDF_CONSECUTIVE = 0x00000004,
    // annotation subtypes
    FPDF_ANNOT_UNKNOWN = 0, FPDF_ANNOT_TEXT = 1, FPDF_ANNOT_LINK = 2, FPDF_ANNOT_FREETEXT = 3,
    // All groups share one unnamed enum and their values overlap: FPDF_ANNOT_LINE,
    // FPDF_ERR_PASSWORD and FPDFBitmap_BGRA are all 4. The compiler can't tell them apart, so take
    // the group that belongs to the call.
    FPDF_ANNOT_LINE = 4, FPDF_ANNOT_SQUARE = 5, FPDF_ANNOT_CIRCLE = 6, FPDF_ANNOT_POLYGON = 7,
    FPDF_ANNOT_POLYLINE = 8, FPDF_ANNOT_HIGHLIGHT = 9, FPDF_ANNOT_UNDERLINE = 10,
    FPDF_ANNOT_SQUIGGLY = 11, FPDF_ANNOT_STRIKEOUT = 12, FPDF_ANNOT_STAMP = 13,
    FPDF_ANNOT_CARET = 14, FPDF_ANNOT_INK = 15, FPDF_ANNOT_POPUP = 16,
    FPDF_ANNOT_FILEATTACHMENT = 17, FPDF_ANNOT_SOUND = 18, FPDF_ANNOT_MOVIE = 19,
    FPDF_ANNOT_WIDGET = 20, FPDF_ANNOT_SCREEN = 21, FPDF_ANNOT_PRINTERMARK = 22,
    FPDF_ANNOT_TRAPNET = 23, FPDF_ANNOT_WATERMARK = 24, FPDF_ANNOT_THREED = 25,
    FPDF_ANNOT_RICHMEDIA = 26, FPDF_ANNOT_XFAWIDGET = 27, FPDF_ANNOT_REDACT = 28,
    // annotation flags
    FPDF_ANNOT_FLAG_NONE = 0, FPDF_ANNOT_FLAG_INVISIBLE = 1 << 0, FPDF_ANNOT_FLAG_HIDDEN = 1 << 1,
    // Unlike the subtypes above, these are bits. PRINT | LOCKED is 4 + 128 = 132. The PDF format
    // counts annotation flag bits from 1, so its bit 3 is the shift by 2 used here.
    FPDF_ANNOT_FLAG_PRINT = 1 << 2, FPDF_ANNOT_FLAG_NOZOOM = 1 << 3,
    FPDF_ANNOT_FLAG_NOROTATE = 1 << 4, FPDF_ANNOT_FLAG_NOVIEW = 1 << 5,
    FPDF_ANNOT_FLAG_READONLY = 1 << 6, FPDF_ANNOT_FLAG_LOCKED = 1 << 7,
    FPDF_ANNOT_FLAG_TOGGLENOVIEW = 1 << 8,
    // appearance modes and colour types
    FPDF_ANNOT_APPEARANCEMODE_NORMAL = 0, FPDF_ANNOT_APPEARANCEMODE_ROLLOVER = 1,
    FPDF_ANNOT_APPEARANCEMODE_DOWN = 2,
    FPDFANNOT_COLORTYPE_Color = 0, FPDFANNOT_COLORTYPE_InteriorColor = 1,
    // object types
    FPDF_OBJECT_UNKNOWN = 0, FPDF_OBJECT_BOOLEAN = 1, FPDF_OBJECT_NUMBER = 2,
    FPDF_OBJECT_STRING = 3, FPDF_OBJECT_NAME = 4, FPDF_OBJECT_ARRAY = 5,
    FPDF_OBJECT_DICTIONARY = 6, FPDF_OBJECT_STREAM = 7, FPDF_OBJECT_NULLOBJ = 8,
    FPDF_OBJECT_REFERENCE = 9,
    // page objects
    FPDF_PAGEOBJ_UNKNOWN = 0, FPDF_PAGEOBJ_TEXT = 1, FPDF_PAGEOBJ_PATH = 2,
    // A form object is a container with page objects of its own. A walk that has to see all text
    // or images must descend into it with FPDFFormObj_CountObjects and FPDFFormObj_GetObject.
    FPDF_PAGEOBJ_IMAGE = 3, FPDF_PAGEOBJ_SHADING = 4, FPDF_PAGEOBJ_FORM = 5,
    // path fill modes, segments, line caps and joins
    FPDF_FILLMODE_NONE = 0, FPDF_FILLMODE_ALTERNATE = 1, FPDF_FILLMODE_WINDING = 2,
    // Unknown is -1 because 0 already means a line; a zero test is therefore no error check. A
    // curve shows up as three consecutive BEZIERTO segments, two control points and then the end
    // point.
    FPDF_SEGMENT_UNKNOWN = -1, FPDF_SEGMENT_LINETO = 0, FPDF_SEGMENT_BEZIERTO = 1,
    FPDF_SEGMENT_MOVETO = 2,
    FPDF_LINECAP_BUTT = 0, FPDF_LINECAP_ROUND = 1, FPDF_LINECAP_PROJECTING_SQUARE = 2,
    FPDF_LINEJOIN_MITER = 0, FPDF_LINEJOIN_ROUND = 1, FPDF_LINEJOIN_BEVEL = 2,
    // text render modes
    FPDF_TEXTRENDERMODE_FILL = 0, FPDF_TEXTRENDERMODE_STROKE = 1,
    // The values equal the operand of PDF's Tr operator. Invisible text isn't painted but stays
    // available to search and extraction.
    FPDF_TEXTRENDERMODE_FILL_STROKE = 2, FPDF_TEXTRENDERMODE_INVISIBLE = 3,
    // font types for FPDFText_LoadFont
    FPDF_FONT_TYPE1 = 1, FPDF_FONT_TRUETYPE = 2,
    // actions
    PDFACTION_UNSUPPORTED = 0, PDFACTION_GOTO = 1, PDFACTION_REMOTEGOTO = 2,
    PDFACTION_URI = 3, PDFACTION_LAUNCH = 4, PDFACTION_EMBEDDEDGOTO = 5,
    // destination view kinds
    PDFDEST_VIEW_UNKNOWN_MODE = 0, PDFDEST_VIEW_XYZ = 1, PDFDEST_VIEW_FIT = 2,
    // form types
    FORMTYPE_NONE = 0, FORMTYPE_ACRO_FORM = 1, FORMTYPE_XFA_FULL = 2, FORMTYPE_XFA_FOREGROUND = 3,
    // page modes
    PAGEMODE_UNKNOWN = -1, PAGEMODE_USENONE = 0, PAGEMODE_USEOUTLINES = 1,
    // As with path segments, the unknown value is -1 and 0 is a real answer, PAGEMODE_USENONE.
    PAGEMODE_USETHUMBS = 2, PAGEMODE_FULLSCREEN = 3, PAGEMODE_USEOC = 4,
    PAGEMODE_USEATTACHMENTS = 5,
};

// ---- fpdfview ----------------------------------------------------------------------
void FPDF_InitLibraryWithConfig(const FPDF_LIBRARY_CONFIG* config);
void FPDF_InitLibrary();
// Call it last: documents, pages and other handles must be closed before, and none may be used
// afterwards.
void FPDF_DestroyLibrary();
// Returns null on failure, and FPDF_GetLastError then gives the reason; FPDF_ERR_PASSWORD means a
// password is missing or wrong. The password may be null.
FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password);
// The int size caps this variant at 2,147,483,647 bytes; the size_t variant below has no such cap.
// Neither copies the data, so the buffer must stay valid and unchanged until the document is
// closed.
FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data_buf, int size, FPDF_BYTESTRING password);
FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password);
FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess, FPDF_BYTESTRING password);
// Stores the version as major times ten plus minor: 17 for PDF 1.7.
FPDF_BOOL FPDF_GetFileVersion(FPDF_DOCUMENT doc, int* fileVersion);
// Meaningful only right after a failed call. Read it before making another PDFium call that may
// overwrite it.
unsigned long FPDF_GetLastError();
FPDF_BOOL FPDF_DocumentHasValidCrossReferenceTable(FPDF_DOCUMENT document);
// The permissions are a 32-bit mask inside a 64-bit result. An unprotected document reports
// 0xFFFFFFFF, which isn't equal to ~0UL on LP64.
unsigned long FPDF_GetDocPermissions(FPDF_DOCUMENT document);
int FPDF_GetSecurityHandlerRevision(FPDF_DOCUMENT document);
int FPDF_GetPageCount(FPDF_DOCUMENT document);
// page_index starts at 0. Returns null on failure; a page that was loaded must go back through
// FPDF_ClosePage before its document is closed.
FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
float FPDF_GetPageWidthF(FPDF_PAGE page);
double FPDF_GetPageWidth(FPDF_PAGE page);
float FPDF_GetPageHeightF(FPDF_PAGE page);
double FPDF_GetPageHeight(FPDF_PAGE page);
FPDF_BOOL FPDF_GetPageBoundingBox(FPDF_PAGE page, FS_RECTF* rect);
// Reads the size without the caller loading the page, which suits laying out a long document. The
// result is in points, 1/72 inch.
FPDF_BOOL FPDF_GetPageSizeByIndexF(FPDF_DOCUMENT document, int page_index, FS_SIZEF* size);
int FPDF_GetPageSizeByIndex(FPDF_DOCUMENT document, int page_index, double* width, double* height);
// start and size place the whole page in bitmap pixels and may reach beyond the bitmap, which is
// how a tile is rendered. rotate counts clockwise quarter turns, 0 to 3. Form widgets aren't drawn
// here; FPDF_FFLDraw adds them afterwards.
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, int flags);
void FPDF_RenderPageBitmapWithMatrix(FPDF_BITMAP bitmap, FPDF_PAGE page, const FS_MATRIX* matrix, const FS_RECTF* clipping, int flags);
void FPDF_ClosePage(FPDF_PAGE page);
// Invalidates what was obtained from the document, so its pages, text pages and form environment
// have to be released first.
void FPDF_CloseDocument(FPDF_DOCUMENT document);
// Pass the same start, size and rotate values as for the render, or the mapping won't match the
// pixels. Device y grows downwards and page y upwards.
FPDF_BOOL FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, int device_x, int device_y, double* page_x, double* page_y);
// The inverse of FPDF_DeviceToPage. With an unrotated 100 x 200 point page whose origin is 0,0,
// drawn at 0,0 with size 200 x 400, page point (50, 150) lands at x = 50 * 2 = 100 and y = (200 -
// 150) * 2 = 100. Results are whole pixels, so a round trip loses precision.
FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, double page_x, double page_y, int* device_x, int* device_y);
FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha);
// With a non-null first_scan the bitmap draws straight into the caller's memory, which must hold
// stride * height bytes and outlive the bitmap; FPDFBitmap_Destroy doesn't free it.
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);
// color is 0xAARRGGBB whatever the pixel byte order: 0xFFFFFFFF is opaque white. Fill the
// background before rendering, because the renderer paints over what is already there.
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color);
// The memory belongs to the bitmap, so the pointer dies with FPDFBitmap_Destroy.
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
// Step from row to row by this value and not by width * bytes per pixel: rows can carry padding. A
// BGR row of 101 pixels needs 303 bytes, which rounds up to 304 when aligned to 4.
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
FPDF_BOOL FPDF_VIEWERREF_GetPrintScaling(FPDF_DOCUMENT document);
FPDF_DEST FPDF_GetNamedDestByName(FPDF_DOCUMENT document, FPDF_BYTESTRING name);

// ---- progressive rendering -----------------------------------------------------------
int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, int flags, IFSDK_PAUSE* pause);
// Call this while the last status is FPDF_RENDER_TOBECONTINUED, then stop on DONE or FAILED. The
// bitmap given to the start call must live that long.
int FPDF_RenderPage_Continue(FPDF_PAGE page, IFSDK_PAUSE* pause);
// Needed after each progressive render, whether finished, failed or abandoned halfway, to free the
// state kept with the page.
void FPDF_RenderPage_Close(FPDF_PAGE page);

// ---- forms ------------------------------------------------------------------------
FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* formInfo);
// Must run while the document is still open, so it comes before FPDF_CloseDocument.
void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle);
void FORM_OnAfterLoadPage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
// Goes before FPDF_ClosePage and pairs with FORM_OnAfterLoadPage. Both take the page first and the
// form handle second, the reverse of FPDF_FFLDraw.
void FORM_OnBeforeClosePage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
// Draws the form widgets on top of an already rendered page. Position, size and rotation must
// equal those of the page render, or the fields end up displaced.
void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate, int flags);
int FPDF_GetFormType(FPDF_DOCUMENT document);
void FPDF_SetFormFieldHighlightAlpha(FPDF_FORMHANDLE hHandle, unsigned char alpha);
void FPDF_RemoveFormFieldHighlight(FPDF_FORMHANDLE hHandle);
// The result has three values: 0 for failure, 1 for success and 2 when there was nothing to
// flatten. Comparing it with 1 would count the last case as an error.
FPDF_BOOL FPDFPage_Flatten(FPDF_PAGE page, int nFlag);

// ---- document, pages and objects (fpdf_edit) -------------------------------------------
FPDF_DOCUMENT FPDF_CreateNewDocument();
FPDF_PAGE FPDFPage_New(FPDF_DOCUMENT document, int page_index, double width, double height);
void FPDFPage_Delete(FPDF_DOCUMENT document, int page_index);
// dest_page_index is a position in the finished order. Moving index 0 of A B C D to 2 gives B C A
// D. Duplicate or out-of-range indices make the call fail.
FPDF_BOOL FPDF_MovePages(FPDF_DOCUMENT document, const int* page_indices, unsigned long page_indices_len, int dest_page_index);
int FPDFPage_GetRotation(FPDF_PAGE page);
void FPDFPage_SetRotation(FPDF_PAGE page, int rotate);
// On success the page owns the object, and the caller must not destroy it.
FPDF_BOOL FPDFPage_InsertObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object);
// Ownership returns to the caller, who must then insert the object elsewhere or release it with
// FPDFPageObj_Destroy.
FPDF_BOOL FPDFPage_RemoveObject(FPDF_PAGE page, FPDF_PAGEOBJECT page_object);
int FPDFPage_CountObjects(FPDF_PAGE page);
FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index);
FPDF_BOOL FPDFPage_HasTransparency(FPDF_PAGE page);
// Writes the changed objects back into the page's content stream. Without it, edits live only in
// the loaded page and are missing after saving or reloading.
FPDF_BOOL FPDFPage_GenerateContent(FPDF_PAGE page);
void FPDFPageObj_Destroy(FPDF_PAGEOBJECT page_object);
int FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object);
// Adds to the object's existing matrix, whereas FPDFPageObj_SetMatrix replaces it. A point maps to
// (a*x + c*y + e, b*x + d*y + f): with a = d = 2, e = 10 and the rest 0, (3, 4) becomes (16, 8).
void FPDFPageObj_Transform(FPDF_PAGEOBJECT page_object, double a, double b, double c, double d, double e, double f);
FPDF_BOOL FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT page_object, FS_MATRIX* matrix);
FPDF_BOOL FPDFPageObj_SetMatrix(FPDF_PAGEOBJECT page_object, const FS_MATRIX* matrix);
FPDF_BOOL FPDFPageObj_GetBounds(FPDF_PAGEOBJECT page_object, float* left, float* bottom, float* right, float* top);
void FPDFPageObj_SetBlendMode(FPDF_PAGEOBJECT page_object, FPDF_BYTESTRING blend_mode);
// Components run from 0 to 255. Whether the colour is visible also depends on the path's draw
// mode.
FPDF_BOOL FPDFPageObj_SetStrokeColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G, unsigned int B, unsigned int A);
FPDF_BOOL FPDFPageObj_GetStrokeColor(FPDF_PAGEOBJECT page_object, unsigned int* R, unsigned int* G, unsigned int* B, unsigned int* A);
FPDF_BOOL FPDFPageObj_SetStrokeWidth(FPDF_PAGEOBJECT page_object, float width);
FPDF_BOOL FPDFPageObj_GetStrokeWidth(FPDF_PAGEOBJECT page_object, float* width);
FPDF_BOOL FPDFPageObj_SetLineJoin(FPDF_PAGEOBJECT page_object, int line_join);
FPDF_BOOL FPDFPageObj_SetLineCap(FPDF_PAGEOBJECT page_object, int line_cap);
FPDF_BOOL FPDFPageObj_SetFillColor(FPDF_PAGEOBJECT page_object, unsigned int R, unsigned int G, unsigned int B, unsigned int A);
FPDF_BOOL FPDFPageObj_GetFillColor(FPDF_PAGEOBJECT page_object, unsigned int* R, unsigned int* G, unsigned int* B, unsigned int* A);
FPDF_BOOL FPDFPageObj_SetDashArray(FPDF_PAGEOBJECT page_object, const float* dash_array, size_t dash_count, float phase);
FPDF_PAGEOBJECT FPDFPageObj_NewImageObj(FPDF_DOCUMENT document);
// An image fills the unit square before this matrix is applied, so a and d are its width and
// height in points and e, f its lower-left corner.
FPDF_BOOL FPDFImageObj_SetMatrix(FPDF_PAGEOBJECT image_object, double a, double b, double c, double d, double e, double f);
FPDF_BOOL FPDFImageObj_SetBitmap(FPDF_PAGE* pages, int count, FPDF_PAGEOBJECT image_object, FPDF_BITMAP bitmap);
FPDF_PAGEOBJECT FPDFPageObj_CreateNewPath(float x, float y);
FPDF_PAGEOBJECT FPDFPageObj_CreateNewRect(float x, float y, float w, float h);
int FPDFPath_CountSegments(FPDF_PAGEOBJECT path);
FPDF_PATHSEGMENT FPDFPath_GetPathSegment(FPDF_PAGEOBJECT path, int index);
FPDF_BOOL FPDFPathSegment_GetPoint(FPDF_PATHSEGMENT segment, float* x, float* y);
int FPDFPathSegment_GetType(FPDF_PATHSEGMENT segment);
FPDF_BOOL FPDFPathSegment_GetClose(FPDF_PATHSEGMENT segment);
FPDF_BOOL FPDFPath_MoveTo(FPDF_PAGEOBJECT path, float x, float y);
FPDF_BOOL FPDFPath_LineTo(FPDF_PAGEOBJECT path, float x, float y);
FPDF_BOOL FPDFPath_BezierTo(FPDF_PAGEOBJECT path, float x1, float y1, float x2, float y2, float x3, float y3);
FPDF_BOOL FPDFPath_Close(FPDF_PAGEOBJECT path);
// Fill and stroke are separate choices: FPDF_FILLMODE_NONE with stroke set gives an outline alone.
FPDF_BOOL FPDFPath_SetDrawMode(FPDF_PAGEOBJECT path, int fillmode, FPDF_BOOL stroke);
FPDF_BOOL FPDFPath_GetDrawMode(FPDF_PAGEOBJECT path, int* fillmode, FPDF_BOOL* stroke);
FPDF_PAGEOBJECT FPDFPageObj_NewTextObj(FPDF_DOCUMENT document, FPDF_BYTESTRING font, float font_size);
FPDF_BOOL FPDFText_SetText(FPDF_PAGEOBJECT text_object, FPDF_WIDESTRING text);
FPDF_FONT FPDFText_LoadFont(FPDF_DOCUMENT document, const unsigned char* data, unsigned int size, int font_type, FPDF_BOOL cid);
FPDF_FONT FPDFText_LoadStandardFont(FPDF_DOCUMENT document, FPDF_BYTESTRING font);
// Releases the caller's reference to a font from one of the two load calls. A font from
// FPDFTextObj_GetFont belongs to its text object and must not be closed.
void FPDFFont_Close(FPDF_FONT font);
FPDF_PAGEOBJECT FPDFPageObj_CreateTextObj(FPDF_DOCUMENT document, FPDF_FONT font, float font_size);
FPDF_BOOL FPDFTextObj_GetFontSize(FPDF_PAGEOBJECT text, float* size);
FPDF_FONT FPDFTextObj_GetFont(FPDF_PAGEOBJECT text);
// Returns 1 or 0, but -1 on failure, so a plain truth test would take an error for an embedded
// font.
int FPDFFont_GetIsEmbedded(FPDF_FONT font);
FPDF_BOOL FPDFFont_GetFontData(FPDF_FONT font, unsigned char* buffer, size_t buflen, size_t* out_buflen);
FPDF_BOOL FPDFTextObj_SetTextRenderMode(FPDF_PAGEOBJECT text, int render_mode);
// length and the result count bytes, not characters, and include the terminator: "AB" needs 3
// units, so 6 bytes. Call once with a null buffer and 0 to learn the size, then again with enough
// room.
unsigned long FPDFTextObj_GetText(FPDF_PAGEOBJECT text_object, FPDF_TEXTPAGE text_page, FPDF_WCHAR* buffer, unsigned long length);
int FPDFPageObj_CountMarks(FPDF_PAGEOBJECT page_object);
FPDF_PAGEOBJECTMARK FPDFPageObj_GetMark(FPDF_PAGEOBJECT page_object, unsigned long index);
FPDF_PAGEOBJECTMARK FPDFPageObj_AddMark(FPDF_PAGEOBJECT page_object, FPDF_BYTESTRING name);
FPDF_BOOL FPDFPageObj_RemoveMark(FPDF_PAGEOBJECT page_object, FPDF_PAGEOBJECTMARK mark);
// Here the return value reports success and the needed size in bytes goes to out_buflen.
FPDF_BOOL FPDFPageObjMark_GetName(FPDF_PAGEOBJECTMARK mark, FPDF_WCHAR* buffer, unsigned long buflen, unsigned long* out_buflen);
int FPDFPageObjMark_CountParams(FPDF_PAGEOBJECTMARK mark);
FPDF_BOOL FPDFPageObjMark_GetParamIntValue(FPDF_PAGEOBJECTMARK mark, FPDF_BYTESTRING key, int* out_value);
FPDF_BOOL FPDFPageObjMark_GetParamStringValue(FPDF_PAGEOBJECTMARK mark, FPDF_BYTESTRING key, FPDF_WCHAR* buffer, unsigned long buflen, unsigned long* out_buflen);
FPDF_BOOL FPDFPageObjMark_SetIntParam(FPDF_DOCUMENT document, FPDF_PAGEOBJECT page_object, FPDF_PAGEOBJECTMARK mark, FPDF_BYTESTRING key, int value);
// The value goes in as a byte string, while the matching getter above returns it as UTF-16LE.
FPDF_BOOL FPDFPageObjMark_SetStringParam(FPDF_DOCUMENT document, FPDF_PAGEOBJECT page_object, FPDF_PAGEOBJECTMARK mark, FPDF_BYTESTRING key, FPDF_BYTESTRING value);
int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form_object);
FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT form_object, unsigned long index);

// ---- page boxes and thumbnails ---------------------------------------------------------
FPDF_BOOL FPDFPage_GetMediaBox(FPDF_PAGE page, float* left, float* bottom, float* right, float* top);
// Returns false when the page has no crop box of its own to report; the visible area then follows
// from the media box.
FPDF_BOOL FPDFPage_GetCropBox(FPDF_PAGE page, float* left, float* bottom, float* right, float* top);
void FPDFPage_SetMediaBox(FPDF_PAGE page, float left, float bottom, float right, float top);
void FPDFPage_SetCropBox(FPDF_PAGE page, float left, float bottom, float right, float top);
unsigned long FPDFPage_GetDecodedThumbnailData(FPDF_PAGE page, void* buffer, unsigned long buflen);
unsigned long FPDFPage_GetRawThumbnailData(FPDF_PAGE page, void* buffer, unsigned long buflen);
// The returned bitmap belongs to the caller and needs FPDFBitmap_Destroy.
FPDF_BITMAP FPDFPage_GetThumbnailAsBitmap(FPDF_PAGE page);

// ---- text ----------------------------------------------------------------------------
FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
// Close the text page before the page it was loaded from.
void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
double FPDFText_GetFontSize(FPDF_TEXTPAGE text_page, int index);
// Beware the order left, right, bottom, top: it differs from FPDFText_GetRect and from the page
// boxes, and as all four are double pointers a mix-up compiles.
FPDF_BOOL FPDFText_GetCharBox(FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom, double* top);
FPDF_BOOL FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index, FS_RECTF* rect);
FPDF_BOOL FPDFText_GetCharOrigin(FPDF_TEXTPAGE text_page, int index, double* x, double* y);
// A negative result means no character within the tolerances or an error, so check it before using
// it as an index.
int FPDFText_GetCharIndexAtPos(FPDF_TEXTPAGE text_page, double x, double y, double xTolerance, double yTolerance);
// Counts UTF-16 units here, not bytes. The buffer needs room for count + 1 units because a
// terminator is added: count 5 takes 6 units, or 12 bytes.
int FPDFText_GetText(FPDF_TEXTPAGE text_page, int start_index, int count, unsigned short* result);
// Must precede FPDFText_GetRect: it computes the rectangles for the range and keeps them in the
// text page, and rect_index refers to the latest such call.
int FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count);
FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left, double* top, double* right, double* bottom);
int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right, double bottom, unsigned short* buffer, int buflen);
// Finds nothing yet; the first match comes from FPDFText_FindNext or FPDFText_FindPrev. The handle
// has to be closed with FPDFText_FindClose before its text page.
FPDF_SCHHANDLE FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat, unsigned long flags, int start_index);
FPDF_BOOL FPDFText_FindNext(FPDF_SCHHANDLE handle);
FPDF_BOOL FPDFText_FindPrev(FPDF_SCHHANDLE handle);
int FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle);
int FPDFText_GetSchCount(FPDF_SCHHANDLE handle);
void FPDFText_FindClose(FPDF_SCHHANDLE handle);

// ---- bookmarks, destinations, actions, metadata ---------------------------------------
FPDF_BOOKMARK FPDFBookmark_GetFirstChild(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
// Returns null at the end of a level. A damaged outline can link back to itself, so a walk should
// remember visited bookmarks or limit its depth and count.
FPDF_BOOKMARK FPDFBookmark_GetNextSibling(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
// Size and result are in bytes of UTF-16LE, terminator included, as for metadata and page labels.
unsigned long FPDFBookmark_GetTitle(FPDF_BOOKMARK bookmark, void* buffer, unsigned long buflen);
// Signed on purpose: a negative count marks an entry whose children are shown collapsed.
int FPDFBookmark_GetCount(FPDF_BOOKMARK bookmark);
FPDF_DEST FPDFBookmark_GetDest(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
FPDF_ACTION FPDFBookmark_GetAction(FPDF_BOOKMARK bookmark);
unsigned long FPDFAction_GetType(FPDF_ACTION action);
FPDF_DEST FPDFAction_GetDest(FPDF_DOCUMENT document, FPDF_ACTION action);
// Unlike titles, the path comes back as single bytes with a terminating zero and not as UTF-16LE.
unsigned long FPDFAction_GetURIPath(FPDF_DOCUMENT document, FPDF_ACTION action, void* buffer, unsigned long buflen);
int FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest);
// pParams needs room for four floats, since the number actually used depends on the view kind and
// is reported through pNumParams.
unsigned long FPDFDest_GetView(FPDF_DEST dest, unsigned long* pNumParams, FS_FLOAT* pParams);
FPDF_DEST FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link);
FPDF_ACTION FPDFLink_GetAction(FPDF_LINK link);
// x, y and zoom are valid only where the matching flag comes back nonzero; a destination may leave
// each of them open.
FPDF_BOOL FPDFDest_GetLocationInPage(FPDF_DEST dest, FPDF_BOOL* hasXVal, FPDF_BOOL* hasYVal, FPDF_BOOL* hasZoomVal, FS_FLOAT* x, FS_FLOAT* y, FS_FLOAT* zoom);
unsigned long FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag, void* buffer, unsigned long buflen);
unsigned long FPDF_GetPageLabel(FPDF_DOCUMENT document, int page_index, void* buffer, unsigned long buflen);
int FPDFDoc_GetPageMode(FPDF_DOCUMENT document);

// ---- annotations ---------------------------------------------------------------------
FPDF_BOOL FPDFAnnot_IsSupportedSubtype(FPDF_ANNOTATION_SUBTYPE subtype);
FPDF_ANNOTATION FPDFPage_CreateAnnot(FPDF_PAGE page, FPDF_ANNOTATION_SUBTYPE subtype);
int FPDFPage_GetAnnotCount(FPDF_PAGE page);
FPDF_ANNOTATION FPDFPage_GetAnnot(FPDF_PAGE page, int index);
int FPDFPage_GetAnnotIndex(FPDF_PAGE page, FPDF_ANNOTATION annot);
// Frees the handle only; the annotation stays on the page. Handles from create, get and
// linked-annotation calls all need this.
void FPDFPage_CloseAnnot(FPDF_ANNOTATION annot);
// Later annotations move down by one index, so delete several from the highest index to the
// lowest.
FPDF_BOOL FPDFPage_RemoveAnnot(FPDF_PAGE page, int index);
FPDF_ANNOTATION_SUBTYPE FPDFAnnot_GetSubtype(FPDF_ANNOTATION annot);
FPDF_BOOL FPDFAnnot_IsObjectSupportedSubtype(FPDF_ANNOTATION_SUBTYPE subtype);
FPDF_BOOL FPDFAnnot_UpdateObject(FPDF_ANNOTATION annot, FPDF_PAGEOBJECT obj);
int FPDFAnnot_AddInkStroke(FPDF_ANNOTATION annot, const FS_POINTF* points, size_t point_count);
FPDF_BOOL FPDFAnnot_RemoveInkList(FPDF_ANNOTATION annot);
// The annotation takes over the object on success, so the caller must not destroy it as well.
FPDF_BOOL FPDFAnnot_AppendObject(FPDF_ANNOTATION annot, FPDF_PAGEOBJECT obj);
int FPDFAnnot_GetObjectCount(FPDF_ANNOTATION annot);
FPDF_PAGEOBJECT FPDFAnnot_GetObject(FPDF_ANNOTATION annot, int index);
FPDF_BOOL FPDFAnnot_RemoveObject(FPDF_ANNOTATION annot, int index);
// Can fail when the annotation already has an appearance stream, since that stream and not the
// colour entry decides how it is drawn.
FPDF_BOOL FPDFAnnot_SetColor(FPDF_ANNOTATION annot, FPDFANNOT_COLORTYPE type, unsigned int R, unsigned int G, unsigned int B, unsigned int A);
FPDF_BOOL FPDFAnnot_GetColor(FPDF_ANNOTATION annot, FPDFANNOT_COLORTYPE type, unsigned int* R, unsigned int* G, unsigned int* B, unsigned int* A);
FPDF_BOOL FPDFAnnot_HasAttachmentPoints(FPDF_ANNOTATION annot);
// Overwrites the existing quad at quad_index; a new one is added with
// FPDFAnnot_AppendAttachmentPoints.
FPDF_BOOL FPDFAnnot_SetAttachmentPoints(FPDF_ANNOTATION annot, size_t quad_index, const FS_QUADPOINTSF* quad_points);
FPDF_BOOL FPDFAnnot_AppendAttachmentPoints(FPDF_ANNOTATION annot, const FS_QUADPOINTSF* quad_points);
size_t FPDFAnnot_CountAttachmentPoints(FPDF_ANNOTATION annot);
FPDF_BOOL FPDFAnnot_GetAttachmentPoints(FPDF_ANNOTATION annot, size_t quad_index, FS_QUADPOINTSF* quad_points);
FPDF_BOOL FPDFAnnot_SetRect(FPDF_ANNOTATION annot, const FS_RECTF* rect);
FPDF_BOOL FPDFAnnot_GetRect(FPDF_ANNOTATION annot, FS_RECTF* rect);
unsigned long FPDFAnnot_GetVertices(FPDF_ANNOTATION annot, FS_POINTF* buffer, unsigned long length);
unsigned long FPDFAnnot_GetInkListCount(FPDF_ANNOTATION annot);
// length and the result count points, not bytes, in contrast to the text getters.
unsigned long FPDFAnnot_GetInkListPath(FPDF_ANNOTATION annot, unsigned long path_index, FS_POINTF* buffer, unsigned long length);
FPDF_BOOL FPDFAnnot_GetLine(FPDF_ANNOTATION annot, FS_POINTF* start, FS_POINTF* end);
FPDF_BOOL FPDFAnnot_SetBorder(FPDF_ANNOTATION annot, float horizontal_radius, float vertical_radius, float border_width);
FPDF_BOOL FPDFAnnot_GetBorder(FPDF_ANNOTATION annot, float* horizontal_radius, float* vertical_radius, float* border_width);
FPDF_BOOL FPDFAnnot_HasKey(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
FPDF_OBJECT_TYPE FPDFAnnot_GetValueType(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
FPDF_BOOL FPDFAnnot_SetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key, FPDF_WIDESTRING value);
unsigned long FPDFAnnot_GetStringValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key, FPDF_WCHAR* buffer, unsigned long buflen);
FPDF_BOOL FPDFAnnot_GetNumberValue(FPDF_ANNOTATION annot, FPDF_BYTESTRING key, float* value);
FPDF_BOOL FPDFAnnot_SetAP(FPDF_ANNOTATION annot, FPDF_ANNOT_APPEARANCEMODE appearanceMode, FPDF_WIDESTRING value);
unsigned long FPDFAnnot_GetAP(FPDF_ANNOTATION annot, FPDF_ANNOT_APPEARANCEMODE appearanceMode, FPDF_WCHAR* buffer, unsigned long buflen);
FPDF_ANNOTATION FPDFAnnot_GetLinkedAnnot(FPDF_ANNOTATION annot, FPDF_BYTESTRING key);
int FPDFAnnot_GetFlags(FPDF_ANNOTATION annot);
// Replaces the whole flag set. To change one bit, read the flags with FPDFAnnot_GetFlags, alter
// that bit and write the result back.
FPDF_BOOL FPDFAnnot_SetFlags(FPDF_ANNOTATION annot, int flags);
int FPDFAnnot_GetFormFieldType(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot);
unsigned long FPDFAnnot_GetFormFieldName(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot, FPDF_WCHAR* buffer, unsigned long buflen);
unsigned long FPDFAnnot_GetFormFieldValue(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot, FPDF_WCHAR* buffer, unsigned long buflen);
FPDF_BOOL FPDFAnnot_GetFontSize(FPDF_FORMHANDLE hHandle, FPDF_ANNOTATION annot, float* value);
FPDF_BOOL FPDFAnnot_SetFontColor(FPDF_FORMHANDLE handle, FPDF_ANNOTATION annot, unsigned int R, unsigned int G, unsigned int B);
FPDF_BOOL FPDFAnnot_SetURI(FPDF_ANNOTATION annot, const char* uri);
FPDF_LINK FPDFAnnot_GetLink(FPDF_ANNOTATION annot);

// ---- page import and saving -------------------------------------------------------------
FPDF_BOOL FPDF_ImportPagesByIndex(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc, const int* page_indices, unsigned long length, int index);
// pagerange counts from 1, as in "1,3,5-7", but index, the insertion position, counts from 0, as
// do the page_indices of the call above.
FPDF_BOOL FPDF_ImportPages(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc, FPDF_BYTESTRING pagerange, int index);
FPDF_BOOL FPDF_CopyViewerPreferences(FPDF_DOCUMENT dest_doc, FPDF_DOCUMENT src_doc);
// The save flags are alternatives, not bits: FPDF_INCREMENTAL | FPDF_NO_INCREMENTAL is 3, which
// would mean FPDF_REMOVE_SECURITY.
FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite, FPDF_DWORD flags);
FPDF_BOOL FPDF_SaveWithVersion(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite, FPDF_DWORD flags, int fileVersion);

// ---- signatures ----------------------------------------------------------------------
int FPDF_GetSignatureCount(FPDF_DOCUMENT document);
FPDF_SIGNATURE FPDF_GetSignatureObject(FPDF_DOCUMENT document, int index);
unsigned long FPDFSignatureObj_GetContents(FPDF_SIGNATURE signature, void* buffer, unsigned long length);
// length and the result count ints. The values come in pairs of offset and length that name the
// signed parts of the file.
unsigned long FPDFSignatureObj_GetByteRange(FPDF_SIGNATURE signature, int* buffer, unsigned long length);
// Sub-filter and time are single-byte strings, while the reason is UTF-16LE; the sizes of all
// three are in bytes.
unsigned long FPDFSignatureObj_GetSubFilter(FPDF_SIGNATURE signature, char* buffer, unsigned long length);
unsigned long FPDFSignatureObj_GetReason(FPDF_SIGNATURE signature, void* buffer, unsigned long length);
unsigned long FPDFSignatureObj_GetTime(FPDF_SIGNATURE signature, char* buffer, unsigned long length);
// Returns 0 on failure; the permission levels themselves are 1 to 3.
unsigned int FPDFSignatureObj_GetDocMDPPermission(FPDF_SIGNATURE signature);

}  // extern "C"
