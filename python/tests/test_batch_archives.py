"""scancolor.batch on an archive's inputs: a list file far beyond a command
line's limit, results under the inputs' own folders as the program places
them, a resumed run that redoes a cut result and leaves a whole one, and the
report's lines, the batch's and the program's."""

import hashlib
import json
import os
import re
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
    # The program's report is the batch's: the same fields, absolute names
    # (so that a later run started in another folder finds them).
    lines = report_lines(program_report)
    assert sorted(line["input"] for line in lines) == sorted(
        str(tmp_path / "scans" / n) for n in names)
    for line in lines:
        assert set(line) == REPORT_FIELDS, line
        assert line["status"] == "converted" and line["reason"] == ""
        assert line["output"] == str(tmp_path / "program" / os.path.relpath(line["input"],
                                                                            tmp_path))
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


def as_nobody(tmp_path):
    """Root reads any folder: a run that must meet an unreadable one runs as
    nobody, with its own temporary and home folders, the test's folder open
    to it. {} of extra Popen arguments when not root."""
    if os.geteuid() != 0:
        return {}
    folder = tmp_path
    while folder != folder.parent and (folder.stat().st_mode & 0o005) != 0o005:
        os.chmod(folder, folder.stat().st_mode | 0o755)
        folder = folder.parent
    home = tmp_path / "nobody"
    home.mkdir()
    os.chmod(home, 0o777)

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)

    return {"preexec_fn": drop, "env": dict(os.environ, TMPDIR=str(home), HOME=str(home))}


def test_an_unreadable_folder_fails_alone_and_both_say_so_alike(program, samples, tmp_path):
    """A folder --recursive cannot read is one failed entry with its reason;
    the rest is converted, the status is 1, and the batch's lines are the
    program's (one rule in the layer), the summary's counts included."""
    image = seeded_image((40, 60, 3), np.uint8, seed=3)
    for name in ("roll/a/x.tif", "roll/locked/y.tif", "roll/z.tif"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        write_tiff(tmp_path / name, image)
    write_tiff(tmp_path / "roll/grey.tif", image[:, :, 0], photometric="minisblack")
    os.chmod(tmp_path / "roll/locked", 0)
    for name in ("sample_scanner.icc", "sample_display.icc"):
        shutil.copy(samples / name, tmp_path)
    extra = as_nobody(tmp_path)
    options = ["icc", "--src", tmp_path / "sample_scanner.icc", "--dst",
               tmp_path / "sample_display.icc", "--recursive", tmp_path / "roll"]
    said = {}
    try:
        for who in ("batch", "program"):
            out = tmp_path / who
            out.mkdir()
            os.chmod(out, 0o777)
            head = [PYTHON, "-m", "scancolor.batch", "--workers", "1"] if who == "batch" else \
                [program]
            words = [*head, "--out-dir", out, *options] if who == "batch" else \
                [*head, options[0], "--out-dir", out, *options[1:]]
            done = subprocess.run(list(map(str, words)), capture_output=True, text=True,
                                  timeout=RUN_TIMEOUT, **extra)
            assert done.returncode == 1, (who, done.stdout, done.stderr)
            assert tree(out) == ["a/x.tif", "z.tif"], (who, done.stdout, done.stderr)
            said[who] = done
    finally:
        os.chmod(tmp_path / "roll/locked", 0o755)
    reason = "cannot read folder %s: Permission denied" % (tmp_path / "roll/locked")
    assert reason in said["batch"].stderr and reason in said["program"].stderr
    summary = " 2 converted, 0 skipped, 1 refused, 1 failed (refused: 1 "
    program_summary = said["program"].stdout.strip().splitlines()[-1]
    assert said["batch"].stdout.strip() == program_summary.replace("scancolor icc:",
                                                                   "scancolor batch:"), \
        (said["batch"].stdout, said["program"].stdout)
    assert summary in said["batch"].stdout, said["batch"].stdout
    # A log's line for each file, worded alike (the batch adds the reason
    # the program printed on its own line); the batch's names are absolute.
    def lines(text, who):
        return {re.sub(r" (refused|failed): .*$", r" \1", line)
                .replace(str(tmp_path / who), "OUT").replace(str(tmp_path), "IN")
                for line in text.splitlines() if line.startswith("scancolor ")}

    program_lines = lines("\n".join(said["program"].stdout.splitlines()[:-1])
                          .replace("scancolor icc:", "scancolor batch:"), "program")
    batch_lines = lines(said["batch"].stderr, "batch")
    assert len(program_lines) == 4, program_lines
    assert program_lines <= batch_lines, (program_lines, batch_lines)


def test_a_stopped_batch_sums_up_and_says_by_what(samples, tmp_path):
    """SIGTERM and Ctrl-C (SIGINT) stop the batch cleanly: no traceback, no
    temporary or partial result, the summary of what finished, and the
    status 128 + the signal."""
    import signal

    image = seeded_image((200, 300, 3), np.uint16, seed=4)
    inputs = tmp_path / "in"
    inputs.mkdir()
    for i in range(300):
        write_tiff(inputs / ("f%03d.tif" % i), image)
    for sig in (signal.SIGTERM, signal.SIGINT):
        out = tmp_path / ("out%d" % sig)
        run = subprocess.Popen([PYTHON, "-m", "scancolor.batch", "--workers", "1", "--out-dir",
                                str(out), "icc", "--src", str(samples / "sample_scanner.icc"),
                                "--dst", str(samples / "sample_press.icc"), "--recursive",
                                str(inputs)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
        try:
            # Stopped once the first file is done (its line is in the log).
            first = run.stderr.readline()
            while first and not first.startswith("scancolor batch: "):
                first = run.stderr.readline()  # dask's own warnings
            assert first, "the batch ended before a file was done"
            run.send_signal(sig)
            stdout, stderr = run.communicate(timeout=RUN_TIMEOUT)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        assert run.returncode == 128 + sig, (stdout, stderr)
        assert "Traceback" not in stderr, stderr
        summary = stdout.strip()
        assert summary.startswith("scancolor batch: stopped after "), summary
        done = tree(out)
        # What finished and was told to the client; a file its worker put in
        # place while the cluster was closing is whole but not counted.
        counted = re.search(r"(\d+) converted, 0 skipped, 0 refused, 0 failed", summary)
        assert counted and 1 <= int(counted.group(1)) <= len(done) < 300, (summary, done)
        assert all(name.endswith(".tif") and not name.startswith(".") for name in done), done
        assert len({os.path.getsize(out / name) for name in done}) == 1, done


def test_memory_limit_refuses_a_file_that_alone_needs_more(samples, tmp_path):
    """--memory-limit: each file's need is the layer's (a negative holds its
    frame whole, so a large frame needs far more than a small one); a file
    that alone needs more than a worker's limit is refused with the figure,
    the others run, and the local cluster's workers count memory."""
    import scancolor

    small = write_tiff(tmp_path / "small.tif", seeded_image((150, 200, 3), np.uint16, seed=5))
    large = write_tiff(tmp_path / "large.tif", seeded_image((1500, 2000, 3), np.uint16, seed=6))
    converter = scancolor.Converter(scancolor.Request("negative", []))
    need_small, need_large = (converter.streamed_need(f) for f in (small, large))
    # The frame held whole, three times over, beside the fixed part.
    assert need_large - need_small >= 3 * (1500 * 2000 - 150 * 200) * 6
    assert converter.streamed_need(large, 4) > need_large  # more bands in flight
    limit = (need_small + need_large) // 2
    report = tmp_path / "report.jsonl"
    done = batch("--workers", 1, "--memory-limit", limit, "--report", report, "--out-dir",
                 tmp_path / "out", "negative", small, large)
    assert done.returncode == 1, done.stderr
    assert "1 converted, 0 skipped, 1 refused, 0 failed" in done.stdout, done.stdout
    from dask.utils import format_bytes

    figure = "needs %s to convert, more than --memory-limit %s" % (format_bytes(need_large),
                                                                   format_bytes(limit))
    assert figure in done.stderr, done.stderr
    assert tree(tmp_path / "out") == ["small.tif"]
    assert [line["status"] for line in report_lines(report)] == ["refused", "converted"]
