#!/usr/bin/env python3
"""Renders the pet's model at chosen parameter values, the way the program does:
vertex keyforms and opacity keyforms applied as cubism/FORMAT.md says, drawables
sorted by draw order, textures premultiplied, the model matrix from the
setting's Layout and the view's 0.9 scale.

  python3 tools/preview_character.py --out a.png --size 512 ParamAngleX=30 ParamHat=0
  python3 tools/preview_character.py --sheet sheet.png --size 256

Parameters not given keep their default. --bg takes a colour ("#rrggbb") or
"checker"; the pet window itself shows the model over its colour key, black.
Needs python3-numpy and python3-pil.
"""
import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_MODEL = os.path.join(ROOT, "resources", "kiv", "tavo.model3.json")
VIEW_SCALE = 0.9


class Model:
    def __init__(self, setting_path):
        folder = os.path.dirname(setting_path)
        with open(setting_path, encoding="utf-8") as f:
            self.setting = json.load(f)
        refs = self.setting["FileReferences"]
        with open(os.path.join(folder, refs["Moc"]), encoding="utf-8") as f:
            self.moc = json.load(f)
        self.textures = []
        for t in refs["Textures"]:
            rgba = np.asarray(Image.open(os.path.join(folder, t)).convert("RGBA"), dtype=np.float32) / 255.0
            rgba[:, :, :3] *= rgba[:, :, 3:4]  # premultiplied, as the program loads it
            self.textures.append(rgba)
        self.params = {p["Id"]: p for p in self.moc["Parameters"]}
        self.parts = {p["Id"]: p.get("Opacity", 1.0) for p in self.moc.get("Parts", [])}
        self.drawables = self.moc["Drawables"]
        if refs.get("Pose"):
            with open(os.path.join(folder, refs["Pose"]), encoding="utf-8") as f:
                self.apply_pose(json.load(f))
        layout = self.setting.get("Layout", {})
        canvas = self.moc["CanvasInfo"]
        # model matrix: the height fills 2 view units, then the layout's width wins when given
        self.scale = 2.0 / canvas["Height"]
        if "Width" in layout:
            self.scale = layout["Width"] / canvas["Width"]
        elif "Height" in layout:
            self.scale = layout["Height"] / canvas["Height"]
        self.offset = (layout.get("CenterX", 0.0), layout.get("CenterY", 0.0))

    def apply_pose(self, pose):
        """The settled state of a pose: in each group the first part of the
        highest opacity is shown, the others hidden."""
        for group in pose.get("Groups", []):
            ids = [e["Id"] for e in group if e["Id"] in self.parts]
            if not ids:
                continue
            best = max(ids, key=lambda i: (self.parts[i], -ids.index(i)))
            for i in ids:
                self.parts[i] = 1.0 if i == best else 0.0

    def values(self, overrides):
        vals = {}
        for pid, p in self.params.items():
            v = overrides.get(pid, p["Default"])
            vals[pid] = min(max(v, p["Min"]), p["Max"])
        return vals


def interpolate(points, value, member):
    """Linear interpolation over points sorted by Value, held outside them."""
    if value <= points[0]["Value"]:
        return member(points[0])
    if value >= points[-1]["Value"]:
        return member(points[-1])
    for a, b in zip(points, points[1:]):
        if a["Value"] <= value <= b["Value"]:
            span = b["Value"] - a["Value"]
            t = 0.0 if span == 0 else (value - a["Value"]) / span
            return member(a) * (1 - t) + member(b) * t
    return member(points[-1])


def point_offsets(point, base):
    if "Offsets" in point:
        return np.asarray(point["Offsets"], dtype=np.float64).reshape(-1, 2)
    if "Transform" in point:
        tr = point["Transform"]
        sx, sy = tr.get("Scale", [1, 1])
        ang = math.radians(tr.get("Rotate", 0))
        px, py = tr.get("Pivot", [0, 0])
        tx, ty = tr.get("Translate", [0, 0])
        d = base - np.array([px, py])
        d = d * np.array([sx, sy])
        c, s = math.cos(ang), math.sin(ang)
        moved = np.stack([d[:, 0] * c - d[:, 1] * s, d[:, 0] * s + d[:, 1] * c], axis=1) + [px + tx, py + ty]
        return moved - base
    return np.zeros_like(base)


def deformed(d, vals):
    base = np.asarray(d["Vertices"], dtype=np.float64).reshape(-1, 2)
    out = base.copy()
    for kf in d.get("Keyforms", []):
        if kf["Parameter"] not in vals:
            continue
        out += interpolate(kf["Points"], vals[kf["Parameter"]], lambda p: point_offsets(p, base))
    return out


def opacity(model, d, vals):
    o = d.get("Opacity", 1.0) * model.parts.get(d.get("Part"), 1.0)
    for kf in d.get("OpacityKeyforms", []):
        if kf["Parameter"] in vals:
            o *= interpolate(kf["Points"], vals[kf["Parameter"]], lambda p: np.float64(p["Opacity"]))
    return float(o)


def sample(tex, u, v):
    """Bilinear sampling with clamped edges; u, v in 0..1."""
    h, w = tex.shape[:2]
    x = np.clip(u * w - 0.5, 0, w - 1)
    y = np.clip(v * h - 0.5, 0, h - 1)
    x0 = np.floor(x).astype(int)
    y0 = np.floor(y).astype(int)
    x1 = np.minimum(x0 + 1, w - 1)
    y1 = np.minimum(y0 + 1, h - 1)
    fx = (x - x0)[:, None]
    fy = (y - y0)[:, None]
    top = tex[y0, x0] * (1 - fx) + tex[y0, x1] * fx
    bot = tex[y1, x0] * (1 - fx) + tex[y1, x1] * fx
    return top * (1 - fy) + bot * fy


def render(model, overrides, size):
    """Returns a premultiplied float image (size x size x 4) over transparency."""
    vals = model.values(overrides)
    img = np.zeros((size, size, 4), dtype=np.float32)
    order = sorted(range(len(model.drawables)), key=lambda i: (model.drawables[i].get("DrawOrder", 500), i))
    for i in order:
        d = model.drawables[i]
        alpha = opacity(model, d, vals)
        if alpha <= 0:
            continue
        pos = deformed(d, vals) * model.scale + model.offset
        sx = (pos[:, 0] * VIEW_SCALE + 1) * 0.5 * size
        sy = (1 - pos[:, 1] * VIEW_SCALE) * 0.5 * size
        uv = np.asarray(d["Uvs"], dtype=np.float64).reshape(-1, 2)
        tex = model.textures[d["Texture"]]
        idx = d["Indices"]
        blend = d.get("Blend", "Normal")
        for t in range(0, len(idx), 3):
            a, b, c = idx[t], idx[t + 1], idx[t + 2]
            xs = np.array([sx[a], sx[b], sx[c]])
            ys = np.array([sy[a], sy[b], sy[c]])
            x0, x1 = max(int(math.floor(xs.min())), 0), min(int(math.ceil(xs.max())), size)
            y0, y1 = max(int(math.floor(ys.min())), 0), min(int(math.ceil(ys.max())), size)
            if x0 >= x1 or y0 >= y1:
                continue
            den = (ys[1] - ys[2]) * (xs[0] - xs[2]) + (xs[2] - xs[1]) * (ys[0] - ys[2])
            if abs(den) < 1e-12:
                continue
            gx, gy = np.meshgrid(np.arange(x0, x1) + 0.5, np.arange(y0, y1) + 0.5)
            w0 = ((ys[1] - ys[2]) * (gx - xs[2]) + (xs[2] - xs[1]) * (gy - ys[2])) / den
            w1 = ((ys[2] - ys[0]) * (gx - xs[2]) + (xs[0] - xs[2]) * (gy - ys[2])) / den
            w2 = 1 - w0 - w1
            inside = (w0 >= -1e-7) & (w1 >= -1e-7) & (w2 >= -1e-7)
            if not inside.any():
                continue
            w0, w1, w2 = w0[inside], w1[inside], w2[inside]
            u = w0 * uv[a, 0] + w1 * uv[b, 0] + w2 * uv[c, 0]
            v = w0 * uv[a, 1] + w1 * uv[b, 1] + w2 * uv[c, 1]
            src = sample(tex, u, v) * alpha
            region = img[y0:y1, x0:x1]
            dst = region[inside]
            if blend == "Additive":
                out = dst + src
            elif blend == "Multiply":
                out = src * dst + dst * (1 - src[:, 3:4])
            else:
                out = src + dst * (1 - src[:, 3:4])
            region[inside] = np.clip(out, 0, 1)
    return img


def compose(img, bg):
    size = img.shape[0]
    if bg == "checker":
        yy, xx = np.mgrid[0:size, 0:size]
        c = np.where(((xx // 16) + (yy // 16)) % 2 == 0, 0.93, 0.82)[:, :, None]
        back = np.repeat(c, 3, axis=2)
    else:
        bg = bg.lstrip("#")
        back = np.ones((size, size, 3)) * np.array([int(bg[i:i + 2], 16) / 255.0 for i in (0, 2, 4)])
    rgb = img[:, :, :3] + back * (1 - img[:, :, 3:4])
    return Image.fromarray((np.clip(rgb, 0, 1) * 255 + 0.5).astype(np.uint8), "RGB")


SWITCHES = ["ParamMouth1", "ParamMouth2", "ParamMouth3", "ParamMouth4", "ParamMouth5", "ParamMouth6",
            "ParamEyeStar", "ParamHair", "ParamCloth1", "ParamCloth2", "ParamCloth3", "ParamBlackFace",
            "ParamRedFace", "ParamSweat", "ParamDizzy", "ParamREars", "ParamLEars", "ParamHat", "ParamGun",
            "ParamGlasses", "ParamShoes", "ParamLegs", "ParamTail"]
MOUTHS = SWITCHES[:6]
CLOTHES = ["ParamCloth1", "ParamCloth2", "ParamCloth3"]


def switch_state(name, on):
    """The values a switch leaves: mouths and clothes are exclusive groups."""
    if name in MOUTHS:
        return {m: (30 if m == name else 0) for m in MOUTHS} if on else {}
    if name in CLOTHES:
        return {c: (30 if c == name else 0) for c in CLOTHES} if on else {}
    return {name: 30 if on else 0}


def sheet_states():
    states = [("neutral", {}),
              ("look right", {"ParamAngleX": 30, "ParamBodyAngleX": 10, "ParamEyeBallX": 1}),
              ("look left up", {"ParamAngleX": -30, "ParamAngleY": 30, "ParamAngleZ": 20, "ParamEyeBallX": -1,
                                "ParamEyeBallY": 1}),
              ("look down", {"ParamAngleY": -30, "ParamEyeBallY": -1}),
              ("eyes closed", {"ParamEyeLOpen": 0, "ParamEyeROpen": 0}),
              ("half blink", {"ParamEyeLOpen": 0.5, "ParamEyeROpen": 0.5}),
              ("dragged", {"ParamDrag": 30}),
              ("breath in", {"ParamBreath": 1}),
              ("swing", {"ParamTailSwing": 1, "ParamEarSwingL": 1, "ParamEarSwingR": -1, "ParamHairSwing": 1}),
              ("no mouth", {m: 0 for m in MOUTHS})]
    for name in SWITCHES:
        if name in ("ParamMouth1", "ParamCloth1"):
            continue  # shown by default; switching another member of its group hides it
        on = name not in ("ParamHat", "ParamShoes", "ParamLegs")
        states.append(((name[5:] + (" on" if on else " off")), switch_state(name, on)))
    return states


def main():
    ap = argparse.ArgumentParser(description="Renders the pet's model at given parameter values.")
    ap.add_argument("values", nargs="*", help="ParamId=value")
    ap.add_argument("--model", default=DEFAULT_MODEL)
    ap.add_argument("--size", type=int, default=512)
    ap.add_argument("--bg", default="checker")
    ap.add_argument("--out", default="preview.png")
    ap.add_argument("--sheet", help="write a contact sheet of the standard states to this file")
    args = ap.parse_args()
    model = Model(args.model)
    if args.sheet:
        states = sheet_states()
        cols = 6
        rows = (len(states) + cols - 1) // cols
        sheet = Image.new("RGB", (cols * args.size, rows * (args.size + 18)), (255, 255, 255))
        draw = ImageDraw.Draw(sheet)
        for n, (label, vals) in enumerate(states):
            x, y = (n % cols) * args.size, (n // cols) * (args.size + 18)
            sheet.paste(compose(render(model, vals, args.size), args.bg), (x, y + 18))
            draw.text((x + 4, y + 3), label, fill=(60, 40, 40))
        sheet.save(args.sheet)
        return 0
    overrides = {}
    for item in args.values:
        key, _, value = item.partition("=")
        overrides[key] = float(value)
    compose(render(model, overrides, args.size), args.bg).save(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
