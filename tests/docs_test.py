#!/usr/bin/env python3
"""What a user of VESKAL reads and installs, checked against the programs.

  docs_test.py pages PROGRAM HELP_FOLDER
      every help page fits the 80 x 24 terminal with the command and the
      prompt around it; the index (page 0) names every page by the title in
      its heading; `help` and `help n` show them from the program's folder;
      the first model of the index, typed into the program row by row as it
      stands, runs and ends with x = e^-5.
  docs_test.py picture PROGRAM SOURCE_FOLDER
      scripts/make-readme-picture.sh draws docs/first-session.png again.
  docs_test.py links SOURCE_FOLDER
      every link of README.md to a file of the project names one that is there.
  docs_test.py install BUILD_FOLDER SOURCE_FOLDER
      `cmake --install` into a scratch prefix: the programs, the help pages
      (found by the installed program), the examples, the copyright file,
      the changelog and the manual page (both packed by gzip -9n), which
      groff renders without a warning.
  docs_test.py package BUILD_FOLDER
      `cpack -G DEB`: lintian finds no error in it; its dependencies and
      changelog; the program run in stream mode from the package unpacked
      by dpkg-deb -x (no root needed), and the installed examples copied
      into a folder of one's own and run there. Exit 77 (skipped) without
      cpack or dpkg-deb.
"""
import gzip
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
# A page is shown between the command's line and a line end before it, and
# a line end and the prompt after it: 20 lines leave the 24 rows whole.
MAX_ROWS = 20
# A full 80th column would leave the cursor at the edge of the screen.
MAX_COLUMNS = 79
HEADING = re.compile(r"^ +VESKAL  -  HELP PAGE (\d+): (.+)$")


def session(program, script, cwd):
    result = subprocess.run([program, "0"], input=script.encode(), cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return result.returncode, result.stdout.decode("latin-1")


def pages_in(folder):
    names = sorted((n for n in os.listdir(folder) if n.isdigit()), key=int)
    return [int(n) for n in names]


def shows_pages(program, pages, cwd, problems, where):
    """`help` and `help n` for every page show that page's heading."""
    script = "help\n" + "".join("help %d\n" % n for n in pages) + "bye\n"
    _, out = session(program, script, cwd)
    chunks = out.split(">help")[1:]
    if len(chunks) != len(pages) + 1:
        problems.append("%s: %d help commands answered of %d" % (where, len(chunks), len(pages) + 1))
        return
    for topic, chunk in zip([0] + pages, chunks):
        lines = chunk.split("\n")
        heading = [HEADING.match(line) for line in lines[:4]]
        numbers = [int(m.group(1)) for m in heading if m]
        if numbers != [topic]:
            problems.append("%s: help %s shows %r" % (where, topic if chunk[0] == " " else "", lines[:4]))


def check_pages(program, folder):
    problems = []
    pages = pages_in(folder)
    if pages != list(range(len(pages))) or len(pages) < 2:
        problems.append("pages are not 0..n: %s" % pages)
    titles = {}
    for n in pages:
        with open(os.path.join(folder, str(n)), "rb") as f:
            raw = f.read()
        if not raw.endswith(b"\n") or b"\t" in raw or b"\r" in raw or max(raw) > 126:
            problems.append("page %d: tabs, CR, non-ASCII or no final line end" % n)
        lines = raw.decode("ascii", "replace").split("\n")[:-1]
        if len(lines) > MAX_ROWS:
            problems.append("page %d: %d lines (at most %d)" % (n, len(lines), MAX_ROWS))
        for i, line in enumerate(lines, 1):
            if len(line) > MAX_COLUMNS:
                problems.append("page %d line %d: %d columns" % (n, i, len(line)))
        m = HEADING.match(lines[0]) if lines else None
        if not m or int(m.group(1)) != n:
            problems.append("page %d: heading %r" % (n, lines[:1]))
        else:
            titles[n] = m.group(2)
    # The index names every other page with the words of its heading.
    with open(os.path.join(folder, "0")) as f:
        index = f.read().lower()
    for n, title in titles.items():
        if n == 0:
            continue
        entry = re.search(r"^ +%d  (.+)$" % n, index, re.M)
        if not entry:
            problems.append("the index has no entry for page %d" % n)
        else:
            # Every word of the heading's first part is in the entry.
            words = re.split(r"[ ,]+", title.lower().split(",")[0])
            if not all(re.search(r"\b%s\b" % re.escape(w), entry.group(1)) for w in words if w):
                problems.append("index entry %d %r, page heading %r" % (n, entry.group(1), title))
    with tempfile.TemporaryDirectory() as work:
        shows_pages(program, pages, work, problems, "built program")
    with tempfile.TemporaryDirectory() as work:
        runs_first_model(program, os.path.join(folder, "0"), work, problems)
    return problems


def runs_first_model(program, index_page, cwd, problems):
    """The rows under "A first model" on page 0, typed one per line as they
    stand, make a program that runs d/dt x = -x from x = 1 over TMAX = 5."""
    with open(index_page) as f:
        lines = f.read().split("\n")
    heading = [i for i, line in enumerate(lines) if "A first model" in line]
    rows = []
    for line in lines[heading[0] + 1 if heading else len(lines):]:
        if not re.match(r"^ +\d+ ", line):
            break
        rows.append(line.strip())
    if not rows:
        problems.append("page 0: no rows of a first model: %r" % rows)
        return
    _, out = session(program, "".join(r + "\n" for r in rows) + "run\nprint x\nbye\n", cwd)
    if "Error" in out:
        problems.append("page 0: the first model, typed as it stands:\n" + out)
        return
    value = re.search(r"print x\n *(\S+)\n", out)
    # Heun's rule with the step the run chooses (0.01) keeps within 0.1 %.
    if not value or abs(float(value.group(1)) - math.exp(-5)) > 1e-3 * math.exp(-5):
        problems.append("page 0: the first model ends with x = %s, not e^-5" %
                        (value.group(1) if value else "?"))


def packed_page(packed, source):
    """A file installed as gzip -9n packs it: the source's bytes, and a
    header without a name or a time stamp."""
    if not os.path.isfile(packed):
        return ["not installed: " + packed]
    with open(packed, "rb") as f:
        data = f.read()
    with open(source, "rb") as f:
        original = f.read()
    problems = []
    # The header: magic, deflate, flags (bit 3: a name follows), time (4 bytes).
    if data[:3] != b"\x1f\x8b\x08" or data[3] & 0x08 or data[4:8] != b"\0\0\0\0":
        problems.append("%s: not packed by gzip -n (a name or a time in its header)" % packed)
    if gzip.decompress(data) != original:
        problems.append("%s does not hold %s" % (packed, source))
    return problems


def check_install(build, source):
    problems = []
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "prefix")
        result = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            return ["cmake --install failed: " + result.stdout + result.stderr]
        for path in ["bin/veskal", "bin/veskal-ega", "share/veskal/help/0",
                     "share/man/man1/veskal.1.gz", "share/doc/veskal/copyright",
                     "share/doc/veskal/changelog.gz",
                     "share/doc/veskal/README.md", "share/doc/veskal/examples/README.md",
                     "share/doc/veskal/examples/oscillator.SRC", "share/doc/veskal/examples/sweep/sweep.sh",
                     "share/doc/veskal/examples/sweep/oscillator.SRC"]:
            if not os.path.exists(os.path.join(prefix, path)):
                problems.append("not installed: " + path)
        if not os.access(os.path.join(prefix, "share/doc/veskal/examples/sweep/sweep.sh"), os.X_OK):
            problems.append("the sweep scripts lost their execute bit")
        installed = sorted(os.listdir(os.path.join(prefix, "share/veskal/help")))
        shipped = sorted(n for n in os.listdir(os.path.join(source, "help")))
        if installed != shipped:
            problems.append("help pages installed %s, in the sources %s" % (installed, shipped))
        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        for program in ("veskal", "veskal-ega"):
            shows_pages(os.path.join(prefix, "bin", program), pages_in(os.path.join(source, "help")),
                        empty, problems, "installed " + program)
        # The manual page compressed as Debian keeps it (gzip -9n: no name,
        # no time stamp), veskal-ega's a link to it, and groff renders it.
        man1 = os.path.join(prefix, "share/man/man1")
        problems += packed_page(os.path.join(man1, "veskal.1.gz"), os.path.join(source, "docs/veskal.1"))
        problems += packed_page(os.path.join(prefix, "share/doc/veskal/changelog.gz"),
                                os.path.join(source, "docs/changelog"))
        ega = os.path.join(man1, "veskal-ega.1.gz")
        if not os.path.islink(ega) or os.readlink(ega) != "veskal.1.gz":
            problems.append("share/man/man1/veskal-ega.1.gz is not a link to veskal.1.gz")
        groff = shutil.which("groff")
        if not os.path.isfile(os.path.join(man1, "veskal.1.gz")):
            pass
        elif groff:
            result = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z"],
                                    input=gzip.decompress(open(os.path.join(man1, "veskal.1.gz"), "rb").read()),
                                    capture_output=True)
            if result.returncode != 0 or result.stderr:
                problems.append("groff on veskal.1: %s" % result.stderr.decode().strip())
        else:
            print("note: no groff, the manual page is not rendered")
    return problems


def lintian(deb):
    """lintian's errors (E:) on the package are faults; its warnings are
    shown."""
    program = shutil.which("lintian")
    if not program:
        print("note: no lintian, the package is not checked by it")
        return []
    result = subprocess.run([program, deb], capture_output=True, text=True, timeout=120)
    tags = result.stdout.splitlines()
    for line in tags:
        if line.startswith("W:"):
            print("lintian " + line)
    errors = ["lintian " + line for line in tags if line.startswith("E:")]
    if result.returncode != 0 and not errors:
        errors.append("lintian failed: " + result.stdout + result.stderr)
    return errors


def copied_examples(program, installed, work):
    """The installed examples, copied into a folder of one's own as the
    README says, load and run there: the oscillator (w0 = 2, z = 0.1, from
    x = 1 at rest) ends at t = 20 where the mathematics puts it."""
    mine = os.path.join(work, "examples")
    shutil.copytree(installed, mine)
    status, out = session(program, "load 'oscillator'\nrun\n\nprint x\nbye\n", mine)
    problems = [] if status == 0 else ["the copied examples' session ended with %d" % status]
    w0, z = 2.0, 0.1
    wd = w0 * math.sqrt(1 - z * z)
    want = math.exp(-z * w0 * 20) * (math.cos(wd * 20) + z * w0 / wd * math.sin(wd * 20))
    got = re.search(r"^>print x\n *([0-9.E+-]+)", out, re.M)
    if not got or abs(float(got.group(1)) - want) > 1e-5:
        problems.append("the copied oscillator example ends at %s, x(20) = %.6f"
                        % (got.group(1) if got else "nothing", want))
    return problems


def check_package(build):
    cpack, dpkg_deb = shutil.which("cpack"), shutil.which("dpkg-deb")
    if not cpack or not dpkg_deb:
        print("SKIPPED: cpack or dpkg-deb is missing")
        return None
    problems = []
    with tempfile.TemporaryDirectory() as work:
        result = subprocess.run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                                 "-B", work], capture_output=True, text=True, timeout=120)
        debs = [n for n in os.listdir(work) if n.endswith(".deb")]
        if result.returncode != 0 or len(debs) != 1:
            return ["cpack failed: " + result.stdout + result.stderr]
        deb = os.path.join(work, debs[0])
        problems += lintian(deb)
        fields = {}
        for field in ("Package", "Version", "Depends", "Architecture"):
            fields[field] = subprocess.run([dpkg_deb, "-f", deb, field], capture_output=True,
                                           text=True).stdout.strip()
        if fields["Package"] != "veskal":
            problems.append("package name %r" % fields["Package"])
        # The C and C++ run times and libpng come from the programs' own
        # links (dpkg-shlibdeps), with versions.
        for library in ("libc6 (>=", "libstdc++6 (>=", "libpng16-16 (>="):
            if library not in fields["Depends"]:
                problems.append("Depends lacks %s: %r" % (library, fields["Depends"]))
        listing = subprocess.run([dpkg_deb, "-c", deb], capture_output=True, text=True).stdout
        for path in ("./usr/bin/veskal", "./usr/bin/veskal-ega", "./usr/share/veskal/help/0",
                     "./usr/share/man/man1/veskal.1.gz", "./usr/share/man/man1/veskal-ega.1.gz -> veskal.1.gz",
                     "./usr/share/doc/veskal/copyright", "./usr/share/doc/veskal/changelog.gz",
                     "./usr/share/doc/veskal/examples/sweep/sweep.sh"):
            if not re.search(re.escape(path) + "$", listing, re.M):
                problems.append("the package lacks " + path)
        root = os.path.join(work, "root")
        subprocess.run([dpkg_deb, "-x", deb, root], check=True)
        # The changelog's newest entry is the package's version.
        changelog = os.path.join(root, "usr/share/doc/veskal/changelog.gz")
        top = ""
        if os.path.isfile(changelog):
            with gzip.open(changelog, "rt") as f:
                top = f.readline()
        if not top.startswith("veskal (%s) " % fields["Version"]):
            problems.append("changelog.gz begins %r, the package is version %s" % (top, fields["Version"]))
        problems += copied_examples(os.path.join(root, "usr/bin/veskal"),
                                    os.path.join(root, "usr/share/doc/veskal/examples"), work)
        here = os.path.join(work, "session")
        os.mkdir(here)
        # x' = -x from 1 over 2 time units: x(t) = exp(-t) at the typed points.
        script = ("10 x=1 | TMAX=2 | NN=3 | irule 3 | DT=0.01\n20 drun\n30 STOP\n40 DYNAMIC\n"
                  "50 d/dt x = -x\n60 type x\nrun\nhelp 10\nbye\n")
        status, out = session(os.path.join(root, "usr/bin/veskal"), script, here)
        if status != 0:
            problems.append("the unpacked program ended with %d" % status)
        points = re.findall(r"^ ([0-9.E+-]+) +([0-9.E+-]+) *$", out, re.M)
        values = [(float(t), float(x)) for t, x in points]
        if [t for t, _ in values] != [0.0, 1.0, 2.0]:
            problems.append("typed points %r" % points)
        for t, x in values:
            if abs(x - math.exp(-t)) > 1e-6:
                problems.append("x(%g) = %g, exp(-t) = %g" % (t, x, math.exp(-t)))
        if "HELP PAGE 10:" not in out:
            problems.append("the unpacked program finds no help page 10")
        if not os.path.exists(os.path.join(here, "DOVIZO.LST")):
            problems.append("no exit listing")
    return problems


def png_image(path):
    """The header and the uncompressed rows of a PNG: equal for equal
    pictures, whatever the compression."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    pos, header, idat = 8, b"", b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind in (b"IHDR", b"PLTE", b"pHYs"):
            header += kind + body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return header, zlib.decompress(idat)


def check_picture(program, source):
    """scripts/make-readme-picture.sh makes the README's picture again from
    the README's first session: the picture kept is the program's own."""
    with tempfile.TemporaryDirectory() as work:
        made = os.path.join(work, "first-session.png")
        result = subprocess.run([os.path.join(source, "scripts/make-readme-picture.sh"), program, made],
                                capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            return ["make-readme-picture.sh failed: " + result.stdout + result.stderr]
        kept = os.path.join(source, "docs/first-session.png")
        if png_image(made) != png_image(kept):
            return ["docs/first-session.png is not what the README's session draws now: "
                    "run scripts/make-readme-picture.sh"]
    return []


def check_links(source):
    """Every link of the README to a file of the project names one that is
    there."""
    problems = []
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    targets = re.findall(r"\]\(([^)#]+)\)", text)
    for target in targets:
        if "://" in target:
            continue
        if not os.path.exists(os.path.join(source, target)):
            problems.append("README.md links to %s, which is not there" % target)
    if len(targets) < 10:
        problems.append("README.md has only %d links" % len(targets))
    return problems


def main():
    what = sys.argv[1]
    if what == "pages":
        problems = check_pages(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif what == "picture":
        problems = check_picture(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif what == "links":
        problems = check_links(os.path.abspath(sys.argv[2]))
    elif what == "install":
        problems = check_install(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif what == "package":
        problems = check_package(os.path.abspath(sys.argv[2]))
        if problems is None:
            return SKIPPED
    else:
        print(__doc__)
        return 2
    for p in problems:
        print("FAIL " + p)
    if not problems:
        print("ok   " + what)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
