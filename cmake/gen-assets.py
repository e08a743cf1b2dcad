#!/usr/bin/env python3
"""Build-time generator of the app's embedded data.

Writes one C++ source with: the local pages (each brotli-compressed, sorted by path), the
script hashes of the content-security policy ('sha256-<base64>', computed here so nothing is
hashed at run time), the raw RGBA of the default window icon and of the tray image, and the
build setting of the update public key. The launcher script gets the build's default
origin filled in before it is hashed and compressed.
"""
import argparse
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import zlib


def decode_png_rgba(path):
    """Width, height and straight-alpha RGBA rows of an 8-bit RGBA/RGB, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = ihdr
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        sys.exit(f"{path}: only 8-bit RGB/RGBA non-interlaced PNGs are supported")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        prev = line
        if bpp == 4:
            out += line
        else:
            for x in range(width):
                out += line[x * 3:x * 3 + 3] + b"\xff"
    # Fully transparent pixels carry no colour.
    for i in range(0, len(out), 4):
        if out[i + 3] == 0:
            out[i:i + 3] = b"\0\0\0"
    return width, height, bytes(out)


def cpp_literal(data, indent="    "):
    """Adjacent C++ string literals spelling the bytes exactly (octal escapes, 3 digits)."""
    lines, cur = [], ""
    for byte in data:
        ch = chr(byte)
        if 0x20 <= byte < 0x7F and ch not in '"\\?':
            cur += ch
        else:
            cur += "\\%03o" % byte
        if len(cur) >= 100:
            lines.append(cur)
            cur = ""
    if cur or not lines:
        lines.append(cur)
    return "\n".join(f'{indent}"{line}"' for line in lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--pages", required=True, help="folder of the local pages")
    ap.add_argument("--files", required=True, help="comma-separated file names of the pages")
    ap.add_argument("--scripts", required=True, help="comma-separated script names, in hash order")
    ap.add_argument("--window-icon", required=True)
    ap.add_argument("--tray-icon", required=True)
    ap.add_argument("--default-origin", required=True)
    ap.add_argument("--pubkey", default="")
    ap.add_argument("--pubkey-file", default="")

    ap.add_argument("--brotli", default="brotli")
    a = ap.parse_args()

    pubkey = a.pubkey
    if a.pubkey_file:
        with open(a.pubkey_file, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
    if len(pubkey) != 152:
        sys.exit(f"update public key must be the 152-character base64 of a minisign .pub file, got {len(pubkey)}")

    files = {}
    for name in sorted(n for n in a.files.split(",") if n):
        with open(os.path.join(a.pages, name), "rb") as f:
            plain = f.read()
        plain = plain.replace(b'"@TOVRA_DEFAULT_ORIGIN@"', json.dumps(a.default_origin).encode())
        if b"@TOVRA_" in plain:
            sys.exit(f"{name}: unreplaced build placeholder")
        stored = subprocess.run([a.brotli, "-c", "-q", "11", "-"], input=plain,
                                stdout=subprocess.PIPE, check=True).stdout
        files["/" + name] = (plain, stored)

    hashes = []
    for name in (n for n in a.scripts.split(",") if n):
        digest = hashlib.sha256(files["/" + name][0]).digest()
        hashes.append("'sha256-" + base64.b64encode(digest).decode() + "'")

    w, h, window_icon = decode_png_rgba(a.window_icon)
    if (w, h) != (32, 32):
        sys.exit("the window icon must be 32x32")
    tw, th, tray = decode_png_rgba(a.tray_icon)

    out = ["// Generated at build time by cmake/gen-assets.py. Do not edit.",
           '#include "config/generated_data.h"', "", "namespace tovra::generated {", ""]
    out.append("const AssetFile ASSET_FILES[] = {")
    for path, (plain, stored) in sorted(files.items()):
        out.append(f"  {{ {json.dumps(path)}, std::string_view(\n{cpp_literal(stored)},\n    {len(stored)}) }},")
    out.append("};")
    out.append(f"const std::size_t ASSET_FILE_COUNT = {len(files)};")
    out.append("const std::string_view GLOBAL_SCRIPT_HASHES[] = {")
    out += [f"  {json.dumps(x)}," for x in hashes]
    out.append("};")
    out.append(f"const std::size_t GLOBAL_SCRIPT_HASH_COUNT = {len(hashes)};")
    out.append(f"const unsigned char WINDOW_ICON_RGBA[{len(window_icon)}] = {{")
    out.append(",".join(str(b) for b in window_icon))
    out.append("};")
    out.append(f"const uint32_t TRAY_ICON_WIDTH = {tw}, TRAY_ICON_HEIGHT = {th};")
    out.append(f"const unsigned char TRAY_ICON_RGBA[{len(tray)}] = {{")
    out.append(",".join(str(b) for b in tray))
    out.append("};")
    out.append(f"const std::string_view UPDATE_PUBKEY = {json.dumps(pubkey)};")
    out.append("")
    out.append("} // namespace tovra::generated")
    text = "\n".join(out) + "\n"
    try:
        with open(a.out) as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(a.out, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
