#!/usr/bin/python3
"""Renders the radial menu's images, resources/circle-menu/*.png, from their
SVG sources in tools/circle-menu/ (the disc, the highlight of the chosen
sector and the four shortcut icons) with CairoSVG. Straight alpha: the
program premultiplies on loading. Run it from anywhere and commit its
output."""
import os

import cairosvg

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "circle-menu")
TARGET = os.path.join(HERE, "..", "resources", "circle-menu")

# Drawn on a quad of three quarters of the window (the icons at 15 % of
# that): these sizes stay sharp up to a window scale of 2.
SIZES = {
    "base": 768,
    "mask": 768,
    "type-app": 192,
    "type-folder": 192,
    "type-web": 192,
    "type-setting": 192,
}


def main():
    os.makedirs(TARGET, exist_ok=True)
    for name, size in SIZES.items():
        cairosvg.svg2png(url=os.path.join(SOURCES, name + ".svg"),
                         write_to=os.path.join(TARGET, name + ".png"),
                         output_width=size, output_height=size)


if __name__ == "__main__":
    main()
