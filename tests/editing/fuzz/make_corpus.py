#!/usr/bin/env python3
"""Writes the seed corpus of the source reader's fuzz target into corpus/fuzz_source_reader/,
or, given a shape's name and a folder, that one shape at full size (for measuring).

Each seed is a small file of a shape the reader once followed without bound: an object
stream whose /Length lies inside itself, a chain of actions, many links sharing one large
destination or one long string, a name-tree leaf of many pairs, an object stream that
inflates far, a cross-reference stream with 8-byte fields and an /Index near 2^63, a chain
in a file whose startxref is off, and
plain files with links of every kind. The seeds are scaled down so that the fuzz run
replays them in seconds; run this again after changing it and commit the result."""
import os
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def xref_stream_file(top, packed, root, size_extra=b"", stream_number=None, packed_in=None):
    """top: {number: body} written at offsets; packed: {number: body} written into one
    compressed object stream (numbered packed_in); a cross-reference stream lists all."""
    out = b"%PDF-1.7\n"
    offsets = {}
    entries = {}
    numbers = sorted(packed)
    if packed:
        header = b""
        body = b""
        for n in numbers:
            header += b"%d %d " % (n, len(body))
            body += packed[n] + b"\n"
        data = zlib.compress(header + body, 9)
        objstm = packed_in
        top = dict(top)
        top[objstm] = b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
            len(numbers), len(header), len(data)) + data + b"\nendstream"
        for index, n in enumerate(numbers):
            entries[n] = (2, objstm, index)
    for n in sorted(top):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, top[n])
        entries[n] = (1, offsets[n], 0)
    xref_number = max(entries) + 1 if stream_number is None else stream_number
    entries[xref_number] = (1, len(out), 0)
    size = xref_number + 1
    rows = b""
    for n in range(size):
        t, a, b = entries.get(n, (0, 0, 0))
        rows += bytes([t]) + a.to_bytes(4, "big") + b.to_bytes(2, "big")
    data = zlib.compress(rows, 9)
    xref_at = len(out)
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Filter /FlateDecode /Length %d %s >>\nstream\n" % (
        xref_number, size, root, len(data), size_extra) + data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    return out


def page_with_annots(annots_ref):
    return b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots %s >>" % annots_ref


def base(packed, annots, extra_catalog=b""):
    packed[1] = b"<< /Type /Catalog /Pages 2 0 R %s >>" % extra_catalog
    packed[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    packed[3] = page_with_annots(annots)


def objstm_length_cycle():
    # Object stream 10 takes its /Length from object 11, which it holds itself.
    inner = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", 11: b"0"}
    numbers = sorted(inner)
    header = b""
    body = b""
    for n in numbers:
        header += b"%d %d " % (n, len(body))
        body += inner[n] + b"\n"
    data = header + body
    inner_length = str(len(data)).encode()
    data = data.replace(b"\n0\n", b"\n" + inner_length + b"\n") if False else data
    out = b"%PDF-1.7\n"
    at10 = len(out)
    out += b"10 0 obj\n<< /Type /ObjStm /N %d /First %d /Length 11 0 R >>\nstream\n" % (len(numbers), len(header)) + data + b"\nendstream\nendobj\n"
    rows = {10: (1, at10, 0)}
    for index, n in enumerate(numbers):
        rows[n] = (2, 10, index)
    xref_at = len(out)
    rows[12] = (1, xref_at, 0)
    raw = b"".join(bytes([rows.get(n, (0, 0, 0))[0]]) + rows.get(n, (0, 0, 0))[1].to_bytes(4, "big") +
                   rows.get(n, (0, 0, 0))[2].to_bytes(2, "big") for n in range(13))
    out += b"12 0 obj\n<< /Type /XRef /Size 13 /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" % len(raw) + raw + \
        b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    return out


def next_chain(length, dropped=False):
    # A link whose action leads on through /Next, length actions in all. dropped: the
    # link has a /Dest too, so that the action chain is given up when the link is mended.
    packed = {}
    first = 10
    for k in range(length):
        n = first + k
        nxt = b" /Next %d 0 R" % (n + 1) if k + 1 < length else b""
        packed[n] = b"<< /S /GoTo /D [3 0 R /Fit]%s >>" % nxt if k == 0 else b"<< /S /URI /URI (u)%s >>" % nxt
    dest = b" /Dest [3 0 R /Fit]" if dropped else b""
    packed[4] = b"[<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A %d 0 R%s >>]" % (first, dest)
    base(packed, b"4 0 R")
    return xref_stream_file({}, packed, 1, packed_in=first + length)


def links_naming(value, links):
    # The page's links, all with /Dest naming object 5, which is value.
    packed = {5: value}
    first = 10
    for k in range(links):
        packed[first + k] = b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest 5 0 R >>"
    packed[4] = b"[" + b" ".join(b"%d 0 R" % (first + k) for k in range(links)) + b"]"
    base(packed, b"4 0 R")
    return xref_stream_file({}, packed, 1, packed_in=first + links)


def shared_destination(links, numbers):
    return links_naming(b"[3 0 R /XYZ " + b" ".join(b"%d" % (k % 100) for k in range(numbers)) + b"]", links)


def shared_string(links, length):
    return links_naming(b"(" + b"a" * length + b")", links)


def name_leaf(pairs):
    packed = {6: b"<< /Names [" + b"(k) 7 0 R " * pairs + b"] >>", 7: b"[3 0 R /Fit]",
              8: b"<< /Dests 6 0 R >>",
              9: b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (k) >>",
              4: b"[9 0 R]"}
    base(packed, b"4 0 R", b"/Names 8 0 R")
    return xref_stream_file({}, packed, 1, packed_in=20)


def inflating(megabytes):
    packed = {5: b"(" + b" " * (megabytes << 20) + b")", 4: b"[]"}
    base(packed, b"4 0 R", b"/Extra 5 0 R")
    return xref_stream_file({}, packed, 1, packed_in=20)


def wide_fields():
    # A cross-reference stream of 8-byte fields whose values do not fit a signed integer,
    # and an /Index whose first number is near 2^63.
    catalog = b"<< /Type /Catalog /Pages 2 0 R >>"
    out = b"%PDF-1.7\n"
    at1 = len(out)
    out += b"1 0 obj\n" + catalog + b"\nendobj\n"
    xref_at = len(out)
    rows = bytes([1]) + (0xFFFFFFFFFFFFFFFF).to_bytes(8, "big") + bytes([0])
    rows += bytes([1]) + at1.to_bytes(8, "big") + bytes([0])
    out += b"3 0 obj\n<< /Type /XRef /Size 4 /W [1 8 1] /Index [0 1 9223372036854775806 1] /Root 1 0 R /Length %d >>\nstream\n" % len(rows) + \
        rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    return out


def linked():
    # Two pages, links by /Dest, by a GoTo action, by a name in the tree and in /Dests.
    packed = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(n) [4 0 R /FitH 5]] >> >> /Dests << /m [3 0 R /Fit] >> >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R] >>",
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest /m >>] >>",
        5: b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [4 0 R /XYZ 0 0 0] >>",
        6: b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D (n) >> >>",
    }
    return xref_stream_file({}, packed, 1, packed_in=7)


def damaged_next_chain(length):
    # The chain in a file whose startxref is 7 bytes off: read by its objects where they
    # stand, as readers mend it.
    out = next_chain(length)
    at = out.rindex(b"startxref\n") + len(b"startxref\n")
    end = out.index(b"\n", at)
    return out[:at] + b"%d" % (int(out[at:end]) + 7) + out[end:]


SHAPES = {
    "damaged-next-chain": (damaged_next_chain, (30000,)),
    "objstm-length-cycle": (objstm_length_cycle, ()),
    "next-chain": (next_chain, (30000,)),
    "dropped-next-chain": (next_chain, (20000, True)),
    "shared-destination": (shared_destination, (10000, 100000)),
    "shared-string": (shared_string, (2000, 10 << 20)),
    "name-leaf": (name_leaf, (1000000,)),
    "inflating": (inflating, (180,)),
    "wide-fields": (wide_fields, ()),
    "linked": (linked, ()),
}

SEEDS = {
    "damaged-next-chain": (300,),
    "objstm-length-cycle": (),
    "next-chain": (300,),
    "dropped-next-chain": (200, True),
    "shared-destination": (100, 1000),
    "shared-string": (50, 100000),
    "name-leaf": (5000,),
    "inflating": (2,),
    "wide-fields": (),
    "linked": (),
}


def main():
    if len(sys.argv) == 3:
        make, args = SHAPES[sys.argv[1]]
        with open(os.path.join(sys.argv[2], sys.argv[1] + ".pdf"), "wb") as f:
            f.write(make(*args))
        return
    folder = os.path.join(HERE, "corpus", "fuzz_source_reader")
    os.makedirs(folder, exist_ok=True)
    for name, args in SEEDS.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(SHAPES[name][0](*args))


if __name__ == "__main__":
    main()
