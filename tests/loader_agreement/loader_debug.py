"""The loader's own account of its searches (LD_DEBUG=libs), read by the agreement checks."""
import os
import re

# One line of the loader's debug output: its process id, then the text.
DEBUG_LINE = re.compile(r"^\s*[0-9]+:\s?(.*)$")
# The subfolders named for the processor's capabilities that the loader tries inside each
# folder (glibc-hwcaps/x86-64-v3, tls/haswell/avx512_1/x86_64 and the shorter forms), which
# the library does not list: they end the folder's path.
CAPABILITY_FOLDER = re.compile(r"/(glibc-hwcaps/[^/]+|(tls|haswell|avx512_1|x86_64)(/(haswell|"
                               r"avx512_1|x86_64))*)$")


def loader_tries(err, name, cwd="/"):
    """The files the loader tried in its first search for `name`, in order, as absolute paths
    (a relative one taken from `cwd`), those in capability subfolders left out."""
    tries, inside = [], False
    for raw in err.splitlines():
        match = DEBUG_LINE.match(raw)
        if not match:
            continue
        text = match.group(1).strip()
        if text.startswith("find library=" + name + " "):
            inside = True
        elif inside and text == "":
            break
        elif inside and text.startswith("trying file="):
            tried = text[len("trying file="):]
            if not CAPABILITY_FOLDER.search(os.path.dirname(tried)):
                tries.append(os.path.normpath(os.path.join(cwd, tried)))
    return tries
