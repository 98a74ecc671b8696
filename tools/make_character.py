#!/usr/bin/env python3
"""Builds the pet's model, resources/kiv/, from the drawing tools/character/tavo.svg.

Every top-level <g id="..."> of the drawing is one drawable. Each is rendered on
its own with rsvg-convert (librsvg), cropped into one texture atlas, and gets a
grid mesh over its visible pixels. The rig below gives every drawable its part,
draw order, vertex keyforms (head turn, body lean, breathing, blinking, eye
balls, drag, swings driven by physics) and opacity keyforms (switchable parts).
The moc is written in our own JSON format (cubism/FORMAT.md); the other files
follow the public model3.json layout.

Run from anywhere:  python3 tools/make_character.py [--out resources/kiv]
Needs: python3-numpy, python3-pil, librsvg2-bin. The output is deterministic.
"""
import argparse
import io
import json
import math
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SVG = os.path.join(ROOT, "tools", "character", "tavo.svg")
BUBBLE_SVG = os.path.join(ROOT, "tools", "character", "message.svg")
CANVAS = 1024          # drawing units across the canvas
ATLAS = 2048           # atlas side in pixels
PAD = 8                # transparent border around every piece: mipmap levels must not blend neighbours
NS = {"svg": "http://www.w3.org/2000/svg"}
OUTLINE = (90, 58, 52)  # the drawing's outline colour, used where a pixel would be pure black

# ---------------------------------------------------------------------------
# Parameters: id, min, max, default.
PARAMETERS = [
    ("ParamAngleX", -30, 30, 0), ("ParamAngleY", -30, 30, 0), ("ParamAngleZ", -30, 30, 0),
    ("ParamBodyAngleX", -10, 10, 0),
    ("ParamEyeLOpen", 0, 1, 1), ("ParamEyeROpen", 0, 1, 1),
    ("ParamEyeBallX", -1, 1, 0), ("ParamEyeBallY", -1, 1, 0),
    ("ParamBreath", 0, 1, 0), ("ParamDrag", 0, 30, 0),
    ("ParamMouth1", 0, 30, 30), ("ParamMouth2", 0, 30, 0), ("ParamMouth3", 0, 30, 0),
    ("ParamMouth4", 0, 30, 0), ("ParamMouth5", 0, 30, 0), ("ParamMouth6", 0, 30, 0),
    ("ParamEyeStar", 0, 30, 0), ("ParamHair", 0, 30, 0),
    ("ParamCloth1", 0, 30, 30), ("ParamCloth2", 0, 30, 0), ("ParamCloth3", 0, 30, 0),
    ("ParamBlackFace", 0, 30, 0), ("ParamRedFace", 0, 30, 0), ("ParamSweat", 0, 30, 0),
    ("ParamDizzy", 0, 30, 0), ("ParamREars", 0, 30, 0), ("ParamLEars", 0, 30, 0),
    ("ParamHat", 0, 30, 30), ("ParamGun", 0, 30, 0), ("ParamGlasses", 0, 30, 0),
    ("ParamShoes", 0, 30, 30), ("ParamLegs", 0, 30, 30), ("ParamTail", 0, 30, 0),
    # written by the physics
    ("ParamTailSwing", -1, 1, 0), ("ParamEarSwingL", -1, 1, 0), ("ParamEarSwingR", -1, 1, 0),
    ("ParamHairSwing", -1, 1, 0),
]
PARAM_RANGE = {p[0]: (p[1], p[2]) for p in PARAMETERS}

# Keyform values written for each deforming parameter.
KEYS = {
    "ParamAngleX": (-30, 0, 30), "ParamAngleY": (-30, 0, 30), "ParamAngleZ": (-30, 0, 30),
    "ParamBodyAngleX": (-10, 0, 10), "ParamEyeBallX": (-1, 0, 1), "ParamEyeBallY": (-1, 0, 1),
    "ParamBreath": (0, 1), "ParamEyeLOpen": (0, 1), "ParamEyeROpen": (0, 1), "ParamDrag": (0, 30),
    "ParamTailSwing": (-1, 0, 1), "ParamEarSwingL": (-1, 0, 1), "ParamEarSwingR": (-1, 0, 1),
    "ParamHairSwing": (-1, 0, 1),
}

# ---------------------------------------------------------------------------
# Geometry helpers; all rig points are given in drawing units (y down) and
# converted to model units (y up, canvas centred, 512 drawing units = 1).

def to_model(px, py):
    return ((px - CANVAS / 2) / (CANVAS / 2), (CANVAS / 2 - py) / (CANVAS / 2))


HEAD_C = to_model(512, 420)
HEAD_R = 240 / 512
NECK = to_model(512, 600)
HIP_Y = to_model(0, 800)[1]
SHOULDER_Y = to_model(0, 645)[1]
SHOULDER_L = to_model(462, 652)
SHOULDER_R = to_model(562, 652)
TAIL_BASE = to_model(586, 796)
EAR_BASE_L = to_model(372, 262)
EAR_BASE_R = to_model(652, 262)
EYE_LINE_L = to_model(415, 466)
EYE_LINE_R = to_model(609, 466)


def rotate(v, pivot, degrees):
    """Offsets that rotate the points v (n x 2) counter-clockwise about pivot."""
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    d = v - np.asarray(pivot)
    r = np.stack([d[:, 0] * c - d[:, 1] * s, d[:, 0] * s + d[:, 1] * c], axis=1)
    return r - d


def bend(v, pivot, degrees, length):
    """Like rotate, but the angle grows with the distance from the pivot, so a
    tail or an ear curves instead of turning stiffly."""
    d = v - np.asarray(pivot)
    dist = np.hypot(d[:, 0], d[:, 1])
    t = np.clip(dist / length, 0, 1)
    a = np.radians(degrees) * (0.35 + 0.65 * t)
    c, s = np.cos(a), np.sin(a)
    r = np.stack([d[:, 0] * c - d[:, 1] * s, d[:, 0] * s + d[:, 1] * c], axis=1)
    return r - d


def sphere_shift(coord, centre, radius, phi, depth):
    """Shift along one axis of a point on a sphere turned by phi radians,
    scaled by depth: features at the front move most, the outline least."""
    u = np.clip((coord - centre) / radius, -0.98, 0.98)
    return depth * radius * (np.sin(np.arcsin(u) + phi) - u)


# Deformers: each takes (vertices, parameter, value, options) and returns offsets or None.

def head(v, p, x, o):
    z = o.get("z", 1.0)
    out = np.zeros_like(v)
    if p == "ParamAngleX":
        phi = 0.17 * x / 30
        out[:, 0] = sphere_shift(v[:, 0], HEAD_C[0], HEAD_R, phi, z) + 0.35 * HEAD_R * phi
        # the far side of the face narrows a little in height as well
        out[:, 1] = -0.02 * z * (x / 30) * (v[:, 0] - HEAD_C[0]) * (v[:, 1] - HEAD_C[1]) / HEAD_R
    elif p == "ParamAngleY":
        phi = 0.13 * x / 30
        out[:, 1] = sphere_shift(v[:, 1], HEAD_C[1], HEAD_R, phi, z) + 0.06 * HEAD_R * phi
    elif p == "ParamAngleZ":
        out = rotate(v, NECK, 0.4 * x)
    elif p == "ParamBodyAngleX":
        out[:, 0] = 0.0035 * x
    elif p == "ParamBreath":
        out[:, 1] = 0.007 * x
    elif p == "ParamDrag":
        out = rotate(v, NECK, -7 * x / 30)
        out[:, 1] += 0.03 * x / 30
    else:
        return None
    return out


def torso_height(v):
    return np.clip((v[:, 1] - HIP_Y) / (SHOULDER_Y - HIP_Y), 0, 1.3)


def body(v, p, x, o):
    out = np.zeros_like(v)
    t = torso_height(v)
    if p == "ParamBodyAngleX":
        out[:, 0] = 0.003 * x * t
    elif p == "ParamBreath":
        out[:, 1] = 0.008 * x * t
        out[:, 0] = 0.006 * x * t * np.sign(v[:, 0]) * np.clip(np.abs(v[:, 0]) / 0.2, 0, 1)
    elif p == "ParamDrag":
        # picked up: the body stretches a little above the hips and sways
        out[:, 1] = 0.06 * (x / 30) * (v[:, 1] - HIP_Y).clip(min=0)
        out += rotate(v, (0, HIP_Y), 3 * x / 30)
    else:
        return None
    return out


def arm(v, p, x, o):
    side = o["side"]
    pivot = SHOULDER_L if side == "L" else SHOULDER_R
    out = np.zeros_like(v)
    if p == "ParamBodyAngleX":
        out[:, 0] = 0.003 * x
    elif p == "ParamBreath":
        out[:, 1] = 0.008 * x
    elif p == "ParamDrag":
        # arms fly up and out while the pet is carried
        sign = -1 if side == "L" else 1
        out = rotate(v, pivot, sign * 38 * x / 30)
        out[:, 1] += 0.06 * (x / 30) * (pivot[1] - HIP_Y)
        out += rotate(v + out, (0, HIP_Y), 3 * x / 30)
    else:
        return None
    return out


def legs(v, p, x, o):
    if p != "ParamDrag":
        return None
    out = np.zeros_like(v)
    depth = np.clip((HIP_Y - v[:, 1]) / 0.3, 0, 1)
    # dangling: feet swing together and a little forward
    out[:, 0] = -0.22 * (x / 30) * v[:, 0] * depth + 0.03 * (x / 30) * depth
    out[:, 1] = 0.02 * (x / 30) * depth
    return out


def tail(v, p, x, o):
    if p == "ParamTailSwing":
        return bend(v, TAIL_BASE, 22 * x, 0.5)
    if p == "ParamDrag":
        return bend(v, TAIL_BASE, -28 * x / 30, 0.5)
    if p == "ParamBodyAngleX":
        out = np.zeros_like(v)
        out[:, 0] = -0.002 * x
        return out
    return None


def ear(v, p, x, o):
    side = o["side"]
    base = EAR_BASE_L if side == "L" else EAR_BASE_R
    out = head(v, p, x, {"z": o.get("z", 0.25)})
    swing = "ParamEarSwingL" if side == "L" else "ParamEarSwingR"
    if p == swing:
        return bend(v, base, 16 * x, 0.3)
    if p == "ParamDrag":
        sign = 1 if side == "L" else -1
        return out + bend(v, base, sign * 14 * x / 30, 0.3)
    return out


def eye(v, p, x, o):
    side = o["side"]
    kind = o["kind"]
    out = head(v, p, x, {"z": 1.0})
    if out is not None:
        return out
    if p == ("ParamEyeLOpen" if side == "L" else "ParamEyeROpen"):
        line = EYE_LINE_L if side == "L" else EYE_LINE_R
        out = np.zeros_like(v)
        closed = 1 - x
        if kind in ("white", "iris", "star"):
            out[:, 1] = (line[1] - v[:, 1]) * 0.9 * closed
        elif kind == "lash":
            out[:, 1] = -0.1 * closed
        return out
    if kind in ("iris", "star") and p in ("ParamEyeBallX", "ParamEyeBallY"):
        out = np.zeros_like(v)
        if p == "ParamEyeBallX":
            out[:, 0] = 0.02 * x
        else:
            out[:, 1] = 0.013 * x
        return out
    return None


def swing_hair(v, p, x, o):
    out = head(v, p, x, {"z": o.get("z", -0.3)})
    if p == "ParamHairSwing":
        top = to_model(0, o.get("top", 560))[1]
        left = v[:, 0] < 0
        pl, pr = (to_model(310, o.get("top", 560)), to_model(714, o.get("top", 560)))
        a = bend(v, pl, 10 * x, 0.5)
        b = bend(v, pr, 10 * x, 0.5)
        w = np.clip((top - v[:, 1]) / 0.2, 0, 1)[:, None]
        return np.where(left[:, None], a, b) * w
    if p in ("ParamBodyAngleX", "ParamBreath"):
        return body(v, p, x, o) if out is None else out
    return out


def hair_ball(v, p, x, o):
    out = head(v, p, x, {"z": -0.35})
    if p == "ParamHairSwing":
        return bend(v, to_model(728, 370), -12 * x, 0.25)
    return out


def deform_with(fn, **opts):
    return lambda v, p, x: fn(v, p, x, opts)


# ---------------------------------------------------------------------------
# Opacity rules: a part is seen once its parameter rises above 0.
ON = [(0, 0.0), (8, 1.0)]
OFF = [(0, 1.0), (8, 0.0)]


def shown_by(param):
    return [(param, ON)]


def hidden_by(*params):
    return [(p, OFF) for p in params]


def eye_open(side, fade_in=True):
    param = "ParamEyeLOpen" if side == "L" else "ParamEyeROpen"
    return [(param, [(0, 0.0), (0.35, 1.0)] if fade_in else [(0, 1.0), (0.3, 0.0)])]


MOUTHS = ["ParamMouth%d" % i for i in range(1, 7)]

# Drawables in draw order (lowest first): id, part, cell size (drawing units),
# deformer, opacity rules.
def rig():
    H = lambda z: deform_with(head, z=z)
    R = []
    add = lambda *a: R.append(a)
    add("ArtTail", "PartTail", 36, deform_with(tail), hidden_by("ParamTail"))
    add("ArtTailBig", "PartTail", 40, deform_with(tail), shown_by("ParamTail"))
    add("ArtHairLong", "PartHairBack", 40, deform_with(swing_hair, z=-0.3, top=560), shown_by("ParamHair"))
    add("ArtHairBack", "PartHairBack", 48, H(-0.45), [])
    add("ArtHairBall", "PartHairBack", 32, deform_with(hair_ball), [])
    add("ArtEarL", "PartEars", 32, deform_with(ear, side="L"), hidden_by("ParamLEars"))
    add("ArtEarR", "PartEars", 32, deform_with(ear, side="R"), hidden_by("ParamREars"))
    add("ArtEarFoldL", "PartEars", 32, deform_with(ear, side="L"), shown_by("ParamLEars"))
    add("ArtEarFoldR", "PartEars", 32, deform_with(ear, side="R"), shown_by("ParamREars"))
    add("ArtLegs", "PartLegs", 32, deform_with(legs), shown_by("ParamLegs"))
    add("ArtShoes", "PartLegs", 32, deform_with(legs), shown_by("ParamShoes") + shown_by("ParamLegs"))
    add("ArtBody", "PartBody", 32, deform_with(body), [])
    for n in (1, 2, 3):
        add("ArtCloth%dBody" % n, "PartCloth%d" % n, 32, deform_with(body), shown_by("ParamCloth%d" % n))
    add("ArtArmL", "PartArmL", 28, deform_with(arm, side="L"), [])
    add("ArtArmR", "PartArmR", 28, deform_with(arm, side="R"), [])
    add("ArtArmRWave", "PartArmRWave", 28, deform_with(arm, side="R"), [])
    for n in (1, 2, 3):
        add("ArtCloth%dSleeveL" % n, "PartCloth%d" % n, 28, deform_with(arm, side="L"), shown_by("ParamCloth%d" % n))
        add("ArtCloth%dSleeveR" % n, "PartCloth%d" % n, 28, deform_with(arm, side="R"), shown_by("ParamCloth%d" % n))
    add("ArtGun", "PartGun", 32, deform_with(arm, side="R"), shown_by("ParamGun"))
    add("ArtFace", "PartFace", 40, H(0.45), [])
    add("ArtRedFace", "PartFace", 32, H(1.0), shown_by("ParamRedFace"))
    for s in ("L", "R"):
        add("ArtEyeWhite" + s, "PartEyes", 24, deform_with(eye, side=s, kind="white"),
            eye_open(s) + hidden_by("ParamDizzy"))
        add("ArtIris" + s, "PartEyes", 22, deform_with(eye, side=s, kind="iris"),
            eye_open(s) + hidden_by("ParamDizzy"))
        add("ArtEyeStar" + s, "PartEyes", 24, deform_with(eye, side=s, kind="star"),
            shown_by("ParamEyeStar") + eye_open(s) + hidden_by("ParamDizzy"))
        add("ArtLash" + s, "PartEyes", 24, deform_with(eye, side=s, kind="lash"),
            [("ParamEyeLOpen" if s == "L" else "ParamEyeROpen", [(0, 0.0), (0.3, 1.0)])] + hidden_by("ParamDizzy"))
        add("ArtEyeClosed" + s, "PartEyes", 24, deform_with(eye, side=s, kind="closed"),
            eye_open(s, fade_in=False) + hidden_by("ParamDizzy"))
        add("ArtDizzy" + s, "PartEyes", 24, deform_with(eye, side=s, kind="dizzy"), shown_by("ParamDizzy"))
    add("ArtMouth0", "PartMouth", 24, H(1.0), hidden_by(*MOUTHS))
    for i, m in enumerate(MOUTHS, 1):
        add("ArtMouth%d" % i, "PartMouth", 24, H(1.0), shown_by(m))
    add("ArtBlackFace", "PartFace", 40, H(0.8), shown_by("ParamBlackFace"))
    add("ArtGlasses", "PartAccessories", 32, H(1.05), shown_by("ParamGlasses"))
    add("ArtHairSide", "PartHairFront", 32, deform_with(swing_hair, z=0.5, top=430), [])
    add("ArtHairFront", "PartHairFront", 36, H(0.85), [])
    add("ArtSweat", "PartEffects", 24, H(0.9), shown_by("ParamSweat"))
    add("ArtHat", "PartAccessories", 32, H(0.6), shown_by("ParamHat"))
    return R


# Invisible hit meshes: id, rectangle (drawing units), deformer.
HIT_MESHES = [
    ("HitHead", (292, 186, 732, 606), deform_with(head, z=0.6)),
    ("HitTail", (560, 522, 912, 850), deform_with(tail)),
]

HIT_AREAS = [
    ("HitAreaHairBall", "ArtHairBall"), ("HitAreaHead", "HitHead"),
    ("HitAreaEarL", "ArtEarL"), ("HitAreaEarR", "ArtEarR"),
    ("HitAreaArmsL", "ArtArmL"), ("HitAreaArmsR", "ArtArmR"),
    ("HitAreaLegs", "ArtLegs"), ("HitAreaTail", "HitTail"),
]

# Alternative poses that only a motion's part opacity or the pose brings in.
HIDDEN_PARTS = {"PartArmRWave"}

PARTS = ["PartTail", "PartHairBack", "PartEars", "PartLegs", "PartBody", "PartCloth1", "PartCloth2",
         "PartCloth3", "PartArmL", "PartArmR", "PartArmRWave", "PartGun", "PartFace", "PartEyes",
         "PartMouth", "PartHairFront", "PartAccessories", "PartEffects", "PartHit"]


# ---------------------------------------------------------------------------
# Rendering the drawing

def svg_layers(path):
    ET.register_namespace("", NS["svg"])
    ET.register_namespace("xlink", "http://www.w3.org/1999/xlink")
    tree = ET.parse(path)
    root = tree.getroot()
    groups = [g for g in root if g.tag == "{%s}g" % NS["svg"] and g.get("id")]
    return root, groups


def render_group(root, group):
    """Renders one group alone over the full canvas; returns an RGBA array."""
    shell = ET.Element(root.tag, dict(root.attrib))
    for child in root:
        if child.tag == "{%s}defs" % NS["svg"]:
            shell.append(child)
    shell.append(group)
    data = ET.tostring(shell, encoding="utf-8")
    png = subprocess.run(["rsvg-convert", "-w", str(CANVAS), "-h", str(CANVAS), "-f", "png"],
                         input=data, check=True, capture_output=True).stdout
    return np.array(Image.open(io.BytesIO(png)).convert("RGBA"))


def crop(rgba):
    ys, xs = np.nonzero(rgba[:, :, 3])
    if len(xs) == 0:
        raise SystemExit("a drawable renders nothing")
    x0, y0 = max(xs.min() - PAD, 0), max(ys.min() - PAD, 0)
    x1, y1 = min(xs.max() + PAD + 1, CANVAS), min(ys.max() + PAD + 1, CANVAS)
    return x0, y0, x1, y1


class Packer:
    """Shelf packing, tallest pieces first."""

    def __init__(self, size):
        self.size = size
        self.x = self.y = self.shelf = 0

    def place(self, w, h):
        if self.x + w > self.size:
            self.x, self.y, self.shelf = 0, self.y + self.shelf, 0
        if self.y + h > self.size:
            raise SystemExit("the atlas is full")
        pos = (self.x, self.y)
        self.x += w
        self.shelf = max(self.shelf, h)
        return pos


def grid_mesh(alpha, rect, cell):
    """Grid over rect (drawing units), keeping the cells that hold a visible pixel."""
    x0, y0, x1, y1 = rect
    nx = max(1, int(math.ceil((x1 - x0) / cell)))
    ny = max(1, int(math.ceil((y1 - y0) / cell)))
    xs = np.linspace(x0, x1, nx + 1)
    ys = np.linspace(y0, y1, ny + 1)
    index = {}
    verts = []
    tris = []

    def vid(i, j):
        if (i, j) not in index:
            index[(i, j)] = len(verts)
            verts.append((xs[i], ys[j]))
        return index[(i, j)]

    for j in range(ny):
        for i in range(nx):
            cx0, cx1 = int(math.floor(xs[i])), int(math.ceil(xs[i + 1]))
            cy0, cy1 = int(math.floor(ys[j])), int(math.ceil(ys[j + 1]))
            if alpha is not None and not alpha[max(cy0 - 1, 0):cy1 + 1, max(cx0 - 1, 0):cx1 + 1].any():
                continue
            a, b, c, d = vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)
            tris += [a, b, c, a, c, d]
    return np.array(verts, dtype=float), tris


def r5(values):
    return [round(float(v), 5) for v in values]


def keyforms(model_v, deformer):
    forms = []
    for p, keys in KEYS.items():
        points = []
        moved = False
        for k in keys:
            off = deformer(model_v, p, k)
            if off is None or not np.any(np.abs(off) > 1e-6):
                points.append({"Value": k})
            else:
                moved = True
                points.append({"Value": k, "Offsets": r5(off.reshape(-1))})
        if moved:
            forms.append({"Parameter": p, "Points": points})
    return forms


def opacity_keyforms(rules):
    return [{"Parameter": p, "Points": [{"Value": v, "Opacity": o} for v, o in pts]} for p, pts in rules]


def no_pure_black(rgba):
    """Pixels that would show as the window's colour key get the outline colour."""
    mask = (rgba[:, :, 3] > 0) & (rgba[:, :, :3].max(axis=2) == 0)
    rgba[mask, 0:3] = OUTLINE
    return rgba


def build(out_dir, bubble_path):
    root, groups = svg_layers(SVG)
    by_id = {g.get("id"): g for g in groups}
    layout = rig()
    missing = [r[0] for r in layout if r[0] not in by_id]
    extra = [g for g in by_id if g not in {r[0] for r in layout}]
    if missing or extra:
        raise SystemExit("drawing and rig disagree: missing %s, unused %s" % (missing, extra))

    pieces = []
    for entry in layout:
        rgba = render_group(root, by_id[entry[0]])
        rect = crop(rgba)
        pieces.append((entry, rgba, rect))

    atlas = np.zeros((ATLAS, ATLAS, 4), dtype=np.uint8)
    packer = Packer(ATLAS)
    # a fully transparent corner for the hit meshes
    blank = packer.place(8, 8)
    placed = {}
    for entry, rgba, rect in sorted(pieces, key=lambda p: -(p[2][3] - p[2][1])):
        x0, y0, x1, y1 = rect
        ax, ay = packer.place(x1 - x0 + 1, y1 - y0 + 1)
        atlas[ay:ay + y1 - y0, ax:ax + x1 - x0] = rgba[y0:y1, x0:x1]
        placed[entry[0]] = (ax, ay)
    atlas = no_pure_black(atlas)

    drawables = []
    order = 100
    for entry, rgba, rect in pieces:
        did, part, cell, deformer, rules = entry
        verts, tris = grid_mesh(rgba[:, :, 3], rect, cell)
        ax, ay = placed[did]
        model_v = np.array([to_model(x, y) for x, y in verts])
        uvs = np.stack([(ax + verts[:, 0] - rect[0]) / ATLAS, (ay + verts[:, 1] - rect[1]) / ATLAS], axis=1)
        d = {"Id": did, "Part": part, "Texture": 0, "DrawOrder": order, "Opacity": 1.0, "Blend": "Normal",
             "Vertices": r5(model_v.reshape(-1)), "Uvs": r5(uvs.reshape(-1)), "Indices": tris}
        kf = keyforms(model_v, deformer)
        if kf:
            d["Keyforms"] = kf
        if rules:
            d["OpacityKeyforms"] = opacity_keyforms(rules)
        drawables.append(d)
        order += 10
    for hid, rect, deformer in HIT_MESHES:
        verts, tris = grid_mesh(None, rect, 110)
        model_v = np.array([to_model(x, y) for x, y in verts])
        u = (blank[0] + 4) / ATLAS
        d = {"Id": hid, "Part": "PartHit", "Texture": 0, "DrawOrder": 900, "Opacity": 0.0, "Blend": "Normal",
             "Vertices": r5(model_v.reshape(-1)), "Uvs": [round(u, 5)] * (2 * len(verts)), "Indices": tris}
        kf = keyforms(model_v, deformer)
        if kf:
            d["Keyforms"] = kf
        drawables.append(d)

    moc = {
        "Version": 1,
        "CanvasInfo": {"Width": 2.0, "Height": 2.0},
        "Parameters": [{"Id": p, "Min": lo, "Max": hi, "Default": de} for p, lo, hi, de in PARAMETERS],
        "Parts": [{"Id": p, "Opacity": 0.0 if p in HIDDEN_PARTS else 1.0} for p in PARTS],
        "Drawables": drawables,
    }
    os.makedirs(out_dir, exist_ok=True)
    tex_dir = os.path.join(out_dir, "tavo.2048")
    os.makedirs(tex_dir, exist_ok=True)
    Image.fromarray(atlas, "RGBA").save(os.path.join(tex_dir, "texture_00.png"), optimize=True)
    write_json(os.path.join(out_dir, "tavo.moc.json"), moc, compact=True)
    write_side_files(out_dir)
    write_bubble(bubble_path)


def write_json(path, data, compact=False):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        if compact:
            json.dump(data, f, separators=(",", ":"), ensure_ascii=False)
        else:
            json.dump(data, f, indent=2, ensure_ascii=False)
        f.write("\n")


# ---------------------------------------------------------------------------
# The other files of the model

def physics_setting(name, inputs, output, scale, length=10, delay=0.8, mobility=0.95, accel=1.5):
    """One pendulum of two vertices; the output is the swing angle in degrees
    times scale, so a scale of 0.04 gives the full swing (1) at 25 degrees."""
    return name, {
        "Id": name,
        "Input": [{"Source": {"Target": "Parameter", "Id": pid}, "Weight": w, "Type": t, "Reflect": False}
                  for pid, w, t in inputs],
        "Output": [{"Destination": {"Target": "Parameter", "Id": output}, "VertexIndex": 1, "Scale": scale,
                    "Weight": 100, "Type": "Angle", "Reflect": False}],
        "Vertices": [
            {"Position": {"X": 0, "Y": 0}, "Mobility": 1, "Delay": 1, "Acceleration": 1, "Radius": 0},
            {"Position": {"X": 0, "Y": length}, "Mobility": mobility, "Delay": delay, "Acceleration": accel,
             "Radius": length},
        ],
        "Normalization": {"Position": {"Minimum": -10, "Default": 0, "Maximum": 10},
                          "Angle": {"Minimum": -10, "Default": 0, "Maximum": 10}},
    }


def write_side_files(out):
    settings = [
        physics_setting("Tail", [("ParamAngleX", 30, "X"), ("ParamBodyAngleX", 70, "X")], "ParamTailSwing", 0.04,
                        length=14, delay=0.7, mobility=0.9),
        physics_setting("EarL", [("ParamAngleX", 60, "X"), ("ParamAngleZ", 40, "Angle")], "ParamEarSwingL", 0.05,
                        length=6, delay=0.9),
        physics_setting("EarR", [("ParamAngleX", 60, "X"), ("ParamAngleZ", 40, "Angle")], "ParamEarSwingR", 0.05,
                        length=6, delay=0.85),
        physics_setting("Hair", [("ParamAngleX", 50, "X"), ("ParamAngleZ", 30, "Angle"),
                                 ("ParamBodyAngleX", 20, "X")], "ParamHairSwing", 0.04, length=12),
    ]
    physics = {
        "Version": 3,
        "Meta": {
            "PhysicsSettingCount": len(settings),
            "TotalInputCount": sum(len(s["Input"]) for _, s in settings),
            "TotalOutputCount": sum(len(s["Output"]) for _, s in settings),
            "VertexCount": sum(len(s["Vertices"]) for _, s in settings),
            "EffectiveForces": {"Gravity": {"X": 0, "Y": -1}, "Wind": {"X": 0, "Y": 0}},
            "PhysicsDictionary": [{"Id": n, "Name": n} for n, _ in settings],
        },
        "PhysicsSettings": [s for _, s in settings],
    }
    write_json(os.path.join(out, "tavo.physics3.json"), physics)

    write_json(os.path.join(out, "tavo.pose3.json"), {
        "Type": "Live2D Pose", "FadeInTime": 0.5,
        "Groups": [[{"Id": "PartArmR", "Link": []}, {"Id": "PartArmRWave", "Link": []}]],
    })
    write_json(os.path.join(out, "tavo.userdata3.json"), {
        "Version": 3, "Meta": {"UserDataCount": 1, "TotalUserDataSize": 4},
        "UserData": [{"Target": "ArtMesh", "Id": "ArtFace", "Value": "tavo"}],
    })

    expressions = [
        ("Smile", "smile", [("ParamMouth2", 30, "Overwrite"), ("ParamMouth1", 0, "Overwrite"),
                            ("ParamRedFace", 30, "Add")]),
        ("Stars", "stars", [("ParamEyeStar", 30, "Add")]),
        ("Shy", "shy", [("ParamRedFace", 30, "Add"), ("ParamSweat", 30, "Add")]),
        ("Dizzy", "dizzy", [("ParamDizzy", 30, "Add"), ("ParamMouth5", 30, "Overwrite"),
                            ("ParamMouth1", 0, "Overwrite")]),
    ]
    exp_dir = os.path.join(out, "expressions")
    os.makedirs(exp_dir, exist_ok=True)
    for _, fname, params in expressions:
        write_json(os.path.join(exp_dir, fname + ".exp3.json"), {
            "Type": "Live2D Expression", "FadeInTime": 0.5, "FadeOutTime": 0.5,
            "Parameters": [{"Id": i, "Value": v, "Blend": b} for i, v, b in params],
        })

    mot_dir = os.path.join(out, "motions")
    os.makedirs(mot_dir, exist_ok=True)
    write_json(os.path.join(mot_dir, "idle_sway.motion3.json"), idle_motion(
        6.0, {"ParamAngleX": [(0, 0), (1.5, 8), (3, 0), (4.5, -8), (6, 0)],
              "ParamAngleZ": [(0, 0), (1.5, -5), (3, 0), (4.5, 5), (6, 0)],
              "ParamBodyAngleX": [(0, 0), (1.5, 3), (3, 0), (4.5, -3), (6, 0)]}))
    write_json(os.path.join(mot_dir, "idle_look.motion3.json"), idle_motion(
        4.0, {"ParamEyeBallX": [(0, 0), (0.6, 0.8), (2, 0.8), (2.6, -0.6), (3.4, -0.6), (4, 0)],
              "ParamAngleY": [(0, 0), (1, 6), (3, 6), (4, 0)]}))

    model = {
        "Version": 3,
        "FileReferences": {
            "Moc": "tavo.moc.json",
            "Textures": ["tavo.2048/texture_00.png"],
            "Physics": "tavo.physics3.json",
            "Pose": "tavo.pose3.json",
            "UserData": "tavo.userdata3.json",
            "Expressions": [{"Name": n, "File": "expressions/%s.exp3.json" % f} for n, f, _ in expressions],
            "Motions": {
                "All": [{"File": "motions/idle_sway.motion3.json", "FadeInTime": 0.5, "FadeOutTime": 0.5},
                        {"File": "motions/idle_look.motion3.json", "FadeInTime": 0.5, "FadeOutTime": 0.5}],
                "Idle": [{"File": "motions/idle_sway.motion3.json"}],
            },
        },
        "Groups": [
            {"Target": "Parameter", "Name": "EyeBlink", "Ids": ["ParamEyeLOpen", "ParamEyeROpen"]},
            {"Target": "Parameter", "Name": "LipSync", "Ids": ["ParamMouth4"]},
        ],
        "HitAreas": [{"Id": i, "Name": n} for n, i in HIT_AREAS],
        "Layout": {"CenterX": 0.0, "CenterY": 0.0, "Width": 2.0},
    }
    write_json(os.path.join(out, "tavo.model3.json"), model)


def idle_motion(duration, curves):
    out = []
    points = 0
    segments = 0
    for cid, keys in curves.items():
        seg = [keys[0][0], keys[0][1]]
        for t, v in keys[1:]:
            seg += [0, t, v]
        out.append({"Target": "Parameter", "Id": cid, "Segments": seg})
        points += len(keys)
        segments += len(keys) - 1
    return {
        "Version": 3,
        "Meta": {"Duration": duration, "Fps": 30.0, "Loop": True, "AreBeziersRestricted": True,
                 "CurveCount": len(out), "TotalSegmentCount": segments, "TotalPointCount": points,
                 "UserDataCount": 0, "TotalUserDataSize": 0, "FadeInTime": 0.5, "FadeOutTime": 0.5},
        "Curves": out,
    }


def write_bubble(path):
    png = subprocess.run(["rsvg-convert", "-f", "png", BUBBLE_SVG], check=True, capture_output=True).stdout
    rgba = no_pure_black(np.array(Image.open(io.BytesIO(png)).convert("RGBA")))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.fromarray(rgba, "RGBA").save(path, optimize=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(ROOT, "resources", "kiv"))
    ap.add_argument("--bubble", default=os.path.join(ROOT, "resources", "imgs", "message.png"),
                    help="where the speech-bubble image goes")
    args = ap.parse_args()
    build(args.out, args.bubble)
    print("model written to", args.out)


if __name__ == "__main__":
    sys.exit(main())
