"""Load, save and the communication log."""
import os

import pytest

import lumo


def test_load_and_save_round_trip_with_callbacks_and_log(robot, sample_program, tmp_path):
    progress = []
    lines = []
    log = tmp_path / "session.log"
    with robot.log(log):
        robot.load(sample_program, on_question=lambda l: lines.append(l),
                   on_progress=lambda done, total: progress.append((done, total)))
    size = os.path.getsize(sample_program)
    assert progress[-1][0] == -1
    assert (size, size) in progress
    assert "Load completed: 2 loaded, 0 skipped\r\n" in lines
    assert b"======== RCC LOG =======" in log.read_bytes()

    saved = tmp_path / "saved.pg"
    robot.save(saved, qualifier="/Q")
    assert saved.read_bytes() == open(sample_program, "rb").read()
    home = tmp_path / "home.pg"
    robot.save(str(home), programs=["home"])
    assert home.read_bytes().startswith(b".PROGRAM home")


def test_questions_go_to_the_host_first(robot, sample_program):
    robot.load(sample_program)  # the programs exist from here on
    kept = []
    robot.load(sample_program, on_question=lambda l: kept.append(l) and None, timeout=500)
    assert "Load completed: 0 loaded, 2 skipped\r\n" in kept  # the tables answer 0

    replaced = []

    def yes(line):
        replaced.append(line)
        return "1\r\n" if line.startswith("Are you sure") else None

    robot.load(sample_program, on_question=yes, timeout=500)
    assert "Load completed: 2 loaded, 0 skipped\r\n" in replaced


def test_saving_what_the_controller_lacks_writes_no_file(robot, tmp_path):
    target = tmp_path / "none.pg"
    robot.save(target, programs="nosuch")
    assert not target.exists()
    assert robot.qor_error() == "No program to save"
    robot.command("ERESET")


def test_a_failed_load_raises_the_librarys_text(robot, tmp_path):
    with pytest.raises(lumo.LumoError) as failed:
        robot.load(tmp_path / "missing.pg")
    assert failed.value.text.startswith("LumoLoad() handle [0x")
    assert failed.value.text.endswith("] It failed in Open of the file. ")
