#!/usr/bin/env python3
"""Writes the hostile PDFs that bench/hostile/run.sh feeds every command:
small files that stand for gigabytes or for endless drawing."""
import struct
import sys
import zlib


def with_xref_table(objects):
    """A PDF of `objects` (number -> bytes, from 1), catalogue first."""
    parts = [b"%PDF-1.4\n"]
    size = len(parts[0])
    offsets = {}
    for number in sorted(objects):
        offsets[number] = size
        parts.append(b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n")
        size += len(parts[-1])
    count = max(objects) + 1
    parts.append(b"xref\n0 %d\n0000000000 65535 f \n" % count)
    parts += [b"%010d 00000 n \n" % offsets[n] for n in range(1, count)]
    parts.append(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, size))
    return b"".join(parts)


def stream(data, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def self_drawing_form():
    """A page drawing a form that draws itself twice: 656 bytes."""
    form = b"0 0 1 rg 0 0 10 10 re f /X Do /X Do"
    return with_xref_table({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
           b"/Resources << /XObject << /X 4 0 R >> >> /Contents 5 0 R >>",
        4: stream(form, b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] "
                        b"/Resources << /XObject << /X 4 0 R >> >> "),
        5: stream(b"/X Do"),
    })


def inflating_object_stream(padding):
    """The catalogue and page in an object stream that inflates to
    `padding` bytes more than they take."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"]
    header = body = b""
    for i, o in enumerate(objects):
        header += b"%d %d " % (i + 1, len(body))
        body += o + b"\n"
    deflater = zlib.compressobj(1)
    packed = deflater.compress(header + body)
    spaces = b" " * (1 << 20)
    for _ in range(padding >> 20):
        packed += deflater.compress(spaces)
    packed += deflater.flush()
    pdf = b"%PDF-1.7\n"
    at = {}
    content = b"0 0 1 rg 10 10 50 50 re f"
    at[4] = len(pdf)
    pdf += b"4 0 obj\n" + stream(content) + b"\nendobj\n"
    at[5] = len(pdf)
    pdf += b"5 0 obj\n" + stream(packed, b"/Type /ObjStm /N 3 /First %d /Filter /FlateDecode " % len(header)) + b"\nendobj\n"
    at[6] = len(pdf)
    xref = struct.pack(">BIH", 0, 0, 0xFFFF)
    xref += b"".join(struct.pack(">BIH", 2, 5, i) for i in range(3))
    xref += b"".join(struct.pack(">BIH", 1, at[n], 0) for n in (4, 5, 6))
    pdf += b"6 0 obj\n" + stream(xref, b"/Type /XRef /W [1 4 2] /Size 7 /Root 1 0 R ") + b"\nendobj\n"
    pdf += b"startxref\n%d\n%%%%EOF\n" % at[6]
    return pdf


def inflating_content_stream(size):
    """A page whose content stream, a square then spaces, inflates to
    `size` bytes."""
    deflater = zlib.compressobj(1)
    packed = deflater.compress(b"0 0 1 rg 10 10 50 50 re f\n")
    spaces = b" " * (1 << 20)
    for _ in range(size >> 20):
        packed += deflater.compress(spaces)
    packed += deflater.flush()
    return with_xref_table({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        4: stream(packed, b"/Filter /FlateDecode "),
    })


def many_pages(n):
    """`n` pages sharing one line of text, a hundred to a node."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: stream(b"BT /F1 12 Tf 20 20 Td (page) Tj ET"),
               4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    first_leaf = 5
    first_node = first_leaf + n
    nodes = []
    for k in range(0, n, 100):
        node = first_node + k // 100
        kids = range(first_leaf + k, first_leaf + min(n, k + 100))
        for leaf in kids:
            objects[leaf] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] "
                             b"/Resources << /Font << /F1 4 0 R >> >> /Contents 3 0 R >>" % node)
        objects[node] = (b"<< /Type /Pages /Parent 2 0 R /Kids [" + b" ".join(b"%d 0 R" % x for x in kids)
                         + b"] /Count %d >>" % len(kids))
        nodes.append(node)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % x for x in nodes) + b"] /Count %d >>" % n
    return with_xref_table(objects)


if __name__ == "__main__":
    folder = sys.argv[1]
    with open(folder + "/self_drawing_form.pdf", "wb") as f:
        f.write(self_drawing_form())
    with open(folder + "/inflates_to_2gb.pdf", "wb") as f:
        f.write(inflating_object_stream(2 << 30))
    with open(folder + "/content_inflates_to_2gb.pdf", "wb") as f:
        f.write(inflating_content_stream(2 << 30))
    with open(folder + "/100000_pages.pdf", "wb") as f:
        f.write(many_pages(100000))
