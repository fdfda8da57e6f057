#!/usr/bin/env python3
# The peer of the image batch: Pillow, each picture opened with shrink-on-load
# (JPEG's draft mode decodes at 1/2, 1/4 or 1/8 of its size when that still
# covers the target), turned upright by its EXIF orientation, scaled with
# Lanczos to at most MAX_WIDTH pixels wide (thumbnail(): a box reduction
# first while the picture is over twice that, as libvips does too) and
# written at QUALITY without metadata, as the command line's images command
# does.
#   pillow.py jpg|webp QUALITY MAX_WIDTH OUT_DIR PICTURE...
import os
import sys

from PIL import Image, ImageOps

fmt, quality, max_width, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for path in sys.argv[5:]:
    with Image.open(path) as im:
        # The side the upright picture is limited on is its width; a
        # picture stored sideways has it as its height.
        turned = im.getexif().get(0x0112, 1) in (5, 6, 7, 8)
        w, h = im.size
        shown_w = h if turned else w
        if shown_w > max_width:
            scale = max_width / shown_w
            im.draft("RGB", (int(w * scale), int(h * scale)))
        im = ImageOps.exif_transpose(im)
        im.thumbnail((max_width, 1 << 20), Image.LANCZOS)
        if im.mode not in ("RGB", "L") and fmt == "jpg":
            im = im.convert("RGB")
        name = os.path.splitext(os.path.basename(path))[0] + "." + fmt
        if fmt == "jpg":
            im.save(os.path.join(out, name), "JPEG", quality=quality)
        else:
            im.save(os.path.join(out, name), "WEBP", quality=quality, method=4)
