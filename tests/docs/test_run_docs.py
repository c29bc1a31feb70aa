"""The doc runner itself: what it takes from a block as commands, and that a
command it does not know, or one that fails, fails the test with its doc
and line."""

import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import run_docs  # noqa: E402


def block(lang, *lines):
    return run_docs.Block("x.md", 10, lang, list(lines))


@pytest.mark.parametrize("b, expected", [
    (block("sh", "make demo    # the main job", "             # a comment line", "make test"),
     [(10, "make demo"), (12, "make test")]),
    (block("sh", "cmake -S . -B b \\", "  -DKERNELS_MATH=exact   # exact maths", "", "# only a comment"),
     [(10, "cmake -S . -B b -DKERNELS_MATH=exact")]),
    (block("", "$ head -2 a.csv", "date,P", "1972-01-01,6.1"), [(10, "head -2 a.csv")]),
    (block("sh", "grep -c '#' a.txt"), [(10, "grep -c '#' a.txt")]),
])
def test_commands_of_a_block(b, expected):
    assert run_docs.shell_commands(b) == expected


@pytest.mark.parametrize("command, append, status", [
    ("python3 -m catchment calibrate data/mopex/231.csv --out results", run_docs.CALIBRATION, 0),
    ("python3 -m catchment calibrate data/mopex/231.csv --scheduler tcp://scheduler:8786", "", 0),
    ("python3 -m catchment uncertainty data/mopex/231.csv", run_docs.UNCERTAINTY, 3),
    ("make test", "", 0),
])
def test_the_table_knows_the_long_and_the_unrunnable(command, append, status):
    rule = run_docs.match(run_docs.COMMANDS, command)
    assert (rule.append, rule.status) == (append, status)
    if "scheduler" in command or command.startswith("make"):
        assert rule.reason and rule.check


@pytest.mark.parametrize("doc, message", [
    ("```sh\nrm -rf /tmp/nothing-here\n```\n", "FAILED guide.md:2: a command no row of COMMANDS"),
    ("text\n\n```powershell\ndir\n```\n", "FAILED guide.md:4: a block of language 'powershell'"),
])
def test_what_the_table_does_not_know_fails_with_doc_and_line(tmp_path, capsys, doc, message):
    (tmp_path / "guide.md").write_text(doc)
    assert run_docs.main(["run_docs.py", str(tmp_path), str(tmp_path), "guide.md"]) == 1
    assert message in capsys.readouterr().out


def test_a_failing_or_unexpected_status_is_reported(tmp_path):
    commands = [("x.md:3", "true", run_docs.Rule("true")),
                ("x.md:4", "false", run_docs.Rule("false")),
                ("x.md:5", "exit_with 0", run_docs.Rule("exit_with", status=3))]
    script = "exit_with() { return $1; }\n" + run_docs.shell_script(commands)
    done = subprocess.run(["bash", "-c", script], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 2
    assert "FAILED x.md:4: false (exit 1, 0 expected)" in done.stdout
    assert "FAILED x.md:5: exit_with 0 (exit 0, 3 expected)" in done.stdout
    assert "FAILED x.md:3" not in done.stdout
