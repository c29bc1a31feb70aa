"""A long study's state on disk, so that a stopped run can go on.

One NumPy ``.npz`` file holds the arrays and, as a JSON text, the settings
the state belongs to. It is written as a part file beside its place and
renamed into it (:mod:`catchment.part_files`), so that the file on disk is
always a whole checkpoint, the last one or the one before, whenever the
run is killed. It is read without pickles (``allow_pickle=False``): a
checkpoint that came from elsewhere can hold nothing but numbers and text.
"""

import contextlib
import hashlib
import json
import os
import zipfile

import numpy as np

from . import part_files

__all__ = ["CheckpointError", "save", "load", "fingerprint", "check_settings", "remove", "study_path", "study_suffix"]

_META = "__settings__"


class CheckpointError(ValueError):
    pass


def save(path, arrays, settings):
    """Writes ``arrays`` {name: array} and ``settings`` (JSON-able) to
    ``path`` atomically."""
    directory, name = os.path.split(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    # A save killed outright leaves its part file: the next one removes it.
    part_files.remove_abandoned(directory, name)
    fd, tmp = part_files.new_part(directory, name)
    try:
        with os.fdopen(fd, "wb") as f:
            np.savez(f, **{_META: np.array(json.dumps(settings, sort_keys=True))}, **arrays)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


def load(path):
    """(arrays, settings) from a checkpoint ``save`` wrote; a file that is
    not one is a CheckpointError that names it."""
    try:
        with np.load(path, allow_pickle=False) as f:
            arrays = {k: f[k] for k in f.files}
        settings = json.loads(str(arrays.pop(_META)))
    except FileNotFoundError:
        raise
    except (OSError, ValueError, KeyError, EOFError, zipfile.BadZipFile) as e:
        raise CheckpointError(f"{path} is not a checkpoint this program wrote ({e}); remove it to start afresh") \
            from None
    return arrays, settings


def study_suffix(model, study):
    """How the name of a basin's checkpoint of ``study`` ("calibration",
    "uncertainty") ends, after the basin's id."""
    return f"_{model}_{study}_checkpoint.npz"


def study_path(directory, basin_id, model, study):
    """Where the command line keeps a basin's checkpoint of ``study``."""
    return os.path.join(directory, basin_id + study_suffix(model, study))


def fingerprint(basin, model, periods, settings):
    """What a study's checkpoint must agree with to be resumed: the basin's
    data, the model, the periods and ``settings``, every setting that
    shapes the study."""
    digest = hashlib.sha256()
    for a in (basin.dates.astype("datetime64[D]").astype(np.int64), basin.P, basin.Ep, basin.Q):
        digest.update(np.ascontiguousarray(a).tobytes())
    return {"basin": basin.id, "data_sha256": digest.hexdigest(), "model": model.name,
            "periods": periods.as_dict(), **settings}


def check_settings(path, found, expected):
    """A CheckpointError naming the first setting in which the checkpoint's
    ``found`` differs from this run's ``expected``."""
    for key in sorted(set(found) | set(expected)):
        if found.get(key) != expected.get(key):
            raise CheckpointError(
                f"{path} was written by a run with {key} = {json.dumps(found.get(key))}, this run has "
                f"{json.dumps(expected.get(key))}: give the same settings to resume it, or remove it to start afresh")


def remove(path):
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
