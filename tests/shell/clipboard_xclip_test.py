#!/usr/bin/env python3
"""The clipboard commands on a real X server, read back and fed with xclip.

    clipboard_xclip_test.py <clipboard_tool>   (under xvfb-run and dbus-run-session)

Under CI=true a missing xclip or a clipboard manager that cannot start fails the run.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from urllib.parse import quote

TOOL = sys.argv.pop(1)
CI = os.environ.get("CI") == "true"


def png_pixels(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGB or RGBA PNG; raises on a damaged one."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, idat, ihdr = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, "bad CRC in " + kind.decode()
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    w, h, depth, colour = ihdr[:4]
    assert depth == 8 and colour in (2, 6), ihdr
    bpp = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
    assert len(raw) == h * (stride + 1), "wrong amount of pixel data"
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append(bytes(line) if bpp == 4 else
                    b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
    return w, h, rows


def png_file(w, h, rgba):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def xclip_out(target):
    return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                          capture_output=True, timeout=20).stdout


class Tool:
    """The tool serving the clipboard after one command, until closed."""

    def __init__(self, command, args):
        import json
        self.proc = subprocess.Popen([TOOL, command, json.dumps(args)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.reply = self.proc.stdout.readline().rstrip("\n")

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=30)
        self.proc.stdout.close()
        return code


class Clipboard(unittest.TestCase):
    def setUp(self):
        if not shutil.which("xclip"):
            if CI:
                self.fail("xclip is not installed")
            self.skipTest("xclip is not installed")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def jpeg(self, name="p.jpg"):
        path = os.path.join(self.dir, name)
        subprocess.run([TOOL, "--write-jpeg", path, "40", "30"], check=True)
        return path

    def test_file_list_as_uris(self):
        a, b = os.path.join(self.dir, "a b.jpg"), os.path.join(self.dir, "图.png")
        for p in (a, b):
            open(p, "wb").write(b"x")
        tool = Tool("copy_files_to_clipboard", {"paths": [a, self.dir, b]})
        try:
            self.assertEqual(tool.reply, "ok null")
            uris = ["file://" + quote(p) for p in (a, b)]
            self.assertEqual(xclip_out("text/uri-list").decode(), "".join(u + "\r\n" for u in uris))
            self.assertEqual(xclip_out("x-special/gnome-copied-files").decode(),
                             "copy\n" + "\n".join(uris))
        finally:
            tool.close()

    def test_jpeg_picture_keeps_its_bytes_and_png_decodes(self):
        path = self.jpeg()
        tool = Tool("copy_file_image_to_clipboard", {"path": path})
        try:
            self.assertEqual(tool.reply, "ok null")
            self.assertEqual(xclip_out("image/jpeg"), open(path, "rb").read())
            w, h, _ = png_pixels(xclip_out("image/png"))
            self.assertEqual((w, h), (40, 30))
        finally:
            tool.close()

    def test_paste_a_png_put_there_by_xclip(self):
        pixels = bytes([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 40])
        source = os.path.join(self.dir, "in.png")
        open(source, "wb").write(png_file(2, 2, pixels))
        feeder = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i",
                                   "-quiet", source], stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):  # xclip owns the clipboard once it serves the type
                if xclip_out("TARGETS").find(b"image/png") >= 0:
                    break
                time.sleep(0.05)
            target = os.path.join(self.dir, "pasted", "here")
            tool = Tool("paste_image_from_clipboard", {"targetDir": target})
            tool.close()
            self.assertTrue(tool.reply.startswith("ok "), tool.reply)
            import json
            saved = json.loads(tool.reply[3:])
            self.assertEqual(os.path.dirname(saved), target)
            w, h, rows = png_pixels(open(saved, "rb").read())
            self.assertEqual((w, h, b"".join(rows)), (2, 2, pixels))
        finally:
            feeder.kill()
            feeder.wait()


class ClipboardManager(unittest.TestCase):
    """A copied picture outlives the program while a clipboard manager runs."""

    def test_picture_survives_quitting(self):
        if not shutil.which("xfsettingsd") or not shutil.which("xclip"):
            if CI:
                self.fail("xfsettingsd or xclip is not installed")
            self.skipTest("xfsettingsd or xclip is not installed")
        home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"))
        manager = subprocess.Popen(["xfsettingsd", "--no-daemon"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (manager.kill(), manager.wait()))
        if subprocess.run([TOOL, "--wait-manager", "20"]).returncode != 0:
            if CI:
                self.fail("the clipboard manager did not start")
            self.skipTest("the clipboard manager did not start")
        path = os.path.join(home, "p.jpg")
        subprocess.run([TOOL, "--write-jpeg", path, "32", "16"], check=True)
        tool = Tool("copy_file_image_to_clipboard", {"path": path})
        self.assertEqual(tool.reply, "ok null")
        self.assertEqual(tool.close(), 0)
        w, h, _ = png_pixels(xclip_out("image/png"))
        self.assertEqual((w, h), (32, 16))


if __name__ == "__main__":
    unittest.main(verbosity=2)
