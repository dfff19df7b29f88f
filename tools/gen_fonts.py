#!/usr/bin/env python3
"""Writes giao-dien/noto-sans.ttf and giao-dien/noto-sans-dam.ttf: Noto Sans
(SIL Open Font License 1.1, Debian's fonts-noto-core) cut down to what
Vietnamese pages and receipts use, so that every machine draws and prints
them with the same letters whatever fonts it has.

Needs Debian's fonts-noto-core and python3-fonttools; run with the system
interpreter: /usr/bin/python3 tools/gen_fonts.py
"""

import os

from fontTools import subset

SOURCE_DIR = "/usr/share/fonts/truetype/noto"
TARGET_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "giao-dien")

# Latin with every Vietnamese letter (precomposed and combining marks),
# punctuation, the currency signs (₫) and the few symbols the pages draw.
UNICODES = ("U+0020-007E,U+00A0-024F,U+0300-036F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,"
            "U+2100-214F,U+2190-2193,U+2212,U+2715,U+FEFF,U+FFFD")

for source, target in (("NotoSans-Regular.ttf", "noto-sans.ttf"), ("NotoSans-Bold.ttf", "noto-sans-dam.ttf")):
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.drop_tables += ["DSIG"]
    font = subset.load_font(os.path.join(SOURCE_DIR, source), options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=subset.parse_unicodes(UNICODES))
    subsetter.subset(font)
    subset.save_font(font, os.path.join(TARGET_DIR, target), options)
    print(target, os.path.getsize(os.path.join(TARGET_DIR, target)), "bytes")
