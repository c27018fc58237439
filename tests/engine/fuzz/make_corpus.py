#!/usr/bin/env python3
"""Writes the seed corpora of the engine's fuzz targets into corpus/<target>/.

The seeds are small hand-made inputs that reach every branch family of each target:
run this again after changing it and commit the result. Crash inputs found by fuzzing
are added to corpus/<target>/ by hand (named regression-*) and are not touched here, nor
are the encoder-* seeds of fuzz_j2k_codestream and fuzz_jbig2: streams of the engine tests'
own JPEG 2000 and JBIG2 encoders (quarnel_image_codec_tests writes them to its artifacts
directory; the JBIG2 ones get the four size bytes fuzz_jbig2 reads first), nor the seeds
written from the engine tests' Type1Font and HostilePages (the Type 1 programs of
fuzz_font and the full-size hostile pages of fuzz_interpret_page, HAND_WRITTEN below).

The JPEG 2000 seeds are written by opj_compress (Debian's libopenjp2-tools), the JPEG
data of the image seeds by pnmtojpeg (netpbm)."""
import os
import shutil
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
HAND_WRITTEN = ("seed-type1-", "seed-amplification-type1-", "seed-amplification-content-named-often",
                "seed-amplification-long-strings", "seed-amplification-long-tj-arrays",
                "seed-amplification-indexed-lookup-inflating-far", "seed-amplification-icc-profile-inflating-far",
                "seed-amplification-sampled-function-inflating-far", "seed-amplification-to-unicode-inflating-far",
                "seed-amplification-content-inflating-far", "seed-amplification-font-file-inflating-far",
                "seed-amplification-image-data-inflating-far")


def pdf_classic(objects, root=1, trailer=b""):
    out = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, root, trailer, xref)
    return out


def stream(dict_entries, data):
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (dict_entries, len(data), data)


def pdf_xref_stream():
    """Catalog, pages and a page in an object stream; content and the table as streams."""
    content = zlib.compress(b"q 1 0 0 1 10 10 cm BT /F1 12 Tf (Hi) Tj ET Q")
    packed = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /MediaBox [0 0 200 300] /Rotate 90 /Contents 4 0 R >>"]
    header = b""
    body = b""
    for n, obj in enumerate(packed, 1):
        header += b"%d %d " % (n, len(body))
        body += obj + b"\n"
    objstm = zlib.compress(header + body)
    out = b"%PDF-1.5\n"
    off4 = len(out)
    out += b"4 0 obj\n" + stream(b"/Filter /FlateDecode", content) + b"\nendobj\n"
    off5 = len(out)
    out += b"5 0 obj\n" + stream(b"/Type /ObjStm /N 3 /First %d /Filter /FlateDecode" % len(header),
                                   objstm) + b"\nendobj\n"
    off6 = len(out)
    rows = b"\x00\x00\x00\xff\xff"
    for i in range(3):
        rows += b"\x02\x00\x05" + bytes([0, i])
    rows += b"\x01" + off4.to_bytes(2, "big") + b"\x00\x00"
    rows += b"\x01" + off5.to_bytes(2, "big") + b"\x00\x00"
    rows += b"\x01" + off6.to_bytes(2, "big") + b"\x00\x00"
    xref = zlib.compress(rows)
    out += b"6 0 obj\n" + stream(
        b"/Type /XRef /Size 7 /W [1 2 2] /Root 1 0 R /Filter /FlateDecode", xref) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % off6
    return out


def pdf_png_xref_stream():
    """A cross-reference stream with a PNG Up predictor, as writers commonly make them."""
    objs = b"%PDF-1.5\n"
    off1 = len(objs)
    objs += b"1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    off2 = len(objs)
    objs += b"2 0 obj << /Type /Pages /Kids [<< /Type /Page /CropBox [10 10 100 100] >>] /Count 1 >> endobj\n"
    off3 = len(objs)
    rows = [bytes([0, 0, 0, 0]), bytes([1]) + off1.to_bytes(2, "big") + b"\x00",
            bytes([1]) + off2.to_bytes(2, "big") + b"\x00", bytes([1]) + off3.to_bytes(2, "big") + b"\x00"]
    raw = b""
    prev = bytes(4)
    for r in rows:
        raw += b"\x02" + bytes((a - b) & 0xFF for a, b in zip(r, prev))
        prev = r
    data = zlib.compress(raw)
    objs += b"3 0 obj\n" + stream(
        b"/Type /XRef /Size 4 /W [1 2 1] /Root 1 0 R /Filter /FlateDecode "
        b"/DecodeParms << /Predictor 12 /Columns 4 >>", data) + b"\nendobj\n"
    objs += b"startxref\n%d\n%%%%EOF\n" % off3
    return objs


def documents():
    yield "classic", pdf_classic([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        b"<< /Type /Page /MediaBox [0 0 612 792] /Contents [4 0 R 6 0 R] >>",
        stream(b"", b"0 0 m 100 100 l S BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q"),
        b"<< /Type /Page /MediaBox [0 0 595 842] /CropBox [10 10 500 500] /Rotate -90 /Contents 6 0 R >>",
        stream(b"/Filter /ASCIIHexDecode", b"71 20 51>"),
    ])
    yield "xref-stream", pdf_xref_stream()
    yield "png-xref-stream", pdf_png_xref_stream()
    yield "self-listing", pdf_classic([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [2 0 R 3 0 R 2 0 R] /Count 1 >>",
        b"<< /Type /Page /Contents 4 0 R >>",
        b"<< /Length 4 0 R >>\nstream\nq Q\nendstream",
    ])
    # A page 700 levels down the tree, its MediaBox given upper-right corner first.
    nodes = [b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (n + 1) for n in range(2, 702)]
    yield "deep-page-tree", pdf_classic([b"<< /Type /Catalog /Pages 2 0 R >>"] + nodes +
                                        [b"<< /Type /Page /MediaBox [612 792 0 0] >>"])
    base = pdf_classic([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Kids [3 0 R] >>", b"<< /MediaBox [0 0 1 1] >>"])
    prev = int(base.rsplit(b"startxref\n", 1)[1].split(b"\n")[0])
    update = b"3 0 obj << /MediaBox [0 0 9 9] >> endobj\n"
    xref = len(base) + len(update)
    yield "incremental", base + update + (
        b"xref\n3 1\n%010d 00000 n \ntrailer << /Size 4 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n"
        % (len(base), prev, xref))


def objects():
    yield "strings", b"(a(b)c) (a\\)b) (\\101) <41 4> <> <zz> (unterminated"
    yield "names", b"/A#42 /A#4 /#FF / /Type/Page"
    yield "numbers", b"-5 +5 1.0 -.5 3. 9223372036854775808 -9223372036854775808 1 0 R 1 0R 12 0 obj"
    yield "dict", b"<< /A 1 /A 2 /B [1 2 R] /C << /D null /E true /F false >> /G ) /H (x) >>"
    yield "nested", b"[" * 300 + b"]" * 300
    yield "comments", b"% comment\r still\n[1 %x\n 2] nullx true"


def content():
    yield "ops", b"q 1 0 0 1 10 20 cm 0.5 g 0 0 m 10 10 l S Q T* d0 ' \" -.5 1e3 3e +7 -"
    yield "strings", b"(a(b)c) <48 65 6C6C 6F> <4G> /Name [1 /F#20x]TJ << /MCID 3 >> BDC EMC"
    yield "inline", b"BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f EI Q ID aEI b\nEIQ ID EI q ID x\x00EI\x00"
    yield "comment-end", b"q % no end of line"


def filters():
    text = b"BT /F1 12 Tf (Hello) Tj ET " * 4
    yield "flate", {"zlib": zlib.compress(text), "raw": zlib.compress(text)[2:-4], "junk": b"not deflate"}
    yield "lzw", {"abab": bytes([0x80, 0x10, 0x48, 0x50, 0x10, 0x38, 0x20, 0x40]), "short": b"\x80\x0b"}
    yield "ascii85", {"hello": b"87cURD]j7BEbo80~>", "z": b"z!!!!!~>", "partial": b"87cU", "junk": b"87\x80"}
    yield "asciihex", {"hello": b"48656C6C6F>", "odd": b"4 8 6>", "junk": b"zz"}
    yield "runlength", {"runs": b"\x02abc\xfez\x80tail", "short": b"\x05\x00q"}


def cmaps():
    head = (b"/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            b"/CMapName /Adobe-Identity-UCS def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n")
    tail = b"endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"
    yield "bfchar", head + b"3 beginbfchar\n<0003> <0020>\n<0024> <00660069>\n<01> <D83DDE00>\nendbfchar\n" + tail
    yield "bfrange", head + (b"2 beginbfrange\n<0000> <00FF> <0000>\n<0100> <0101> <D83DDE00>\n"
                             b"<0200> <0203> [<0041> <0042>\n<0043>]\nendbfrange\n") + tail
    yield "crlf", head.replace(b"\n", b"\r\n") + b"1 beginbfchar\r\n<20> <3042>\r\nendbfchar\r\n" + tail
    yield "odd", b"beginbfrange\n<FF00> <FFFFFFFF> <0041>\n<1> <2> [<> <D83D> <DC00> <01F600>\nbeginbfchar\n<0000000041> <4>\n"


def ccitt():
    """Fax data behind the target's header: width (2 bytes), height (1), K choice (2)."""
    def bits(text):
        text = "".join(c for c in text if c in "01")
        text += "0" * (-len(text) % 8)
        return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))

    def head(width, height, k):
        return width.to_bytes(2, "big") + bytes([height]) + (k + 1).to_bytes(2, "big")

    eol = "000000000001"
    row8 = "1000 11 1000"  # white 3, black 2, white 3
    yield "rows", head(8, 3, 0) + bits(eol + row8 + "0000" + eol + row8 + eol * 6)
    yield "mixed", head(8, 3, 2) + bits(eol + "1" + row8 + eol + "0" + eol + "1" + row8)
    yield "long-runs", head(1800, 2, 0) + bits("010011011 00110101 0000001100101 0000110111 11011 10011"
                                               + "00000001000 10011")
    yield "group4", head(100, 4, -1) + bits("1" * 40)
def truetype(glyphs):
    """A TrueType font of the given glyf records (glyph 0 first), mapping "A" and "x" to
    glyph 1: the tables FreeType needs to load it and draw outlines, nothing more."""
    import struct
    num = len(glyphs)
    glyf, loca = b"", []
    for g in glyphs:
        loca.append(len(glyf) // 2)
        glyf += g + b"\0" * (len(g) % 2)
    loca.append(len(glyf) // 2)
    segments = [(0x41, 0x41), (0x78, 0x78), (0xFFFF, 0xFFFF)]
    seg2 = len(segments) * 2
    cmap4 = struct.pack(">HHHHHHH", 4, 16 + 8 * len(segments), 0, seg2, 4, 1, seg2 - 4)
    cmap4 += b"".join(struct.pack(">H", e) for _, e in segments) + b"\0\0"
    cmap4 += b"".join(struct.pack(">H", s) for s, _ in segments)
    cmap4 += b"".join(struct.pack(">H", (1 - s) & 0xFFFF if s != 0xFFFF else 1) for s, _ in segments)
    cmap4 += b"\0\0" * len(segments)
    tables = {
        b"cmap": struct.pack(">HHHHI", 0, 1, 3, 1, 12) + cmap4,
        b"glyf": glyf,
        b"head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0x000B, 1000, 0, 0,
                             0, -200, 1000, 800, 0, 8, 2, 0, 0),
        b"hhea": struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, 1000, 0, 0, 1000, 1, 0, 0,
                             0, 0, 0, 0, 0, num),
        b"hmtx": struct.pack(">hh", 600, 0) * num,
        b"loca": b"".join(struct.pack(">H", o) for o in loca),
        b"maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x10000, num, 16, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0),
        b"name": struct.pack(">HHH", 0, 0, 6),
        b"post": struct.pack(">IIhhIIIII", 0x30000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    out = struct.pack(">IHHHH", 0x10000, len(tables), 128, 3, len(tables) * 16 - 128)
    offset = 12 + 16 * len(tables)
    body = b""
    for tag in sorted(tables):
        data = tables[tag] + b"\0" * (-len(tables[tag]) % 4)
        out += struct.pack(">4sIII", tag, 0, offset + len(body), len(tables[tag]))
        body += data
    return out + body


def cff(glyphs, subrs):
    """A bare CFF font of the given Type 2 charstrings (glyph 0 first) and local
    subroutines, with the ISOAdobe charset and the standard encoding."""
    import struct

    def index(items):
        if not items:
            return b"\0\0"
        out, offset = struct.pack(">HBI", len(items), 4, 1), 1
        for item in items:
            offset += len(item)
            out += struct.pack(">I", offset)
        return out + b"".join(items)

    def num(v):
        return b"\x1d" + struct.pack(">i", v)

    header, names, strings, gsubrs = b"\x01\x00\x04\x04", index([b"T"]), index([]), index([])
    private = num(6) + b"\x13"
    top_size = len(index([num(0) + b"\x11" + num(0) + num(0) + b"\x12"]))
    start = len(header) + len(names) + top_size + len(strings) + len(gsubrs)
    charstrings = index(glyphs)
    top = num(start) + b"\x11" + num(len(private)) + num(start + len(charstrings)) + b"\x12"
    return header + names + index([top]) + strings + gsubrs + charstrings + private + index(subrs)


def cff_number(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    return b"\x1c" + v.to_bytes(2, "big", signed=True)


def cff_fan_out(wide, deep):
    """A glyph calling subroutine 0 wide times, each subroutine calling the next wide times,
    deep subroutines in all: wide^deep calls of the last one, which draws two lines."""
    calls = lambda i: (cff_number(i - 107) + b"\x0a") * wide
    glyphs = [cff_number(0) + b"\x0e", cff_number(0) * 2 + b"\x15" + calls(0) + b"\x0e"]
    subrs = [calls(level + 1) + b"\x0b" for level in range(deep - 1)]
    subrs.append(cff_number(10) * 2 + b"\x05" + cff_number(-10) * 2 + b"\x05" + b"\x0b")
    return cff(glyphs, subrs)


def fonts():
    import struct
    # A square of four on-curve points, and a shape of two contours with off-curve points.
    square = struct.pack(">hhhhhHH", 1, 100, 0, 500, 700, 3, 0) + b"\x01" * 4 + struct.pack(
        ">hhhhhhhh", 100, 0, 400, 0, 0, 700, 0, -700)
    curves = struct.pack(">hhhhhHHH", 2, 0, -100, 900, 800, 2, 5, 0) + bytes([1, 0, 1, 1, 0, 1]) + struct.pack(
        ">hhhhhhhhhhhh", 0, 450, 450, 200, 0, -200, 0, 800, -100, -400, 0, 500)
    yield "square", truetype([b"", square])
    yield "curves", truetype([b"", curves, square])
    yield "cut", truetype([b"", square])[:120]
    # Charstrings through subroutines: 27 calls, and 3^12 (past the walk's bounds).
    yield "cff-subroutines", cff_fan_out(3, 3)
    yield "cff-fan-out", cff_fan_out(3, 12)


def resources():
    """Pages whose resources reach every section: fonts (with a program that does not
    parse), XObjects, shadings, patterns, ExtGStates with a soft mask, colour spaces."""
    font_file = stream(b"", b"\x00\x01\x00\x00 not quite a font")
    to_unicode = stream(b"", b"1 beginbfchar\n<01> <0041>\nendbfchar\n1 beginbfrange\n<10> <20> <0061>\nendbfrange")
    yield "all-sections", pdf_classic([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 12 0 R] /Count 2 >>",
        b"<< /Type /Page /MediaBox [0 0 100 100] /Resources 4 0 R >>",
        b"<< /Font << /F1 5 0 R /F2 << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts 8 0 R >> "
        b"/F3 << /Subtype /Type1 /ToUnicode /Identity-H >> /F4 7 >> "
        b"/XObject << /Im 9 0 R /Fm << /Subtype /Form >> >> "
        b"/Shading << /Sh << /ShadingType 3 /Coords [0 0 0 0 0 50] /Function << /C0 [1 0 0] /C1 [0 0 1] >> >> "
        b"/Mesh 10 0 R >> "
        b"/Pattern << /P1 << /PatternType 1 /XStep 5 /YStep 5 /BBox [0 0 5 5] /Matrix [1 0 0 1 0 0] >> "
        b"/P2 << /PatternType 2 /Shading << /ShadingType 2 /Coords [0 0 1 0] /Function << >> >> >> >> "
        b"/ExtGState << /G1 << /ca 0.5 /CA 2 /BM /Multiply /SMask << /S /Luminosity /G 11 0 R /BC [1 1 1] >> >> "
        b"/G2 << /BM [/Screen] /SMask /None >> >> "
        b"/ColorSpace << /CS0 [/ICCBased 11 0 R] /CS1 /DeviceN /CS2 [/Indexed /DeviceRGB 1 <000000ffffff>] >> >>",
        b"<< /Type /Font /Subtype /TrueType /FontDescriptor << /FontFile2 6 0 R /FontFile3 6 0 R >> "
        b"/ToUnicode 13 0 R >>",
        font_file,
        b"<< /FontFile 6 0 R >>",
        b"[<< /Subtype /CIDFontType2 /FontDescriptor 7 0 R >>]",
        stream(b"/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x80"),
        stream(b"/ShadingType 5 /VerticesPerRow 2 /BitsPerCoordinate 8 /BitsPerComponent 8 "
               b"/Decode [0 100 0 100 0 1] /Function << /C0 [0] /C1 [1] >>",
               bytes([0, 0, 0, 100, 0, 128, 0, 100, 200, 100, 100, 255])),
        stream(b"/BBox [0 0 10 10] /N 3", b"0 0 10 10 re f"),
        b"<< /Type /Page /MediaBox [0 0 10 10] /Resources << /Font 5 0 R /XObject 99 0 R >> >>",
        to_unicode,
    ])


def raster():
    """Header: pixmap kind, blend mode, paint (4 bytes), matrix, scale and band top as
    numbers (2 bytes, or 0xFF and a raw double), then a segment count, segments
    (kind byte and numbers), the clip rule, the Extend bits and shading geometry."""
    def num(value):
        raw = int(value * 256) & 0xFFFF
        return raw.to_bytes(2, "big")

    def raw_double(text):
        import struct
        return b"\xff" + struct.pack(">d", float(text))

    head = b"\x00\x01" + bytes([200, 100, 0, 150]) + num(1) + num(0) + num(0) + num(-1) + num(0) + num(0)
    head += num(1) + num(0)
    square = bytes([5, 0]) + num(2) + num(2) + b"\x01" + num(20) + num(3) + b"\x02" + num(22) + num(8) + num(18) \
        + num(14) + num(4) + num(12) + b"\x03" + b"\x04" + num(5) + num(5) + num(6) + num(6)
    tail = b"\x01\x0f" + num(0) + num(0) + num(24) + num(0) + num(12) + num(8) + num(0) + num(12) + num(8) + num(9) \
        + num(0) + num(0) + num(24) + num(0) + num(0) + num(16)
    yield "shapes", head + square + tail
    yield "non-finite", head + bytes([3, 1]) + raw_double("nan") + num(4) + b"\x01" + raw_double("inf") \
        + raw_double("-inf") + b"\x04" + raw_double("1e300") + num(0) + num(3) + raw_double("nan") + tail
    yield "far-triangle", head + bytes([0]) + b"\x00\x00" + num(0) * 12 + raw_double("-1e9") + raw_double("-1e9") \
        + raw_double("1e9") + raw_double("-1e9") + num(0) + raw_double("1e9")
def j2k_codestreams():
    """Small codestreams from opj_compress: gray and colour, reversible and irreversible,
    with precincts, SOP and EPH markers, tiles, layers and a comment."""
    w, h = 24, 16
    gray = b"P5\n%d %d\n255\n" % (w, h) + bytes((x * 9 + y * 5) % 256 for y in range(h) for x in range(w))
    rgb = b"P6\n%d %d\n255\n" % (w, h) + bytes(
        (x * 9 + y * 5 + c * 70) % 256 for y in range(h) for x in range(w) for c in range(3))
    cmyk = bytes((i * 13) % 256 for i in range(w * h * 4))
    cases = [
        ("gray-53", gray, "pgm", ["-n", "3"]),
        ("gray-97-layers", gray, "pgm", ["-n", "2", "-I", "-r", "20,5", "-b", "8,8", "-C", "seed"]),
        ("gray-sop-eph-tiles", gray, "pgm", ["-n", "2", "-SOP", "-EPH", "-t", "16,8", "-p", "RPCL"]),
        ("rgb-53", rgb, "ppm", ["-n", "3", "-c", "[16,16]"]),
        ("rgb-97", rgb, "ppm", ["-n", "2", "-I", "-mct", "0"]),
        ("cmyk", cmyk, "raw", ["-F", "%d,%d,4,8,u" % (w, h), "-n", "2"]),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, image, ext, options in cases:
            src = os.path.join(tmp, name + "." + ext)
            out = os.path.join(tmp, name + ".j2k")
            with open(src, "wb") as f:
                f.write(image)
            subprocess.run(["opj_compress", "-i", src, "-o", out] + options, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(out, "rb") as f:
                yield name, f.read()


def interpret_page():
    """One-page files for the interpreter: every operator family, forms that nest and
    cycle, shadings of each type (mesh streams included), patterns, ExtGStates with soft
    masks, and embedded fonts (a simple TrueType font and a glyph-id Type0 font)."""
    import struct
    box = struct.pack(">hhhhhHH", 1, 50, 0, 550, 700, 3, 0) + b"\x01" * 4 \
        + struct.pack(">hhhh", 50, 500, 0, -500) + struct.pack(">hhhh", 0, 0, 700, 0)
    font = stream(b"/Filter /FlateDecode", zlib.compress(truetype([b"", box])))
    to_unicode = stream(b"", b"1 beginbfchar\n<0001> <0041>\nendbfchar")
    mesh_bits = b"/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1] " \
                b"/Function << /C0 [0] /C1 [1] >> /ColorSpace /DeviceGray"
    shadings = (
        b"/S1 << /ShadingType 1 /Function << /C0 [0] /C1 [1] >> >> "
        b"/S2 << /ShadingType 2 /Coords [0 0 100 0] /Function << /C0 [1 0 0] /C1 [0 0 1] >> /Extend [true false] >> "
        b"/S3 << /ShadingType 3 /Coords [50 50 0 50 50 40] /Function << /C0 [1 0 0] /C1 [0 0 1] >> >> "
        b"/S4 10 0 R /S5 11 0 R /S6 12 0 R /S7 13 0 R")
    resources = (
        b"<< /Font << /F1 << /Type /Font /Subtype /TrueType /FontDescriptor << /FontFile2 5 0 R >> >> "
        b"/F2 << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /FontDescriptor << /FontFile2 5 0 R >> >>] "
        b"/ToUnicode 6 0 R >> "
        b"/F3 << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /FontDescriptor << /FontFile2 5 0 R >> >>] >> >> "
        b"/XObject << /Fm1 7 0 R /Fm2 8 0 R /Self 9 0 R /Im 14 0 R >> "
        b"/Shading << " + shadings + b" >> "
        b"/Pattern << /P1 << /PatternType 1 /PaintType 1 /XStep 5 /YStep 5 /BBox [0 0 5 5] >> "
        b"/P2 << /PatternType 2 /Shading << /ShadingType 2 /Coords [0 0 1 0] /Function << /C0 [0] /C1 [1] >> >> >> "
        b"/P3 15 0 R >> "
        b"/ExtGState << /G1 << /ca 0.5 /CA 2 /BM /Multiply /SMask << /S /Luminosity /G 8 0 R /BC [1] >> >> "
        b"/G2 << /ca 0.25 >> /G3 << /SMask /None /BM /Screen >> >> "
        b"/ColorSpace << /CS0 /DeviceRGB /CS1 [/ICCBased 16 0 R] /CS2 [/Indexed /DeviceRGB 1 <000000ffffff>] "
        b"/CS3 [/Pattern /DeviceRGB] /CS4 [/Lab << /WhitePoint [0.95 1 1.09] >>] "
        b"/CS5 [/Separation /Spot /DeviceCMYK << /C0 [0 0 0 0] /C1 [0 1 1 0] >>] >> >>")

    def page(content):
        return pdf_classic([
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /MediaBox [0 0 200 200] /Resources 4 0 R /Contents 17 0 R >>",
            resources,
            font,
            to_unicode,
            stream(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b"q 0 0 5 5 re W n /Fm2 Do 1 0 0 rg f Q"),
            stream(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]",
                   b"BT /F1 5 Tf (in form) Tj ET 0 0 m 3 3 l S /Fm1 Do"),
            stream(b"/Subtype /Form", b"/Self Do 2 2 m 4 4 l W n"),
            stream(b"/ShadingType 4 " + mesh_bits, bytes([0, 0, 0, 0, 0, 100, 0, 128, 0, 0, 100, 255])),
            stream(b"/ShadingType 5 /VerticesPerRow 2 " + mesh_bits.replace(b"/BitsPerFlag 8 ", b""),
                   bytes([0, 0, 0, 100, 0, 128, 0, 100, 200, 100, 100, 255])),
            stream(b"/ShadingType 6 " + mesh_bits, bytes([0]) + bytes(range(0, 96, 4)) + bytes([0, 80, 160, 255])),
            stream(b"/ShadingType 7 " + mesh_bits, bytes([0]) + bytes(range(0, 96, 3)) + bytes([0, 80, 160, 255])),
            stream(b"/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                   b"\xff\x00\x00\x00\xff\x00"),
            stream(b"/PatternType 1 /PaintType 2 /TilingType 1 /XStep 4 /YStep 4 /BBox [0 0 4 4]",
                   b"0 0 2 2 re f /P3 scn 0 0 1 1 re f"),
            stream(b"/N 3", b"not an ICC profile"),
            stream(b"", content),
        ])

    yield "graphics", page(
        b"q 2 0 0 2 10 10 cm 3 w 1 J 2 j [3 1] 0 d 4 M /G1 gs 10 20 m 30 40 l 1 2 3 4 5 6 c 7 8 9 10 v "
        b"11 12 13 14 y h 0 0 50 50 re W n W* n q Q Q Q cm 20 m xyz 1 2 3 SC 4 sc /Tag BMC EMC /G2 gs /G3 gs "
        b"/Missing gs (str) gs BX EX ri i")
    yield "paint-colour", page(
        b"0 0 10 10 re f 0 0 m 5 5 l S s F f* B B* b b* n 0.2 0.4 0.6 rg 0.5 G 1 0 0 0 k 0 1 0 RG 0 0 0 1 K "
        b"0.3 g /CS0 cs 0.2 0.4 0.6 scn /CS1 CS 0.1 0.2 0.3 SCN /CS2 cs 1 scn /CS4 cs 50 scn /CS5 cs 1 sc "
        b"/Pattern cs /P1 scn 0 0 9 9 re B /CS3 cs 1 0 0 /P3 scn 0 0 9 9 re f /P2 scn 0 0 9 9 re b /P9 scn f "
        b"/Bad cs 1 scn /S1 sh /S2 sh /S3 sh /S4 sh /S5 sh /S6 sh /S7 sh /None sh sh /Im Do "
        b"BI /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx ID ff000000ff00> EI BI /W 1 /H 1 /CS /G /D [1 0] ID \x80 EI")
    yield "forms", page(b"/Fm1 Do /Self Do q 0.5 0 0 0.5 0 0 cm /Fm2 Do Q /Im Do /Nope Do (Fm1) Do Do")
    yield "text", page(
        b"BT /F1 12 Tf 14 TL 10 180 Td (Hello) Tj T* [(A) -500 (B) 120 (C)] TJ (line) ' 1 2 (spaced) \" "
        b"1 0 0 1 20 100 Tm 0 -1 Td 2 Tc 3 Tw 90 Tz 1 Ts 3 Tr /F2 10 Tf <0001> Tj /F3 0.5 Tf <002411> Tj "
        b"/Missing 9 Tf () Tj (  ) Tj 5 6 TD ET ET Tj TJ")
    # A glyph-id font over a CFF program: one glyph through 27 subroutine calls, one
    # through 3^12, at two sizes.
    fonts_of = {b"A": cff_fan_out(3, 3), b"B": cff_fan_out(3, 12)}
    yield "cff-text", pdf_classic([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /MediaBox [0 0 200 200] /Resources << /Font << /A 4 0 R /B 5 0 R >> >> /Contents 8 0 R >>",
        b"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /FontDescriptor << /FontFile3 6 0 R >> >>] >>",
        b"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /FontDescriptor << /FontFile3 7 0 R >> >>] >>",
        stream(b"/Subtype /Type1C", fonts_of[b"A"]),
        stream(b"/Subtype /Type1C", fonts_of[b"B"]),
        stream(b"", b"BT /A 10 Tf <00010001> Tj /B 10 Tf <0001> Tj /A 20 Tf <0001> Tj /B 20 Tf <0001> Tj ET"),
    ])


def amplification_pages():
    """Pages that once built or ran far more than they hold, scaled down to run in the
    fuzzer's time (the engine's amplification tests hold them at full size): q Q pairs and
    empty clips multiplied by forms, inline images at a zero matrix, a form of line widths
    drawn often, forms ten wide and five deep, an inline image of many keys drawn often."""
    form = b"/Type /XObject /Subtype /Form /BBox [0 0 200 200]"

    def page(content, forms):
        names = b"".join(b"/%s %d 0 R " % (name, 4 + i) for i, (name, _) in enumerate(forms))
        objects = [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /MediaBox [0 0 200 200] /Resources << /XObject << %s >> >> /Contents %d 0 R >>"
            % (names, 4 + len(forms)),
        ]
        for _, data in forms:
            objects.append(stream(form + b" /Filter /FlateDecode", zlib.compress(data)))
        objects.append(stream(b"/Filter /FlateDecode", zlib.compress(b"0 0 1 rg 0 0 200 200 re f " + content)))
        return pdf_classic(objects)

    yield "save-restore-pairs", page(b"/B Do " * 20, [(b"A", b"q Q " * 200), (b"B", b"/A Do " * 20)])
    yield "empty-clips", page(b"/B Do " * 20, [(b"A", b"q W n Q " * 200), (b"B", b"/A Do " * 20)])
    yield "inline-images-zero-matrix", page(
        b"/F Do " * 50, [(b"F", b"0 0 0 0 0 0 cm " + b"BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI " * 200)])
    yield "line-widths-drawn-often", page(b"/F Do " * 50, [(b"F", b"1 w " * 5000)])
    yield "forms-ten-wide-five-deep", page(
        b"/F1 Do", [(b"F%d" % level, b"/F%d Do " % (level + 1) * 10) for level in range(1, 5)]
        + [(b"F5", b"1 w " * 20)])
    yield "inline-image-many-keys", page(
        b"/F Do " * 100,
        [(b"F", b"BI /W 1 /H 1 /BPC 8 /CS /G " + b"".join(b"/K%d 1 " % i for i in range(2048)) + b"ID a EI")])


def image_pages():
    """One-page files whose images take each decoding path: inline images of raw gray,
    RGB, CMYK, 1-bit, 4-bit, Lab, embedded-profile and hex-filtered samples, DCT, CCITT,
    JBIG2 (file and embedded) and JPEG 2000 data, and Indexed image XObjects (an inline
    dictionary cannot hold the colour-space array)."""
    w, h = 16, 8
    with tempfile.TemporaryDirectory() as tmp:
        def run(args, data, ext):
            src = os.path.join(tmp, "in." + ext)
            with open(src, "wb") as f:
                f.write(data)
            out = subprocess.run(args + [src], check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            return out.stdout
        rgb = b"P6\n%d %d\n255\n" % (w, h) + bytes((x * 16 + c * 80) % 256 for y in range(h) for x in range(w)
                                                     for c in range(3))
        gray = b"P5\n%d %d\n255\n" % (w, h) + bytes((x * 16 + y * 8) % 256 for y in range(h) for x in range(w))
        jpeg_rgb = run(["pnmtojpeg"], rgb, "ppm")
        jpeg_gray = run(["pnmtojpeg", "--progressive"], gray, "pgm")
        j2k = os.path.join(tmp, "out.j2k")
        src = os.path.join(tmp, "in.pgm")
        with open(src, "wb") as f:
            f.write(gray)
        subprocess.run(["opj_compress", "-i", src, "-o", j2k, "-n", "2"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(j2k, "rb") as f:
            jpx = f.read()
    jbig2_dir = os.path.join(HERE, "corpus", "fuzz_jbig2")
    with open(os.path.join(jbig2_dir, "encoder-t0"), "rb") as f:
        jbig2_file = f.read()[4:]  # 37 x 23
    with open(os.path.join(jbig2_dir, "encoder-t0-embedded"), "rb") as f:
        jbig2_embedded = f.read()[4:]
    ccitt_rows = next(data for name, data in ccitt() if name == "rows")[5:]  # 8 x 3, K 0

    def page(content):
        return pdf_classic([
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /MediaBox [0 0 200 200] /Resources << /XObject << /I8 4 0 R /I4 5 0 R /I1 6 0 R >> >> "
            b"/Contents 7 0 R >>",
            stream(b"/Subtype /Image /Width 3 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>]",
                   b"\x00\x01\x02\x01\x00"),
            stream(b"/Subtype /Image /Width 3 /Height 1 /BitsPerComponent 4 "
                   b"/ColorSpace [/Indexed /DeviceRGB 2 8 0 R]", b"\x01\x20"),
            stream(b"/Subtype /Image /Width 9 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed /G 1 <00ff>]",
                   b"\x81\x80"),
            stream(b"", content),
            stream(b"", b"\x0a\x14\x1e\x28\x32\x3c"),
        ])

    def draw(x, y, image):
        return b"q 20 0 0 20 %d %d cm " % (x, y) + image + b" Q\n"

    yield "images-raw", page(
        draw(0, 0, b"BI /W 3 /H 2 /CS /G ID \x00\x40\x80\xc0\xff\x20 EI")
        + draw(20, 0, b"BI /W 2 /H 1 /CS /RGB /BPC 8 ID \xff\x00\x00\x00\xff\x00 EI")
        + draw(40, 0, b"BI /W 2 /H 1 /CS /CMYK ID \x00\x00\x00\xff\x80\x00\x00\x00 EI")
        + draw(60, 0, b"BI /W 10 /H 2 /BPC 1 /D [1 0] ID \xa5\x7f\x00\xc0 EI")
        + draw(80, 0, b"BI /W 3 /H 2 /BPC 4 ID \x0f\xf0\xf0\x0f EI")
        + draw(100, 0, b"BI /W 2 /H 1 /CS /Lab ID \xff\x80\x80\x00\x80\x80 EI")
        + draw(120, 0, b"BI /W 1 /H 1 /_ICCProfile (not a profile) /_ICCN 259 ID \x10\x20\x30 EI")
        + draw(140, 0, b"BI /W 2 /H 1 /CS /G /F /AHx ID ff00> EI")
        + draw(160, 0, b"BI /W 1 /H 1 /F [/AHx] ID \x80 EI")
        + draw(0, 40, b"BI /W 1 /H 1 /IM true ID \x80 EI")
        + draw(20, 40, b"/I8 Do") + draw(40, 40, b"/I4 Do") + draw(60, 40, b"/I1 Do"))
    yield "images-dct", page(
        draw(0, 0, b"BI /W 16 /H 8 /F /DCT ID " + jpeg_rgb + b" EI")
        + draw(40, 0, b"BI /W 1 /H 1 /F /DCT ID " + jpeg_gray + b" EI"))
    yield "images-bilevel", page(
        draw(0, 0, b"BI /W 8 /H 3 /F /CCF /BPC 1 ID " + ccitt_rows + b" EI")
        + draw(40, 0, b"BI /W 37 /H 23 /F /JBIG2Decode ID " + jbig2_file + b" EI")
        + draw(80, 0, b"BI /W 37 /H 23 /F /JBIG2Decode ID " + jbig2_embedded + b" EI"))
    yield "images-jpx", page(draw(0, 0, b"BI /W 16 /H 8 /F /JPXDecode ID " + jpx + b" EI"))


def functions():
    """A function dictionary followed by its stream data: one of each type, a stitching
    function with nested parts and a calculator program using most operators."""
    yield "exponential", b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [1 0 0] /N 2 >>"
    yield "sampled-8", b"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] >>\n" + bytes(range(8))
    yield "sampled-16", (b"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 16 "
                         b"/Encode [0 2] /Decode [1 0] >>\n\xff\xff\x80\x00\x12")
    yield "sampled-12", b"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 12 >>\n" + bytes(6)
    yield "stitching", (b"<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.6] /Encode [0 1 1 0 0 1] /Functions ["
                        b"<< /FunctionType 2 /C0 [0] /C1 [1] >> << /FunctionType 3 /Functions [<< /N 3 >>] >> "
                        b"<< /FunctionType 2 /C0 [1] /C1 [0] >>] >>")
    yield "calculator", (b"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>\n"
                         b"{ dup 0.5 gt { 1 } { 0 } ifelse 2 copy exch pop 3 1 roll 1 index add 7 2 idiv "
                         b"2 3 exp sqrt sin cos 1 atan ln log abs neg floor ceiling round truncate 3 mod "
                         b"1 2 bitshift 1 eq 0 ne and true or false xor not 4 div 2 mul 1 sub 0 ge 1 le "
                         b"0 gt 1 lt pop }")


def drawn_as_given_pages():
    """A small page per construct that the engine draws as the file says or notes as not
    drawn so: palettes and masks, Decode arrays and sample depths, ICC profiles and their
    alternates, fill rules, optional content, ExtGState keys and blend modes, forms with their
    BBox, Matrix and resources, patterns and shadings, inline images, encodings and widths."""

    def page(content, resources=b"<< >>", extra=(), catalog=b"", page_extra=b""):
        objects = [
            b"<< /Type /Catalog /Pages 2 0 R %s >>" % catalog,
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /MediaBox [0 0 100 100] /Resources %s /Contents %d 0 R%s >>"
            % (resources, 4 + len(extra), page_extra),
        ]
        objects += list(extra)
        objects.append(stream(b"", content))
        return pdf_classic(objects)

    def image(dict_entries, data, before=b""):
        return page(before + b"q 100 0 0 100 0 0 cm /Im Do Q", b"<< /XObject << /Im 4 0 R >> >>",
                    [stream(b"/Type /XObject /Subtype /Image " + dict_entries, data)])

    frame = b"10 10 m 10 90 l 90 90 l 90 10 l h 30 30 m 70 30 l 70 70 l 30 70 l h "
    yield "indexed-lookup-stream", page(
        b"q 100 0 0 100 0 0 cm /Im Do Q", b"<< /XObject << /Im 5 0 R >> >>",
        [stream(b"", b"\xff\x00\x00\x00\x00\xff"),
         stream(b"/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                b"/ColorSpace [/Indexed /DeviceCMYK 1 4 0 R] /Decode [1 0]", b"\x00\x01")])
    yield "image-mask-decode", image(b"/Width 2 /Height 2 /ImageMask true /Decode [1 0]", b"\x40\x80", b"1 0 0 rg ")
    yield "image-16-bit-decode", image(b"/Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB "
                                       b"/Decode [1 0 0 1 0 0.5]", b"\xff\xff\x00\x00\x00\x00\x00\x00\x80\x00\xff\xff")
    yield "image-4-bit-rgb", image(b"/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace /DeviceRGB", b"\xf0\x0f\x80")
    yield "icc-alternate", page(
        b"/Cs cs 0 0.5 0 scn 0 0 50 50 re f q 100 0 0 100 0 0 cm /Im Do Q",
        b"<< /ColorSpace << /Cs [/ICCBased 4 0 R] >> /XObject << /Im 5 0 R >> >>",
        [stream(b"/N 3 /Alternate /DeviceRGB", b"not a profile"),
         stream(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased 4 0 R] "
                b"/SMask 4 0 R /Mask [0 10 0 10 0 10]", b"\x80\x10\x10")])
    yield "fill-rules", page(frame + b"f* " + frame + b"f 0.5 0 0 0.5 0 0 cm " + frame + b"B*")
    yield "optional-content", page(
        b"/OC /Oc BDC 10 10 80 80 re f /Fm Do EMC /OC /Md BDC 1 g 0 0 9 9 re f EMC /Fm Do",
        b"<< /Properties << /Oc 4 0 R /Md 5 0 R >> /XObject << /Fm 6 0 R >> >>",
        [b"<< /Type /OCG /Name (G) >>", b"<< /Type /OCMD /OCGs [4 0 R] /P /AllOff /VE [/Not 4 0 R] >>",
         stream(b"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /OC 4 0 R", b"0 0 100 100 re f")],
        b"/OCProperties << /OCGs [4 0 R] /D << /BaseState /OFF /ON [] >> >>")
    yield "ext-gstate-keys", page(
        b"/G gs 10 50 m 90 50 l 90 80 l S /H gs 0 0 10 10 re f",
        b"<< /ExtGState << /G << /LW 20 /LC 1 /LJ 2 /D [[3 1] 0] /BM [/Screen /Normal] /TR /Identity >> "
        b"/H << /BM /Hue /AIS true /Font [4 0 R 12] /TR2 << >> /SMask << /S /Luminosity /BC [1] /G 5 0 R /TR 6 0 R >> >> >> >>",
        [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 0 0]", b"0.5 g 0 0 50 50 re f"),
         b"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"])
    yield "forms-bbox-matrix-resources", page(
        b"0.5 0 0 0.5 10 10 cm /Fm Do", b"<< /XObject << /Fm 4 0 R >> >>",
        [stream(b"/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Matrix [2 0 0 2 10 10] /Group << /S /Transparency "
                b"/I true /K false >> /Resources << /ExtGState << /A << /ca 0.5 /BM /Multiply >> >> /XObject << /In 5 0 R >> >>",
                b"/A gs 0 0 1 rg 0 0 100 100 re f /In Do"),
         stream(b"/Type /XObject /Subtype /Form /BBox [0 0 5 5] /PTEX.FileName (x.pdf) /Ref << >>", b"1 0 0 rg 0 0 5 5 re f")])
    yield "patterns-and-shadings", page(
        b"0.5 0 0 0.5 0 0 cm /Pattern cs /P scn 0 0 200 200 re f /Q scn 0 0 50 50 re f /Sh sh",
        b"<< /Pattern << /P 4 0 R /Q 5 0 R >> /Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB "
        b"/Coords [50 50 0 50 50 40] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 2.5 >> "
        b"/Extend [true false] >> >> >>",
        [stream(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [0 1 -1 0 5 5] "
                b"/Resources << /ExtGState << /W << /LW 3 >> >> >>", b"/W gs 1 0 0 rg 0 0 10 10 re f"),
         b"<< /PatternType 2 /Matrix [1 0 0 1 5 5] /Shading << /ShadingType 2 /ColorSpace [/Separation /S /DeviceGray "
         b"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] /Coords [0 0 100 0] /Function << /FunctionType 3 "
         b"/Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] /Bounds [] /Encode [1 0] >> >> >>"])
    yield "inline-images", page(
        b"q 100 0 0 50 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /RGB /F [/AHx /Fl] ID "
        + zlib.compress(b"\xff\x00\x00\x00\x80\x00").hex().encode() + b"> EI Q "
        b"q 50 0 0 50 0 50 cm BI /W 8 /H 8 /BPC 1 /CS /G /F /CCF /DP << /K -1 /Columns 8 >> ID \x26\xa0\x00\x10\x01 EI Q "
        b"q 10 0 0 10 80 80 cm BI /IM true /W 2 /H 2 /D [1 0] ID \x40\x80 EI Q")
    yield "text-encodings-and-widths", page(
        b"BT /F1 12 Tf 2 Tc 1 Tw 90 Tz 3 Ts 10 50 Td [(AB\001 ) -300 (C)] TJ /F2 10 Tf 0 1 -1 0 50 10 Tm <0001> Tj "
        b"1 Tr /F1 8 Tf (x) ' ET /OC << /Type /OCMD >> BDC /Span << /ActualText (fi) >> BDC EMC EMC",
        b"<< /Font << /F1 4 0 R /F2 5 0 R >> >>",
        [b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /FirstChar 32 /LastChar 67 /Widths [250 0 0 0 0 0 0 0 0 "
         b"0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 722 667 667] /Encoding << /BaseEncoding /WinAnsiEncoding "
         b"/Differences [1 /fi 66 /B] >> >>",
         b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /DescendantFonts [<< /Type /Font "
         b"/Subtype /CIDFontType2 /DW 500 /W [1 [600] 2 5 700] /CIDToGIDMap 6 0 R >>] >>",
         stream(b"", b"\x00\x00\x00\x05")])
    yield "images-off-the-page", image(b"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x00\xff",
                                       b"q 50 0 0 50 -60 20 cm /Im Do Q q 50 0 0 50 110 20 cm /Im Do Q "
                                       b"q 50 0 0 50 20 -60 cm /Im Do Q ")
    yield "forms-one-name-many-objects", page(
        b"/Fm0 Do /Pattern cs /P scn 0 0 100 100 re f", b"<< /XObject << /Fm0 4 0 R >> /Pattern << /P 6 0 R >> >>",
        [stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Fm0 5 0 R /Self 4 0 R >> >>",
                b"/Fm0 Do /Self Do"),
         stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100]", b"0 0 1 rg 20 20 60 60 re f"),
         stream(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 /YStep 50 "
                b"/Resources << /Pattern << /P 7 0 R >> >>", b"/Pattern cs /P scn 0 0 50 50 re f"),
         stream(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 25 25] /XStep 25 /YStep 25 /Resources 99 0 R",
                b"/Fm0 Do 1 0 0 rg 0 0 15 15 re f")])
    yield "annotations", page(
        b"0 0 10 10 re W n", b"<< >>",
        [b"<< /Type /Annot /Subtype /Stamp /Rect [10 10 60 90] /AP << /N 7 0 R >> >>",
         b"<< /Type /Annot /Subtype /Widget /Rect [20 20 80 80] /AS /On /AP << /N << /On 7 0 R /Off 8 0 R >> >> /F 4 >>",
         b"<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] /F 2 /AP << /N 8 0 R >> >>",
         stream(b"/Type /XObject /Subtype /Form /BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]", b"0 0 1 rg 0 0 10 10 re f"),
         stream(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b"1 0 0 rg 0 0 10 10 re f")],
        b"/AcroForm << /Fields [] >>", b" /Annots [4 0 R 5 0 R 6 0 R]")
    yield "composite-font-widths", page(
        b"BT /F1 30 Tf 5 40 Td <00250024> Tj /F2 30 Tf <00250024> Tj ET", b"<< /Font << /F1 4 0 R /F2 5 0 R >> >>",
        [b"<< /Type /Font /Subtype /Type0 /BaseFont /D /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
         b"/Subtype /CIDFontType2 /DW 700 /W [30 40 100 36 [1500] 38 39 900 36 [2000]] >>] >>",
         b"<< /Type /Font /Subtype /Type0 /BaseFont /D /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
         b"/Subtype /CIDFontType2 /W [/Bad 37 [2000] -1 [5] 3 4 /X 50 60] >>] >>"])


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    corpus = os.path.join(HERE, "corpus")
    if os.path.isdir(corpus):
        for target in os.listdir(corpus):
            for entry in os.listdir(os.path.join(corpus, target)):
                if entry.startswith("seed-") and not entry.startswith(HAND_WRITTEN):
                    os.remove(os.path.join(corpus, target, entry))
    for name, data in documents():
        write("fuzz_document", name, data)
    for name, data in objects():
        write("fuzz_pdf_object", name, data)
    for name, data in cmaps():
        write("fuzz_parse_cmap", name, data)
    for name, data in ccitt():
        write("fuzz_ccitt", name, data)
    for name, data in fonts():
        write("fuzz_font", name, data)
    for name, data in content():
        write("fuzz_lexer", name, data)
    for name, data in resources():
        write("fuzz_resources", name, data)
    for name, data in raster():
        write("fuzz_raster", name, data)
    for name, data in j2k_codestreams():
        write("fuzz_j2k_codestream", name, data)
    for name, data in functions():
        write("fuzz_function", name, data)
    for name, data in interpret_page():
        write("fuzz_interpret_page", name, data)
    for name, data in image_pages():
        write("fuzz_interpret_page", name, data)
    for name, data in amplification_pages():
        write("fuzz_interpret_page", "amplification-" + name, data)
    for name, data in drawn_as_given_pages():
        write("fuzz_interpret_page", "drawn-" + name, data)
    # The filter targets take a parameter byte first (predictor choice).
    for target, seeds in filters():
        for name, data in seeds.items():
            for pick in (0, 2, 67):
                write("fuzz_filter_" + target, "%s-%d" % (name, pick), bytes([pick]) + data)


if __name__ == "__main__":
    main()
