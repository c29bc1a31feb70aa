"""Catchment kernels from Python: the three kernels on NumPy arrays, ensembles
on a thread pool, basin files, metrics, calibration, and runs over a Dask
cluster.

Modules:
    kernels    the kernels with the MEX functions' conventions
    models     the two catchment models built on them, their parameters
               and bounds
    ensemble   many parameter sets or basins at once, on threads
    data       basin CSV files, DataFrames and Datasets, the kernels' forcing
    camels     CAMELS-US folders
    caravan    Caravan folders and files
    evaporation  potential evaporation (Priestley-Taylor, Hargreaves; FAO-56)
    outputs    the studies' series as DataFrames and CF NetCDF
    large_sample  every basin of a data set calibrated in one run
    metrics    NSE, KGE, log-NSE, percent bias
    calibrate  global calibration against observed flow
    sce        shuffled complex evolution (SCE-UA)
    sensitivity  Sobol sensitivity indices of the parameters
    uncertainty  the parameters' posterior by emcee, the predictive band
    studies    what the studies share: bounds, inputs, whole outputs
    plot       observed against simulated flow, with precipitation
    cluster    the same over a dask.distributed cluster
    synthetic  the demo's synthetic catchment

Command line: ``catchment --help`` (or ``python3 -m catchment --help``).
"""

__all__ = ["KernelError", "KernelWarning", "kelvora", "ombrith", "varnhal"]


def __getattr__(name):
    # The kernels load on first use, so that the command line can say in one
    # line what this interpreter lacks (NumPy, the compiled modules) before
    # anything imports them.
    if name in __all__:
        from . import kernels

        return getattr(kernels, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
