#!/usr/bin/env python3
"""Results that leave the program, through the real program in scratch
folders: the description beside each stash file (NAME.TIM.json), the journal
line that names both, `veskal --export` to CSV, TSV and .npy read back bit
for bit, its refusals, and the text chunks of the PNG files.

Usage: export_test.py PROGRAM. numpy is used where it is installed; the .npy
header is parsed by hand in any case."""
import ast
import csv
import json
import math
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

DEADLINE = 30
ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")

# A damped oscillator, every setting typed; the stash list names x and v.
OSCILLATOR = """10 x=1 | v=0 | irule 3 | DT=0.01 | TMAX=2 | NN=21 | CHECKN=0
20 drun
30 STOP
40 DYNAMIC
50 d/dt x = v
60 d/dt v = -x - 0.5*v
70 stash x, v
"""


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def f32(value):
    """The bits of a number rounded to float32."""
    return struct.pack("<f", value)


class Folder:
    def __init__(self, program):
        self.program = program
        self.path = tempfile.mkdtemp(prefix="veskal-export-")

    def file(self, name):
        return os.path.join(self.path, name)

    def read(self, name, mode="rb"):
        with open(self.file(name), mode) as f:
            return f.read()

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def session(self, script, status=0):
        """A session in stream mode; status 3 when an error is reported."""
        result = subprocess.run([self.program, "0"], input=script.encode("latin-1"), cwd=self.path,
                                capture_output=True, timeout=DEADLINE)
        screen = result.stdout.decode("latin-1")
        expect(result.returncode == status, f"status {result.returncode}:\n{screen}")
        return screen

    def export(self, *args):
        result = subprocess.run([self.program, "--export"] + list(args), cwd=self.path,
                                capture_output=True, timeout=DEADLINE)
        return result.returncode, result.stdout, result.stderr.decode("latin-1")

    def description(self, name):
        return json.loads(self.read(name + ".json", "r"))

    def records(self, name, columns):
        data = self.read(name)
        expect(len(data) % (4 * columns) == 0, f"{name}: {len(data)} bytes")
        size = 4 * columns
        return [data[i:i + size] for i in range(0, len(data), size)]

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def version(program):
    out = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=DEADLINE)
    return out.stdout.split()[1]


def check_csv_against(text, separator, names, records):
    """Every value of the exported table reads back to the record's bits."""
    rows = list(csv.reader(text.splitlines(), delimiter=separator))
    expect(rows[0] == names, f"header {rows[0]}, wanted {names}")
    expect(len(rows) - 1 == len(records), f"{len(rows) - 1} rows for {len(records)} records")
    for row, record in zip(rows[1:], records):
        expect(len(row) == len(names), f"row {row}")
        bits = b"".join(f32(float(v)) for v in row)
        expect(bits == record, f"row {row} is not the record {struct.unpack('<%df' % len(names), record)}")
        for v in row:
            digits = re.sub(r"e.*$|[-.]", "", v).lstrip("0")
            expect(len(digits) <= 9, f"{v}: more than 9 significant digits")


def read_npy(data):
    """The shape and the data of a .npy file, its header checked by hand."""
    expect(data[:6] == b"\x93NUMPY", "magic")
    expect(data[6:8] == b"\x01\x00", f"version {data[6:8]!r}")
    (length,) = struct.unpack("<H", data[8:10])
    header = data[10:10 + length].decode("latin-1")
    expect((10 + length) % 64 == 0, f"header ends at {10 + length}")
    expect(header.endswith("\n"), "header without its line feed")
    fields = ast.literal_eval(header.strip())
    expect(fields["descr"] == "<f4" and fields["fortran_order"] is False, header)
    return fields["shape"], data[10 + length:]


def test_description_and_the_exports(program):
    f = Folder(program)
    try:
        f.session(OSCILLATOR + "run\nbye\n")
        d = f.description("DOVIZO.TIM")
        expect(d["file"] == "DOVIZO.TIM", d["file"])
        expect(d["columns"] == ["t", "x", "v"], d["columns"])
        expect(d["record"] == {"type": "float32", "byte_order": "little", "columns": 3, "bytes": 12},
               d["record"])
        records = f.records("DOVIZO.TIM", 3)
        expect(d["records"] == len(records) == 21, f"{d['records']} records, {len(records)} in the file")
        expect(struct.unpack("<3f", records[0]) == (0.0, 1.0, 0.0), "the first record")
        expect(d["software"] == "VESKAL " + version(program), d["software"])
        expect(ISO_TIME.match(d["started"]), d["started"])
        expect(d["program"] == "DOVIZO.PRC", d["program"])
        # The settings as typed, as float32: 9 digits read back to the same bits.
        rule = d["rule"]
        for key, typed in (("DT", 0.01), ("TMAX", 2.0), ("NN", 21.0), ("CHECKN", 0.0)):
            expect(f32(rule[key]) == f32(typed), f"{key} {rule[key]}, typed {typed}")
        expect(rule["irule"] == 3, rule)
        expect(set(rule) == {"irule", "DT", "TMAX", "NN", "ERMAX", "ERMIN", "DTMIN", "DTMAX",
                             "CHECKN"}, rule)
        expect(d["continuation"] is False and d["start_t"] == 0, d)
        lines = d["dynamic_segment"].split("\n")
        expect([l.split("\t")[0].strip() for l in lines[:-1]] == ["40", "50", "60", "70"], lines)
        for want, line in zip(("DYNAMIC", "d/dt x=v", "d/dt v=-x-0.5*v", "stash x,v"), lines):
            expect(line.split("\t")[1].strip() == want, f"{line!r}, wanted {want}")
        end = d["end"]
        expect(end["reason"] == "completed" and end["stopped"] is False, end)
        expect(end["records"] == 21 and f32(end["last_t"]) == records[-1][:4], end)
        journal = f.read("NOTES.JRN", "r").split("\n")
        expect("-- stash DOVIZO.TIM, description DOVIZO.TIM.json" in journal, journal)

        # CSV and TSV to their default names.
        for option, name, separator in (("--csv", "DOVIZO.TIM.csv", ","), ("--tsv", "DOVIZO.TIM.tsv", "\t")):
            status, _, err = f.export("DOVIZO.TIM", option)
            expect(status == 0, f"{option}: status {status}: {err}")
            expect(name in err, f"{option}: says {err!r}")
            check_csv_against(f.read(name, "r"), separator, ["t", "x", "v"], records)
        # CSV on standard output.
        status, out, err = f.export("DOVIZO.TIM", "-o", "-")
        expect(status == 0, err)
        check_csv_against(out.decode(), ",", ["t", "x", "v"], records)
        # .npy: the header by hand, the data the stash file's bytes.
        status, _, err = f.export("DOVIZO.TIM", "--npy", "-o", "oscillator.npy")
        expect(status == 0, err)
        shape, data = read_npy(f.read("oscillator.npy"))
        expect(shape == (21, 3), f"shape {shape}")
        expect(data == b"".join(records), "the .npy data are not the records")
        try:
            import numpy
        except ImportError:
            numpy = None
        if numpy is not None:
            a = numpy.load(f.file("oscillator.npy"))
            b = numpy.fromfile(f.file("DOVIZO.TIM"), "<f4").reshape(-1, 3)
            expect(a.dtype == numpy.dtype("<f4") and a.shape == (21, 3), f"{a.dtype} {a.shape}")
            expect((a.view("<u4") == b.view("<u4")).all(), "numpy reads other bits")
    finally:
        f.remove()


def test_a_continuation_run(program):
    f = Folder(program)
    try:
        f.session(OSCILLATOR + "run\n@ cp DOVIZO.TIM.json FIRST.json\ndrun\nbye\n")
        first = json.loads(f.read("FIRST.json", "r"))
        second = f.description("DOVIZO.TIM")
        expect(first["continuation"] is False, first)
        expect(second["continuation"] is True, second)
        # The second starts where the first ended: t = TMAX.
        expect(second["start_t"] == first["end"]["last_t"] == 2, (first["end"], second["start_t"]))
        records = f.records("DOVIZO.TIM", 3)
        expect(f32(second["start_t"]) == records[0][:4], "the first record's t")
        expect(second["end"]["reason"] == "completed", second["end"])
    finally:
        f.remove()


def test_runs_that_stop_early(program):
    """A term condition and an error end a run early; the description says so."""
    cases = (
        # x = cos t reaches 0 at pi/2: `term -x` ends the run there.
        ("80 term -x\n", "term", None, math.pi / 2, 0),
        # sqrt(1 - t) fails once t passes 1: error 3 at the next point.
        ("80 y = sqrt(1 - t)\n", "error", 3, 1.0, 3),
    )
    for line, reason, error, t_stop, status in cases:
        f = Folder(program)
        try:
            program_text = OSCILLATOR.replace("60 d/dt v = -x - 0.5*v", "60 d/dt v = -x")
            f.session(program_text.replace("TMAX=2 ", "TMAX=4 ").replace("NN=21", "NN=401") + line +
                      "run\nbye\n", status)
            d = f.description("DOVIZO.TIM")
            end = d["end"]
            expect(end["reason"] == reason and end["stopped"] is True, f"{reason}: {end}")
            expect(end.get("error") == error, f"{reason}: {end}")
            records = f.records("DOVIZO.TIM", 3)
            expect(end["records"] == d["records"] == len(records), f"{reason}: {end}, {len(records)} records")
            expect(f32(end["last_t"]) == records[-1][:4], f"{reason}: {end}")
            expect(abs(end["last_t"] - t_stop) <= 0.011, f"{reason}: stopped at {end['last_t']}")
        finally:
            f.remove()


class Running:
    """A session in stream mode whose output is read while it runs."""

    def __init__(self, folder, script):
        self.proc = subprocess.Popen([folder.program, "0"], cwd=folder.path, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = b""
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.proc.stdin.write(script.encode())
        self.proc.stdin.flush()

    def read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            self.out += chunk

    def wait_for(self, pattern):
        limit = time.monotonic() + DEADLINE
        while not re.search(pattern, self.out):
            expect(time.monotonic() < limit, f"no {pattern!r} in {self.out[-500:]!r}")
            time.sleep(0.01)

    def finish(self, keys=b""):
        try:
            self.proc.stdin.write(keys)
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        status = self.proc.wait(timeout=DEADLINE)
        self.reader.join(timeout=DEADLINE)
        return status


def test_runs_stopped_by_signals(program):
    """In stream mode a run is stopped by SIGINT (as Ctrl-C) or ended with the
    session by SIGTERM; either way the description says so and how far it
    came. A long run lists x at each point, so that it is seen running."""
    long_run = OSCILLATOR.replace("TMAX=2 ", "TMAX=100000 ").replace("NN=21", "NN=1000001") + \
        "80 type x\n"
    for stop, reason, number, status in ((signal.SIGINT, "interrupt", None, 0),
                                         (signal.SIGTERM, "signal", 15, 128 + 15)):
        f = Folder(program)
        try:
            s = Running(f, long_run + "run\n")
            s.wait_for(rb"\n( \d\.\d{5}E[+-]\d\d    .*\n){3}")
            s.proc.send_signal(stop)
            s.wait_for(rb"Stopped|saved in DOVIZO")
            got = s.finish(b"bye\n")
            expect(got == status, f"{reason}: status {got}")
            d = f.description("DOVIZO.TIM")
            end = d["end"]
            expect(end["reason"] == reason and end["stopped"] is True, f"{reason}: {end}")
            expect(end.get("signal") == number, f"{reason}: {end}")
            records = f.records("DOVIZO.TIM", 3)
            expect(0 < len(records) < 1000001 and end["records"] == len(records) == d["records"],
                   f"{reason}: {end}, {len(records)} records")
            expect(f32(end["last_t"]) == records[-1][:4], f"{reason}: {end}")
            expect(end["t"] >= end["last_t"], f"{reason}: {end}")
        finally:
            f.remove()


def test_a_run_stopped_by_a_key(program):
    """At a terminal (a pseudo-terminal with TERM=dumb: the character stream)
    a typed key stops the run; the description says so and how far it came."""
    f = Folder(program)
    master, slave = pty.openpty()
    proc = subprocess.Popen([program, "0"], cwd=f.path, stdin=slave, stdout=slave, stderr=slave,
                            env=dict(os.environ, TERM="dumb"))
    os.close(slave)
    out = b""

    def wait_for(pattern):
        nonlocal out
        limit = time.monotonic() + DEADLINE
        while not re.search(pattern, out):
            expect(time.monotonic() < limit, f"no {pattern!r} in {out[-500:]!r}")
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    out += os.read(master, 65536)
                except OSError:
                    return

    try:
        long_run = OSCILLATOR.replace("TMAX=2 ", "TMAX=100000 ").replace("NN=21", "NN=1000001")
        wait_for(rb">")
        os.write(master, (long_run + "80 type x\nrun\n").replace("\n", "\r").encode())
        wait_for(rb"(\n \d\.\d{5}E[+-]\d\d    [^\n]*){3}")
        os.write(master, b"q")
        wait_for(rb"Stopped at Line 20")
        os.write(master, b"bye\r")
        wait_for(rb"saved in DOVIZO")
        expect(proc.wait(timeout=DEADLINE) == 0, "status")
        d = f.description("DOVIZO.TIM")
        end = d["end"]
        expect(end["reason"] == "key" and end["stopped"] is True, end)
        records = f.records("DOVIZO.TIM", 3)
        expect(0 < len(records) < 1000001 and end["records"] == len(records), f"{end}, {len(records)}")
        expect(f32(end["last_t"]) == records[-1][:4], end)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
        f.remove()


def test_a_data_file_with_columns(program):
    """A data file from `print #-n` has no description: --columns or --names
    say its layout."""
    f = Folder(program)
    try:
        f.session("10 connect 'pairs' as output -3\n20 for i=1 to 4\n30 print #-3, i, i*i, 0.1*i\n"
                  "40 next\n50 disconnect -3\nrun\nbye\n")
        status, _, err = f.export("pairs.DAT", "--columns", "3")
        expect(status == 0, err)
        rows = list(csv.reader(f.read("pairs.DAT.csv", "r").splitlines()))
        expect(rows[0] == ["c1", "c2", "c3"], rows[0])
        for i, row in enumerate(rows[1:], 1):
            # 0.1 * i in single precision, as the program computes it.
            tenth = struct.unpack("<f", f32(struct.unpack("<f", f32(0.1))[0] * i))[0]
            expect([f32(float(v)) for v in row] == [f32(i), f32(i * i), f32(tenth)], f"row {i}: {row}")
        expect(len(rows) == 5, rows)
        status, _, err = f.export("pairs.DAT", "--names", "i,square,tenth", "--tsv")
        expect(status == 0, err)
        expect(f.read("pairs.DAT.tsv", "r").split("\n")[0] == "i\tsquare\ttenth", "TSV header")
    finally:
        f.remove()


def test_refusals(program):
    """What cannot be converted is refused with a message and a status, and
    leaves no output, whole or partial, behind."""
    f = Folder(program)
    try:
        f.write("ODD.DAT", b"\0" * 10)
        f.write("NINE.DAT", b"\0" * 36)
        f.write("RUN.TIM", b"\0" * 24)
        f.write("RUN.TIM.json", json.dumps({"columns": ["t", "x", "v"],
                                            "record": {"type": "float32", "byte_order": "little",
                                                       "columns": 3}}).encode())
        os.mkdir(f.file("folder"))
        cases = (
            (["ODD.DAT", "--columns", "3"], 1, "ODD.DAT: 10 bytes are no whole number of records of 3"),
            (["NINE.DAT"], 2, "NINE.DAT: no description NINE.DAT.json .*give --columns N or --names"),
            (["MISSING.DAT", "--columns", "2"], 1, "MISSING.DAT: cannot read: No such file"),
            (["NINE.DAT", "--columns", "3", "-o", "nowhere/out.csv"], 1, "nowhere/out.csv: cannot write"),
            (["NINE.DAT", "--columns", "3", "-o", "folder"], 1, "folder: cannot write"),
            (["RUN.TIM", "--columns", "2"], 2, "--columns 2 disagrees with RUN.TIM.json"),
            (["NINE.DAT", "--columns", "x"], 2, "--columns wants a whole number"),
            (["NINE.DAT", "--columns", "0"], 2, "--columns wants a whole number"),
            (["NINE.DAT", "--names", "a,,b"], 2, "--names wants names separated by commas"),
            (["NINE.DAT", "--csv", "--npy", "--columns", "3"], 2, "one of --csv, --tsv and --npy"),
            (["NINE.DAT", "--npy", "--columns", "3", "-o", "-"], 2, "-o - .* not --npy"),
            (["NINE.DAT", "--columns", "3", "--names", "a,b"], 2, "--columns 3 and --names with 2 names disagree"),
            (["NINE.DAT", "--columns", "3", "5"], 2, "starts no session"),
            (["NINE.DAT", "--columns"], 2, "--columns needs a value"),
        )
        before = sorted(os.listdir(f.path))
        for args, status, message in cases:
            got, out, err = f.export(*args)
            expect(got == status, f"{args}: status {got}, wanted {status}: {err}")
            expect(re.search(message, err), f"{args}: {err!r}, wanted {message!r}")
            expect(out == b"", f"{args}: wrote {out!r}")
            expect(status != 2 or "Usage: " in err, f"{args}: no usage text: {err!r}")
            expect(sorted(os.listdir(f.path)) == before, f"{args}: left {sorted(os.listdir(f.path))}")
            expect(os.listdir(f.file("folder")) == [], f"{args}: left files in folder/")
        # Options the program does not know, or that belong to --export.
        for args, message in ((["--bogus"], "unknown option '--bogus'"),
                              (["--csv"], "--csv is an option of --export"),
                              (["-o", "x.csv"], "-o is an option of --export"),
                              (["--export"], "--export needs a value")):
            result = subprocess.run([program] + args, cwd=f.path, capture_output=True, text=True,
                                    input="", timeout=DEADLINE)
            expect(result.returncode == 2, f"{args}: status {result.returncode}")
            expect(message in result.stderr and "Usage: " in result.stderr, f"{args}: {result.stderr!r}")
            expect(result.stdout == "", f"{args}: a session started: {result.stdout!r}")
    finally:
        f.remove()


def png_texts(data):
    """The tEXt chunks of a PNG, every chunk's CRC checked."""
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature")
    pos, texts, kinds = 8, {}, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        expect(zlib.crc32(kind + body) == crc, f"CRC of {kind}")
        kinds.append(kind)
        if kind == b"tEXt":
            key, _, text = body.partition(b"\0")
            texts[key.decode("latin-1")] = text.decode("latin-1")
        pos += 12 + length
    expect(kinds[0] == b"IHDR" and kinds[-1] == b"IEND", kinds)
    expect(kinds.index(b"tEXt") < kinds.index(b"IDAT"), kinds)
    return texts


def test_png_text_chunks(program):
    f = Folder(program)
    try:
        f.session(OSCILLATOR.replace("70 stash x, v", "70 dispt x, v") + "run\n\nbye\n")
        texts = png_texts(f.read("DOVIZO-001.png"))
        expect(texts.get("Software") == "VESKAL " + version(program), texts)
        expect(ISO_TIME.match(texts.get("Creation Time", "")), texts)
        expect(texts.get("Title") == "DOVIZO.PRC", texts)
        expect(texts.get("Comment", "").startswith("irule 3, DT="), texts)
    finally:
        f.remove()


def main():
    program = os.path.abspath(sys.argv[1])
    failures = 0
    tests = [(n, t) for n, t in sorted(globals().items()) if n.startswith("test_")]
    for name, test in tests:
        try:
            test(program)
            print(f"ok   {name}")
        except Failure as e:
            failures += 1
            print(f"FAIL {name}: {e}")
        except (OSError, ValueError, KeyError, TypeError, subprocess.SubprocessError) as e:
            failures += 1
            print(f"FAIL {name}: {type(e).__name__}: {e}")
    print(f"{len(tests) - failures} of {len(tests)} pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
