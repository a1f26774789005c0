"""scancolor.batch on an archive's inputs: a list file far beyond a command
line's limit, results under the inputs' own folders as the program places
them, a resumed run that redoes a cut result and leaves a whole one, and the
report's lines, the batch's and the program's."""

import hashlib
import json
import os
import shutil
import subprocess
import sys

import numpy as np

from conftest import assert_same_file, seeded_image, write_tiff

PYTHON = sys.executable
# Only against a hang: far beyond what any run here takes on a slow machine.
RUN_TIMEOUT = 1800
REPORT_FIELDS = {"input", "output", "status", "reason", "seconds", "input_bytes", "output_bytes",
                 "sha256"}


def batch(*args, cwd=None):
    return subprocess.run([PYTHON, "-m", "scancolor.batch", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=RUN_TIMEOUT)


def tree(folder):
    """Every file below `folder`, as relative paths."""
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, names in os.walk(folder) for f in names)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def report_lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def test_a_list_of_a_hundred_thousand_names(program, tmp_path):
    # 100 000 names, about 4 MB: as arguments they pass any system's limit.
    # The last one has the first one's output, so that the run stops before
    # anything is converted; that it says so proves the whole list was read.
    names = ["roll%03d/frame_%06d.tif" % (i // 1000, i) for i in range(100000)]
    names.append("./" + names[0])
    for null in (False, True):
        listing = tmp_path / ("names%d.txt" % null)
        listing.write_text(("\0" if null else "\n").join(names) + ("\0" if null else "\n"))
        extra = ["--null"] if null else []
        for name, command in (("batch", [PYTHON, "-m", "scancolor.batch", "--workers", "1",
                                         "--out-dir", tmp_path / "batch", "icc"]),
                              ("program", [program, "icc", "--out-dir", tmp_path / "program"])):
            done = subprocess.run([*map(str, command), "--dst", "NULL", "--files-from", listing,
                                   *extra], cwd=tmp_path, capture_output=True, text=True,
                                  timeout=RUN_TIMEOUT)
            assert done.returncode == 2, (name, done.stderr)
            assert "Argument list too long" not in done.stderr
            assert "name the same file" in done.stderr and "frame_000000.tif" in done.stderr, \
                (name, done.stderr)
            assert not (tmp_path / name / "roll000").exists(), name


def test_folders_resume_and_report(program, samples, tmp_path):
    scanner = samples / "sample_scanner.icc"
    press = samples / "sample_press.icc"
    names = ["roll1/f1.tif", "roll1/f2 \u00e9\"q\".tif", "roll2/sub/f3.tif", "f4.tif"]
    for i, name in enumerate(names):
        os.makedirs(os.path.dirname(tmp_path / "scans" / name), exist_ok=True)
        write_tiff(tmp_path / "scans" / name, seeded_image((20 + i, 30, 3), np.uint16, i),
                   icc=scanner.read_bytes())
    listing = tmp_path / "list.txt"
    listing.write_text("".join("scans/%s\n" % n for n in names))
    options = ["icc", "--dst", press, "--kind", "cmyk16", "--files-from", listing]

    # Relative names, in the client's folder: the batch's results keep the
    # folders below --out-dir as the program's do, byte for byte.
    report = tmp_path / "run.jsonl"
    done = batch("--workers", 2, "--report", report, "--out-dir", "out", *options, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "4 converted, 0 skipped, 0 refused, 0 failed" in done.stdout
    program_report = tmp_path / "program.jsonl"
    theirs = subprocess.run([program, *map(str, options), "--out-dir", "program", "--report",
                             program_report], cwd=tmp_path, capture_output=True, text=True)
    assert theirs.returncode == 0, theirs.stderr
    # The program's report has the batch's fields, its names as given.
    lines = report_lines(program_report)
    assert sorted(line["input"] for line in lines) == sorted("scans/" + n for n in names)
    for line in lines:
        assert set(line) == REPORT_FIELDS, line
        assert line["status"] == "converted" and line["reason"] == ""
        assert line["output"] == "program/" + line["input"]
        assert line["input_bytes"] == os.path.getsize(tmp_path / line["input"])
        assert line["output_bytes"] == os.path.getsize(tmp_path / line["output"])
        assert line["sha256"] == sha256(tmp_path / line["output"])
        assert isinstance(line["seconds"], float) and 0 <= line["seconds"] < RUN_TIMEOUT
    expected = ["scans/" + n for n in sorted(names)]
    shutil.copy(tmp_path / "program" / "scans" / names[1], tmp_path / "program-copy")
    assert tree(tmp_path / "out") == tree(tmp_path / "program") == sorted(expected)
    for name in expected:
        assert_same_file(tmp_path / "out" / name, tmp_path / "program" / name)

    lines = report_lines(report)
    assert sorted(line["input"] for line in lines) == sorted(str(tmp_path / n) for n in expected)
    for line in lines:
        assert set(line) == REPORT_FIELDS, line
        assert line["status"] == "converted" and line["reason"] == ""
        assert line["output"] == str(tmp_path / "out" / os.path.relpath(line["input"], tmp_path))
        assert line["input_bytes"] == os.path.getsize(line["input"])
        assert line["output_bytes"] == os.path.getsize(line["output"])
        assert line["sha256"] == sha256(line["output"])
        assert isinstance(line["seconds"], float) and 0 <= line["seconds"] < RUN_TIMEOUT

    # A result cut short (as a full disk or a copy stopped midway leaves
    # it) is converted again; the whole ones are left as they are.
    cut = tmp_path / "out" / "scans" / "roll2" / "sub" / "f3.tif"
    whole = cut.read_bytes()
    cut.write_bytes(whole[:len(whole) // 2])
    kept = {n: os.stat(tmp_path / "out" / n).st_ino for n in expected}
    again = tmp_path / "again.jsonl"
    done = batch("--workers", 2, "--skip-existing", "--report", again, "--out-dir", "out",
                 *options, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "1 converted, 3 skipped, 0 refused, 0 failed" in done.stdout
    assert cut.read_bytes() == whole
    for name in expected:
        if name != "scans/roll2/sub/f3.tif":
            assert os.stat(tmp_path / "out" / name).st_ino == kept[name], name
    statuses = {os.path.relpath(line["input"], tmp_path): line["status"]
                for line in report_lines(again)}
    assert statuses == {n: "converted" if n.endswith("f3.tif") else "skipped" for n in expected}
    for line in report_lines(again):
        assert set(line) == REPORT_FIELDS and line["sha256"] == sha256(line["output"])

    # A result whose digest is not the one an earlier report recorded is
    # made again, by the batch and by the program, from either's report
    # (the batch writes names with \\u escapes, the program as they are).
    tampered = tmp_path / "tampered.jsonl"
    for source, folder, command in ((again, "out", [PYTHON, "-m", "scancolor.batch", "--workers",
                                                    1, "--skip-existing", "--out-dir", "out",
                                                    "--report", tampered, *options]),
                                    (program_report, "program",
                                     [program, *options, "--skip-existing", "--out-dir",
                                      "program", "--report", tampered])):
        lines = report_lines(source)
        for line in lines:
            if line["input"].endswith("\"q\".tif"):
                line["sha256"] = "0" * 64
        tampered.write_text("".join(json.dumps(line) + "\n" for line in lines))
        done = subprocess.run([*map(str, command)], cwd=tmp_path, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT)
        assert done.returncode == 0, done.stderr
        assert "1 converted, 3 skipped" in done.stdout, (folder, done.stdout)
        redone = [line for line in report_lines(tampered)[len(lines):]
                  if line["status"] == "converted"]
        assert len(redone) == 1 and redone[0]["input"].endswith("\"q\".tif"), redone
        assert_same_file(tmp_path / folder / "scans" / names[1], tmp_path / "program-copy")

    # A refused file has its line too, without an output's size or digest.
    grey = write_tiff(tmp_path / "scans" / "grey.tif", np.zeros((4, 4), np.uint8),
                      photometric="minisblack")
    refused = tmp_path / "refused.jsonl"
    done = batch("--workers", 1, "--report", refused, "--out-dir", "out", "icc", "--dst", press,
                 os.path.relpath(grey, tmp_path), cwd=tmp_path)
    assert done.returncode == 1, done.stderr
    theirs = subprocess.run([program, "icc", "--dst", press, "--out-dir", "program", "--report",
                             tmp_path / "program-refused.jsonl", os.path.relpath(grey, tmp_path)],
                            cwd=tmp_path, capture_output=True, text=True)
    assert theirs.returncode == 1, theirs.stderr
    for path in (refused, tmp_path / "program-refused.jsonl"):
        [line] = report_lines(path)
        assert set(line) == REPORT_FIELDS
        assert line["status"] == "refused" and "no embedded ICC profile" in line["reason"], line
        assert line["output_bytes"] is None and line["sha256"] is None
        assert line["input_bytes"] == os.path.getsize(grey)
