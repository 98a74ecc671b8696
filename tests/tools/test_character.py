#!/usr/bin/env python3
"""Checks the pet's model in resources/kiv/ against our model format and against
what the pet code asks of it: every parameter, part and hit area it names, sound
meshes, no pure black texel (black is the window's colour key), and every
switchable part visibly changing the rendered character.

  python3 tests/tools/test_character.py [--regenerate]

--regenerate also runs tools/make_character.py into a scratch folder and
requires the committed files to be what the generator writes.
"""
import filecmp
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import preview_character as preview  # noqa: E402

KIV = os.path.join(ROOT, "resources", "kiv")
SETTING = os.path.join(KIV, "tavo.model3.json")

# What the pet code names.
LOOK_AND_MOOD = ["ParamAngleX", "ParamAngleY", "ParamAngleZ", "ParamBodyAngleX", "ParamEyeBallX",
                 "ParamEyeBallY", "ParamBreath", "ParamDrag", "ParamEyeLOpen", "ParamEyeROpen"]
SWITCHABLE = {"ParamMouth1": 30, "ParamMouth2": 0, "ParamMouth3": 0, "ParamMouth4": 0, "ParamMouth5": 0,
              "ParamMouth6": 0, "ParamEyeStar": 0, "ParamHair": 0, "ParamCloth1": 30, "ParamCloth2": 0,
              "ParamCloth3": 0, "ParamBlackFace": 0, "ParamRedFace": 0, "ParamSweat": 0, "ParamDizzy": 0,
              "ParamREars": 0, "ParamLEars": 0, "ParamHat": 30, "ParamGun": 0, "ParamGlasses": 0,
              "ParamShoes": 30, "ParamLegs": 30, "ParamTail": 0}
HIT_AREAS = ["HitAreaHairBall", "HitAreaHead", "HitAreaEarL", "HitAreaEarR", "HitAreaArmsL",
             "HitAreaArmsR", "HitAreaLegs", "HitAreaTail"]


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class ModelFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.setting = load(SETTING)
        cls.refs = cls.setting["FileReferences"]
        cls.moc = load(os.path.join(KIV, cls.refs["Moc"]))
        cls.params = {p["Id"]: p for p in cls.moc["Parameters"]}
        cls.parts = {p["Id"] for p in cls.moc.get("Parts", [])}
        cls.drawables = {d["Id"]: d for d in cls.moc["Drawables"]}

    def test_setting_names_existing_files_and_groups(self):
        names = [self.refs["Moc"], self.refs["Physics"], self.refs["Pose"], self.refs["UserData"]]
        names += self.refs["Textures"]
        names += [e["File"] for e in self.refs["Expressions"]]
        names += [m["File"] for group in self.refs["Motions"].values() for m in group]
        for name in names:
            with self.subTest(file=name):
                self.assertTrue(os.path.isfile(os.path.join(KIV, name)))
        self.assertGreaterEqual(len(self.refs["Motions"].get("All", [])), 1)
        expression_names = [e["Name"] for e in self.refs["Expressions"]]
        self.assertEqual(len(expression_names), len(set(expression_names)))
        groups = {g["Name"]: g["Ids"] for g in self.setting["Groups"]}
        self.assertEqual(groups["EyeBlink"], ["ParamEyeLOpen", "ParamEyeROpen"])
        self.assertTrue(groups["LipSync"])
        for ids in groups.values():
            for pid in ids:
                self.assertIn(pid, self.params)
        for member in ("CenterX", "CenterY", "Width"):
            self.assertIn(member, self.setting["Layout"])

    def test_every_named_parameter_with_its_range(self):
        for pid in LOOK_AND_MOOD:
            self.assertIn(pid, self.params)
        for pid, default in SWITCHABLE.items():
            with self.subTest(part=pid):
                p = self.params[pid]
                # a switch adds or removes 30 and relies on the range to stop at "on" and "off"
                self.assertEqual((p["Min"], p["Max"]), (0, 30))
                self.assertEqual(p["Default"], default)
        for p in self.moc["Parameters"]:
            self.assertLessEqual(p["Min"], p["Default"])
            self.assertLessEqual(p["Default"], p["Max"])
        self.assertEqual(len(self.params), len(self.moc["Parameters"]), "duplicate parameter ids")

    def test_hit_areas_name_drawables(self):
        areas = {a["Name"]: a["Id"] for a in self.setting["HitAreas"]}
        self.assertEqual(sorted(areas), sorted(HIT_AREAS))
        for name, did in areas.items():
            with self.subTest(area=name):
                self.assertIn(did, self.drawables)
                xy = np.asarray(self.drawables[did]["Vertices"]).reshape(-1, 2)
                self.assertGreater(np.ptp(xy[:, 0]), 0.05)
                self.assertGreater(np.ptp(xy[:, 1]), 0.05)
        # a tap on the head is tested before the ears; the ear tips must stay reachable
        head = np.asarray(self.drawables[areas["HitAreaHead"]]["Vertices"]).reshape(-1, 2)
        for ear in ("HitAreaEarL", "HitAreaEarR"):
            tip = np.asarray(self.drawables[areas[ear]]["Vertices"]).reshape(-1, 2)
            self.assertGreater(tip[:, 1].max(), head[:, 1].max() + 0.1)

    def test_drawable_meshes_and_keyforms(self):
        textures = len(self.refs["Textures"])
        self.assertEqual(len(self.drawables), len(self.moc["Drawables"]), "duplicate drawable ids")
        for d in self.moc["Drawables"]:
            with self.subTest(drawable=d["Id"]):
                n2 = len(d["Vertices"])
                self.assertEqual(n2 % 2, 0)
                self.assertEqual(len(d["Uvs"]), n2)
                self.assertEqual(len(d["Indices"]) % 3, 0)
                self.assertGreater(len(d["Indices"]), 0)
                self.assertTrue(all(0 <= i < n2 // 2 for i in d["Indices"]))
                self.assertTrue(all(0.0 <= u <= 1.0 for u in d["Uvs"]))
                self.assertTrue(all(-1.0 <= v <= 1.0 for v in d["Vertices"]), "outside the canvas")
                self.assertLess(d["Texture"], textures)
                self.assertIn(d["Part"], self.parts)
                self.assertIsInstance(d.get("DrawOrder", 500), int)
                for kf in d.get("Keyforms", []) + d.get("OpacityKeyforms", []):
                    self.assertIn(kf["Parameter"], self.params)
                    values = [p["Value"] for p in kf["Points"]]
                    self.assertEqual(values, sorted(values))
                    for p in kf["Points"]:
                        if "Offsets" in p:
                            self.assertEqual(len(p["Offsets"]), n2)

    def test_atlas_has_no_visible_pure_black(self):
        for name in self.refs["Textures"]:
            rgba = np.asarray(Image.open(os.path.join(KIV, name)).convert("RGBA"))
            black = (rgba[:, :, 3] > 0) & (rgba[:, :, :3].max(axis=2) == 0)
            self.assertEqual(int(black.sum()), 0, name)
            self.assertGreater(int((rgba[:, :, 3] > 0).sum()), 100000, "an empty atlas")
        bubble = np.asarray(Image.open(os.path.join(ROOT, "resources", "imgs", "message.png")).convert("RGBA"))
        self.assertFalse(((bubble[:, :, 3] > 0) & (bubble[:, :, :3].max(axis=2) == 0)).any())

    def test_side_files_name_existing_ids(self):
        physics = load(os.path.join(KIV, self.refs["Physics"]))
        for s in physics["PhysicsSettings"]:
            for i in s["Input"]:
                self.assertIn(i["Source"]["Id"], self.params)
            for o in s["Output"]:
                self.assertIn(o["Destination"]["Id"], self.params)
                self.assertLess(o["VertexIndex"], len(s["Vertices"]))
        swung = {o["Destination"]["Id"] for s in physics["PhysicsSettings"] for o in s["Output"]}
        self.assertTrue({"ParamTailSwing", "ParamEarSwingL", "ParamEarSwingR"} <= swung)
        for group in load(os.path.join(KIV, self.refs["Pose"]))["Groups"]:
            for e in group:
                self.assertIn(e["Id"], self.parts)
        for u in load(os.path.join(KIV, self.refs["UserData"]))["UserData"]:
            self.assertIn(u["Id"], self.drawables)
        for e in self.refs["Expressions"]:
            exp = load(os.path.join(KIV, e["File"]))
            for p in exp["Parameters"]:
                self.assertIn(p["Id"], self.params)
                self.assertIn(p["Blend"], ("Add", "Multiply", "Overwrite"))
        for group in self.refs["Motions"].values():
            for m in group:
                motion = load(os.path.join(KIV, m["File"]))
                self.assertGreater(motion["Meta"]["Duration"], 0)
                for c in motion["Curves"]:
                    if c["Target"] == "Parameter":
                        self.assertIn(c["Id"], self.params)


class RenderedLook(unittest.TestCase):
    """Renders the model as the program would and compares states."""
    SIZE = 160

    @classmethod
    def setUpClass(cls):
        cls.model = preview.Model(SETTING)
        cls.neutral = cls.render({})

    @classmethod
    def render(cls, values):
        return preview.render(cls.model, values, cls.SIZE)

    def changed_pixels(self, values):
        diff = np.abs(self.render(values) - self.neutral).max(axis=2)
        return int((diff > 0.1).sum())

    def test_the_character_fills_the_view(self):
        alpha = self.neutral[:, :, 3]
        ys, xs = np.nonzero(alpha > 0.5)
        self.assertGreater(ys.ptp(), self.SIZE * 0.6)
        self.assertGreater(xs.ptp(), self.SIZE * 0.4)
        self.assertGreater(ys.min(), 0, "cut at the top")
        self.assertLess(ys.max(), self.SIZE - 1, "cut at the bottom")

    def test_every_switchable_part_changes_the_character(self):
        for pid, default in SWITCHABLE.items():
            if default:
                continue  # the default members of the groups are covered by switching to another member
            state = preview.switch_state(pid, True)
            with self.subTest(part=pid):
                self.assertGreater(self.changed_pixels(state), 15)
        for pid in ("ParamHat", "ParamShoes", "ParamLegs"):
            with self.subTest(part=pid + " off"):
                self.assertGreater(self.changed_pixels({pid: 0}), 15)

    def test_a_part_is_seen_as_soon_as_it_is_above_zero(self):
        # a switch stored half way (shutdown during the fade) must still show the part
        self.assertGreater(self.changed_pixels({"ParamGlasses": 12.5}), 15)

    def test_look_blink_drag_and_flap_move_the_character(self):
        cases = [{"ParamAngleX": 30}, {"ParamAngleY": -30}, {"ParamAngleZ": 30}, {"ParamBodyAngleX": 10},
                 {"ParamEyeBallX": 1}, {"ParamEyeBallY": 1}, {"ParamEyeLOpen": 0}, {"ParamEyeROpen": 0},
                 {"ParamDrag": 30}, {"ParamBreath": 1}, {"ParamTailSwing": 1}, {"ParamEarSwingL": 1},
                 {"ParamEarSwingR": -1},
                 {m: 0 for m in ("ParamMouth1", "ParamMouth2", "ParamMouth3", "ParamMouth4", "ParamMouth5",
                                 "ParamMouth6")}]
        for values in cases:
            with self.subTest(values=values):
                self.assertGreater(self.changed_pixels(values), 4)
        flap_a = self.render({"ParamMouth1": 30, "ParamMouth4": 0})
        flap_b = self.render({"ParamMouth1": 0, "ParamMouth4": 30})
        self.assertGreater(int((np.abs(flap_a - flap_b).max(axis=2) > 0.1).sum()), 4)


class Reproducible(unittest.TestCase):
    def test_generator_writes_the_committed_files(self):
        if "--regenerate" not in sys.argv:
            self.skipTest("run with --regenerate")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "kiv")
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_character.py"), "--out", out,
                            "--bubble", os.path.join(tmp, "message.png")], check=True)
            for folder, _, files in os.walk(out):
                for name in files:
                    fresh = os.path.join(folder, name)
                    committed = os.path.join(KIV, os.path.relpath(fresh, out))
                    with self.subTest(file=os.path.relpath(fresh, out)):
                        self.assertTrue(os.path.isfile(committed))
                        if name.endswith(".png"):
                            a = np.asarray(Image.open(fresh).convert("RGBA"))
                            b = np.asarray(Image.open(committed).convert("RGBA"))
                            self.assertTrue(np.array_equal(a, b))
                        else:
                            self.assertTrue(filecmp.cmp(fresh, committed, shallow=False))


if __name__ == "__main__":
    argv = [a for a in sys.argv if a != "--regenerate"]
    unittest.main(argv=argv)
