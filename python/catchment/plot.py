"""Observed against simulated flow, with precipitation, as a PNG."""

import numpy as np

__all__ = ["plot_run", "plot_metric_cdf"]


def plot_run(path, basin, Q, title="", periods=None, metrics=None, window=None):
    """Writes a PNG of one run.

    Top: daily precipitation (mm/day, hanging bars). Middle: observed and
    simulated flow (mm/day) over ``window`` (first, last) dates, by default
    the first two years of the validation period (or of the record).
    Bottom: flow duration curves of the judged days over the whole record
    (log scale). Periods, when given, are shaded and the metrics of both
    are written in the legend.
    """
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    dates = basin.dates
    if window is None:
        start = periods.validation[0] if periods is not None else dates[0]
        window = (start, min(start + np.timedelta64(730, "D"), dates[-1]))
    first, last = (np.datetime64(d, "D") for d in window)
    shown = (dates >= first) & (dates <= last)
    if not shown.any():
        shown[:] = True
    d = dates[shown].astype("datetime64[D]").astype(object)

    fig = plt.figure(figsize=(12, 8))
    grid = fig.add_gridspec(3, 1, height_ratios=[1, 2.2, 1.6], hspace=0.35)
    ax_p = fig.add_subplot(grid[0])
    ax_q = fig.add_subplot(grid[1], sharex=ax_p)
    ax_f = fig.add_subplot(grid[2])

    ax_p.bar(d, basin.P[shown], width=1.0, color="tab:blue", linewidth=0)
    ax_p.invert_yaxis()
    ax_p.set_ylabel("P (mm/day)")
    ax_p.set_title(title or f"basin {basin.id}")
    plt.setp(ax_p.get_xticklabels(), visible=False)

    ax_q.plot(d, basin.Q[shown], color="black", linewidth=0.9, label="observed")
    ax_q.plot(d, Q[shown], color="tab:red", linewidth=0.9, label="simulated")
    ax_q.set_ylabel("Q (mm/day)")
    if periods is not None:
        for which, colour in (("calibration", "tab:green"), ("validation", "tab:orange")):
            a, b = getattr(periods, which)
            a, b = max(a, first), min(b, last)
            if a <= b:
                ax_q.axvspan(a.astype(object), b.astype(object), color=colour, alpha=0.07, label=f"{which} period")
    if metrics:
        lines = [f"{w}: NSE {m['NSE']:.3f}  KGE {m['KGE']:.3f}  logNSE {m['logNSE']:.3f}  PBIAS {m['PBIAS']:+.1f}%"
                 for w, m in metrics.items()]
        ax_q.text(0.01, 0.97, "\n".join(lines), transform=ax_q.transAxes, va="top", fontsize=9, family="monospace",
                  bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "none"})
    ax_q.legend(loc="upper right", fontsize=9)

    judged = ~np.isnan(basin.Q)
    if periods is not None:
        judged &= np.arange(dates.size) >= periods.warmup
    exceed = np.linspace(0, 100, int(judged.sum()))
    for series, label, colour in ((basin.Q, "observed", "black"), (Q, "simulated", "tab:red")):
        values = np.sort(series[judged])[::-1]
        ax_f.plot(exceed, np.maximum(values, 1e-3), color=colour, linewidth=1.0, label=label)
    ax_f.set_yscale("log")
    ax_f.set_xlabel("share of days the flow is exceeded (%)")
    ax_f.set_ylabel("Q (mm/day)")
    ax_f.set_title("flow duration, whole record after the warm-up", fontsize=10)
    ax_f.legend(fontsize=9)

    fig.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(fig)
    return path


def plot_metric_cdf(path, rows, title=""):
    """Writes a PNG of the cumulative distribution of NSE and KGE over the
    basins of ``rows`` (dicts with ``calibration_NSE``, ``validation_KGE``,
    ...), one panel a metric, a line a period, as large-sample studies
    show them. The axis runs from -1 to 1; basins below -1 are counted at
    its left edge and said in the legend."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(11, 4.6), sharey=True)
    failed = sum(1 for r in rows if r.get("status") == "failed")
    for ax, metric in zip(axes, ("NSE", "KGE")):
        for period, style in (("calibration", "--"), ("validation", "-")):
            values = np.array([r.get(f"{period}_{metric}") for r in rows], dtype=float)
            values = np.sort(values[np.isfinite(values)])
            if values.size == 0:
                continue
            below = int(np.count_nonzero(values < -1.0))
            shown = np.maximum(values, -1.0)
            share = np.arange(1, values.size + 1) / values.size
            label = f"{period}: median {np.median(values):.2f}, {values.size} basins"
            if below:
                label += f" ({below} below -1)"
            ax.step(np.concatenate(([-1.0], shown)), np.concatenate(([0.0], share)), where="post",
                    linestyle=style, linewidth=1.6, label=label)
        ax.set_xlim(-1.0, 1.0)
        ax.set_ylim(0.0, 1.0)
        ax.axvline(0.0, color="grey", linewidth=0.6)
        ax.grid(alpha=0.3)
        ax.set_xlabel(metric)
        ax.set_title(f"{metric}: cumulative distribution over the basins", fontsize=10)
        ax.legend(loc="upper left", fontsize=8)
    axes[0].set_ylabel("share of basins with at most this value")
    fig.suptitle(title + (f" ({failed} failed, left out)" if failed else ""), fontsize=11)
    fig.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(fig)
    return path
