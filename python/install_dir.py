"""Prints where the lighttrap package goes under an install prefix, relative to it.

Debian's Python looks in lib/python3/dist-packages under /usr (where packages go) and in
lib/python3.X/dist-packages under /usr/local; any other prefix, such as ~/.local, is where this
interpreter's sysconfig puts a prefix's packages (for ~/.local, the user site).
"""

import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
version = f"python{sys.version_info.major}.{sys.version_info.minor}"
if prefix == "/usr":
    print("lib/python3/dist-packages")
elif prefix == "/usr/local":
    print(f"lib/{version}/dist-packages")
else:
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(path, prefix))
