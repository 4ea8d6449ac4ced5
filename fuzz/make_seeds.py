"""Writes the broker-frame seeds of frames_fuzz into a directory: every server message of the
recorded vectors as one frame, and all of them as one stream."""

import json
import os
import struct
import sys


def frame(fields):
    body = b"".join(f.encode("utf-8") + b"\0" for f in fields)
    return struct.pack(">I", len(body)) + body


def main(vectors_path, out_dir):
    with open(vectors_path) as f:
        vectors = json.load(f)["vectors"]
    os.makedirs(out_dir, exist_ok=True)
    stream = b""
    for i, v in enumerate(vectors):
        data = frame(v["fields"])
        stream += data
        with open(os.path.join(out_dir, "%02d-%s" % (i, v["name"])), "wb") as f:
            f.write(data)
    with open(os.path.join(out_dir, "all-vectors"), "wb") as f:
        f.write(stream)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
