"""The pictures: observed against simulated flow with precipitation, and
the posterior's marginals with its strongest pairs, as PNG files; and
what every picture shares: the basin named as its data set names it,
legends and figures kept outside the data, dates that show their years."""

import csv
import os

import numpy as np

__all__ = ["plot_run", "plot_metric_cdf", "plot_posterior_samples", "strongest_pairs", "basin_title", "legend_outside",
           "note_outside", "date_axis", "pyplot"]


def pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _catalogue_row(basin):
    """The row of ``catchments.csv`` beside the basin's file that has its
    id as ``site_id``, or None."""
    source = getattr(basin, "source", "")
    if not source or not os.path.isfile(source):
        return None
    path = os.path.join(os.path.dirname(os.path.abspath(source)), "catchments.csv")
    try:
        with open(path, newline="") as f:
            return next((row for row in csv.DictReader(f) if row.get("site_id") == basin.id), None)
    except (OSError, UnicodeDecodeError, csv.Error):
        return None  # a caption is no reason to lose a study's results


def basin_title(text, basin):
    """``text`` with a second line naming the basin's river and gauge where
    its data set knows them: the attributes a data set's reader gave it, or
    the ``catchments.csv`` beside its file."""
    if basin is None:
        return text
    named = getattr(basin, "attributes", {}).get("name")
    row = _catalogue_row(basin) or {}
    name = named or row.get("name")
    if not name:
        return text
    gauge = f", USGS gauge {row['usgs_gage']}" if row.get("usgs_gage") else ""
    return f"{text}\n{name}{gauge}"


def legend_outside(ax, **options):
    """The legend to the right of the axes, where it hides no data."""
    return ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, fontsize=9, **options)


def note_outside(ax, text):
    """Text to the right of the axes, at their foot, beside the legend."""
    return ax.text(1.01, 0.0, text, transform=ax.transAxes, va="bottom", ha="left", fontsize=9, family="monospace")


def date_axis(ax):
    import matplotlib.dates as mdates

    locator = mdates.AutoDateLocator()
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))


def _metrics_table(metrics):
    names = ("NSE", "KGE", "logNSE", "PBIAS")
    width = max(len(w) for w in metrics)
    lines = [" " * width + "".join(f"{n:>8}" for n in names)]
    for which, m in metrics.items():
        lines.append(f"{which:<{width}}" + "".join(f"{m[n]:>8.3f}" for n in names[:-1]) + f"{m['PBIAS']:>+7.1f}%")
    return "\n".join(lines)


def plot_run(path, basin, Q, title="", periods=None, metrics=None, window=None):
    """Writes a PNG of one run.

    Top: daily precipitation (mm/day, hanging bars). Middle: observed and
    simulated flow (mm/day) over ``window`` (first, last) dates, by default
    the first two years of the validation period (or of the record), the
    dates shown in its title. Bottom: flow duration curves of the judged
    days over the whole record (log scale). Periods, when given, are
    shaded; the legend and the metrics of both periods stand to the right.
    """
    plt = pyplot()
    dates = basin.dates
    if window is None:
        start = periods.validation[0] if periods is not None else dates[0]
        window = (start, min(start + np.timedelta64(730, "D"), dates[-1]))
        which = "the first two years of the validation period" if periods is not None else "the record's start"
    else:
        which = "chosen window"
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
    ax_p.set_title(basin_title(title or f"basin {basin.id}", basin))
    plt.setp(ax_p.get_xticklabels(), visible=False)

    ax_q.plot(d, basin.Q[shown], color="black", linewidth=0.9, label="observed")
    ax_q.plot(d, Q[shown], color="tab:red", linewidth=0.9, label="simulated")
    ax_q.set_ylabel("Q (mm/day)")
    ax_q.set_title(f"daily flow, {d[0]} to {d[-1]} ({which})", fontsize=10)
    date_axis(ax_q)
    if periods is not None:
        for period, colour in (("calibration", "tab:green"), ("validation", "tab:orange")):
            a, b = getattr(periods, period)
            a, b = max(a, first), min(b, last)
            if a <= b:
                ax_q.axvspan(a.astype(object), b.astype(object), color=colour, alpha=0.07, label=f"{period} period")
    legend_outside(ax_q)
    if metrics:
        note_outside(ax_q, _metrics_table(metrics))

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
    span = f"{dates[periods.warmup if periods is not None else 0]} to {dates[-1]}"
    ax_f.set_title(f"flow duration, {span} (the record after the warm-up)", fontsize=10)
    legend_outside(ax_f)

    fig.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(fig)
    return path


def strongest_pairs(samples, count):
    """The ``count`` pairs (i, j, r) of columns with the largest |r|, the
    correlation of the samples, strongest first."""
    with np.errstate(invalid="ignore", divide="ignore"):  # a constant column has no correlation
        r = np.corrcoef(samples, rowvar=False)
    d = samples.shape[1]
    pairs = [(i, j, float(r[i, j])) for i in range(d) for j in range(i + 1, d) if np.isfinite(r[i, j])]
    pairs.sort(key=lambda p: -abs(p[2]))
    return pairs[:count]


def plot_posterior_samples(path, names, samples, table, title, points=3000, pairs=5, columns=5):
    """Writes a PNG of a posterior: each parameter's marginal histogram
    (with its 5 %, median and 95 % lines), then scatter plots of the
    ``pairs`` most correlated pairs. Readable for any number of parameters,
    where a full corner plot of 15 is not."""
    plt = pyplot()
    from matplotlib.ticker import MaxNLocator

    samples = np.asarray(samples, dtype=np.float64)
    d = len(names)
    chosen = strongest_pairs(samples, pairs) if d > 1 else []
    rows = -(-d // columns)
    fig = plt.figure(figsize=(2.6 * columns, 2.0 * rows + (2.8 if chosen else 0.0)))
    grid = fig.add_gridspec(rows + (1 if chosen else 0), 1, height_ratios=[1.0] * rows + ([1.45] if chosen else []),
                            hspace=0.55)
    marginals = grid[:rows].subgridspec(rows, columns, hspace=0.9, wspace=0.25)
    for k, name in enumerate(names):
        ax = fig.add_subplot(marginals[k // columns, k % columns])
        ax.hist(samples[:, k], bins=40, color="tab:blue", histtype="stepfilled", alpha=0.7)
        row = table[name]
        for v, style in ((row["p05"], "--"), (row["median"], "-"), (row["p95"], "--")):
            ax.axvline(v, color="black", linewidth=0.7, linestyle=style)
        ax.set_title(f"{name}: {row['median']:.4g}", fontsize=9)
        ax.set_yticks([])
        ax.xaxis.set_major_locator(MaxNLocator(3))
        ax.tick_params(labelsize=7)
    if chosen:
        rng = np.random.Generator(np.random.PCG64(0))
        s = samples[rng.permutation(samples.shape[0])[:points]]
        scatter = grid[rows].subgridspec(1, len(chosen), wspace=0.35)
        for k, (i, j, r) in enumerate(chosen):
            ax = fig.add_subplot(scatter[0, k])
            ax.plot(s[:, i], s[:, j], ".", color="tab:blue", markersize=1.5, alpha=0.5)
            ax.set_xlabel(names[i], fontsize=9)
            ax.set_ylabel(names[j], fontsize=9)
            ax.set_title(f"r = {r:+.2f}", fontsize=9)
            for axis in (ax.xaxis, ax.yaxis):
                axis.set_major_locator(MaxNLocator(3))
            ax.tick_params(labelsize=7)
    pair_words = f"; below, the {len(chosen)} most correlated pairs" if chosen else ""
    fig.suptitle(f"{title}\nmarginals with their 5 %, median and 95 % lines{pair_words}", fontsize=11)
    fig.savefig(path, dpi=90, bbox_inches="tight")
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
