"""Every example of a documentation page runs as printed, in the order given, as a new user
would run it: in a copy of the source tree, with a home of its own and the ordinary PATH.

Usage: doc_examples_test.py SOURCE_DIR BUILD_DIR PAGE.md

A fenced ```sh block is run by bash and a ```python block by python3; ```text blocks are output
and are not run. An HTML comment just before a block changes how the test runs it, never what the
page shows:
  <!-- doctest: skip REASON -->            not run here (it is make test itself, needs a cluster)
  <!-- doctest: reduce OLD => NEW -->      run with OLD replaced by NEW: smaller sizes, same path
  <!-- doctest: instead COMMAND -->        run COMMAND in its place ($LIGHTTRAP_BUILD is the build)
Pages other than README.md take the programs as installed under ~/.local, as the README's
install line puts them. Code indented instead of fenced is refused, since it would go unrun.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# A block may stand indented in a list item; its lines lose the fence's indent.
FENCE = re.compile(r"^( *)```(\w*)\s*$")
DIRECTIVE = re.compile(r"^ *<!-- doctest: (skip|reduce|instead) (.*) -->$")
LANGUAGES = {"sh", "python", "text"}
# Every example together: far more than the reduced examples take, and the bound of a hang.
TIMEOUT_SECONDS = 600


def blocks(page: pathlib.Path) -> list[dict]:
    """The page's fenced blocks with their directives, or SystemExit naming the line at fault."""
    found, directives, lines = [], [], page.read_text().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if m := DIRECTIVE.match(line):
            directives.append((m.group(1), m.group(2), i + 1))
        elif m := FENCE.match(line):
            indent, language = m.group(1), m.group(2)
            if language not in LANGUAGES:
                sys.exit(f"{page.name}:{i + 1}: a block of '{language}': fence it as sh, python or text")
            end = i + 1
            while end < len(lines) and lines[end] != indent + "```":
                end += 1
            if end == len(lines):
                sys.exit(f"{page.name}:{i + 1}: the block is never closed")
            body = [l[len(indent):] if l.startswith(indent) else l for l in lines[i + 1:end]]
            found.append({"language": language, "line": i + 1,
                          "text": "\n".join(body) + "\n", "directives": directives})
            directives, i = [], end
        elif (line.startswith("    ") and i > 0 and not lines[i - 1].strip()
              and not re.match(r"^\s*([-*]|\d+\.) ", lines[i - 2] if i > 1 else "")):
            sys.exit(f"{page.name}:{i + 1}: an indented code block: fence it so that it is run")
        elif line.strip() and directives and not line.startswith("<!--"):
            where = directives[0][2]
            sys.exit(f"{page.name}:{where}: a doctest directive that no block follows")
        i += 1
    return found


def script(page: pathlib.Path, work: pathlib.Path) -> tuple[str, list[str]]:
    """One bash script running the page's examples in order, and the lines of those not run."""
    parts = ["set -eo pipefail", 'trap \'echo "FAIL: the example at $where"\' ERR']
    skipped = []
    for n, block in enumerate(blocks(page)):
        where = f"{page.name}:{block['line']}"
        if block["language"] == "text":
            if block["directives"]:
                sys.exit(f"{where}: a directive on an output block")
            continue
        text, instead = block["text"], None
        for kind, argument, line in block["directives"]:
            if kind == "skip":
                skipped.append(f"{where}: {argument}")
                text = None
            elif kind == "reduce":
                old, sep, new = argument.partition(" => ")
                if not sep or old not in (text or ""):
                    sys.exit(f"{page.name}:{line}: '{old}' is not in the block it reduces")
                text = text.replace(old, new)
            else:
                instead = argument
        if text is None:
            continue
        parts.append(f"where={where!r}; echo '--- {where}'")
        if instead is not None:
            parts.append(instead)
        elif block["language"] == "sh":
            parts.append(text)
        else:
            path = work / f"example{n}.py"
            path.write_text(text)
            parts.append(f"python3 {path}")
    return "\n".join(parts) + "\n", skipped


def main() -> int:
    source, build, page = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        clone, home = work / "lighttrap", work / "home"
        home.mkdir()
        (work / "tmp").mkdir()
        # The files a clone holds: the tracked ones, or without git everything but the builds.
        try:
            listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
        except FileNotFoundError:
            listed = None
        if listed is not None and listed.returncode == 0:
            for name in filter(None, listed.stdout.decode().split("\0")):
                if (source / name).is_file():
                    (clone / name).parent.mkdir(parents=True, exist_ok=True)
                    shutil.copy2(source / name, clone / name, follow_symlinks=False)
        else:
            shutil.copytree(source, clone, symlinks=True, ignore=shutil.ignore_patterns("build"))
        copied = [(path, path.stat().st_mtime_ns) for path in clone.rglob("*")
                  if path.is_file() and not path.is_symlink()]
        environment = {
            "HOME": str(home), "USER": os.environ.get("USER", "tester"), "LANG": "C.UTF-8",
            "PATH": f"{home}/.local/bin:/usr/local/bin:/usr/bin:/bin", "TMPDIR": str(work / "tmp"),
            "LIGHTTRAP_BUILD": str(build), "MPLBACKEND": "Agg", "TERM": "dumb",
        }
        text, skipped = script(page, work)
        if page.name != "README.md":
            text = f'cmake --install "{build}" --prefix "$HOME/.local" >/dev/null\n' + text
        for line in skipped:
            print(f"not run: {line}")
        # A session of its own, so that a hung example is ended with everything it started.
        run = subprocess.Popen(["bash", "-c", text], cwd=clone, env=environment,
                               stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            code = run.wait(timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
            print(f"FAIL: the examples of {page.name} ran past {TIMEOUT_SECONDS} s")
            return 1
        if code != 0:
            return 1
        # An example writes its own files, never over the ones the clone came with (even with the
        # same bytes, as a figure's example does: the copies keep their times until written).
        changed = [str(path.relative_to(clone)) for path, written in copied
                   if not path.is_file() or path.stat().st_mtime_ns != written]
        if changed:
            print(f"FAIL: the examples of {page.name} changed {', '.join(changed)}")
            return 1
    print(f"every example of {page.name} ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
